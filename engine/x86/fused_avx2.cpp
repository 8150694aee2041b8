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
#include "engine/x86/x86_kernels.h"

namespace {

// Where the pair sums of a row go: nowhere, stored as products (row r at
// out + r*outStride slots), or added to the column sums at out (the same
// entries for every row).
enum Sink { kDrop, kStore, kAdd };

template <Sink kSink>
inline void Emit(int16_t* out, int32_t x, __m256i v) {
    if constexpr (kSink == kStore) Store256(out + x, v);
    if constexpr (kSink == kAdd) Store256(out + x, _mm256_add_epi32(Load256(out + x), v));
}
template <Sink kSink>
inline void Emit128(int16_t* out, int32_t x, __m128i v) {
    if constexpr (kSink == kStore) Store128(out + x, v);
    if constexpr (kSink == kAdd) Store128(out + x, _mm_add_epi32(Load128(out + x), v));
}
template <Sink kSink>
inline void Emit64(int16_t* out, int32_t x, __m128i v) {
    if constexpr (kSink == kStore) Store64(out + x, v);
    if constexpr (kSink == kAdd) Store64(out + x, _mm_add_epi32(Load64(out + x), v));
}

// Rows 0 .. rows - 1 of the walk over columns 0 .. w4 - 1 (w4 <= maxW, a
// multiple of four), each row's two lanes widened into tc / ts.
template <int CH, Sink kSink>
void CorrelateRows(int32_t w4, int32_t rows, int32_t maxW, const PixelYC* frame,
                   const int16_t* cosTable, const int16_t* sinTable, int16_t* cosOut,
                   int16_t* sinOut, ptrdiff_t outStride, int64_t& tc, int64_t& ts) {
    const int16_t* words = reinterpret_cast<const int16_t*>(frame);
    const Channel<CH> ch;
    for (int32_t r = 0; r < rows; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        const int16_t* src = words + 3 * row;
        const int16_t* c = cosTable + row;
        const int16_t* s = sinTable + row;
        int16_t* cp = kSink != kDrop ? cosOut + r * outStride : nullptr;
        int16_t* sp = kSink != kDrop ? sinOut + r * outStride : nullptr;
        __m256i ac0 = _mm256_setzero_si256(), as0 = _mm256_setzero_si256();
        __m256i ac1 = _mm256_setzero_si256(), as1 = _mm256_setzero_si256();
        int32_t x = 0;
        for (; x + 32 <= w4; x += 32) {
            const __m256i p0 = ch.Gather(LoadPixels16(src + 3 * x));
            const __m256i p1 = ch.Gather(LoadPixels16(src + 3 * x + 48));
            const __m256i pc0 = _mm256_madd_epi16(p0, Load256(c + x));
            const __m256i pc1 = _mm256_madd_epi16(p1, Load256(c + x + 16));
            const __m256i ps0 = _mm256_madd_epi16(p0, Load256(s + x));
            const __m256i ps1 = _mm256_madd_epi16(p1, Load256(s + x + 16));
            ac0 = _mm256_add_epi32(ac0, pc0);
            ac1 = _mm256_add_epi32(ac1, pc1);
            as0 = _mm256_add_epi32(as0, ps0);
            as1 = _mm256_add_epi32(as1, ps1);
            Emit<kSink>(cp, x, pc0);
            Emit<kSink>(cp, x + 16, pc1);
            Emit<kSink>(sp, x, ps0);
            Emit<kSink>(sp, x + 16, ps1);
        }
        if (x + 16 <= w4) {
            const __m256i p0 = ch.Gather(LoadPixels16(src + 3 * x));
            const __m256i pc = _mm256_madd_epi16(p0, Load256(c + x));
            const __m256i ps = _mm256_madd_epi16(p0, Load256(s + x));
            ac0 = _mm256_add_epi32(ac0, pc);
            as0 = _mm256_add_epi32(as0, ps);
            Emit<kSink>(cp, x, pc);
            Emit<kSink>(sp, x, ps);
            x += 16;
        }
        // Tails of eight and four pixels in the low 128 bits (upper half zero,
        // so the lane parity of every dword is kept).
        if (x + 8 <= w4) {
            const __m128i p0 = ch.Gather(LoadPixels8(src + 3 * x));
            const __m128i pc = _mm_madd_epi16(p0, Load128(c + x));
            const __m128i ps = _mm_madd_epi16(p0, Load128(s + x));
            ac1 = _mm256_add_epi32(ac1, _mm256_zextsi128_si256(pc));
            as1 = _mm256_add_epi32(as1, _mm256_zextsi128_si256(ps));
            Emit128<kSink>(cp, x, pc);
            Emit128<kSink>(sp, x, ps);
            x += 8;
        }
        if (x < w4) {
            // Four pixels are words 0-11: nothing past them is read; the zero
            // table words 4-7 clear dwords 2 and 3.
            const Pixels8 px{Load128(src + 3 * x), Load64(src + 3 * x + 8), _mm_setzero_si128()};
            const __m128i p0 = ch.Gather(px);
            const __m128i pc = _mm_madd_epi16(p0, Load64(c + x));
            const __m128i ps = _mm_madd_epi16(p0, Load64(s + x));
            ac0 = _mm256_add_epi32(ac0, _mm256_zextsi128_si256(pc));
            as0 = _mm256_add_epi32(as0, _mm256_zextsi128_si256(ps));
            Emit64<kSink>(cp, x, pc);
            Emit64<kSink>(sp, x, ps);
        }
        tc += FoldLanes(_mm256_add_epi32(ac0, ac1));
        ts += FoldLanes(_mm256_add_epi32(as0, as1));
    }
}

template <int CH, bool kStore>
IqPair Correlate(int32_t w, int32_t h, int32_t maxW, const PixelYC* frame, const int16_t* cosTable,
                 const int16_t* sinTable, int16_t* products) {
    const int32_t w4 = PaddedWidth(w);
    if (w4 > maxW) return 0;
    const int32_t groups = w4 / 4;
    const int64_t d =
        static_cast<int32_t>(static_cast<uint32_t>(2 * groups) * static_cast<uint32_t>(h));
    if (d == 0) return 0;
    const ptrdiff_t m = static_cast<ptrdiff_t>(maxW) * h;
    int64_t tc = 0;
    int64_t ts = 0;
    if constexpr (kStore) {
        CorrelateRows<CH, Sink::kStore>(w4, h, maxW, frame, cosTable, sinTable, products + m,
                                        products + 2 * m, maxW, tc, ts);
    } else {
        CorrelateRows<CH, kDrop>(w4, h, maxW, frame, cosTable, sinTable, nullptr, nullptr, 0, tc,
                                 ts);
    }
    return Low16(EstimateFromTotal(tc, d)) | (Low16(EstimateFromTotal(ts, d)) << 16);
}

template <int CH>
void AccumulateRows(int32_t w, int32_t rows, int32_t maxW, const PixelYC* frame,
                    const int16_t* cosTable, const int16_t* sinTable, uint32_t* cosSums,
                    uint32_t* sinSums, int64_t* totals) {
    const int32_t w4 = PaddedWidth(w);
    if (w4 > maxW || w4 <= 0) return;
    if (cosSums != nullptr) {
        CorrelateRows<CH, kAdd>(w4, rows, maxW, frame, cosTable, sinTable,
                                reinterpret_cast<int16_t*>(cosSums),
                                reinterpret_cast<int16_t*>(sinSums), 0, totals[0], totals[1]);
    } else {
        CorrelateRows<CH, kDrop>(w4, rows, maxW, frame, cosTable, sinTable, nullptr, nullptr, 0,
                                 totals[0], totals[1]);
    }
}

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

template <int CH>
void SubtractMappedRows(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, const int16_t* scratch,
                        const int16_t* cosTable, const int16_t* sinTable) {
    const int32_t cols = WrittenColumns(w, maxW);
    if (cols == 0) return;
    const ptrdiff_t m = static_cast<ptrdiff_t>(maxW) * h;
    int16_t* words = reinterpret_cast<int16_t*>(frame);
    for (int32_t r = 0; r < h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        SubtractMappedRow<CH>(cols, words + 3 * row, scratch + m + 2 * row, cosTable + row,
                              sinTable + row);
    }
}

}  // namespace

IqPair CorrelateFrameFusedAvx2(int32_t w, int32_t h, int32_t maxW, const PixelYC* frame,
                               int32_t channel, const int16_t* cosTable, const int16_t* sinTable) {
    switch (channel) {
        case 0:
            return Correlate<0, false>(w, h, maxW, frame, cosTable, sinTable, nullptr);
        case 1:
            return Correlate<1, false>(w, h, maxW, frame, cosTable, sinTable, nullptr);
        case 2:
            return Correlate<2, false>(w, h, maxW, frame, cosTable, sinTable, nullptr);
        default:
            return 0;
    }
}

IqPair CorrelateLocalFusedAvx2(int32_t w, int32_t h, int32_t maxW, const PixelYC* frame,
                               int32_t channel, int16_t* scratch, const int16_t* cosTable,
                               const int16_t* sinTable) {
    switch (channel) {
        case 0:
            return Correlate<0, true>(w, h, maxW, frame, cosTable, sinTable, scratch);
        case 1:
            return Correlate<1, true>(w, h, maxW, frame, cosTable, sinTable, scratch);
        case 2:
            return Correlate<2, true>(w, h, maxW, frame, cosTable, sinTable, scratch);
        default:
            return 0;
    }
}

void SubtractCarrierFusedAvx2(int32_t w, int32_t h, int32_t maxW, IqPair iq, PixelYC* frame,
                              int32_t channel, const int16_t* cosTable, const int16_t* sinTable) {
    switch (channel) {
        case 0:
            SubtractCarrierRows<0>(w, h, maxW, iq, frame, cosTable, sinTable);
            break;
        case 1:
            SubtractCarrierRows<1>(w, h, maxW, iq, frame, cosTable, sinTable);
            break;
        case 2:
            SubtractCarrierRows<2>(w, h, maxW, iq, frame, cosTable, sinTable);
            break;
        default:
            break;
    }
}

void SubtractMappedFusedAvx2(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, int32_t channel,
                             const int16_t* scratch, const int16_t* cosTable,
                             const int16_t* sinTable) {
    switch (channel) {
        case 0:
            SubtractMappedRows<0>(w, h, maxW, frame, scratch, cosTable, sinTable);
            break;
        case 1:
            SubtractMappedRows<1>(w, h, maxW, frame, scratch, cosTable, sinTable);
            break;
        case 2:
            SubtractMappedRows<2>(w, h, maxW, frame, scratch, cosTable, sinTable);
            break;
        default:
            break;
    }
}

void CorrelateRowsFusedAvx2(int32_t w, int32_t rows, int32_t maxW, const PixelYC* frame,
                            int32_t channel, const int16_t* cosTable, const int16_t* sinTable,
                            uint32_t* cosSums, uint32_t* sinSums, int64_t* totals) {
    switch (channel) {
        case 0:
            AccumulateRows<0>(w, rows, maxW, frame, cosTable, sinTable, cosSums, sinSums, totals);
            break;
        case 1:
            AccumulateRows<1>(w, rows, maxW, frame, cosTable, sinTable, cosSums, sinSums, totals);
            break;
        case 2:
            AccumulateRows<2>(w, rows, maxW, frame, cosTable, sinTable, cosSums, sinSums, totals);
            break;
        default:
            break;
    }
}

void SubtractMapRowFusedAvx2(int32_t cols, PixelYC* frameRow, int32_t channel, const IqPair* map,
                             const int16_t* cosRow, const int16_t* sinRow) {
    int16_t* dst = reinterpret_cast<int16_t*>(frameRow);
    const int16_t* entries = reinterpret_cast<const int16_t*>(map);
    switch (channel) {
        case 0:
            SubtractMappedRow<0>(cols, dst, entries, cosRow, sinRow);
            break;
        case 1:
            SubtractMappedRow<1>(cols, dst, entries, cosRow, sinRow);
            break;
        case 2:
            SubtractMappedRow<2>(cols, dst, entries, cosRow, sinRow);
            break;
        default:
            break;
    }
}
