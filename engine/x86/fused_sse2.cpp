// The fused correlators and subtractors with SSE2 (references in
// engine/fused.cpp): the channel of eight pixels is gathered from the frame
// (engine/x86/interleave_sse2.h) and goes through the arithmetic of
// correlate_sse2.cpp; the subtractors add the carrier, spread to the channel's
// word positions with 0 elsewhere, to the interleaved vectors themselves, so
// the other two components are stored back with their own values. pmaddwd dwords 0 and 2 belong to
// the row's first lane, 1 and 3 to its second, folded at the end of the row (addition modulo 2^32
// is associative). Tables are -2048..2048, so no pmaddwd pair wraps.
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "engine/correlate.h"
#include "engine/x86/correlate_common_sse2.h"
#include "common/intops.h"
#include "engine/x86/interleave_sse2.h"
#include "engine/channel_dispatch.h"
#include "engine/kernel_variants.h"

namespace {

// The channel of pixels 0-3 of the 12 words at `src`, in words 0-3 (words 4-7
// hold whatever; nothing past word 11 is read).
template <int CH>
inline __m128i Gather4(const int16_t* src) {
    return Gather8<CH>(Load(src), Load64(src + 8), _mm_setzero_si128());
}

// Channel CH of the frame's pixels: eight gathered from 24 words, or four
// from 12 (nothing past them is read).
template <int CH>
struct FrameLoader {
    const PixelYC* frame;
    const int16_t* Row(ptrdiff_t row) const {
        return reinterpret_cast<const int16_t*>(frame) + 3 * row;
    }
    __m128i Load8(const int16_t* src, int32_t x) const { return Extract8<CH>(src + 3 * x); }
    __m128i Load4(const int16_t* src, int32_t x) const { return Gather4<CH>(src + 3 * x); }
};

// The columns the subtractors write (engine/fused.cpp): w, or none.
inline int32_t WrittenColumns(int32_t w, int32_t maxW) {
    const int32_t w4 = PaddedWidth(w);
    return (w4 > maxW || w4 < w) ? 0 : w;
}

// Eight pixels at `px` with e (one word per pixel) added to, or subtracted
// from, channel CH with saturation: e is spread to the channel's positions
// with 0 in the other components, which a saturating add or subtract of 0
// leaves as they are.
template <int CH, bool kSubtract>
inline void Apply8(int16_t* px, __m128i e) {
    __m128i* p = reinterpret_cast<__m128i*>(px);
    const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1), c = _mm_loadu_si128(p + 2);
    const __m128i t = ToChannelOrder<CH>(e);
    if constexpr (kSubtract) {
        _mm_storeu_si128(p, _mm_subs_epi16(a, Spread<CH, 0>(t)));
        _mm_storeu_si128(p + 1, _mm_subs_epi16(b, Spread<CH, 1>(t)));
        _mm_storeu_si128(p + 2, _mm_subs_epi16(c, Spread<CH, 2>(t)));
    } else {
        _mm_storeu_si128(p, _mm_adds_epi16(a, Spread<CH, 0>(t)));
        _mm_storeu_si128(p + 1, _mm_adds_epi16(b, Spread<CH, 1>(t)));
        _mm_storeu_si128(p + 2, _mm_adds_epi16(c, Spread<CH, 2>(t)));
    }
}

template <int CH>
void SubtractCarrierRows(int32_t w, int32_t h, int32_t maxW, IqPair iq, PixelYC* frame,
                         const int16_t* cosTable, const int16_t* sinTable) {
    const int32_t cols = WrittenColumns(w, maxW);
    if (cols == 0) return;
    // (-i, -q) modulo 2^16 as one word pair, and as the reference's values.
    const uint32_t ni = (0u - (iq & 0xFFFFu)) & 0xFFFFu;
    const uint32_t nq = (0u - (iq >> 16)) & 0xFFFFu;
    const __m128i weights = _mm_set1_epi32(static_cast<int>(ni | (nq << 16)));
    const int32_t niValue = static_cast<int16_t>(ni), nqValue = static_cast<int16_t>(nq);
    int16_t* words = reinterpret_cast<int16_t*>(frame);
    for (int32_t r = 0; r < h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        int16_t* dst = words + 3 * row;
        const int16_t* c = cosTable + row;
        const int16_t* s = sinTable + row;
        int32_t j = 0;
        for (; j + 8 <= cols; j += 8) {
            const __m128i e = Carrier8(Load(c + j), Load(s + j), weights, weights);
            Apply8<CH, false>(dst + 3 * j, e);
        }
        for (; j < cols; ++j) {
            const int32_t e = Sat16(Asr32(c[j] * niValue + s[j] * nqValue, 11));
            dst[3 * j + CH] = Sat16(dst[3 * j + CH] + e);
        }
    }
}

// One row: pixel j takes the map entry at map + 2j (two slots, i then q).
template <int CH>
void SubtractMappedRow(int32_t cols, int16_t* dst, const int16_t* map, const int16_t* c,
                       const int16_t* s) {
    int32_t j = 0;
    for (; j + 8 <= cols; j += 8) {
        const __m128i e =
            Carrier8(Load(c + j), Load(s + j), Load(map + 2 * j), Load(map + 2 * j + 8));
        Apply8<CH, true>(dst + 3 * j, e);
    }
    for (; j < cols; ++j) {
        int16_t iq[2];  // bytes of the entry (blockMap rows hold IqPair words)
        std::memcpy(iq, map + 2 * j, sizeof(iq));
        const int32_t e = Sat16(Asr32(c[j] * iq[0] + s[j] * iq[1], 11));
        dst[3 * j + CH] = Sat16(dst[3 * j + CH] - e);
    }
}

}  // namespace

IqPair CorrelateFrameFusedSse2(int32_t w, int32_t h, int32_t maxW, const PixelYC* frame,
                               int32_t channel, const int16_t* cosTable, const int16_t* sinTable) {
    return WithChannel(channel, IqPair{0}, [&](auto ch) {
        return CorrelateFrameWalk(FrameLoader<ch()>{frame}, w, h, maxW, cosTable, sinTable);
    });
}

void SubtractCarrierFusedSse2(int32_t w, int32_t h, int32_t maxW, IqPair iq, PixelYC* frame,
                              int32_t channel, const int16_t* cosTable, const int16_t* sinTable) {
    WithChannel(channel, [&](auto ch) {
        SubtractCarrierRows<ch()>(w, h, maxW, iq, frame, cosTable, sinTable);
    });
}

void CorrelateRowsFusedSse2(int32_t w, int32_t rows, int32_t maxW, const PixelYC* frame,
                            int32_t channel, const int16_t* cosTable, const int16_t* sinTable,
                            uint32_t* cosSums, uint32_t* sinSums, int64_t* totals) {
    WithChannel(channel, [&](auto ch) {
        CorrelateRowsInto(FrameLoader<ch()>{frame}, w, rows, maxW, cosTable, sinTable, cosSums,
                          sinSums, totals);
    });
}

void SubtractMapRowFusedSse2(int32_t cols, PixelYC* frameRow, int32_t channel, const IqPair* map,
                             const int16_t* cosRow, const int16_t* sinRow) {
    int16_t* dst = reinterpret_cast<int16_t*>(frameRow);
    const int16_t* entries = reinterpret_cast<const int16_t*>(map);
    WithChannel(channel,
                [&](auto ch) { SubtractMappedRow<ch()>(cols, dst, entries, cosRow, sinRow); });
}
