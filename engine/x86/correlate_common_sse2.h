// Helpers shared by the SSE2 correlators and subtractors (correlate_sse2.cpp,
// fused_sse2.cpp), the correlation walk among them. Included only by translation units built for
// SSE2, and internal to each of them.
#pragma once
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "common/intops.h"
#include "common/types.h"
#include "engine/correlate.h"

namespace {

inline __m128i Load(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i Load64(const int16_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline void Store64(int16_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Both lanes of a row accumulator, each read as signed 32-bit and widened.
inline int64_t FoldLanes(__m128i acc) {
    const __m128i t = _mm_add_epi32(acc, _mm_srli_si128(acc, 8));
    const int32_t a = _mm_cvtsi128_si32(t);
    const int32_t b = _mm_cvtsi128_si32(_mm_srli_si128(t, 4));
    return static_cast<int64_t>(a) + static_cast<int64_t>(b);
}

// e = sat16((cos*wc + sin*ws) >> 11) for eight pixels, (wc, ws) per pixel in
// `weights0` (pixels 0-3) and `weights1` (pixels 4-7) as (wc, ws) word pairs.
inline __m128i Carrier8(__m128i c, __m128i s, __m128i weights0, __m128i weights1) {
    const __m128i e0 = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(c, s), weights0), 11);
    const __m128i e1 = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(c, s), weights1), 11);
    return _mm_packs_epi32(e0, e1);
}

inline __m128i Carrier4(__m128i c, __m128i s, __m128i weights0) {
    const __m128i e0 = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(c, s), weights0), 11);
    return _mm_packs_epi32(e0, e0);
}

// Where the pair sums of a row go: nowhere, or added to column sums at out
// (the same entries for every row).
enum Sink { kDrop, kAdd };

template <Sink kSink>
inline void Emit(int16_t* out, int32_t x, __m128i v) {
    if constexpr (kSink == kAdd) Store(out + x, _mm_add_epi32(Load(out + x), v));
}
template <Sink kSink>
inline void Emit64(int16_t* out, int32_t x, __m128i v) {
    if constexpr (kSink == kAdd) Store64(out + x, _mm_add_epi32(Load64(out + x), v));
}

// The correlation walk shared by the plain and the fused correlators, which
// differ only in how samples are loaded: `in.Row(row)` is the row starting at
// pixel `row`, `in.Load8(base, x)` its samples x .. x+7 as words, and
// `in.Load4(base, x)` samples x .. x+3 in words 0-3 (words 4-7 anything: the
// zero table words there clear dwords 2 and 3). Rows 0 .. rows - 1 over
// columns 0 .. w4 - 1 (w4 <= maxW, a multiple of four), sixteen pixels per
// step; each row's two lanes are widened into tc / ts. With the four
// accumulators that is all eight registers of the 32-bit build, so column
// sums are added straight from memory.
template <Sink kSink, class Loader>
void CorrelateRows(const Loader& in, int32_t w4, int32_t rows, int32_t maxW,
                   const int16_t* cosTable, const int16_t* sinTable, int16_t* cp, int16_t* sp,
                   int64_t& tc, int64_t& ts) {
    for (int32_t r = 0; r < rows; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        const auto base = in.Row(row);
        const int16_t* c = cosTable + row;
        const int16_t* s = sinTable + row;
        __m128i ac0 = _mm_setzero_si128(), as0 = _mm_setzero_si128();
        __m128i ac1 = _mm_setzero_si128(), as1 = _mm_setzero_si128();
        int32_t x = 0;
        for (; x + 16 <= w4; x += 16) {
            const __m128i p0 = in.Load8(base, x), p1 = in.Load8(base, x + 8);
            const __m128i pc0 = _mm_madd_epi16(p0, Load(c + x));
            const __m128i pc1 = _mm_madd_epi16(p1, Load(c + x + 8));
            const __m128i ps0 = _mm_madd_epi16(p0, Load(s + x));
            const __m128i ps1 = _mm_madd_epi16(p1, Load(s + x + 8));
            ac0 = _mm_add_epi32(ac0, pc0);
            ac1 = _mm_add_epi32(ac1, pc1);
            as0 = _mm_add_epi32(as0, ps0);
            as1 = _mm_add_epi32(as1, ps1);
            Emit<kSink>(cp, x, pc0);
            Emit<kSink>(cp, x + 8, pc1);
            Emit<kSink>(sp, x, ps0);
            Emit<kSink>(sp, x + 8, ps1);
        }
        if (x + 8 <= w4) {
            const __m128i p0 = in.Load8(base, x);
            const __m128i pc = _mm_madd_epi16(p0, Load(c + x));
            const __m128i ps = _mm_madd_epi16(p0, Load(s + x));
            ac0 = _mm_add_epi32(ac0, pc);
            as0 = _mm_add_epi32(as0, ps);
            Emit<kSink>(cp, x, pc);
            Emit<kSink>(sp, x, ps);
            x += 8;
        }
        if (x < w4) {  // one group of four
            const __m128i p0 = in.Load4(base, x);
            const __m128i pc = _mm_madd_epi16(p0, Load64(c + x));
            const __m128i ps = _mm_madd_epi16(p0, Load64(s + x));
            ac1 = _mm_add_epi32(ac1, pc);
            as1 = _mm_add_epi32(as1, ps);
            Emit64<kSink>(cp, x, pc);
            Emit64<kSink>(sp, x, ps);
        }
        tc += FoldLanes(_mm_add_epi32(ac0, ac1));
        ts += FoldLanes(_mm_add_epi32(as0, as1));
    }
}

}  // namespace

// The drivers over CorrelateRows, shared with the other x86 sets.
#include "engine/x86/correlate_walk.h"
