#include "engine/fused.h"

#include <cstddef>

#include "engine/correlate.h"
#include "engine/intops.h"

namespace {

// The walk of CorrelateFrame / CorrelateLocal (engine/correlate.cpp) with
// p[x] read as src[3*x]; `products` is null for the whole-frame correlator.
IqPair CorrelateChannel(int32_t w, int32_t h, int32_t maxW, const PixelYC* frame, int32_t channel,
                        const int16_t* cosTable, const int16_t* sinTable, int16_t* products) {
    const int32_t w4 = PaddedWidth(w);
    if (w4 > maxW) return 0;
    const int32_t groups = w4 / 4;
    const int64_t d = WrapMul32(2 * groups, h);
    if (d == 0) return 0;
    const ptrdiff_t m = static_cast<ptrdiff_t>(maxW) * h;
    const int16_t* words = reinterpret_cast<const int16_t*>(frame) + channel;
    int64_t tc = 0;
    int64_t ts = 0;
    for (int32_t r = 0; r < h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        const int16_t* p = words + 3 * row;
        const int16_t* c = cosTable + row;
        const int16_t* s = sinTable + row;
        uint32_t ac = 0, bc = 0, as = 0, bs = 0;
        for (int32_t g = 0; g < groups; ++g) {
            const int32_t x = 4 * g;
            const int32_t p0 = p[3 * x], p1 = p[3 * (x + 1)], p2 = p[3 * (x + 2)], p3 = p[3 * (x + 3)];
            const int32_t pc0 = p0 * c[x] + p1 * c[x + 1];
            const int32_t pc1 = p2 * c[x + 2] + p3 * c[x + 3];
            const int32_t ps0 = p0 * s[x] + p1 * s[x + 1];
            const int32_t ps1 = p2 * s[x + 2] + p3 * s[x + 3];
            ac += static_cast<uint32_t>(pc0);
            bc += static_cast<uint32_t>(pc1);
            as += static_cast<uint32_t>(ps0);
            bs += static_cast<uint32_t>(ps1);
            if (products != nullptr) {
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
    return CorrelateChannel(w, h, maxW, frame, channel, cosTable, sinTable, nullptr);
}

IqPair CorrelateLocalFused(int32_t w, int32_t h, int32_t maxW, const PixelYC* frame,
                           int32_t channel, int16_t* scratch, const int16_t* cosTable,
                           const int16_t* sinTable) {
    return CorrelateChannel(w, h, maxW, frame, channel, cosTable, sinTable, scratch);
}

void SubtractCarrierFused(int32_t w, int32_t h, int32_t maxW, IqPair iq, PixelYC* frame,
                          int32_t channel, const int16_t* cosTable, const int16_t* sinTable) {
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
            const int32_t e = Sat16(Asr32(cosTable[x] * i + sinTable[x] * q, 11));
            words[3 * x] = Sat16(words[3 * x] - e);
        }
    }
}
