// What a frame runs on: the engine's and the views' kernel tables, filled once
// for one choice of instruction sets. Whoever calls the frame dispatch (a shell, the
// command-line tool, a test, a benchmark) makes or picks the context and hands
// it down; nothing below reads a table of its own.
#pragma once
#include "common/cpu.h"
#include "engine/kernels.h"
#include "views/kernels.h"

struct FilterContext {
    EngineKernels engine;
    ViewKernels views;
};

// Both tables filled with the sets of `flags` the processor has
// (CpuFlagsUpTo(kCpuAvx2): SSE2 and AVX2 where they run; 0: the references).
FilterContext MakeFilterContext(CpuFlags flags);

// The process-wide context of the plug-in and the command-line tool, made on
// first use with EffectiveCpuFlags() (the detected sets capped by VELMORA_CPU
// and SetCpuCap); later caps are refused.
const FilterContext& DefaultFilterContext();
