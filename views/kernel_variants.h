// Declarations of the instruction-set variants of the views' kernels
// (views/kernel_list.h) that this target builds; one translation unit per
// instruction set and kernel family, under the rules of
// engine/kernel_variants.h.
#pragma once
#include "common/kernel_table.h"
#include "views/fft.h"
#include "views/kernel_list.h"

VELMORA_DECLARE_KERNEL_VARIANTS(VELMORA_VIEW_KERNELS)
