// The kernels of a context with the instruction set each runs, for logs and
// reports.
#pragma once
#include <string>

#include "filter/context.h"

// One "name=set" per kernel, engine first, then views, separated by spaces,
// e.g. "correlateFrame=avx2 windowSums=avx2 ... spectrumRow=avx2".
std::string KernelNames(const FilterContext& context);
