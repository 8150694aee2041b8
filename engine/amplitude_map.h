// Block-mode amplitude map: one IqPair per pixel from windows one carrier
// period wide and tall, weighed against the whole-frame estimate.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/types.h"
#include "engine/kernels.h"

// Reads cosProducts/sinProducts from the scratch (as CorrelateLocal left them),
// assembles the map in blockMap (h x maxW entries) and copies it into the iqMap
// slots of the scratch last, so no product is overwritten while still needed.
// `frameIq` is the whole-frame estimate. Degenerate settings give a map of zeros.
// The window sums run on kernels.windowSums.
void BuildAmplitudeMap(const EngineKernels& kernels, int32_t w, int32_t h, int32_t maxW,
                       const FilterSettings& settings, int16_t* scratch, IqPair* blockMap,
                       IqPair frameIq);

// The window geometry of one call, exposed for tests.
struct MapGeometry {
    int32_t periodX;
    int32_t periodY;
    int32_t windowPairs;
    int32_t stepX;
    int32_t windowRows;
    int32_t bandRows;
    int32_t rowShift;
    int32_t windowsAcross;
    int32_t bandsDown;
};
// Valid only when both frequencies are nonzero.
MapGeometry ComputeMapGeometry(int32_t w, int32_t h, int32_t hFreq, int32_t vFreq);

// One band's finished map row from its window sums: row[k] and
// row[windowsAcross + k] hold window k's cosine and sine sums on entry; on
// return columns 0 .. w - 1 hold the pair of the window that owns each column
// (the pair chosen against the whole-frame estimate `frameIq`), before the
// downward shift by rowShift.
void FinishBandRow(const MapGeometry& g, int32_t w, IqPair frameIq, IqPair* row);

// Scalar reference of the window-sum kernel (EngineKernels::windowSums): each
// window of `pairs` two-slot entries by `rows` rows summed afresh modulo 2^32;
// window k starts at entry k*stepPairs of each row, rows `stride` slots apart.
void WindowSumsReference(const int16_t* cosProducts, const int16_t* sinProducts, ptrdiff_t stride,
                         int32_t rows, int32_t pairs, int32_t stepPairs, int32_t count,
                         uint32_t* cosSums, uint32_t* sinSums);
