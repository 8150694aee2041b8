#include "analysis/kernels.h"

#include "analysis/analysis_internal.h"
#include "analysis/kernel_variants.h"

namespace {

const char* const kNames[kAnalysisKernelCount] = {VELMORA_ANALYSIS_KERNELS(VELMORA_KERNEL_NAME)};
#define VELMORA_ANALYSIS_SETS(...) VELMORA_KERNEL_LISTED(__VA_ARGS__),
const CpuFlags kSets[kAnalysisKernelCount] = {VELMORA_ANALYSIS_KERNELS(VELMORA_ANALYSIS_SETS)};
#undef VELMORA_ANALYSIS_SETS

}  // namespace

AnalysisKernels AnalysisKernelsFor(CpuFlags flags) {
    AnalysisKernels table{};
#define VELMORA_KERNEL_ID(stem) kAnalysis##stem
    VELMORA_FILL_KERNEL_TABLE(VELMORA_ANALYSIS_KERNELS, flags);
#undef VELMORA_KERNEL_ID
    return table;
}

const AnalysisKernels& DefaultAnalysisKernels() {
    static const AnalysisKernels table = AnalysisKernelsFor(FreezeCpuFlags());
    return table;
}

const char* AnalysisKernelName(int32_t id) {
    return (id >= 0 && id < kAnalysisKernelCount) ? kNames[id] : "?";
}

CpuFlags AnalysisKernelSets(int32_t id) {
    return (id >= 0 && id < kAnalysisKernelCount) ? kSets[id] : 0u;
}
