// Declarations of the instruction-set variants of the RGBA row kernels
// (filter/rgba/kernel_list.h) that this target builds, under the rules of
// engine/kernel_variants.h.
#pragma once
#include "common/kernel_table.h"
#include "filter/rgba/kernel_list.h"

VELMORA_DECLARE_KERNEL_VARIANTS(VELMORA_RGBA_KERNELS)
