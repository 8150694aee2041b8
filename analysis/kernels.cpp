#include "analysis/kernels.h"

#include "analysis/analysis_internal.h"
#include "analysis/kernel_variants.h"

VELMORA_DEFINE_KERNEL_TABLE(Analysis, VELMORA_ANALYSIS_KERNELS)
