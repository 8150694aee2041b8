// The table of the RGBA conversion's row kernels (the list in
// shell/rgba/kernel_list.h), filled like the engine's (engine/kernels.h). The
// conversion functions (shell/rgba/rgba_convert.h) take the table they run on
// as their last argument; left out, it is the process-wide one.
#pragma once
#include <cstdint>

#include "common/cpu.h"
#include "common/kernel_table.h"
#include "shell/rgba/kernel_list.h"

enum RgbaKernelId : int32_t {
#define VELMORA_RGBA_ID(slot, reference, result, parameters, stem, ...) kRgba##stem,
    VELMORA_RGBA_KERNELS(VELMORA_RGBA_ID)
#undef VELMORA_RGBA_ID
        kRgbaKernelCount
};

struct RgbaKernels {
    VELMORA_RGBA_KERNELS(VELMORA_KERNEL_SLOT)
    // The instruction set each entry runs, indexed by RgbaKernelId.
    CpuSet set[kRgbaKernelCount];
};

// The scalar references.
void RgbaRowToUnitsReference(const uint8_t* rgba, int32_t n, int32_t channel, int16_t* out);
void ApplyRgbaRowChangeReference(uint8_t* rgba, int32_t n, int32_t channel, const int16_t* after);
void RemoveRgbaRowCarrierReference(uint8_t* rgba, int32_t n, int32_t channel, const double* ca,
                                   const double* sa, double u, double v);

// A table filled with the sets of `flags` the processor has (not capped by
// VELMORA_CPU or SetCpuCap). 0 gives the scalar references.
RgbaKernels RgbaKernelsFor(CpuFlags flags);

// The process-wide table, made on first use with EffectiveCpuFlags(); later
// caps are refused.
const RgbaKernels& DefaultRgbaKernels();

// "rowToUnits", ... for an RgbaKernelId; "?" out of range.
const char* RgbaKernelName(int32_t id);

// The sets the list names for an RgbaKernelId (0 out of range).
CpuFlags RgbaKernelSets(int32_t id);
