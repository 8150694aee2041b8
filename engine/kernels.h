// The engine's table of kernels (the list in engine/kernel_list.h): the scalar
// references first, then each set an entry lists that the flags allow and the
// processor has (common/kernel_table.h). Every variant gives results identical
// to the reference, bit for bit, for every input the reference is defined for.
// A table is filled once by whoever makes the context that carries it
// (filter/context.h); nothing in the engine keeps one of its own.
#pragma once
#include <cstdint>

#include "common/cpu.h"
#include "common/kernel_table.h"
#include "engine/kernel_list.h"

enum EngineKernelId : int32_t {
#define VELMORA_ENGINE_ID(slot, reference, result, parameters, stem, ...) kEngine##stem,
    VELMORA_ENGINE_KERNELS(VELMORA_ENGINE_ID)
#undef VELMORA_ENGINE_ID
        kEngineKernelCount
};

struct EngineKernels {
    VELMORA_ENGINE_KERNELS(VELMORA_KERNEL_SLOT)
    // The instruction set each entry runs, indexed by EngineKernelId.
    CpuSet set[kEngineKernelCount];
};

// A table filled with the sets of `flags` the processor has (not capped by
// VELMORA_CPU or SetCpuCap). 0 gives the scalar references.
EngineKernels EngineKernelsFor(CpuFlags flags);

// "correlateFrame", "windowSums", ... for an EngineKernelId; "?" out of range.
const char* EngineKernelName(int32_t id);

// The sets the list names for an EngineKernelId (0 out of range).
CpuFlags EngineKernelSets(int32_t id);
