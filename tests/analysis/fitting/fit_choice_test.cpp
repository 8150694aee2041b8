// The choice between fits for analog captures: the whole-frame or the local
// fit, the fields apart or together.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/fitting/carrier_fit.h"
#include "analysis/fitting/fine_fit.h"
#include "analysis/fitting/fit_choice.h"
#include "analysis/following/frame_removal.h"
#include "analysis/kernel_context.h"
#include "tests/analysis/carrier_scene.h"

using namespace carrier_scene;

namespace {

double Rms(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    double s = 0.0;
    for (size_t k = 0; k < a.size(); ++k) s += (a[k] - b[k]) * double(a[k] - b[k]);
    return std::sqrt(s / a.size());
}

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
    const FitOnPlanes on = ChooseFitOnPlanes({frame}, {f}, choice, FitKind::kAuto, windows,
                                             DefaultKernelContext().analysis);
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
            if (local && FitCarrierLocal(parts[k], pf, measured.window, &g,
                                         DefaultKernelContext().analysis)) {
                SmoothLocalGrid(&g);
                RemoveCarrierLocal(parts[k], pf, g, DefaultKernelContext().analysis);
            } else {
                RemoveCarrierAt(parts[k], pf, FitCarrierAt(parts[k], pf),
                                DefaultKernelContext().analysis);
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
