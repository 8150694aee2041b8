/*
 * Builds the engine and view kernel tables together from one flags value.
 */
#include "filter/context.h"

FilterContext MakeFilterContext(CpuFlags flags) {
    return FilterContext{EngineKernelsFor(flags), ViewKernelsFor(flags)};
}
