// The benchmarks' picture and slider values, shared by velmora_bench and the
// minimal host's bench mode, so that the native core and the DLL under wine
// are timed on the same frame with the same carrier.
#pragma once
#include <cmath>
#include <cstdint>

// maxW x h pixels as (y, cb, cr) triplets of int16_t: luma and colour
// differences with noise and a beat pattern of period about 25 x 17 pixels.
inline void FillBenchFrame(int16_t* yc, int32_t maxW, int32_t h) {
    uint32_t seed = 12345;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < maxW; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int32_t noise = static_cast<int32_t>(seed >> 24) - 128;
            const double beat = 60.0 * std::cos(0.25 * x + 0.37 * y);
            int16_t* p = yc + 3 * (static_cast<int64_t>(y) * maxW + x);
            p[0] = static_cast<int16_t>(2048 + noise + static_cast<int32_t>(beat));
            p[1] = static_cast<int16_t>(noise / 2 + static_cast<int32_t>(beat / 2));
            p[2] = static_cast<int16_t>(-noise / 2);
        }
    }
}

// The sliders in host order (channel, H coarse, H fine, V coarse, V fine,
// threshold, quadrant, sensitivity): luma, hFreq 5120 (period 25 pixels),
// vFreq 7680 (period 17 rows), every measured carrier removed. Its windows
// fit every benchmark size.
constexpr int32_t kBenchTracks[8] = {0, 20, 0, 30, 0, 0, 0, 8};
