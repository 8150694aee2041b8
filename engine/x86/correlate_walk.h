// The drivers of the x86 correlation walks, written once for every set:
// included at the end of correlate_common_<set>.h, after that set's
// CorrelateRows<kSink> (the rows over a Loader, with the products dropped or
// added into column sums), and like it internal to each translation unit, so
// each set's copy is compiled with that set's flags.
#pragma once
#include <cstdint>

#include "common/intops.h"
#include "common/types.h"
#include "engine/correlate.h"

namespace {

// The whole-frame estimate over the walk.
template <class Loader>
IqPair CorrelateFrameWalk(const Loader& in, int32_t w, int32_t h, int32_t maxW,
                          const int16_t* cosTable, const int16_t* sinTable) {
    const int32_t w4 = PaddedWidth(w);
    if (w4 > maxW) return 0;
    const int64_t d = WrapMul32(w4 / 2, h);
    if (d == 0) return 0;
    int64_t tc = 0;
    int64_t ts = 0;
    CorrelateRows<kDrop>(in, w4, h, maxW, cosTable, sinTable, nullptr, nullptr, tc, ts);
    return PackIq(EstimateFromTotal(tc, d), EstimateFromTotal(ts, d));
}

// Rows added into totals and, when cosSums is not null, into column sums.
template <class Loader>
void CorrelateRowsInto(const Loader& in, int32_t w, int32_t rows, int32_t maxW,
                       const int16_t* cosTable, const int16_t* sinTable, uint32_t* cosSums,
                       uint32_t* sinSums, int64_t* totals) {
    const int32_t w4 = PaddedWidth(w);
    if (w4 > maxW || w4 <= 0) return;
    if (cosSums != nullptr) {
        CorrelateRows<kAdd>(in, w4, rows, maxW, cosTable, sinTable,
                            reinterpret_cast<int16_t*>(cosSums),
                            reinterpret_cast<int16_t*>(sinSums), totals[0], totals[1]);
    } else {
        CorrelateRows<kDrop>(in, w4, rows, maxW, cosTable, sinTable, nullptr, nullptr, totals[0],
                             totals[1]);
    }
}

}  // namespace
