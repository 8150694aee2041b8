// The views' table of kernels (the list in views/kernel_list.h), filled like
// the engine's (engine/kernels.h) and carried by the same context
// (filter/context.h); nothing in the views keeps a table of its own.
#pragma once
#include <cstdint>

#include "common/cpu.h"
#include "common/kernel_table.h"
#include "views/kernel_list.h"

enum ViewKernelId : int32_t {
#define VELMORA_VIEW_ID(slot, reference, simd, result, parameters) kView##simd,
    VELMORA_VIEW_KERNELS(VELMORA_VIEW_ID)
#undef VELMORA_VIEW_ID
        kViewKernelCount
};

struct ViewKernels {
    VELMORA_VIEW_KERNELS(VELMORA_KERNEL_SLOT)
    // The instruction set each entry was written for, indexed by ViewKernelId.
    CpuLevel level[kViewKernelCount];
};

// A table filled up to `level`, capped by what the processor supports (not by
// VELMORA_CPU or SetCpuCap). kCpuC gives the scalar references.
ViewKernels ViewKernelsForLevel(CpuLevel level);

// "overlayRow", "fftFirstStage", ... for a ViewKernelId; "?" out of range.
const char* ViewKernelName(int32_t id);
