// The table of the RGBA conversion's row kernels (the list in
// filter/rgba/kernel_list.h), filled like the engine's (engine/kernels.h), and
// their scalar references. The conversion functions of the RGBA shells
// (shell/rgba/rgba_convert.h, where the matrix is written out) take the table
// they run on as their last argument; the kernel context
// (analysis/kernel_context.h) carries it.
#pragma once
#include <cstdint>

#include "common/cpu.h"
#include "common/kernel_table.h"
#include "filter/rgba/kernel_list.h"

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

// The full-range BT.601 matrix in 1/16384 of a unit per sample: row `channel`
// (0 Y, 1 Cb, 2 Cr) holds the factors of R, G and B.
constexpr int32_t kRgbaUnitCoef[3][3] = {
    {4899, 9617, 1868},
    {-2765, -5427, 8192},
    {8192, -6860, -1332},
};

// Component `channel` of one RGBA pixel in units.
int32_t RgbaUnit(const uint8_t* px, int32_t channel);

// The scalar references.
void RgbaRowToUnitsReference(const uint8_t* rgba, int32_t n, int32_t channel, int16_t* out);
void ApplyRgbaRowChangeReference(uint8_t* rgba, int32_t n, int32_t channel, const int16_t* after);
void RemoveRgbaRowCarrierReference(uint8_t* rgba, int32_t n, int32_t channel, const double* ca,
                                   const double* sa, double u, double v);

// A table filled with the sets of `flags` the processor has (not capped by
// VELMORA_CPU or SetCpuCap). 0 gives the scalar references.
RgbaKernels RgbaKernelsFor(CpuFlags flags);

// "rowToUnits", ... for an RgbaKernelId; "?" out of range.
const char* RgbaKernelName(int32_t id);

// The sets the list names for an RgbaKernelId (0 out of range).
CpuFlags RgbaKernelSets(int32_t id);
