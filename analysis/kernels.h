// The analysis's table of kernels (the list in analysis/kernel_list.h), filled
// like the engine's (engine/kernels.h). Every function that runs them takes the
// table from its caller (the fits as their last argument); the kernel context
// (analysis/kernel_context.h) carries it.
#pragma once
#include <cstdint>

#include "common/cpu.h"
#include "common/kernel_table.h"
#include "analysis/kernel_list.h"

enum AnalysisKernelId : int32_t {
#define VELMORA_ANALYSIS_ID(slot, reference, result, parameters, stem, ...) kAnalysis##stem,
    VELMORA_ANALYSIS_KERNELS(VELMORA_ANALYSIS_ID)
#undef VELMORA_ANALYSIS_ID
        kAnalysisKernelCount
};

struct AnalysisKernels {
    VELMORA_ANALYSIS_KERNELS(VELMORA_KERNEL_SLOT)
    // The instruction set each entry runs, indexed by AnalysisKernelId.
    CpuSet set[kAnalysisKernelCount];
};

// A table filled with the sets of `flags` the processor has (not capped by
// VELMORA_CPU or SetCpuCap). 0 gives the scalar references.
AnalysisKernels AnalysisKernelsFor(CpuFlags flags);

// "removeCarrierRow", ... for an AnalysisKernelId; "?" out of range.
const char* AnalysisKernelName(int32_t id);

// The sets the list names for an AnalysisKernelId (0 out of range).
CpuFlags AnalysisKernelSets(int32_t id);
