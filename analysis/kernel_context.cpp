/*
 * Builds the three kernel tables from one flags value and keeps a shared copy, initialised once
 * even across threads.
 */
#include "analysis/kernel_context.h"

KernelContext MakeKernelContext(CpuFlags flags) {
    return KernelContext{MakeFilterContext(flags), AnalysisKernelsFor(flags), RgbaKernelsFor(flags)};
}

const KernelContext& DefaultKernelContext() {
    static const KernelContext context = MakeKernelContext(FreezeCpuFlags());
    return context;
}
