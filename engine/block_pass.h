// Block mode on the fused path in one read of the frame for the estimate and
// the window sums, and one read-modify-write for the subtraction.
#pragma once
#include <cstdint>

#include "engine/kernels.h"
#include "common/types.h"

struct BlockPassResult {
    IqPair estimate;           // what CorrelateLocalFused returns for the frame
    int32_t squaredAmplitude;  // i*i + q*q of the estimate, wrapping
};

// CorrelateLocalFused, the threshold test (squared amplitude >= `limit`),
// BuildAmplitudeMap and SubtractMappedFused in turn, with the same frame as the
// result, but without the products or the per-pixel iqMap: the correlation
// adds each band's pair sums into column sums (one row of 32-bit sums, kept in
// the cache), the window sums of each half band come from those, and the
// subtractor reads the band's row of blockMap. The scratch's product region
// holds the column sums; the plane region is not touched. `frame` is
// FilterFrame's frame with w <= maxW and channel 0..2.
BlockPassResult BlockPassFused(const EngineKernels& k, const FilterSettings& settings,
                               const FrameView& frame, const int16_t* cosTable,
                               const int16_t* sinTable, IqPair* blockMap, int32_t limit);
