// The whole-frame correlator of a plane with AVX2 (reference in engine/correlate.cpp).
// Sixteen pixels per step: vpmaddwd gives eight pair sums, the even dwords
// belonging to the row's first lane (pairs 4g, 4g+1) and the odd ones to its
// second; the 128-bit halves are folded at the end of the row (addition
// modulo 2^32 is associative) into the two lane sums of the reference.
#include <immintrin.h>

#include <cstddef>

#include "engine/correlate.h"
#include "engine/x86/correlate_common_avx2.h"
#include "engine/kernel_variants.h"

namespace {

// The plane's samples: sixteen or eight words, or four in words 0-3 (4-7 zero).
struct PlaneLoader {
    const int16_t* plane;
    const int16_t* Row(ptrdiff_t row) const { return plane + row; }
    __m256i Load16(const int16_t* p, int32_t x) const { return Load256(p + x); }
    __m128i Load8(const int16_t* p, int32_t x) const { return Load128(p + x); }
    __m128i Load4(const int16_t* p, int32_t x) const { return Load64(p + x); }
};

}  // namespace

IqPair CorrelateFrameAvx2(int32_t w, int32_t h, int32_t maxW, const int16_t* plane,
                          const int16_t* cosTable, const int16_t* sinTable) {
    return CorrelateFrameWalk(PlaneLoader{plane}, w, h, maxW, cosTable, sinTable);
}
