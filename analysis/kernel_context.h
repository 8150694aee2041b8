// Every kernel table of the core in one record, filled once for one choice
// of instruction sets: the engine's and the views' (the frame's, FilterContext),
// the analysis's and the RGBA conversion's rows. Whoever starts the work (a
// plug-in instance when it is made, the command-line tool once it has applied
// --cpu, a test, a benchmark) makes or picks the context and hands it down;
// each function that runs kernels takes its module's table from its caller,
// and nothing below looks a table up.
#pragma once
#include "analysis/kernels.h"
#include "common/cpu.h"
#include "filter/context.h"
#include "filter/rgba/rgba_kernels.h"

struct KernelContext {
    FilterContext filter;
    AnalysisKernels analysis;
    RgbaKernels rgba;
};

// Every table filled with the sets of `flags` the processor has
// (CpuFlagsUpTo(kCpuAvx2): SSE2 and AVX2 where they run; 0: the references).
// Not capped by VELMORA_CPU or SetCpuCap.
KernelContext MakeKernelContext(CpuFlags flags);

// The one process-wide context of the plug-ins and the command-line tool, made
// on first use with EffectiveCpuFlags() (the detected sets capped by
// VELMORA_CPU and SetCpuCap); later caps are refused.
const KernelContext& DefaultKernelContext();
