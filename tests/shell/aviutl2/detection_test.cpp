// The finder button's search on an RGBA picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "analysis/portable_math.h"
#include "shell/aviutl2/detection.h"
#include "support/array_alloc_failure.h"

namespace {

// Grey picture with a slanted carrier of 24 levels on a gentle ramp.
std::vector<uint8_t> CarrierPicture(int32_t w, int32_t h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            double c, s;
            TurnCosSin(14603LL * x + 4381LL * y, 131072, &c, &s);
            const int v = 110 + x / 4 + y / 8 + static_cast<int>(24 * c);
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = p[1] = p[2] = static_cast<uint8_t>(v);
            p[3] = 255;
        }
    }
    return px;
}

// Memory that runs out anywhere inside the search is a failure the button
// reports, never "no carrier found": with the first k frame-sized buffers
// granted and the next refused, the result is either a failure or the answer
// the search gives with memory to spare.
TEST(ButtonSearch, RunningOutOfMemoryIsNeverNoCarrier) {
    const int32_t w = 96, h = 80;
    const std::vector<uint8_t> px = CarrierPicture(w, h);
    bool ok = false;
    const ButtonFinding full = FindStrongestCarrier(px.data(), w, h, 0, &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(full.found);
    EXPECT_NEAR(full.hCoarse * 256 + full.hFine, 14603, 64);
    EXPECT_NEAR(full.vCoarse * 256 + full.vFine, 4381, 64);
    int failures = 0;
    for (int spared = 0; spared < 12; ++spared) {
        FailArraysFrom fail(static_cast<size_t>(w) * h * sizeof(float), spared);
        const ButtonFinding f = FindStrongestCarrier(px.data(), w, h, 0, &ok);
        if (!ok) {
            ++failures;
            continue;
        }
        EXPECT_TRUE(f.found) << spared << " buffers granted";
        EXPECT_EQ(f.hCoarse * 256 + f.hFine, full.hCoarse * 256 + full.hFine) << spared;
    }
    EXPECT_GT(failures, 0);
}

}  // namespace
