// The capture conditions through the RGBA filter with its defaults (方式 自動)
// and the frequency at the carrier, measured against the clean source: steady,
// interlaced woven and uneven carriers lose >= 20 dB, a clean picture keeps
// every byte, and the whole-frame fit's shortfall on the same pictures shows
// the measure can fail.
#include <gtest/gtest.h>

#include <cstdio>

#include "shell/rgba/rgba_filter.h"
#include "analysis/kernel_context.h"
#include "tests/support/capture_pictures.h"
#include "tests/support/rgba_settings.h"

namespace {

struct ConditionCase {
    CaptureCondition condition;
    int32_t w, h;
    int32_t hFreq, vFreq;
    bool fields;  // what 自動 should see
};

class CaptureConditions : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(CaptureConditions, AutoRemovesTheCarrierAndLeavesCleanPicturesAlone) {
    const ConditionCase& k = GetParam();
    CaptureCarrier c;
    c.hFreq = k.hFreq;
    c.vFreq = k.vFreq;
    const CapturePair p = CapturePicture(k.condition, k.w, k.h, c, 17 + k.w);
    RgbaWork work(DefaultKernelContext());
    std::vector<uint8_t> out = p.input;
    const RgbaOutcome o = FilterRgba(work, RgbaDefaults(k.hFreq, k.vFreq), out.data(), k.w, k.h);
    ASSERT_EQ(o.status, kRgbaDone);
    RgbaSettings whole = RgbaDefaults(k.hFreq, k.vFreq);
    whole.method = kMethodLeastSquares;
    std::vector<uint8_t> ls = p.input;
    ASSERT_EQ(FilterRgba(work, whole, ls.data(), k.w, k.h).status, kRgbaDone);
    ReleaseRgbaWork(work);
    if (k.condition == CaptureCondition::kClean) {
        EXPECT_EQ(o.removed, 0);
        EXPECT_TRUE(out == p.input) << "PSNR " << RgbPsnr(out, p.input);
        return;
    }
    const double db = CarrierDbRemoved(p, out, k.w, k.h, c);
    const double dbWhole = CarrierDbRemoved(p, ls, k.w, k.h, c);
    std::printf("%-10s %dx%d: auto %.1f dB (%s%s), whole-frame %.1f dB; PSNR %.1f -> %.1f dB\n",
                ConditionName(k.condition), k.w, k.h, db, o.fit.fields ? "fields" : "frame",
                o.fit.local ? ", local" : ", whole", dbWhole, RgbPsnr(p.input, p.clean),
                RgbPsnr(out, p.clean));
    EXPECT_EQ(o.removed, 1);
    EXPECT_EQ(o.fit.fields, k.fields);
    EXPECT_GE(db, 20.0);
    EXPECT_GT(RgbPsnr(out, p.clean), RgbPsnr(p.input, p.clean) + 6.0);
    if (k.condition != CaptureCondition::kSteady) EXPECT_LT(dbWhole, 15.0);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, CaptureConditions,
    ::testing::Values(ConditionCase{CaptureCondition::kClean, 720, 480, 5157, -1525, false},
                      ConditionCase{CaptureCondition::kSteady, 720, 480, 5157, -1525, false},
                      ConditionCase{CaptureCondition::kInterlaced, 720, 480, 5157, -1525, true},
                      ConditionCase{CaptureCondition::kInterlaced, 720, 480, 9000, 4100, true},
                      ConditionCase{CaptureCondition::kUneven, 720, 480, 5157, -1525, false},
                      ConditionCase{CaptureCondition::kUneven, 640, 360, 13000, 2000, false}),
    [](const ::testing::TestParamInfo<ConditionCase>& i) {
        return std::string(ConditionName(i.param.condition)) + std::to_string(i.index);
    });

}  // namespace
