/*
 * Builds kernel-table pairs by value, plus one shared pair whose level is frozen on first use.
 */
#include "filter/context.h"

FilterContext MakeFilterContext(CpuLevel level) {
    return FilterContext{EngineKernelsForLevel(level), ViewKernelsForLevel(level)};
}

const FilterContext& DefaultFilterContext() {
    static const FilterContext context = MakeFilterContext(FreezeCpuLevel());
    return context;
}
