// The command-line tool's own detector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/finding/detect.h"
#include "analysis/fitting/carrier_fit.h"
#include "analysis/kernel_context.h"
#include "tests/analysis/sample_plane.h"
#include "tests/support/natural_picture.h"

using namespace sample_plane;

namespace {

// Frequency error in steps, allowing for (h, v) and (-h, -v) being one carrier.
struct FreqError {
    int32_t h, v;
};
FreqError ErrorOf(int32_t fh, int32_t fv, CarrierFreq t) {
    const FreqError a{fh - t.hFreq, fv - t.vFreq}, b{fh + t.hFreq, fv + t.vFreq};
    return std::abs(a.h) + std::abs(a.v) <= std::abs(b.h) + std::abs(b.v) ? a : b;
}

struct DetectCase {
    const char* name;
    int32_t w, h;
    double periodPx, angleDeg, amp;
    double gradient;  // picture content
    double texture;
    double gauss, uniform;  // noise
    uint64_t seed;
};

struct Scene {
    Plane clean, noisy;
    CarrierFreq truth;
};

Scene MakeScene(const DetectCase& c, double phase) {
    Scene s{Plane(c.w, c.h), Plane(c.w, c.h), FromPeriod(c.periodPx, c.angleDeg)};
    PictureStyle st;
    st.gradient = c.gradient;
    st.texture = c.texture;
    st.gaussNoise = c.gauss;
    st.uniformNoise = c.uniform;
    const std::vector<double> pic = NaturalPicture(c.w, c.h, c.seed, st);
    for (int32_t y = 0; y < c.h; ++y) {
        for (int32_t x = 0; x < c.w; ++x) {
            const double v = pic[static_cast<size_t>(y) * c.w + x];
            s.clean.at(x, y) = RoundToSample(v);
            s.noisy.at(x, y) =
                RoundToSample(v + CarrierAt(s.truth.hFreq, s.truth.vFreq, c.amp, phase, x, y));
        }
    }
    return s;
}

std::vector<DetectedCarrier> Detect(Plane& p, int maxCarriers, int32_t channel = 0) {
    DetectorState* d = CreateDetector(p.w, p.h, channel, DefaultKernelContext().analysis);
    EXPECT_NE(d, nullptr);
    DetectorAddFrame(d, p.ref());
    std::vector<DetectedCarrier> r = DetectorFinish(d, maxCarriers);
    DestroyDetector(d);
    return r;
}

class DetectAccuracy : public ::testing::TestWithParam<DetectCase> {};

}  // namespace

// One carrier on a natural-looking picture with noise: the frequency found is
// within 16 steps of the truth, and removing the carrier with it (whole-frame
// fit) leaves at most a tenth of the carrier's amplitude (>= 20 dB).
TEST_P(DetectAccuracy, FindsCarrierPreciselyEnoughToRemoveIt) {
    const DetectCase& c = GetParam();
    Scene s = MakeScene(c, 0.7);
    const std::vector<DetectedCarrier> found = Detect(s.noisy, 3);
    ASSERT_FALSE(found.empty()) << "no carrier found";
    const DetectedCarrier& r = found[0];
    const FreqError e = ErrorOf(r.hFreq, r.vFreq, s.truth);

    Plane out = s.noisy;
    const CarrierFreq f{r.hFreq, r.vFreq};
    RemoveCarrier(out.ref(), f, FitCarrier(out.ref(), f, DefaultKernelContext().analysis),
                  DefaultKernelContext().analysis);
    const double db = RemovedDb(out, s.clean, s.truth, c.amp);
    std::printf(
        "    %-24s truth (%6d,%6d) found (%6d,%6d) error (%3d,%3d) steps, %.1f dB removed, "
        "amplitude %.1f of %.0f, confidence %.2f\n",
        c.name, s.truth.hFreq, s.truth.vFreq, r.hFreq, r.vFreq, e.h, e.v, db, r.amplitude, c.amp,
        r.confidence);
    EXPECT_LE(std::abs(e.h), 16);
    EXPECT_LE(std::abs(e.v), 16);
    EXPECT_GE(db, 20.0);
    EXPECT_NEAR(r.amplitude, c.amp, 0.1 * c.amp);
    EXPECT_GT(r.confidence, 0.0);
    EXPECT_LE(r.confidence, 1.0);

    // the report is self-consistent
    EXPECT_EQ(r.channel, 0);
    EXPECT_EQ(r.hCoarse * 256 + r.hFine, r.hFreq);
    EXPECT_EQ(r.vCoarse * 256 + r.vFine, r.vFreq);
    EXPECT_TRUE(r.hFreq > 0 || (r.hFreq == 0 && r.vFreq > 0));
    EXPECT_NEAR(r.periodPx, 131072.0 / std::hypot(r.hFreq, r.vFreq), 1e-9);
    EXPECT_NEAR(r.angleDeg, std::atan2(r.vFreq, r.hFreq) * 180.0 / kPi, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DetectAccuracy,
    ::testing::Values(
        // name, w, h, period, angle, amplitude, gradient, texture, gauss, uniform, seed
        DetectCase{"P3_slanted_1pct", 720, 480, 3.0, 35.0, 41.0, 800, 30, 6, 0, 1},
        DetectCase{"P3_vertical", 720, 480, 3.0, 0.0, 90.0, 600, 20, 4, 0, 2},
        DetectCase{"P3_5_horizontal", 1280, 720, 3.5, 90.0, 60.0, 900, 35, 8, 0, 3},
        DetectCase{"P5_steep", 720, 480, 5.2, -70.0, 41.0, 1000, 45, 12, 0, 4},
        DetectCase{"P8_diagonal_noisy", 720, 480, 8.0, 45.0, 41.0, 500, 25, 15, 0, 5},
        DetectCase{"P12_vertical_uniform", 720, 480, 12.0, 0.0, 60.0, 700, 20, 0, 10, 6},
        DetectCase{"P17_horizontal", 720, 480, 17.0, 90.0, 80.0, 600, 30, 5, 0, 7},
        DetectCase{"P25_shallow", 1280, 720, 25.0, 8.0, 41.0, 1100, 40, 10, 0, 8},
        DetectCase{"P40_negative_slant", 720, 480, 40.0, -30.0, 120.0, 900, 15, 6, 3, 9},
        DetectCase{"P60_vertical", 1280, 720, 60.0, 0.0, 100.0, 800, 30, 8, 0, 10},
        DetectCase{"P90_horizontal", 1280, 720, 90.0, 90.0, 150.0, 700, 25, 5, 0, 11},
        DetectCase{"P120_slanted_5pct", 720, 480, 120.0, 25.0, 205.0, 400, 20, 5, 0, 12},
        DetectCase{"P150_near_vertical", 1280, 720, 150.0, -4.0, 160.0, 500, 30, 10, 0, 13},
        DetectCase{"P200_vertical_5pct", 1280, 720, 200.0, 0.0, 205.0, 300, 20, 4, 0, 14},
        DetectCase{"HD_P4_slanted_1pct", 1920, 1080, 4.0, -20.0, 41.0, 1000, 40, 10, 0, 15},
        DetectCase{"HD_P33_horizontal", 1920, 1080, 33.0, 90.0, 60.0, 800, 30, 8, 4, 16},
        DetectCase{"HD_P200_slanted", 1920, 1080, 200.0, 60.0, 150.0, 600, 25, 6, 0, 17}),
    [](const ::testing::TestParamInfo<DetectCase>& i) { return std::string(i.param.name); });

TEST(Detector, CleanNaturalPicturesGiveNoCarrier) {
    const struct {
        int32_t w, h;
        uint64_t seed;
    } cases[] = {{720, 480, 21}, {720, 480, 22}, {720, 480, 23}, {1280, 720, 24}, {1920, 1080, 25}};
    for (const auto& c : cases) {
        DetectCase dc{"clean", c.w, c.h, 10.0, 0.0, 0.0, 900, 30, 6, 0, c.seed};
        Scene s = MakeScene(dc, 0.0);
        const std::vector<DetectedCarrier> found = Detect(s.clean, 3);
        EXPECT_TRUE(found.empty())
            << c.w << "x" << c.h << " seed " << c.seed << ": found " << found.size()
            << (found.empty() ? std::string()
                              : ", first at (" + std::to_string(found[0].hFreq) + "," +
                                    std::to_string(found[0].vFreq) + ")");
    }
    // nor do flat or plain noisy frames
    Plane flat(256, 200, 0, 2048);
    EXPECT_TRUE(Detect(flat, 3).empty());
    Plane noise(256, 200);
    PictureRng rng(4);
    for (int16_t& v : noise.px) v = static_cast<int16_t>(2048 + 20 * rng.Gauss());
    EXPECT_TRUE(Detect(noise, 3).empty());
}

TEST(Detector, TwoCarriersAreBothFoundStrongestFirst) {
    const int32_t w = 720, h = 480;
    PictureStyle st;
    const std::vector<double> pic = NaturalPicture(w, h, 31, st);
    const CarrierFreq a = FromPeriod(6.5, 20.0), b = FromPeriod(31.0, -60.0);
    Plane p(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            p.at(x, y) = RoundToSample(pic[static_cast<size_t>(y) * w + x] +
                                       CarrierAt(a.hFreq, a.vFreq, 150, 0.3, x, y) +
                                       CarrierAt(b.hFreq, b.vFreq, 60, 2.0, x, y));
    const std::vector<DetectedCarrier> found = Detect(p, 4, 2);
    ASSERT_GE(found.size(), 2u);
    EXPECT_LE(found.size(), 4u);
    bool gotA = false, gotB = false;
    for (const DetectedCarrier& r : found) {
        EXPECT_EQ(r.channel, 2);
        const FreqError ea = ErrorOf(r.hFreq, r.vFreq, a), eb = ErrorOf(r.hFreq, r.vFreq, b);
        gotA |= std::abs(ea.h) <= 16 && std::abs(ea.v) <= 16;
        gotB |= std::abs(eb.h) <= 16 && std::abs(eb.v) <= 16;
    }
    EXPECT_TRUE(gotA && gotB);
    for (size_t k = 1; k < found.size(); ++k) EXPECT_GE(found[k - 1].amplitude, found[k].amplitude);

    const std::vector<DetectedCarrier> one = Detect(p, 1);
    EXPECT_EQ(one.size(), 1u);
    EXPECT_TRUE(Detect(p, 0).empty());
}

namespace {

// A carrier rounded into the samples together with a picture that is flat in
// one part (a sky) and densely textured in the other: rounding leaves faint
// harmonics of the carrier in the flat part, where the highest frequencies are
// otherwise empty, so they stand out further than the carrier does among the
// texture.
struct RankingCase {
    const char* name;
    int bits;  // of the samples: 8, 10, 12, 16
    bool rgb;  // three components rounded apart, then seen through BT.601
    double texture;
    uint64_t seed;
};

// Luma units (0..4096) of the picture with the carrier, as the tool reads the
// samples: up to 12 bits u = v * 2^(12 - bits); 16 bits u = v >> 4; RGB
// through Y = 2^(12 - bits) (0.299 R + 0.587 G + 0.114 B), rounded.
Plane RankingScene(const RankingCase& c, int32_t w, int32_t h, CarrierFreq f, double amp) {
    PictureStyle st;
    st.texture = 0.0;
    st.gaussNoise = 0.0;
    const std::vector<double> pic = NaturalPicture(w, h, c.seed, st);
    const std::vector<double> colour = NaturalPicture(w, h, c.seed + 100, st);
    const std::vector<double> tex = DenseTexture(w, h, 2.0, c.seed + 50);
    Plane p(w, h);
    const double k = std::ldexp(1.0, 12 - c.bits), top = std::ldexp(1.0, c.bits) - 1.0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const double ground = pic[i] + c.texture * tex[i];
            const double lum =
                (y < 2 * h / 5 ? 2600.0 : ground) + CarrierAt(f.hFreq, f.vFreq, amp, 0.7, x, y);
            double u;
            if (c.rgb) {
                const double yl = lum / k, cb = 0.3 * (colour[i] - 2048.0) / k, cr = -0.5 * cb;
                auto q = [&](double v) { return std::clamp(std::floor(v + 0.5), 0.0, top); };
                const double r = q(yl + 1.402 * cr), g = q(yl - 0.344136 * cb - 0.714136 * cr),
                             b = q(yl + 1.772 * cb);
                u = std::floor(k * (0.299 * r + 0.587 * g + 0.114 * b) + 0.5);
            } else if (c.bits <= 12) {
                u = std::clamp(std::floor(lum / k + 0.5), 0.0, top) * k;
            } else {
                u = std::floor(std::clamp(std::floor(lum / k + 0.5), 0.0, top) * k);
            }
            p.at(x, y) = RoundToSample(std::clamp(u, 0.0, 4095.0));
        }
    }
    return p;
}

class DetectorRanking : public ::testing::TestWithParam<RankingCase> {};

}  // namespace

// The strongest carrier comes first, and is the one a single answer gives
// (the ExEdit2 button asks for one), whatever the samples' depth; what comes
// after it is weaker, and no harmonic of it is listed.
TEST_P(DetectorRanking, StrongestCarrierFirstNotItsHarmonics) {
    const RankingCase& c = GetParam();
    const int32_t w = 720, h = 480;
    const CarrierFreq truth = FromPeriod(9.2, 30.0);
    Plane p = RankingScene(c, w, h, truth, 120.0);
    for (const int max : {1, 4}) {
        const std::vector<DetectedCarrier> found = Detect(p, max);
        ASSERT_FALSE(found.empty()) << "max " << max;
        const FreqError e = ErrorOf(found[0].hFreq, found[0].vFreq, truth);
        EXPECT_LE(std::abs(e.h), 16) << "max " << max << ": first at period " << found[0].periodPx;
        EXPECT_LE(std::abs(e.v), 16) << "max " << max << ": first at period " << found[0].periodPx;
        for (size_t k = 1; k < found.size(); ++k) {
            EXPECT_GE(found[k - 1].amplitude, found[k].amplitude);
            bool harmonic = false;
            for (int n = 2; n <= 128; ++n) {
                auto wrap = [](int64_t v) {
                    v = ((v % 131072) + 131072) % 131072;
                    return v > 65536 ? v - 131072 : v;
                };
                for (int sign = -1; sign <= 1; sign += 2) {
                    harmonic |=
                        std::abs(wrap(found[k].hFreq - sign * n * int64_t{found[0].hFreq})) < 300 &&
                        std::abs(wrap(found[k].vFreq - sign * n * int64_t{found[0].vFreq})) < 420;
                }
            }
            EXPECT_FALSE(harmonic) << "carrier " << k << " at period " << found[k].periodPx;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DetectorRanking,
    ::testing::Values(
        // name, bits, rgb, texture, seed (the 8-bit cases listed a harmonic first before
        // the ranking went by strength)
        RankingCase{"Rgb8", 8, true, 700, 1}, RankingCase{"Rgb8_other", 8, true, 500, 4},
        RankingCase{"Gray8", 8, false, 700, 1}, RankingCase{"Gray8_other", 8, false, 800, 2},
        RankingCase{"Gray10", 10, false, 700, 1}, RankingCase{"Gray12", 12, false, 700, 2},
        RankingCase{"Gray16", 16, false, 700, 3}, RankingCase{"Rgb16", 16, true, 700, 1}),
    [](const ::testing::TestParamInfo<RankingCase>& i) { return std::string(i.param.name); });

namespace {

// Frames of a picture that pans two pixels a frame with a woven cloth in it
// (a fine pattern over a third of the picture, moving with it), and
// optionally a beat carrier fixed to the frame, over all of it or only over
// its lower half (a carrier the picture clips away elsewhere), or the cloth
// held still.
struct TextureCase {
    const char* name;
    bool cloth, clothMoves;
    double carrierAmp;
    bool carrierLowerHalfOnly;
    bool keepTexture;
    size_t expectFound;  // carriers reported
    bool expectCloth;    // one of them at the weave's frequency
};

class DetectorTexture : public ::testing::TestWithParam<TextureCase> {};

}  // namespace

TEST_P(DetectorTexture, MovingPartialPatternIsPictureNotCarrier) {
    const TextureCase& c = GetParam();
    const int32_t w = 480, h = 360, frames = 8, margin = 2 * frames + 4;
    PictureStyle st;
    const std::vector<double> big = NaturalPicture(w + margin, h + margin, 41, st);
    const CarrierFreq weave = FromPeriod(4.0, 20.0), carrier = FromPeriod(11.0, -35.0);
    DetectorState* d = CreateDetector(w, h, 0, DefaultKernelContext().analysis);
    ASSERT_NE(d, nullptr);
    DetectorKeepTexture(d, c.keepTexture);
    for (int32_t t = 0; t < frames; ++t) {
        const int32_t shift = 2 * t;
        const int32_t cloth = c.clothMoves ? shift : 0;
        Plane p(w, h);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                double v = big[static_cast<size_t>(y + shift) * (w + margin) + x + shift];
                // the cloth, in the picture's coordinates
                const int32_t px = x + cloth, py = y + cloth;
                const double ex = (px - 0.4 * w) / (0.25 * w), ey = (py - 0.5 * h) / (0.3 * h);
                if (c.cloth && ex * ex + ey * ey < 1.0)
                    v += CarrierAt(weave.hFreq, weave.vFreq, 150.0, 0.0, px, py);
                if (!c.carrierLowerHalfOnly || y >= h / 2)
                    v += CarrierAt(carrier.hFreq, carrier.vFreq, c.carrierAmp, 0.4 * t, x, y);
                p.at(x, y) = RoundToSample(v);
            }
        }
        DetectorAddFrame(d, p.ref());
    }
    const std::vector<DetectedCarrier> found = DetectorFinish(d, 3);
    DestroyDetector(d);
    bool gotCloth = false, gotCarrier = false;
    for (const DetectedCarrier& r : found) {
        const FreqError ew = ErrorOf(r.hFreq, r.vFreq, weave),
                        ec = ErrorOf(r.hFreq, r.vFreq, carrier);
        gotCloth |= std::abs(ew.h) <= 64 && std::abs(ew.v) <= 64;
        gotCarrier |= std::abs(ec.h) <= 16 && std::abs(ec.v) <= 16;
    }
    EXPECT_EQ(found.size(), c.expectFound);
    EXPECT_EQ(gotCloth, c.expectCloth);
    EXPECT_EQ(gotCarrier, c.carrierAmp > 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DetectorTexture,
    ::testing::Values(
        // name, cloth, moves, carrier amplitude, lower half only, keep texture, found, cloth
        TextureCase{"ClothUnderPan", true, true, 0.0, false, false, 0, false},
        TextureCase{"ClothUnderPanKept", true, true, 0.0, false, true, 1, true},
        TextureCase{"CarrierBesideClothUnderPan", true, true, 48.0, false, false, 1, false},
        TextureCase{"StillClothIsNotJudged", true, false, 0.0, false, false, 1, true},
        TextureCase{"CarrierOverHalfThePictureStays", false, false, 48.0, true, false, 1, false}),
    [](const ::testing::TestParamInfo<TextureCase>& i) { return std::string(i.param.name); });

namespace {

// Coarse carriers on dense, grass-like texture (fine value noise of 20 levels
// over the whole picture): the regular search's requirement near DC is not
// met, the coarse search finds them; the same picture without a carrier
// gives nothing.
struct CoarseCase {
    const char* name;
    int32_t w, h;
    double periodPx, angleDeg, amp;
    uint64_t seed;
};

class DetectorCoarse : public ::testing::TestWithParam<CoarseCase> {};

}  // namespace

TEST_P(DetectorCoarse, FindsCoarseCarrierOnDenseTexture) {
    const CoarseCase& c = GetParam();
    PictureStyle st;
    st.texture = 0.0;
    st.gaussNoise = 3.0;
    const std::vector<double> pic = NaturalPicture(c.w, c.h, c.seed, st);
    const std::vector<double> grass = DenseTexture(c.w, c.h, 1.0, c.seed + 9);
    const CarrierFreq truth = FromPeriod(c.periodPx, c.angleDeg);
    Plane clean(c.w, c.h), noisy(c.w, c.h);
    for (int32_t y = 0; y < c.h; ++y) {
        for (int32_t x = 0; x < c.w; ++x) {
            const size_t i = static_cast<size_t>(y) * c.w + x;
            const double v = pic[i] + 320.0 * grass[i];
            clean.at(x, y) = RoundToSample(v);
            noisy.at(x, y) =
                RoundToSample(v + CarrierAt(truth.hFreq, truth.vFreq, c.amp, 0.3, x, y));
        }
    }
    EXPECT_TRUE(Detect(clean, 3).empty()) << "a carrier on the clean picture";
    const std::vector<DetectedCarrier> found = Detect(noisy, 1);
    ASSERT_EQ(found.size(), 1u);
    const FreqError e = ErrorOf(found[0].hFreq, found[0].vFreq, truth);
    Plane out = noisy;
    const CarrierFreq f{found[0].hFreq, found[0].vFreq};
    RemoveCarrier(out.ref(), f, FitCarrier(out.ref(), f, DefaultKernelContext().analysis),
                  DefaultKernelContext().analysis);
    const double db = RemovedDb(out, clean, truth, c.amp);
    std::printf("    %-12s error (%3d,%3d) steps, %.1f dB removed, confidence %.2f\n", c.name, e.h,
                e.v, db, found[0].confidence);
    EXPECT_LE(std::abs(e.h), 40);
    EXPECT_LE(std::abs(e.v), 40);
    EXPECT_GE(db, 12.0);
}

INSTANTIATE_TEST_SUITE_P(Table, DetectorCoarse,
                         ::testing::Values(
                             // name, w, h, period, angle, amplitude, seed
                             CoarseCase{"P46", 720, 576, 46.0, 30.0, 64.0, 19},
                             CoarseCase{"P64", 720, 576, 64.0, 70.0, 64.0, 20},
                             CoarseCase{"P96", 720, 576, 96.0, -20.0, 64.0, 21}),
                         [](const ::testing::TestParamInfo<CoarseCase>& i) {
                             return std::string(i.param.name);
                         });

// Frames whose content moves and whose carrier drifts in phase: the magnitudes
// average, the refinement runs on frames kept from across the input.
TEST(Detector, AveragesOverFramesWithMovingContentAndDriftingPhase) {
    const int32_t w = 640, h = 360;
    const CarrierFreq truth = FromPeriod(11.0, 60.0);
    const double amp = 41.0;
    DetectorState* d = CreateDetector(w, h, 0, DefaultKernelContext().analysis);
    ASSERT_NE(d, nullptr);
    std::vector<Plane> frames;
    for (int n = 0; n < 9; ++n) {
        PictureStyle st;
        st.gaussNoise = 12.0;
        const std::vector<double> pic = NaturalPicture(w, h, 200 + n, st);
        Plane p(w, h, w + 8);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                p.at(x, y) = RoundToSample(pic[static_cast<size_t>(y) * w + x] +
                                           CarrierAt(truth.hFreq, truth.vFreq, amp, 0.9 * n, x, y));
        DetectorAddFrame(d, p.ref());
        Plane wrong(w - 1, h);
        DetectorAddFrame(d, wrong.ref());  // another size: ignored
        frames.push_back(std::move(p));
    }
    const std::vector<DetectedCarrier> found = DetectorFinish(d, 2);
    DestroyDetector(d);
    ASSERT_FALSE(found.empty());

    // The same frames transformed out of order, each in its own work area
    // (one of them left without a transform), then added in order: the same
    // carriers to the bit.
    DetectorState* two = CreateDetector(w, h, 0, DefaultKernelContext().analysis);
    ASSERT_NE(two, nullptr);
    std::vector<DetectorWork*> works;
    for (size_t n = 0; n < frames.size(); ++n) {
        works.push_back(CreateDetectorWork(two));
        ASSERT_NE(works.back(), nullptr);
    }
    for (size_t n = frames.size(); n-- > 0;) {
        if (n != 4) DetectorTransform(two, works[n], frames[n].ref());
    }
    Plane wrong(w - 1, h);
    DetectorTransform(two, works[4], wrong.ref());
    for (size_t n = 0; n < frames.size(); ++n) {
        DetectorAddTransformed(two, works[n], frames[n].ref());
        DetectorAddTransformed(two, works[n], wrong.ref());  // another size: ignored
    }
    const std::vector<DetectedCarrier> again = DetectorFinish(two, 2);
    for (DetectorWork* k : works) DestroyDetectorWork(k);
    DestroyDetector(two);
    ASSERT_EQ(again.size(), found.size());
    for (size_t k = 0; k < found.size(); ++k) {
        EXPECT_EQ(again[k].hFreq, found[k].hFreq);
        EXPECT_EQ(again[k].vFreq, found[k].vFreq);
        EXPECT_EQ(again[k].amplitude, found[k].amplitude);
        EXPECT_EQ(again[k].confidence, found[k].confidence);
    }
    const FreqError e = ErrorOf(found[0].hFreq, found[0].vFreq, truth);
    EXPECT_LE(std::abs(e.h), 4);
    EXPECT_LE(std::abs(e.v), 4);
    EXPECT_NEAR(found[0].amplitude, amp, 3.0);
}

TEST(Detector, NormalisesSignAndHandlesEdgeCases) {
    // a carrier given with negative hFreq comes back as its mirror image
    const int32_t w = 320, h = 240;
    Plane p(w, h);
    const CarrierFreq given{-9000, 5000};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            p.at(x, y) = RoundToSample(2000 + CarrierAt(given.hFreq, given.vFreq, 100, 0.0, x, y));
    std::vector<DetectedCarrier> found = Detect(p, 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].hFreq, 9000, 2);
    EXPECT_NEAR(found[0].vFreq, -5000, 2);

    // horizontal stripes given with a negative vFreq: hFreq 0, vFreq > 0
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            p.at(x, y) = RoundToSample(2000 + CarrierAt(0, -7000, 100, 0.0, x, y));
    found = Detect(p, 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].hFreq, 0);
    EXPECT_NEAR(found[0].vFreq, 7000, 2);

    EXPECT_EQ(CreateDetector(0, 10, 0, DefaultKernelContext().analysis), nullptr);
    EXPECT_EQ(CreateDetector(10, -1, 0, DefaultKernelContext().analysis), nullptr);
    EXPECT_EQ(CreateDetector(1 << 16, 1 << 16, 0, DefaultKernelContext().analysis), nullptr);
    DestroyDetector(nullptr);
    DetectorAddFrame(nullptr, p.ref());
    EXPECT_TRUE(DetectorFinish(nullptr, 3).empty());

    DetectorState* d = CreateDetector(w, h, 1, DefaultKernelContext().analysis);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(DetectorFinish(d, 3).empty());  // no frame yet
    DetectorAddFrame(d, PlaneRef{nullptr, w, h, w});
    EXPECT_TRUE(DetectorFinish(d, 3).empty());
    DestroyDetector(d);

    // too small to say anything
    Plane tiny(12, 12);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 12; ++x)
            tiny.at(x, y) = RoundToSample(2000 + CarrierAt(30000, 0, 300, 0.0, x, y));
    EXPECT_TRUE(Detect(tiny, 1).empty());
}
