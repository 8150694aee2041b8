// The whole-frame correlator of a plane with SSE2 (reference in engine/correlate.cpp).
// pmaddwd of plane and table words gives exactly the four pair sums of eight
// pixels; in its dwords 0 and 2 the pairs (4g, 4g+1), in 1 and 3 the pairs
// (4g+2, 4g+3), so one paddd accumulator holds both lanes of the row, each
// split over two dwords. Addition modulo 2^32 is associative, so folding the
// two dwords of a lane at the end of the row gives the reference's lane sum.
// Tables are -2048..2048, so no pmaddwd pair reaches its one wrapping case.
#include <emmintrin.h>

#include <cstddef>

#include "engine/correlate.h"
#include "engine/x86/correlate_common_sse2.h"
#include "common/intops.h"
#include "engine/kernel_variants.h"

namespace {

// The plane's samples: eight words, or four in words 0-3 (4-7 zero).
struct PlaneLoader {
    const int16_t* plane;
    const int16_t* Row(ptrdiff_t row) const { return plane + row; }
    __m128i Load8(const int16_t* p, int32_t x) const { return Load(p + x); }
    __m128i Load4(const int16_t* p, int32_t x) const { return Load64(p + x); }
};

}  // namespace

IqPair CorrelateFrameSse2(int32_t w, int32_t h, int32_t maxW, const int16_t* plane,
                          const int16_t* cosTable, const int16_t* sinTable) {
    return CorrelateFrameWalk(PlaneLoader{plane}, w, h, maxW, cosTable, sinTable);
}
