// The block-mode amplitude map straight from its definition, window by window:
// each window's sums over all its rows and pairs afresh (modulo 2^32), the
// energy rule against the whole-frame estimate, the pair written over the
// window's block, the last block stretched to w, each band shifted right by
// half a step, the last band repeated below, and the map copied into the
// iqMap slots of the scratch with the rows shifted down. blockMap (h x maxW)
// is the working map; its columns from w on are copied as they are. Shared
// by the gtests and the fuzzers as the oracle of BuildAmplitudeMap.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/intops.h"
#include "common/types.h"
#include "engine/amplitude_map.h"

inline void AmplitudeMapModel(int32_t w, int32_t h, int32_t maxW, int32_t hFreq, int32_t vFreq,
                              int16_t* scratch, IqPair* blockMap, IqPair frameIq) {
    const size_t m = static_cast<size_t>(maxW) * h;
    if (hFreq == 0 || vFreq == 0) {
        std::memset(scratch + m, 0, 4 * m);
        return;
    }
    const MapGeometry g = ComputeMapGeometry(w, h, hFreq, vFreq);
    if (g.windowsAcross < 2 || g.bandsDown < 2) {
        std::memset(scratch + m, 0, 4 * m);
        return;
    }
    const int32_t i0 = IqI(frameIq), q0 = IqQ(frameIq);
    const int32_t energy = WrapAdd32(WrapMul32(i0, i0), WrapMul32(q0, q0));
    const int32_t n = g.windowPairs * g.windowRows;
    for (int32_t j = 0; j < g.bandsDown; ++j) {
        const int32_t top = j * g.bandRows;
        IqPair pair = 0;
        for (int32_t k = 0; k < g.windowsAcross; ++k) {
            const int32_t left = k * g.stepX;
            uint32_t sc = 0, ss = 0;
            for (int32_t r = top; r < top + g.windowRows; ++r) {
                for (int32_t p = 0; p < g.windowPairs; ++p) {
                    const size_t slot = static_cast<size_t>(r) * maxW + left + 2 * p;
                    sc += static_cast<uint32_t>(LoadU32(scratch + m + slot));
                    ss += static_cast<uint32_t>(LoadU32(scratch + 2 * m + slot));
                }
            }
            const int32_t ic = Asr32(static_cast<int32_t>(sc) / n, 11);
            const int32_t qc = Asr32(static_cast<int32_t>(ss) / n, 11);
            const int32_t we = WrapAdd32(WrapMul32(ic, ic), WrapMul32(qc, qc));
            pair =
                we > WrapMul32(2, energy) ? PackIq(i0, q0) : (we < energy / 2 ? 0 : PackIq(ic, qc));
            for (int32_t r = top; r < top + g.bandRows; ++r) {
                for (int32_t x = left; x < left + g.stepX; ++x) blockMap[r * maxW + x] = pair;
            }
        }
        for (int32_t r = top; r < top + g.bandRows; ++r) {
            IqPair* row = blockMap + static_cast<size_t>(r) * maxW;
            for (int32_t x = g.windowsAcross * g.stepX; x < w; ++x) row[x] = pair;
            std::memmove(row + g.stepX / 2, row, static_cast<size_t>(w - g.stepX / 2) * 4);
        }
    }
    const int32_t below = g.bandsDown * g.bandRows;
    for (int32_t r = below; r < h; ++r) {
        std::memcpy(blockMap + static_cast<size_t>(r) * maxW,
                    blockMap + static_cast<size_t>(below - 1) * maxW,
                    static_cast<size_t>(maxW) * 4);
    }
    for (int32_t r = 0; r < h; ++r) {
        const int32_t src = r < g.rowShift ? r : r - g.rowShift;
        std::memcpy(scratch + m + 2 * static_cast<size_t>(r) * maxW,
                    blockMap + static_cast<size_t>(src) * maxW, static_cast<size_t>(maxW) * 4);
    }
}
