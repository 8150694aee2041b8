/*
 * Does the fit and the subtraction directly on one component of the interleaved frame, so no plane
 * has to be copied out and back. The whole-frame correlators hand CorrelateWalk a pointer to the
 * chosen component and a step of 3. Reads run to the padded width, but writes stop at w. For work
 * in strips, CorrelateRowsFused adds to sums that the caller owns, and SubtractMapRowFused later
 * applies one row of the map made from them.
 */
#include "engine/fused.h"

#include <cstddef>

#include "engine/correlate.h"
#include "common/intops.h"

namespace {

// The columns the fused subtractors write: 0 .. w-1, or none when the walk of
// the unfused subtractor is empty or not allowed (W4 > maxW, or W4 wrapped
// negative for widths within 3 of 2^31).
int32_t WrittenColumns(int32_t w, int32_t maxW) {
    const int32_t w4 = PaddedWidth(w);
    if (w4 > maxW || w4 < w) return 0;
    return w;
}

}  // namespace

IqPair CorrelateFrameFused(int32_t w, int32_t h, int32_t maxW, const PixelYC* frame,
                           int32_t channel, const int16_t* cosTable, const int16_t* sinTable) {
    // A pixel is three 16-bit words, so channel 1 reads words 1, 4, 7 and so on.
    return CorrelateWalk(w, h, maxW, reinterpret_cast<const int16_t*>(frame) + channel, 3, cosTable,
                         sinTable, nullptr);
}

IqPair CorrelateLocalFused(int32_t w, int32_t h, int32_t maxW, const PixelYC* frame,
                           int32_t channel, int16_t* scratch, const int16_t* cosTable,
                           const int16_t* sinTable) {
    return CorrelateWalk(w, h, maxW, reinterpret_cast<const int16_t*>(frame) + channel, 3, cosTable,
                         sinTable, scratch);
}

void SubtractCarrierFused(int32_t w, int32_t h, int32_t maxW, IqPair iq, PixelYC* frame,
                          int32_t channel, const int16_t* cosTable, const int16_t* sinTable) {
    // Zero columns also skips the row loop below, so a refused width leaves the frame unchanged.
    const int32_t cols = WrittenColumns(w, maxW);
    const int32_t ni = static_cast<int16_t>(static_cast<uint16_t>(-static_cast<int32_t>(IqI(iq))));
    const int32_t nq = static_cast<int16_t>(static_cast<uint16_t>(-static_cast<int32_t>(IqQ(iq))));
    int16_t* words = reinterpret_cast<int16_t*>(frame) + channel;
    for (int32_t r = 0; r < h && cols > 0; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        for (int32_t k = 0; k < cols; ++k) {
            const ptrdiff_t x = row + k;
            const int32_t e = Sat16(Asr32(cosTable[x] * ni + sinTable[x] * nq, 11));
            words[3 * x] = Sat16(words[3 * x] + e);
        }
    }
}

void SubtractMappedFused(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, int32_t channel,
                         const int16_t* scratch, const int16_t* cosTable, const int16_t* sinTable) {
    const int32_t cols = WrittenColumns(w, maxW);
    const ptrdiff_t m = static_cast<ptrdiff_t>(maxW) * h;
    const int16_t* map = scratch + m;
    int16_t* words = reinterpret_cast<int16_t*>(frame) + channel;
    for (int32_t r = 0; r < h && cols > 0; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        for (int32_t k = 0; k < cols; ++k) {
            const ptrdiff_t x = row + k;
            const int32_t i = map[2 * x];
            const int32_t q = map[2 * x + 1];
            // The shift floors, so small negative sums still count: cosine -1000 with i = 10 and q
            // = 0 gives -10000 >> 11 = -5, and a pixel of 100 becomes 105.
            const int32_t e = Sat16(Asr32(cosTable[x] * i + sinTable[x] * q, 11));
            words[3 * x] = Sat16(words[3 * x] - e);
        }
    }
}

// Rows count from the pointers passed in, so for a strip further down, the frame and both tables
// must all point at its first row. Nothing is cleared here: the caller zeroes the totals before
// the first strip and the column sums before each new band.
void CorrelateRowsFused(int32_t w, int32_t rows, int32_t maxW, const PixelYC* frame,
                        int32_t channel, const int16_t* cosTable, const int16_t* sinTable,
                        uint32_t* cosSums, uint32_t* sinSums, int64_t* totals) {
    const int32_t w4 = PaddedWidth(w);
    if (w4 > maxW || w4 <= 0) return;
    const int16_t* words = reinterpret_cast<const int16_t*>(frame) + channel;
    for (int32_t r = 0; r < rows; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        const int16_t* p = words + 3 * row;
        const int16_t* c = cosTable + row;
        const int16_t* s = sinTable + row;
        uint32_t lanes[4] = {0, 0, 0, 0};  // cosine even / odd entries, sine even / odd
        for (int32_t e = 0; e < w4 / 2; ++e) {
            const int32_t x = 2 * e;
            const int32_t pc = p[3 * x] * c[x] + p[3 * (x + 1)] * c[x + 1];
            const int32_t ps = p[3 * x] * s[x] + p[3 * (x + 1)] * s[x + 1];
            // Pairs 0, 2, 4 go to the first lane and 1, 3, 5 to the second, the same split as in
            // CorrelateWalk, so both wrap alike.
            lanes[e & 1] += static_cast<uint32_t>(pc);
            lanes[2 + (e & 1)] += static_cast<uint32_t>(ps);
            // Only cosSums is tested, so the two arrays must be passed together or both left out.
            if (cosSums != nullptr) {
                cosSums[e] += static_cast<uint32_t>(pc);
                sinSums[e] += static_cast<uint32_t>(ps);
            }
        }
        // Widening once per row makes the totals independent of how the frame is cut into strips.
        // They stay undivided; the division by D belongs after the last strip.
        totals[0] +=
            static_cast<int64_t>(static_cast<int32_t>(lanes[0])) + static_cast<int32_t>(lanes[1]);
        totals[1] +=
            static_cast<int64_t>(static_cast<int32_t>(lanes[2])) + static_cast<int32_t>(lanes[3]);
    }
}

// There is no width check here, so cols must already be limited to the columns that may be
// written; zero or less does nothing.
void SubtractMapRowFused(int32_t cols, PixelYC* frameRow, int32_t channel, const IqPair* map,
                         const int16_t* cosRow, const int16_t* sinRow) {
    int16_t* words = reinterpret_cast<int16_t*>(frameRow) + channel;
    for (int32_t j = 0; j < cols; ++j) {
        const int32_t e = Sat16(Asr32(cosRow[j] * IqI(map[j]) + sinRow[j] * IqQ(map[j]), 11));
        words[3 * j] = Sat16(words[3 * j] - e);
    }
}
