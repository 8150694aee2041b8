// Fits for analog captures: the single-frame frequency re-estimate, fields as
// planes, the local fit and the choice between fits, and the frame tracker.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/fitting/fine_fit.h"
#include "analysis/fitting/fit_choice.h"
#include "analysis/following/frame_removal.h"
#include "analysis/fitting/carrier_fit.h"
#include "analysis/following/tracker.h"
#include "analysis/kernel_context.h"
#include "tests/support/natural_picture.h"

namespace {

constexpr double kPi = 3.141592653589793;

// A natural picture with a carrier whose phase at (x, y) is given by `phase`
// and amplitude by `amp`.
template <typename Phase, typename Amp>
std::vector<int16_t> Scene(int32_t w, int32_t h, uint64_t seed, Phase phase, Amp amp,
                           std::vector<int16_t>* clean = nullptr) {
    PictureStyle st;
    st.gaussNoise = 3.0;
    const std::vector<double> pic = NaturalPicture(w, h, seed, st);
    std::vector<int16_t> out(pic.size());
    if (clean != nullptr) clean->resize(pic.size());
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            out[i] = RoundToSample(pic[i] + amp(x, y) * std::cos(phase(x, y)));
            if (clean != nullptr) (*clean)[i] = RoundToSample(pic[i]);
        }
    }
    return out;
}

double Rms(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    double s = 0.0;
    for (size_t k = 0; k < a.size(); ++k) s += (a[k] - b[k]) * double(a[k] - b[k]);
    return std::sqrt(s / a.size());
}

PlaneRef Ref(std::vector<int16_t>& p, int32_t w, int32_t h) { return PlaneRef{p.data(), w, h, w}; }

}  // namespace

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

namespace {

struct ChoiceCase {
    const char* name;
    double bend;          // phase deviation along y, radians
    double ampLo, ampHi;  // amplitude across the picture
    double fieldStep;     // phase step of the odd rows, radians
    bool wantLocal, wantFields;
};

class FitChoiceTable : public ::testing::TestWithParam<ChoiceCase> {};

}  // namespace

// What the clip shows decides: steady carriers get the whole-frame fit, bent or
// uneven ones the local fit, a phase step between the fields fits the fields
// apart; the choice then removes at least as much as the other fit would.
TEST_P(FitChoiceTable, ChoosesTheFitThatRemovesMore) {
    const ChoiceCase& c = GetParam();
    const int32_t w = 640, h = 480;
    const FreqD f{12000.0, 5000.0};
    std::vector<int16_t> clean;
    std::vector<int16_t> p = Scene(
        w, h, 77,
        [&](int32_t x, int32_t y) {
            return (f.h * x + f.v * y) * kPi / 65536.0 + c.bend * std::sin(2 * kPi * y / 400.0) +
                   ((y & 1) ? c.fieldStep : 0.0);
        },
        [&](int32_t x, int32_t y) {
            return c.ampLo + (c.ampHi - c.ampLo) * (0.5 + 0.5 * std::sin(x / 90.0 + y / 70.0));
        },
        &clean);
    const PlaneRef frame = Ref(p, w, h);
    FitEvidence e;
    GatherFieldOffset(frame, f, &e);
    FitChoice choice = ChooseFit(e, false);
    EXPECT_EQ(choice.fields, c.wantFields);
    if (c.wantFields) EXPECT_NEAR(choice.fieldOffset, c.fieldStep, 0.1);
    const FreqD pf = choice.fields ? FieldFreq(f) : f;
    const std::vector<int32_t> windows = LocalWindows(pf, w, choice.fields ? h / 2 : h);
    ASSERT_FALSE(windows.empty());
    // the production choice: each candidate removed and what it left measured
    const FitOnPlanes on =
        ChooseFitOnPlanes({frame}, {f}, choice, FitKind::kAuto, windows, DefaultKernelContext().analysis);
    ASSERT_FALSE(on.outOfMemory);
    const FitChoice& measured = on.choice;
    EXPECT_EQ(measured.local, c.wantLocal) << "window " << measured.window;

    // both removals, on each part (fields or the frame)
    auto remove = [&](bool local) {
        std::vector<int16_t> q = p;
        const PlaneRef r = Ref(q, w, h);
        const PlaneRef parts[2] = {choice.fields ? FieldOf(r, 0) : r, FieldOf(r, 1)};
        for (int k = 0; k < (choice.fields ? 2 : 1); ++k) {
            LocalGrid g;
            if (local &&
                FitCarrierLocal(parts[k], pf, measured.window, &g, DefaultKernelContext().analysis)) {
                SmoothLocalGrid(&g);
                RemoveCarrierLocal(parts[k], pf, g, DefaultKernelContext().analysis);
            } else {
                RemoveCarrierAt(parts[k], pf, FitCarrierAt(parts[k], pf), DefaultKernelContext().analysis);
            }
        }
        return Rms(q, clean);
    };
    const double chosen = remove(measured.local), other = remove(!measured.local);
    const double before = Rms(p, clean);
    std::printf("    %s: carrier rms %.2f, chosen %.3f, other %.3f\n", c.name, before, chosen,
                other);
    EXPECT_LE(chosen, other * 1.02);
    EXPECT_LT(chosen, 0.12 * before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FitChoiceTable,
    ::testing::Values(ChoiceCase{"Steady", 0.0, 50, 50, 0.0, false, false},
                      ChoiceCase{"Bent", 1.2, 50, 50, 0.0, true, false},
                      ChoiceCase{"Uneven", 0.0, 15, 75, 0.0, true, false},
                      ChoiceCase{"Interlaced", 0.0, 50, 50, 2.0, false, true},
                      ChoiceCase{"InterlacedBent", 1.2, 50, 50, -1.5, true, true}),
    [](const ::testing::TestParamInfo<ChoiceCase>& i) { return std::string(i.param.name); });

// A drifting carrier is followed frame by frame without lag; at a scene cut the
// smoothing stops, so a jump of the picture does not smear the estimate.
TEST(FrequencyTracker, FollowsDriftAndResetsAtSceneCuts) {
    const int32_t w = 480, h = 270, frames = 14;
    auto freqAt = [](int t) { return FreqD{11000.0 + 30.0 * t, 4000.0 - 12.0 * t}; };
    FrequencyTracker tracker({TrackedCarrier{freqAt(0), false, 0}}, 3);
    std::vector<std::vector<int16_t>> planes;
    for (int t = 0; t < frames; ++t) {
        const FreqD f = freqAt(t);
        // a new picture from frame 7 on: a cut
        planes.push_back(Scene(
            w, h, t < 7 ? 5 : 9,
            [&](int32_t x, int32_t y) { return (f.h * x + f.v * y) * kPi / 65536.0 + 0.3 * t; },
            [](int32_t, int32_t) { return 45.0; }));
        PlaneRef refs[3] = {Ref(planes.back(), w, h), {}, {}};
        tracker.Observe(refs);
    }
    ASSERT_EQ(tracker.Observed(), frames);
    for (int t = 0; t < frames; ++t) {
        const std::vector<FreqD> s = tracker.Smoothed(t);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_NEAR(s[0].h, freqAt(t).h, 3.0) << t;
        EXPECT_NEAR(s[0].v, freqAt(t).v, 3.0) << t;
    }
    // the signature tells the scenes apart
    const std::vector<double> a = PictureSignature(Ref(planes[6], w, h)),
                              b = PictureSignature(Ref(planes[7], w, h));
    double d = 0.0;
    for (size_t k = 0; k < a.size(); ++k) d += std::abs(a[k] - b[k]);
    EXPECT_GT(d / a.size(), 160.0);
}
