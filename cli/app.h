// The `velmora` command line: parses the arguments with CLI11, runs one
// subcommand and turns every error into one message and an exit code.
#pragma once

int VelmoraMain(int argc, char** argv);

// Caps the engine's instruction set for this process ("c", "sse2", "avx2");
// must run before the first frame. Sets VELMORA_CPU, which the kernel table
// reads when it is first filled.
void SetCpuCap(const char* level);
