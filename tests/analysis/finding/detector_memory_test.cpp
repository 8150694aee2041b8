// The detector when memory runs out part-way (the Windows builds have no
// exceptions, so it must say so instead of throwing).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/finding/detect.h"
#include "analysis/kernel_context.h"
#include "common/portable_math.h"
#include "support/array_alloc_failure.h"

namespace {

std::vector<int16_t> CarrierPlane(int32_t w, int32_t h, int32_t frame) {
    std::vector<int16_t> p(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            double c, s;
            TurnCosSin(14603LL * x + 4381LL * y + 5000LL * frame, 131072, &c, &s);
            p[static_cast<size_t>(y) * w + x] = static_cast<int16_t>(1800 + x + y / 2 + 40 * c);
        }
    }
    return p;
}

// Where the memory runs out: keeping a frame for the refinement (frame-sized
// int16 copies) or the refinement's own float frames in DetectorFinish.
TEST(DetectorMemory, RunningOutIsReportedAndGivesNoCarrier) {
    const int32_t w = 96, h = 80;
    const size_t frameBytes = static_cast<size_t>(w) * h * sizeof(int16_t);
    struct Case {
        const char* where;
        bool duringAdd;
        size_t failFrom;
    };
    const Case cases[] = {
        {"kept frame", true, frameBytes},
        {"refinement", false, static_cast<size_t>(w) * h * sizeof(float)},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<int16_t>> frames;
        for (int32_t f = 0; f < 3; ++f) frames.push_back(CarrierPlane(w, h, f));

        DetectorState* d = CreateDetector(w, h, 0, DefaultKernelContext().analysis);
        ASSERT_NE(d, nullptr) << c.where;
        {
            FailArraysFrom fail(c.duringAdd ? c.failFrom : 0);
            for (auto& p : frames) DetectorAddFrame(d, PlaneRef{p.data(), w, h, w});
        }
        std::vector<DetectedCarrier> found;
        {
            FailArraysFrom fail(c.duringAdd ? 0 : c.failFrom);
            found = DetectorFinish(d, 2);
        }
        EXPECT_TRUE(DetectorOutOfMemory(d)) << c.where;
        EXPECT_TRUE(found.empty()) << c.where;
        DestroyDetector(d);

        // The same clip with memory to spare: found, and not out of memory.
        d = CreateDetector(w, h, 0, DefaultKernelContext().analysis);
        for (auto& p : frames) DetectorAddFrame(d, PlaneRef{p.data(), w, h, w});
        found = DetectorFinish(d, 2);
        EXPECT_FALSE(DetectorOutOfMemory(d)) << c.where;
        ASSERT_FALSE(found.empty()) << c.where;
        EXPECT_NEAR(found[0].hFreq, 14603, 64) << c.where;
        DestroyDetector(d);
    }
    // Out of memory at the start: no detector at all.
    {
        FailArraysFrom fail(1024);
        EXPECT_EQ(CreateDetector(w, h, 0, DefaultKernelContext().analysis), nullptr);
    }
}

}  // namespace
