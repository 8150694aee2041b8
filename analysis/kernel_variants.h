// Declarations of the instruction-set variants of the analysis's kernels
// (analysis/kernel_list.h) that this target builds, under the rules of
// engine/kernel_variants.h.
#pragma once
#include "analysis/kernel_list.h"
#include "common/kernel_table.h"

VELMORA_DECLARE_KERNEL_VARIANTS(VELMORA_ANALYSIS_KERNELS)
