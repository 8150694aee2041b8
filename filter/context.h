// What a frame runs on: the engine's and the views' kernel tables, filled once
// for one choice of instruction sets. Whoever calls the frame dispatch (a shell, the
// command-line tool, a test, a benchmark) makes or picks the context (the
// `filter` of analysis/kernel_context.h's KernelContext) and hands it down;
// nothing below reads a table of its own.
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
