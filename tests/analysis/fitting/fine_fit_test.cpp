// The single-frame frequency re-estimate on the frame and on its fields, and
// the fit at a fractional frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/fitting/carrier_fit.h"
#include "analysis/fitting/fine_fit.h"
#include "analysis/kernel_context.h"
#include "tests/analysis/carrier_scene.h"

using namespace carrier_scene;

// From a start up to half a bin off, on pictures of different sizes and with
// fields taken apart, the estimate lands within a step of the true fractional
// frequency, and the same plane gives the same answer every time.
TEST(RefineFrequency, LandsOnTheFractionalFrequencyFromHalfABinOff) {
    const struct {
        int32_t w, h;
        double fh, fv, amp;
        double offBins;  // start offset along both axes, in bins of the plane
        int parity;      // -1: whole plane, else that field
    } cases[] = {
        {640, 360, 14321.4, 5120.7, 60.0, 0.5, -1},
        {640, 360, -3000.25, 9100.5, 40.0, -0.45, -1},
        {1280, 720, 30500.8, -12000.3, 40.0, 0.4, -1},
        {720, 576, 9000.5, 2100.25, 50.0, 0.3, 0},
        {720, 576, 9000.5, 2100.25, 50.0, -0.3, 1},
    };
    uint64_t seed = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(c.fh));
        std::vector<int16_t> p = Scene(
            c.w, c.h, ++seed,
            [&](int32_t x, int32_t y) { return (c.fh * x + c.fv * y) * kPi / 65536.0 + 0.4; },
            [&](int32_t, int32_t) { return c.amp; });
        PlaneRef plane = Ref(p, c.w, c.h);
        FreqD truth{c.fh, c.fv};
        if (c.parity >= 0) {
            plane = FieldOf(plane, c.parity);
            truth = FieldFreq(truth);
        }
        const FreqD start{truth.h + c.offBins * 131072.0 / plane.w,
                          truth.v + c.offBins * 131072.0 / plane.h};
        const RefinedFreq r = RefineFrequency(plane, start, 2);
        ASSERT_TRUE(r.ok);
        EXPECT_NEAR(r.freq.h, truth.h, 2.0);
        EXPECT_NEAR(r.freq.v, truth.v, 2.0);
        EXPECT_NEAR(r.amplitude, c.amp, 0.1 * c.amp);
        const RefinedFreq again = RefineFrequency(plane, start, 2);
        EXPECT_EQ(again.freq.h, r.freq.h);
        EXPECT_EQ(again.freq.v, r.freq.v);
    }
    // nothing to go on: no move
    std::vector<int16_t> flat(64 * 48, 2000);
    EXPECT_FALSE(RefineFrequency(Ref(flat, 64, 48), FreqD{9000, 3000}, 1).ok);
    EXPECT_FALSE(RefineFrequency(PlaneRef{nullptr, 64, 48, 64}, FreqD{9000, 3000}, 1).ok);
}

TEST(FitCarrierAt, AgreesWithTheWholeFrameFitAtWholeFrequencies) {
    std::vector<int16_t> p = Scene(
        333, 211, 3, [](int32_t x, int32_t y) { return (9001.0 * x - 4000.0 * y) * kPi / 65536.0; },
        [](int32_t, int32_t) { return 50.0; });
    for (const CarrierFreq f :
         {CarrierFreq{9001, -4000}, CarrierFreq{0, 7000}, CarrierFreq{65536, 0}}) {
        const CarrierFit a = FitCarrier(Ref(p, 333, 211), f, DefaultKernelContext().analysis);
        const CarrierFit b =
            FitCarrierAt(Ref(p, 333, 211), FreqD{double(f.hFreq), double(f.vFreq)});
        EXPECT_NEAR(a.i, b.i, 1e-6 * (1 + a.amplitude));
        EXPECT_NEAR(a.q, b.q, 1e-6 * (1 + a.amplitude));
    }
}
