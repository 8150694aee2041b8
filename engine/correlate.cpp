/*
 * Fits a carrier to a 16-bit plane as one packed (i, q) pair and takes it out again.
 * CorrelateFrame and CorrelateLocal both run CorrelateWalk, which sums products row by row and
 * passes the totals to EstimateFromTotal. SubtractCarrier applies one pair to the whole plane,
 * while SubtractMapped reads a pair per pixel from the scratch slots where CorrelateLocal left its
 * pair sums, so the map has to replace those sums between the two calls.
 */
#include "engine/correlate.h"

#include <cstddef>

#include "common/intops.h"

IqPair CorrelateWalk(int32_t w, int32_t h, int32_t maxW, const int16_t* samples, int32_t step,
                     const int16_t* cosTable, const int16_t* sinTable, int16_t* products) {
    const int32_t w4 = PaddedWidth(w);
    if (w4 > maxW) return 0;
    const int32_t groups = w4 / 4;
    // D is half the number of pixels walked: 8 columns by 2 rows give 2 * 2 * 2 = 8. A squared
    // cosine averages one half, so total / D comes out as amplitude times 2048. An empty frame
    // gives 0 and must leave before the division.
    const int64_t d = WrapMul32(2 * groups, h);
    if (d == 0) return 0;
    const ptrdiff_t m = static_cast<ptrdiff_t>(maxW) * h;
    int64_t tc = 0;
    int64_t ts = 0;
    for (int32_t r = 0; r < h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        const int16_t* p = samples + step * row;
        const int16_t* c = cosTable + row;
        const int16_t* s = sinTable + row;
        uint32_t ac = 0, bc = 0, as = 0, bs = 0;
        for (int32_t g = 0; g < groups; ++g) {
            const int32_t x = 4 * g;
            const int32_t p0 = p[step * x], p1 = p[step * (x + 1)];
            const int32_t p2 = p[step * (x + 2)], p3 = p[step * (x + 3)];
            const int32_t pc0 = p0 * c[x] + p1 * c[x + 1];
            const int32_t pc1 = p2 * c[x + 2] + p3 * c[x + 3];
            const int32_t ps0 = p0 * s[x] + p1 * s[x + 1];
            const int32_t ps1 = p2 * s[x + 2] + p3 * s[x + 3];
            // Unsigned lanes make the wrap well defined. Merging the two lanes would change the
            // result wherever one of them wraps.
            ac += static_cast<uint32_t>(pc0);
            bc += static_cast<uint32_t>(pc1);
            as += static_cast<uint32_t>(ps0);
            bs += static_cast<uint32_t>(ps1);
            if (products != nullptr) {
                // Pair 2g takes two slots, so the sum of pixels x and x + 1 lands in slots x and x
                // + 1 of its product row.
                int16_t* cp = products + m + row + 2 * (2 * g);
                int16_t* sp = products + 2 * m + row + 2 * (2 * g);
                StoreU32(cp, static_cast<uint32_t>(pc0));
                StoreU32(cp + 2, static_cast<uint32_t>(pc1));
                StoreU32(sp, static_cast<uint32_t>(ps0));
                StoreU32(sp + 2, static_cast<uint32_t>(ps1));
            }
        }
        tc += static_cast<int64_t>(static_cast<int32_t>(ac)) + static_cast<int32_t>(bc);
        ts += static_cast<int64_t>(static_cast<int32_t>(as)) + static_cast<int32_t>(bs);
    }
    return PackIq(EstimateFromTotal(tc, d), EstimateFromTotal(ts, d));
}

int16_t EstimateFromTotal(int64_t total, int64_t d) {
    // The two roundings differ for negative totals: -5 / 2 truncates to -2, and the shift then
    // floors that to -1, whereas +5 ends at 0.
    const int64_t e = Asr64(total / d, 11);
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(e) & 0xFFFFu));
}

IqPair CorrelateFrame(int32_t w, int32_t h, int32_t maxW, const int16_t* plane,
                      const int16_t* cosTable, const int16_t* sinTable) {
    return CorrelateWalk(w, h, maxW, plane, 1, cosTable, sinTable, nullptr);
}

IqPair CorrelateLocal(int32_t w, int32_t h, int32_t maxW, int16_t* scratch, const int16_t* cosTable,
                      const int16_t* sinTable) {
    return CorrelateWalk(w, h, maxW, scratch, 1, cosTable, sinTable, scratch);
}

void SubtractCarrier(int32_t w, int32_t h, int32_t maxW, IqPair iq, int16_t* plane,
                     const int16_t* cosTable, const int16_t* sinTable) {
    const int32_t w4 = PaddedWidth(w);
    if (w4 > maxW) return;
    // Negating before the shift is not the same as subtracting after it: a product sum of 1
    // becomes -1 >> 11 = -1 here, but SubtractMapped would subtract 1 >> 11 = 0.
    const int32_t ni = static_cast<int16_t>(static_cast<uint16_t>(-static_cast<int32_t>(IqI(iq))));
    const int32_t nq = static_cast<int16_t>(static_cast<uint16_t>(-static_cast<int32_t>(IqQ(iq))));
    for (int32_t r = 0; r < h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        for (int32_t k = 0; k < w4; ++k) {
            const ptrdiff_t x = row + k;
            // The shifted sum can exceed 16 bits, so it is clipped before the addition: a
            // correction of 40000 on a pixel of -32768 gives -1, not 7232.
            const int32_t e = Sat16(Asr32(cosTable[x] * ni + sinTable[x] * nq, 11));
            plane[x] = Sat16(plane[x] + e);
        }
    }
}

void SubtractMapped(int32_t w, int32_t h, int32_t maxW, int16_t* scratch, const int16_t* cosTable,
                    const int16_t* sinTable) {
    const int32_t w4 = PaddedWidth(w);
    if (w4 > maxW) return;
    const ptrdiff_t m = static_cast<ptrdiff_t>(maxW) * h;
    const int16_t* map = scratch + m;
    for (int32_t r = 0; r < h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        for (int32_t k = 0; k < w4; ++k) {
            const ptrdiff_t x = row + k;
            const int32_t i = map[2 * x];
            const int32_t q = map[2 * x + 1];
            const int32_t e = Sat16(Asr32(cosTable[x] * i + sinTable[x] * q, 11));
            scratch[x] = Sat16(scratch[x] - e);
        }
    }
}
