// The engine's table of kernels (the list in engine/kernel_list.h): the scalar
// references first, then every instruction set up to the requested level that
// the processor has overwrites its entries. Every variant gives results
// identical to the reference, bit for bit, for every input the reference is
// defined for. A table is filled once by whoever makes the context that
// carries it (filter/context.h); nothing in the engine keeps one of its own.
#pragma once
#include <cstdint>

#include "common/cpu.h"
#include "common/kernel_table.h"
#include "engine/kernel_list.h"

enum EngineKernelId : int32_t {
#define VELMORA_ENGINE_ID(slot, reference, simd, result, parameters) kEngine##simd,
    VELMORA_ENGINE_KERNELS(VELMORA_ENGINE_ID)
#undef VELMORA_ENGINE_ID
        kEngineKernelCount
};

struct EngineKernels {
    VELMORA_ENGINE_KERNELS(VELMORA_KERNEL_SLOT)
    // The instruction set each entry was written for, indexed by EngineKernelId.
    CpuLevel level[kEngineKernelCount];
};

// A table filled up to `level`, capped by what the processor supports (not by
// VELMORA_CPU or SetCpuCap). kCpuC gives the scalar references.
EngineKernels EngineKernelsForLevel(CpuLevel level);

// "correlateFrame", "windowSums", ... for an EngineKernelId; "?" out of range.
const char* EngineKernelName(int32_t id);
