#include "filter/context.h"

FilterContext MakeFilterContext(CpuFlags flags) {
    return FilterContext{EngineKernelsFor(flags), ViewKernelsFor(flags)};
}

const FilterContext& DefaultFilterContext() {
    static const FilterContext context = MakeFilterContext(FreezeCpuFlags());
    return context;
}
