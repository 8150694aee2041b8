// The capture fit of one frame seen alone (fields from the phase step between
// them, whole or local from what the fits take), and the smoothing of a
// tracked frequency over frames in order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "analysis/single_frame.h"
#include "support/natural_picture.h"

namespace {

constexpr double kStepRad = 3.14159265358979323846 / 65536.0;

struct PlaneCase {
    const char* name;
    double fieldStep;   // odd rows' extra phase (radians)
    double unevenness;  // 0: steady; else strength between 1 - u and 1 + u across x
    bool fields, local;  // what the plan should be
    double minDb;        // carrier power removed at least
};

// Picture plus carrier (amplitude 60 units at (5157, -1525)), rounded; the
// clean picture beside it.
void MakePlanes(const PlaneCase& c, int32_t w, int32_t h, std::vector<int16_t>* clean,
                std::vector<int16_t>* input) {
    PictureStyle st;
    const std::vector<double> pic = NaturalPicture(w, h, 11, st);
    clean->resize(pic.size());
    input->resize(pic.size());
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t k = static_cast<size_t>(y) * w + x;
            double ph = (5157.0 * x - 1525.0 * y) * kStepRad + 0.4;
            if (y & 1) ph += c.fieldStep;
            const double a = 60.0 * (1.0 + c.unevenness * std::sin(4.0 * x / w - 2.0));
            (*clean)[k] = static_cast<int16_t>(std::lround(pic[k]));
            (*input)[k] = static_cast<int16_t>(std::lround(pic[k] + a * std::cos(ph)));
        }
    }
}

class FramePlans : public ::testing::TestWithParam<PlaneCase> {};

// The plan fits the condition, and its removal takes out the carrier's power
// (measured on output - clean, locally, each field apart) by minDb; a field
// step the plan ignores or an uneven carrier fitted whole leaves far more.
TEST_P(FramePlans, FitTheConditionAndRemoveIt) {
    const PlaneCase& c = GetParam();
    const int32_t w = 480, h = 320;
    std::vector<int16_t> clean, input;
    MakePlanes(c, w, h, &clean, &input);
    const FreqD f{5157.0, -1525.0};
    std::vector<int16_t> out = input;
    const PlaneRef plane{out.data(), w, h, w};
    const FramePlan plan = PlanFrameFit(plane, f, FrameFitMode::kAuto);
    EXPECT_EQ(plan.fields, c.fields);
    EXPECT_EQ(plan.local, c.local);
    if (c.fields) EXPECT_NEAR(std::abs(plan.fieldOffset), std::abs(c.fieldStep), 0.1);
    EXPECT_NEAR(plan.amplitude, 60.0, 12.0);
    RemoveFramePlan(plane, f, plan);
    std::vector<int16_t> before(input.size()), after(input.size()), plain(input.size());
    std::vector<int16_t> whole = input;
    const PlaneRef wholeRef{whole.data(), w, h, w};
    RemoveFramePlan(wholeRef, f, FramePlan{});
    for (size_t k = 0; k < input.size(); ++k) {
        before[k] = static_cast<int16_t>(input[k] - clean[k]);
        after[k] = static_cast<int16_t>(out[k] - clean[k]);
        plain[k] = static_cast<int16_t>(whole[k] - clean[k]);
    }
    const double pb = LocalCarrierPower(PlaneRef{before.data(), w, h, w}, f, 48);
    const double pa = LocalCarrierPower(PlaneRef{after.data(), w, h, w}, f, 48);
    const double pw = LocalCarrierPower(PlaneRef{plain.data(), w, h, w}, f, 48);
    std::printf("%-16s fields %d local %d window %d: %.1f dB (whole-frame %.1f dB)\n", c.name,
                plan.fields, plan.local, plan.window, 10.0 * std::log10(pb / pa),
                10.0 * std::log10(pb / pw));
    EXPECT_GE(10.0 * std::log10(pb / pa), c.minDb);
    if (c.fields || c.local) EXPECT_GT(pw, pb / 30.0) << "the whole-frame fit did as well";

    // kLocal fits locally whatever the frame, with the fields as detected.
    const FramePlan local = PlanFrameFit(plane, f, FrameFitMode::kLocal);
    EXPECT_TRUE(local.local);
    EXPECT_GT(local.window, 0);
}

INSTANTIATE_TEST_SUITE_P(Conditions, FramePlans,
                         // Both at once: local windows of a field are half as tall.
                         ::testing::Values(PlaneCase{"Steady", 0.0, 0.0, false, false, 30.0},
                                           PlaneCase{"Interlaced", 1.2, 0.0, true, false, 30.0},
                                           PlaneCase{"Uneven", 0.0, 0.65, false, true, 20.0},
                                           PlaneCase{"InterlacedUneven", -1.2, 0.65, true, true,
                                                     17.0}),
                         [](const ::testing::TestParamInfo<PlaneCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(FramePlans, EmptyPlaneGivesTheEmptyPlan) {
    const FramePlan plan = PlanFrameFit(PlaneRef{nullptr, 0, 0, 0}, FreqD{100.0, 0.0},
                                        FrameFitMode::kAuto);
    EXPECT_FALSE(plan.fields);
    EXPECT_FALSE(plan.local);
    EXPECT_EQ(plan.amplitude, 0.0);
}

// Noisy estimates of a steady drift, in order: the smoothed value follows the
// drift without lag and closer than the raw estimates; the same frame again
// gives the same value; a seek, a jump of the estimate or new sliders start
// over with the raw estimate.
TEST(FrequencySmoothing, FollowsADriftAndStartsOverOnASeekOrAJump) {
    FrequencySmoother s;
    const FreqD start{7000.0, 2000.0};
    auto truth = [](int64_t n) { return FreqD{7000.0 + 2.5 * n, 2000.0 - 1.0 * n}; };
    const double noise[] = {1.0, -1.0, 1.0, 0.0, -1.0, 1.0, -1.0, 0.0, 1.0, -1.0, 1.0, -1.0};
    double rawErr = 0.0, smoothErr = 0.0;
    FreqD last;
    for (int64_t n = 0; n < 12; ++n) {
        const FreqD t = truth(n);
        const FreqD found{t.h + noise[n], t.v - noise[n]};
        last = SmoothFrequency(&s, n, start, found);
        if (n >= 4) {
            rawErr += std::abs(noise[n]);
            smoothErr += std::abs(last.h - t.h);
        }
    }
    EXPECT_LT(smoothErr, 0.7 * rawErr);
    EXPECT_NEAR(last.h, truth(11).h, 1.0);
    EXPECT_NEAR(last.v, truth(11).v, 1.0);

    // Rendered again: the same answer.
    const FreqD again = SmoothFrequency(&s, 11, start, FreqD{truth(11).h + noise[11],
                                                              truth(11).v - noise[11]});
    EXPECT_EQ(again.h, last.h);
    EXPECT_EQ(again.v, last.v);

    const FreqD raw{7040.0, 1990.0};
    FrequencySmoother seek = s;
    EXPECT_EQ(SmoothFrequency(&seek, 3, start, raw).h, raw.h) << "seek";
    FrequencySmoother jump = s;
    const FreqD far{truth(12).h + 200.0, truth(12).v};
    EXPECT_EQ(SmoothFrequency(&jump, 12, start, far).h, far.h) << "jump";
    FrequencySmoother moved = s;
    EXPECT_EQ(SmoothFrequency(&moved, 12, FreqD{7100.0, 2000.0}, raw).h, raw.h) << "sliders";
}

}  // namespace
