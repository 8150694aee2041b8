// The measure of what a removal left, and removal one frame at a time: the
// measure against the truth (the removal's output less the clean picture),
// the fit it chooses, interlace told from the frame itself, and the clip
// state's smoothing and reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/clip_analysis.h"
#include "analysis/following/auto_carrier.h"
#include "analysis/following/follower.h"
#include "analysis/kernel_context.h"
#include "analysis/measuring/left_measure.h"
#include "tests/support/natural_picture.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kStep = kPi / 65536.0;

struct SceneSpec {
    int32_t w = 352, h = 288;
    double fh = 12000.0, fv = 8000.0;  // steps
    double amp = 48.0;                 // units, peak
    double lo = 1.0, hi = 1.0;         // amplitude over the picture
    double fieldStep = 0.0;            // extra phase of the odd rows (radians)
    double phase = 0.3;
    uint64_t seed = 1;
};

void Scene(const SceneSpec& s, std::vector<int16_t>* noisy, std::vector<int16_t>* clean) {
    PictureStyle st;
    st.gaussNoise = 3.0;
    const std::vector<double> pic = NaturalPicture(s.w, s.h, s.seed, st);
    noisy->resize(pic.size());
    clean->resize(pic.size());
    for (int32_t y = 0; y < s.h; ++y) {
        for (int32_t x = 0; x < s.w; ++x) {
            const size_t i = static_cast<size_t>(y) * s.w + x;
            const double u = 0.5 + 0.5 * std::sin(2.0 * kPi * (0.9 * x / s.w + 0.7 * y / s.h));
            const double a = s.amp * (s.lo + (s.hi - s.lo) * u);
            const double p =
                (s.fh * x + s.fv * y) * kStep + s.phase + ((y & 1) != 0 ? s.fieldStep : 0.0);
            (*noisy)[i] = RoundToSample(pic[i] + a * std::cos(p));
            (*clean)[i] = RoundToSample(pic[i]);
        }
    }
}

PlaneRef Ref(std::vector<int16_t>& p, const SceneSpec& s) {
    return PlaneRef{p.data(), s.w, s.h, s.w};
}

// The carrier's power in a - b (the envelope at f, each field apart when asked).
double TruePower(const std::vector<int16_t>& a, const std::vector<int16_t>& b, const SceneSpec& s,
                 bool fields) {
    std::vector<int16_t> d(a.size());
    for (size_t k = 0; k < a.size(); ++k) d[k] = static_cast<int16_t>(a[k] - b[k]);
    const LeftSums m = MeasureLeft(Ref(d, s), FreqD{s.fh, s.fv}, fields);
    return m.carrier / m.parts;
}

double TrueDb(const std::vector<int16_t>& noisy, const std::vector<int16_t>& out,
              const std::vector<int16_t>& clean, const SceneSpec& s, bool fields) {
    return 10.0 * std::log10(TruePower(noisy, clean, s, fields) / TruePower(out, clean, s, fields));
}

}  // namespace

// The measure's figure for a removal stays within a few dB of the truth and
// never claims much more; a whole-frame fit of an uneven carrier is seen to
// leave more than a local one, and a clean picture claims nothing.
TEST(LeftMeasure, TellsWhatWasLeftAgainstTheCleanPicture) {
    const struct {
        const char* name;
        double lo, hi;
        bool local;
    } cases[] = {
        {"steady whole", 1.0, 1.0, false},
        {"uneven whole", 0.3, 1.5, false},
        {"uneven local", 0.3, 1.5, true},
    };
    double unevenWhole = 0.0, unevenLocal = 0.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneSpec s;
        s.lo = c.lo;
        s.hi = c.hi;
        std::vector<int16_t> noisy, clean;
        Scene(s, &noisy, &clean);
        std::vector<int16_t> out = noisy;
        FitChoice choice;
        choice.local = c.local;
        choice.window = 48;
        const FrameRemoval r = RemoveWithFit(Ref(out, s), FreqD{s.fh, s.fv}, choice, 0.0,
                                                   true, DefaultKernelContext().analysis);
        ASSERT_TRUE(!r.outOfMemory && r.removed);
        const double truth = TrueDb(noisy, out, clean, s, false);
        EXPECT_LE(r.dbRemoved, truth + 3.0) << "truth " << truth;
        EXPECT_GE(r.dbRemoved, std::min(truth, 25.0) - 6.0) << "truth " << truth;
        if (c.lo != c.hi) (c.local ? unevenLocal : unevenWhole) = r.dbRemoved;
    }
    EXPECT_GT(unevenLocal, unevenWhole + 3.0);

    SceneSpec s;
    s.amp = 0.0;
    std::vector<int16_t> noisy, clean;
    Scene(s, &noisy, &clean);
    const LeftSums m =
        MeasureLeft(Ref(noisy, s), FreqD{s.fh, s.fv}, false);
    // nothing above the scatter of the picture's own power at the frequency
    EXPECT_FALSE(CarrierPresent(m));
    EXPECT_FALSE(CarrierAboveFloor(m));
    EXPECT_EQ(DbRemoved(m, m), 0.0);
}

// One frame on its own: the fit that leaves least (whole on a steady
// carrier, local on an uneven one), fields apart when its fields step in
// phase, the frequency re-found from a start a little off; the removal
// reaches 20 dB against the clean picture in every case.
TEST(RemoveOnFrame, ChoosesTheFitByWhatItLeaves) {
    const struct {
        const char* name;
        double lo, hi, fieldStep, startOff;
        bool fields, local;
    } cases[] = {
        {"steady", 1.0, 1.0, 0.0, 0.0, false, false},
        {"steady, start off", 1.0, 1.0, 0.0, 25.0, false, false},
        {"uneven", 0.3, 1.5, 0.0, 0.0, false, true},
        {"interlaced", 1.0, 1.0, 2.3, 0.0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneSpec s;
        s.lo = c.lo;
        s.hi = c.hi;
        s.fieldStep = c.fieldStep;
        std::vector<int16_t> noisy, clean;
        Scene(s, &noisy, &clean);
        std::vector<int16_t> out = noisy;
        FrameRemovalOptions o;
        const FrameRemoval r = RemoveOnFrame(
            Ref(out, s), FreqD{s.fh + c.startOff, s.fv - c.startOff}, o, DefaultKernelContext().analysis);
        ASSERT_FALSE(r.outOfMemory);
        EXPECT_TRUE(r.removed);
        EXPECT_EQ(r.choice.fields, c.fields);
        EXPECT_EQ(r.choice.local, c.local);
        EXPECT_NEAR(r.freq.h, s.fh, 3.0);
        EXPECT_NEAR(r.freq.v, s.fv, 3.0);
        EXPECT_GE(TrueDb(noisy, out, clean, s, c.fields), 20.0);
    }
}

// A frame larger than the windows on its own (AutoRemoveAlone): the carrier
// searched for on the centred window, the fields and the fit chosen on the
// smaller one, as the whole frame chooses them; the removal over the whole
// frame reaches 20 dB against the clean picture.
TEST(AutoRemoveAlone, SearchesAndChoosesOnWindowsOfALargeFrame) {
    const struct {
        const char* name;
        int32_t w, h;
        double fh, fv, lo, hi, fieldStep;
    } cases[] = {
        {"steady", 1024, 600, 12000.0, 8000.0, 1.0, 1.0, 0.0},
        {"uneven", 1024, 600, 7000.0, -9000.0, 0.3, 1.5, 0.0},
        {"interlaced", 960, 720, 15000.0, 3000.0, 1.0, 1.0, 2.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneSpec s;
        s.w = c.w;
        s.h = c.h;
        s.fh = c.fh;
        s.fv = c.fv;
        s.lo = c.lo;
        s.hi = c.hi;
        s.fieldStep = c.fieldStep;
        ASSERT_GT(int64_t{s.w} * s.h, kAloneSearchSamples);
        std::vector<int16_t> noisy, clean;
        Scene(s, &noisy, &clean);
        std::vector<int16_t> whole = noisy;
        const FrameRemoval w = RemoveOnFrame(Ref(whole, s), FreqD{s.fh, s.fv},
                                                   FrameRemovalOptions{}, DefaultKernelContext().analysis);
        std::vector<int16_t> out = noisy;
        const AutoCarrierResult r =
            AutoRemoveAlone(Ref(out, s), AutoCarrierOptions{}, DefaultKernelContext().analysis);
        ASSERT_TRUE(!r.outOfMemory && !w.outOfMemory);
        EXPECT_TRUE(r.searched && r.known && r.removed);
        // fields apart, the frame frequencies half a cycle a row apart are one
        EXPECT_NEAR(r.freq.h, s.fh, 3.0);
        EXPECT_NEAR(std::remainder(r.freq.v - s.fv, r.choice.fields ? 65536.0 : 131072.0), 0.0, 3.0);
        EXPECT_EQ(r.choice.fields, w.choice.fields);
        EXPECT_EQ(r.choice.local, w.choice.local);
        EXPECT_GE(TrueDb(noisy, out, clean, s, r.choice.fields), 20.0);
    }
}

// Frames in order are smoothed and keep their fit; a seek starts over, and
// gives what the frame on its own gives.
TEST(Follower, SmoothsInOrderAndStartsOverOnASeek) {
    Follower state;
    FrameRemovalOptions o;
    SceneSpec s;
    s.lo = 0.3;
    s.hi = 1.5;
    for (int64_t n = 0; n < 6; ++n) {
        s.seed = 10 + static_cast<uint64_t>(n);
        s.fh = 12000.0 + 4.0 * n;  // a slow drift
        std::vector<int16_t> noisy, clean;
        Scene(s, &noisy, &clean);
        std::vector<int16_t> out = noisy;
        const FrameRemoval r = RemoveFollowed(&state, n, Ref(out, s), FreqD{12000.0, 8000.0},
                                                    nullptr, o, DefaultKernelContext().analysis);
        ASSERT_FALSE(r.outOfMemory);
        EXPECT_NEAR(r.freq.h, s.fh, 3.0) << n;
        EXPECT_TRUE(r.choice.local);
        EXPECT_GE(TrueDb(noisy, out, clean, s, false), 20.0) << n;
    }
    std::vector<int16_t> noisy, clean;
    s.seed = 99;
    Scene(s, &noisy, &clean);
    std::vector<int16_t> a = noisy, b = noisy;
    const FrameRemoval jumped = RemoveFollowed(&state, 40, Ref(a, s), FreqD{12000.0, 8000.0},
                                                     nullptr, o, DefaultKernelContext().analysis);
    const FrameRemoval alone =
        RemoveOnFrame(Ref(b, s), FreqD{12000.0, 8000.0}, o, DefaultKernelContext().analysis);
    EXPECT_EQ(a, b);
    EXPECT_EQ(jumped.freq.h, alone.freq.h);
    EXPECT_EQ(jumped.freq.v, alone.freq.v);
}

// The frames --auto samples: the first ones, then spread to the end of the
// clip (or of the window a stream can hold), in order, never twice.
TEST(ClipSampleFrames, FirstThenSpreadToTheEnd) {
    const struct {
        int64_t frames, first, spread, window;
        std::vector<int64_t> want;
    } cases[] = {
        {60, 10, 8, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 19, 25, 31, 38, 44, 50, 59}},
        {12, 10, 8, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {5, 10, 8, 0, {0, 1, 2, 3, 4}},
        {300, 3, 2, 0, {0, 1, 2, 77, 299}},
        {-1, 3, 2, 43, {0, 1, 2, 13, 42}},
        {0, 10, 8, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClipSampleFrames(c.frames, c.first, c.spread, c.window), c.want)
            << c.frames << " frames, first " << c.first;
    }
}
