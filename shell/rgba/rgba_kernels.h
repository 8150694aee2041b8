// Row kernels of the RGBA conversion (arithmetic in rgba_convert.h): a scalar
// reference each, an AVX2 variant giving identical results, one table chosen
// once per process at the level the engine's kernels use.
#pragma once
#include <cstdint>

struct RgbaKernels {
    // out[x] = component `channel` of pixel x in units, x < n.
    void (*rowToUnits)(const uint8_t* rgba, int32_t n, int32_t channel, int16_t* out);
    // Pixel x (a != 0) moves by after[x] - its unit, x < n.
    void (*applyRowChange)(uint8_t* rgba, int32_t n, int32_t channel, const int16_t* after);
    // Pixel x (a != 0) moves to its unit p less the carrier, rounded and
    // saturated as the least-squares removal does: RoundSat(p - (u * ca[x] +
    // v * sa[x])) (clamped to int16, NaN to -32768, half up), x < n.
    void (*removeRowCarrier)(uint8_t* rgba, int32_t n, int32_t channel, const double* ca,
                             const double* sa, double u, double v);
};

void RgbaRowToUnitsReference(const uint8_t* rgba, int32_t n, int32_t channel, int16_t* out);
void ApplyRgbaRowChangeReference(uint8_t* rgba, int32_t n, int32_t channel, const int16_t* after);

void RemoveRgbaRowCarrierReference(uint8_t* rgba, int32_t n, int32_t channel, const double* ca,
                                   const double* sa, double u, double v);

void RgbaRowToUnitsAvx2(const uint8_t* rgba, int32_t n, int32_t channel, int16_t* out);
void ApplyRgbaRowChangeAvx2(uint8_t* rgba, int32_t n, int32_t channel, const int16_t* after);
void RemoveRgbaRowCarrierAvx2(uint8_t* rgba, int32_t n, int32_t channel, const double* ca,
                              const double* sa, double u, double v);

// The table for this process (filled on first use; call once before threads
// share it). The reference table for tests.
const RgbaKernels& RgbaKernelTable();
const RgbaKernels& RgbaReferenceKernels();
