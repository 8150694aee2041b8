// The `velmora` command line: parses the arguments with CLI11, runs one
// subcommand and turns every error into one message and an exit code.
#pragma once

int VelmoraMain(int argc, char** argv);
