// When the automatic carrier search runs and what it keeps (analysis/following/auto_carrier.h):
// one search on the first frame, a found carrier kept for the instance across
// seeks, another search only kAutoRetryFrames frames after one that found
// nothing (or for another channel or size), none with a start frequency.
#include "analysis/following/auto_carrier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/kernel_context.h"
#include "tests/support/natural_picture.h"

namespace {

constexpr int32_t kW = 256, kH = 192;
constexpr double kHf = 9000.0, kVf = 4000.0;

std::vector<int16_t> Picture(bool carrier, uint64_t seed) {
    const std::vector<double> p = NaturalPicture(kW, kH, seed, PictureStyle{});
    std::vector<int16_t> out(p.size());
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            double v = p[static_cast<size_t>(y) * kW + x];
            if (carrier) v += 48.0 * std::cos((kHf * x + kVf * y) * (3.141592653589793 / 65536.0));
            out[static_cast<size_t>(y) * kW + x] = static_cast<int16_t>(std::lround(v));
        }
    }
    return out;
}

TEST(AutoCarrier, SearchesOnceAndKeepsWhatItFound) {
    AutoCarrier* s = CreateAutoCarrier();
    ASSERT_NE(s, nullptr);
    std::vector<int16_t> noisy = Picture(true, 3);
    const std::vector<int16_t> original = noisy;
    AutoCarrierOptions o;
    // Frame 0: searched, found, removed.
    AutoCarrierResult r =
        AutoRemoveOnFrame(s, 0, PlaneRef{noisy.data(), kW, kH, kW}, o, DefaultKernelContext().analysis);
    ASSERT_FALSE(r.outOfMemory);
    EXPECT_TRUE(r.searched && r.known && r.removed);
    EXPECT_NEAR(r.freq.h, kHf, 20.0);
    EXPECT_NEAR(r.freq.v, kVf, 20.0);
    EXPECT_NE(noisy, original);
    // Later frames, in order or after a seek: no search, the same carrier.
    for (const int64_t index : {1, 2, 40, 41, 7}) {
        std::vector<int16_t> p = original;
        r = AutoRemoveOnFrame(s, index, PlaneRef{p.data(), kW, kH, kW}, o,
                              DefaultKernelContext().analysis);
        EXPECT_FALSE(r.searched) << index;
        EXPECT_TRUE(r.known && r.removed) << index;
    }
    // Another channel forgets it and searches again.
    o.channel = 1;
    std::vector<int16_t> p = original;
    EXPECT_TRUE(AutoCarrierFor(s, 8, PlaneRef{p.data(), kW, kH, kW}, o, DefaultKernelContext().analysis).searched);
    DestroyAutoCarrier(s);
}

TEST(AutoCarrier, CleanFramesCostOneSearchInFifty) {
    AutoCarrier* s = CreateAutoCarrier();
    ASSERT_NE(s, nullptr);
    const std::vector<int16_t> clean = Picture(false, 4), noisy = Picture(true, 4);
    AutoCarrierOptions o;
    std::vector<int64_t> searches;
    for (int64_t index = 0; index < 130; ++index) {
        // The carrier starts at frame 60: found at the next search (frame 100).
        std::vector<int16_t> p = index < 60 ? clean : noisy;
        const std::vector<int16_t> before = p;
        const AutoCarrierResult r = AutoRemoveOnFrame(s, index, PlaneRef{p.data(), kW, kH, kW}, o,
                                                      DefaultKernelContext().analysis);
        ASSERT_FALSE(r.outOfMemory);
        if (r.searched) searches.push_back(index);
        EXPECT_EQ(r.known, index >= 100) << index;
        if (!r.known) EXPECT_EQ(p, before) << index;
    }
    EXPECT_EQ(searches, (std::vector<int64_t>{0, 50, 100}));
    // A frame of another size searches at once.
    std::vector<int16_t> small(static_cast<size_t>(128) * 96, 2000);
    EXPECT_TRUE(AutoCarrierFor(s, 131, PlaneRef{small.data(), 128, 96, 128}, o, DefaultKernelContext().analysis).searched);
    DestroyAutoCarrier(s);
}

TEST(AutoCarrier, AStartFrequencyIsFollowedWithoutASearch) {
    AutoCarrier* s = CreateAutoCarrier();
    ASSERT_NE(s, nullptr);
    std::vector<int16_t> p = Picture(true, 5);
    AutoCarrierOptions o;
    o.haveStart = true;
    o.start = FreqD{kHf + 6.0, kVf - 4.0};
    const AutoCarrierResult r =
        AutoRemoveOnFrame(s, 0, PlaneRef{p.data(), kW, kH, kW}, o, DefaultKernelContext().analysis);
    EXPECT_FALSE(r.searched);
    EXPECT_TRUE(r.known && r.removed);
    // followed to the true frequency on the frame itself
    EXPECT_NEAR(r.freq.h, kHf, 3.0);
    EXPECT_NEAR(r.freq.v, kVf, 3.0);
    DestroyAutoCarrier(s);
    // No state at all: nothing done, and no crash.
    EXPECT_TRUE(
        AutoRemoveOnFrame(nullptr, 0, PlaneRef{p.data(), kW, kH, kW}, o, DefaultKernelContext().analysis)
            .outOfMemory);
}

}  // namespace
