// The window-sum driver shared by amplitude_map_sse2.cpp and
// amplitude_map_avx2.cpp (reference: WindowSumsReference in
// engine/amplitude_map.cpp). All sums are modulo 2^32, where addition is
// associative and subtraction exact, so instead of summing every window
// afresh the band is reduced to one column sum per product entry (over the
// band's rows), the column sums to running prefix sums, and window k is
// prefix[k*stepPairs + pairs] - prefix[k*stepPairs]: the same wrapped value.
// Each instruction set supplies the chunk's prefix sums; everything here has
// internal linkage, so each translation unit gets its own copy.
#pragma once
#include <cstddef>
#include <cstdint>

namespace {

constexpr int32_t kChunk = 256;  // product entries per pass, a multiple of 16

// `prefixes(e0, n, carryC, carryS, prefC, prefS)` sets prefC / prefS [i] to
// the carry plus the column sums of entries e0 .. e0 + i, for i < n, and
// leaves the last of them in the carries.
template <class Prefixes>
void WindowSumsDriver(int32_t pairs, int32_t stepPairs, int32_t count, uint32_t* cosSums,
                      uint32_t* sinSums, Prefixes prefixes) {
    if (count <= 0) return;
    const int64_t entries = static_cast<int64_t>(count - 1) * stepPairs + pairs;
    uint32_t prefC[kChunk];
    uint32_t prefS[kChunk];
    uint32_t carryC = 0, carryS = 0;
    int32_t nextStart = 0;  // first window whose start prefix is not yet taken
    int32_t nextEnd = 0;    // first window not yet finished
    for (int64_t e0 = 0; e0 < entries; e0 += kChunk) {
        const int32_t n = static_cast<int32_t>(entries - e0 < kChunk ? entries - e0 : kChunk);
        const uint32_t beforeC = carryC, beforeS = carryS;
        prefixes(static_cast<int32_t>(e0), n, carryC, carryS, prefC, prefS);
        // prefix(q) = sum of entries below q: `before` at q = e0, else pref[q - e0 - 1].
        for (; nextStart < count; ++nextStart) {
            const int64_t q = static_cast<int64_t>(nextStart) * stepPairs;
            if (q >= e0 + n) break;
            cosSums[nextStart] = q == e0 ? beforeC : prefC[q - e0 - 1];
            sinSums[nextStart] = q == e0 ? beforeS : prefS[q - e0 - 1];
        }
        for (; nextEnd < count; ++nextEnd) {
            const int64_t q = static_cast<int64_t>(nextEnd) * stepPairs + pairs;
            if (q > e0 + n) break;
            cosSums[nextEnd] = prefC[q - e0 - 1] - cosSums[nextEnd];
            sinSums[nextEnd] = prefS[q - e0 - 1] - sinSums[nextEnd];
        }
    }
}

}  // namespace
