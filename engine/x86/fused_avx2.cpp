// The fused correlators and subtractors with AVX2 (references in
// engine/fused.cpp): sixteen pixels per step, the channel gathered from the
// frame (engine/x86/interleave_avx2.h) and put through the arithmetic of
// correlate_avx2.cpp; the subtractors add the carrier, spread to the channel's
// word positions with 0 elsewhere, to the interleaved vectors as they lie in
// memory, so the other two components are stored back with their own values. vpmaddwd's even dwords
// belong to the row's first lane, the odd ones to its second; both 128-bit halves are folded at the
// end of the row (addition modulo 2^32 is associative). Tables are -2048..2048, so no vpmaddwd pair
// wraps.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "engine/correlate.h"
#include "engine/x86/correlate_common_avx2.h"
#include "engine/x86/interleave_avx2.h"
#include "engine/channel_dispatch.h"
#include "engine/kernel_variants.h"

namespace {

// Channel CH of the frame's pixels: sixteen or eight gathered from their
// words, or four from 12 words (nothing past them is read).
template <int CH>
struct FrameLoader {
    const PixelYC* frame;
    Channel<CH> ch;
    const int16_t* Row(ptrdiff_t row) const {
        return reinterpret_cast<const int16_t*>(frame) + 3 * row;
    }
    __m256i Load16(const int16_t* src, int32_t x) const {
        return ch.Gather(LoadPixels16(src + 3 * x));
    }
    __m128i Load8(const int16_t* src, int32_t x) const {
        return ch.Gather(LoadPixels8(src + 3 * x));
    }
    __m128i Load4(const int16_t* src, int32_t x) const {
        const Pixels8 px{Load128(src + 3 * x), Load64(src + 3 * x + 8), _mm_setzero_si128()};
        return ch.Gather(px);
    }
};

// The columns the subtractors write (engine/fused.cpp): w, or none.
inline int32_t WrittenColumns(int32_t w, int32_t maxW) {
    const int32_t w4 = PaddedWidth(w);
    return (w4 > maxW || w4 < w) ? 0 : w;
}

template <int CH>
void SubtractCarrierRows(int32_t w, int32_t h, int32_t maxW, IqPair iq, PixelYC* frame,
                         const int16_t* cosTable, const int16_t* sinTable) {
    const int32_t cols = WrittenColumns(w, maxW);
    if (cols == 0) return;
    // (-i, -q) modulo 2^16 as one word pair, and as the reference's values.
    const uint32_t ni = (0u - (iq & 0xFFFFu)) & 0xFFFFu;
    const uint32_t nq = (0u - (iq >> 16)) & 0xFFFFu;
    const __m256i weights = _mm256_set1_epi32(static_cast<int>(ni | (nq << 16)));
    const __m128i weights128 = _mm256_castsi256_si128(weights);
    const int32_t niValue = static_cast<int16_t>(ni), nqValue = static_cast<int16_t>(nq);
    const Channel<CH> ch;
    int16_t* words = reinterpret_cast<int16_t*>(frame);
    for (int32_t r = 0; r < h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        int16_t* dst = words + 3 * row;
        const int16_t* c = cosTable + row;
        const int16_t* s = sinTable + row;
        int32_t j = 0;
        for (; j + 16 <= cols; j += 16) {
            ch.template Apply<false>(dst + 3 * j,
                                     Carrier16(Load256(c + j), Load256(s + j), weights, weights));
        }
        if (j + 8 <= cols) {
            ch.template Apply<false>(
                dst + 3 * j, Carrier8(Load128(c + j), Load128(s + j), weights128, weights128));
            j += 8;
        }
        for (; j < cols; ++j) {
            const int32_t e = Sat16((c[j] * niValue + s[j] * nqValue) >> 11);
            dst[3 * j + CH] = Sat16(dst[3 * j + CH] + e);
        }
    }
}

// One row: pixel j takes the map entry at map + 2j (two slots, i then q).
template <int CH>
void SubtractMappedRow(int32_t cols, int16_t* dst, const int16_t* map, const int16_t* c,
                       const int16_t* s) {
    const Channel<CH> ch;
    int32_t j = 0;
    for (; j + 16 <= cols; j += 16) {
        // Map entries of pixels 0-7 and 8-15, regrouped to 0-3 | 8-11 and 4-7 | 12-15.
        const __m256i m0 = Load256(map + 2 * j);
        const __m256i m1 = Load256(map + 2 * j + 16);
        const __m256i lo = _mm256_permute2x128_si256(m0, m1, 0x20);
        const __m256i hi = _mm256_permute2x128_si256(m0, m1, 0x31);
        ch.template Apply<true>(dst + 3 * j, Carrier16(Load256(c + j), Load256(s + j), lo, hi));
    }
    if (j + 8 <= cols) {
        ch.template Apply<true>(dst + 3 * j,
                                Carrier8(Load128(c + j), Load128(s + j), Load128(map + 2 * j),
                                         Load128(map + 2 * j + 8)));
        j += 8;
    }
    for (; j < cols; ++j) {
        int16_t iq[2];  // bytes of the entry (blockMap rows hold IqPair words)
        std::memcpy(iq, map + 2 * j, sizeof(iq));
        const int32_t e = Sat16((c[j] * iq[0] + s[j] * iq[1]) >> 11);
        dst[3 * j + CH] = Sat16(dst[3 * j + CH] - e);
    }
}

}  // namespace

IqPair CorrelateFrameFusedAvx2(int32_t w, int32_t h, int32_t maxW, const PixelYC* frame,
                               int32_t channel, const int16_t* cosTable, const int16_t* sinTable) {
    return WithChannel(channel, IqPair{0}, [&](auto ch) {
        return CorrelateFrameWalk(FrameLoader<ch()>{frame, {}}, w, h, maxW, cosTable, sinTable);
    });
}

void SubtractCarrierFusedAvx2(int32_t w, int32_t h, int32_t maxW, IqPair iq, PixelYC* frame,
                              int32_t channel, const int16_t* cosTable, const int16_t* sinTable) {
    WithChannel(channel, [&](auto ch) {
        SubtractCarrierRows<ch()>(w, h, maxW, iq, frame, cosTable, sinTable);
    });
}

void CorrelateRowsFusedAvx2(int32_t w, int32_t rows, int32_t maxW, const PixelYC* frame,
                            int32_t channel, const int16_t* cosTable, const int16_t* sinTable,
                            uint32_t* cosSums, uint32_t* sinSums, int64_t* totals) {
    WithChannel(channel, [&](auto ch) {
        CorrelateRowsInto(FrameLoader<ch()>{frame, {}}, w, rows, maxW, cosTable, sinTable, cosSums,
                          sinSums, totals);
    });
}

void SubtractMapRowFusedAvx2(int32_t cols, PixelYC* frameRow, int32_t channel, const IqPair* map,
                             const int16_t* cosRow, const int16_t* sinRow) {
    int16_t* dst = reinterpret_cast<int16_t*>(frameRow);
    const int16_t* entries = reinterpret_cast<const int16_t*>(map);
    WithChannel(channel,
                [&](auto ch) { SubtractMappedRow<ch()>(cols, dst, entries, cosRow, sinRow); });
}
