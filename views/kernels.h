// The views' table of kernels (the list in views/kernel_list.h), filled like
// the engine's (engine/kernels.h) and carried by the same context
// (filter/context.h); nothing in the views keeps a table of its own.
#pragma once
#include <cstdint>

#include "common/cpu.h"
#include "common/kernel_table.h"
#include "views/kernel_list.h"

enum ViewKernelId : int32_t {
#define VELMORA_VIEW_ID(slot, reference, result, parameters, stem, ...) kView##stem,
    VELMORA_VIEW_KERNELS(VELMORA_VIEW_ID)
#undef VELMORA_VIEW_ID
        kViewKernelCount
};

struct ViewKernels {
    VELMORA_VIEW_KERNELS(VELMORA_KERNEL_SLOT)
    // The instruction set each entry runs, indexed by ViewKernelId.
    CpuSet set[kViewKernelCount];
};

// A table filled with the sets of `flags` the processor has (not capped by
// VELMORA_CPU or SetCpuCap). 0 gives the scalar references.
ViewKernels ViewKernelsFor(CpuFlags flags);

// "overlayRow", "fftFirstStage", ... for a ViewKernelId; "?" out of range.
const char* ViewKernelName(int32_t id);

// The sets the list names for a ViewKernelId (0 out of range).
CpuFlags ViewKernelSets(int32_t id);
