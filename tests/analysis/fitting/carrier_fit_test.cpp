// The command-line tool's own carrier fit and block removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/fitting/carrier_fit.h"
#include "analysis/kernel_context.h"
#include "tests/analysis/sample_plane.h"
#include "tests/support/natural_picture.h"

using namespace sample_plane;

namespace {

double Theta(int32_t hFreq, int32_t vFreq, int32_t x, int32_t y) {
    const int64_t k =
        ((static_cast<int64_t>(hFreq) * x + static_cast<int64_t>(vFreq) * y) % 131072 + 131072) %
        131072;
    return static_cast<double>(k) * (kPi / 65536.0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Whole-frame fit

namespace {

// Direct least squares of mean + gx*x + gy*y + i*cos + q*sin, every sum taken
// pixel by pixel with std::cos, solved by Gaussian elimination with pivoting.
CarrierFit DirectFit(const Plane& p, CarrierFreq f, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    double a[5][6] = {};
    for (int32_t y = y0; y < y0 + h; ++y) {
        for (int32_t x = x0; x < x0 + w; ++x) {
            const double th = Theta(f.hFreq, f.vFreq, x, y);
            const double b[5] = {1.0, x - (x0 + (w - 1) / 2.0), y - (y0 + (h - 1) / 2.0),
                                 std::cos(th), std::sin(th)};
            const double v = p.px[static_cast<size_t>(y) * p.stride + x];
            for (int r = 0; r < 5; ++r) {
                for (int c = 0; c < 5; ++c) a[r][c] += b[r] * b[c];
                a[r][5] += b[r] * v;
            }
        }
    }
    for (int c = 0; c < 5; ++c) {
        int piv = c;
        for (int r = c + 1; r < 5; ++r) {
            if (std::abs(a[r][c]) > std::abs(a[piv][c])) piv = r;
        }
        for (int k = 0; k < 6; ++k) std::swap(a[c][k], a[piv][k]);
        for (int r = 0; r < 5; ++r) {
            if (r == c) continue;
            const double m = a[r][c] / a[c][c];
            for (int k = 0; k < 6; ++k) a[r][k] -= m * a[c][k];
        }
    }
    CarrierFit fit{a[0][5] / a[0][0], a[3][5] / a[3][3], a[4][5] / a[4][4], 0.0};
    fit.amplitude = std::hypot(fit.i, fit.q);
    return fit;
}

}  // namespace

TEST(FitCarrier, MatchesDirectLeastSquaresOnRandomPlanesAndRegions) {
    PictureRng rng(7);
    for (int trial = 0; trial < 40; ++trial) {
        const int32_t w = 5 + static_cast<int32_t>(rng.Uniform() * 60),
                      h = 4 + static_cast<int32_t>(rng.Uniform() * 40);
        Plane p(w, h, w + static_cast<ptrdiff_t>(rng.Uniform() * 5));
        for (int16_t& v : p.px) v = static_cast<int16_t>(rng.Uniform(-3000, 6000));
        // frequencies anywhere, including negative ones and aliases beyond half a cycle
        const CarrierFreq f{static_cast<int32_t>(rng.Uniform(-140000, 140000)),
                            static_cast<int32_t>(rng.Uniform(-140000, 140000))};
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " f=" + std::to_string(f.hFreq) +
                     "," + std::to_string(f.vFreq));
        const CarrierFit got = FitCarrier(p.ref(), f, DefaultKernelContext().analysis);
        const CarrierFit want = DirectFit(p, f, 0, 0, w, h);
        const double tol = 1e-7 * (1.0 + want.amplitude);
        EXPECT_NEAR(got.i, want.i, tol);
        EXPECT_NEAR(got.q, want.q, tol);
        EXPECT_NEAR(got.mean, want.mean, 1e-7 * 4096);
        EXPECT_NEAR(got.amplitude, std::hypot(got.i, got.q), 1e-12);

        const int32_t x0 = static_cast<int32_t>(rng.Uniform() * (w - 4)),
                      y0 = static_cast<int32_t>(rng.Uniform() * (h - 3));
        const int32_t rw = 4 + static_cast<int32_t>(rng.Uniform() * (w - x0 - 4)),
                      rh = 3 + static_cast<int32_t>(rng.Uniform() * (h - y0 - 3));
        const CarrierFit gr =
            FitCarrierRegion(p.ref(), f, x0, y0, rw, rh, DefaultKernelContext().analysis);
        const CarrierFit wr = DirectFit(p, f, x0, y0, rw, rh);
        EXPECT_NEAR(gr.i, wr.i, 1e-7 * (1.0 + wr.amplitude));
        EXPECT_NEAR(gr.q, wr.q, 1e-7 * (1.0 + wr.amplitude));
    }
}

namespace {

struct ExactCase {
    const char* name;
    int32_t w, h;
    CarrierFreq f;
    double mean, gx, gy, i, q;
    double projectionError;  // at least this far off without mean and gradient terms
};

class FitExact : public ::testing::TestWithParam<ExactCase> {};

}  // namespace

// Synthetic carriers on a level (and a slope) recovered exactly: frames that
// hold no whole number of periods, where a projection without a mean term takes
// part of the mean for carrier, and axis-aligned carriers on wide frames, where
// the plug-in's 32-bit lane sums wrap.
TEST_P(FitExact, RecoversCarrierOnLevelAndSlope) {
    const ExactCase& c = GetParam();
    Plane p(c.w, c.h, c.w + 3, 32767);  // spare columns full of a value that must not be read
    for (int32_t y = 0; y < c.h; ++y) {
        for (int32_t x = 0; x < c.w; ++x) {
            const double th = Theta(c.f.hFreq, c.f.vFreq, x, y);
            p.at(x, y) =
                RoundToSample(c.mean + c.gx * (x - (c.w - 1) / 2.0) + c.gy * (y - (c.h - 1) / 2.0) +
                              c.i * std::cos(th) + c.q * std::sin(th));
        }
    }
    const CarrierFit fit = FitCarrier(p.ref(), c.f, DefaultKernelContext().analysis);
    // the least-squares answer for the samples as they are ...
    const CarrierFit direct = DirectFit(p, c.f, 0, 0, c.w, c.h);
    EXPECT_NEAR(fit.i, direct.i, 1e-6);
    EXPECT_NEAR(fit.q, direct.q, 1e-6);
    // ... which is off the generating values only by their rounding to integers
    // (on a carrier constant along rows that repeats and does not average out)
    EXPECT_NEAR(fit.i, c.i, 0.2);
    EXPECT_NEAR(fit.q, c.q, 0.2);
    EXPECT_NEAR(fit.mean, c.mean, 0.2);

    // What a plain projection 2/N * sum p*cos (no mean term) makes of it.
    double pc = 0.0, ps = 0.0;
    for (int32_t y = 0; y < c.h; ++y) {
        for (int32_t x = 0; x < c.w; ++x) {
            const double th = Theta(c.f.hFreq, c.f.vFreq, x, y);
            pc += p.at(x, y) * std::cos(th);
            ps += p.at(x, y) * std::sin(th);
        }
    }
    const double n = static_cast<double>(c.w) * c.h;
    EXPECT_GT(std::hypot(2.0 * pc / n - c.i, 2.0 * ps / n - c.q), c.projectionError)
        << "case does not exercise the leak";
}

INSTANTIATE_TEST_SUITE_P(
    Synthetic, FitExact,
    ::testing::Values(
        // 720 / 7.3 px = 98.6 periods across, constant along columns
        ExactCase{"RowCarrierFractionalPeriods",
                  720,
                  480,
                  {17955, 0},
                  2000.0,
                  0.0,
                  0.0,
                  60.0,
                  -35.0,
                  2.0},
        // horizontal stripes, 480 / 61.3 rows = 7.8 periods, high level
        ExactCase{
            "ColumnCarrierHighLevel", 720, 480, {0, 2138}, 3500.0, 0.0, 0.0, -41.0, 12.0, 20.0},
        // constant along a row on a 1920-wide frame: row sums of 1920 products wrap 32 bits
        ExactCase{"WideRowConstant", 1920, 64, {0, 5000}, 3900.0, 0.0, 0.0, 150.0, 90.0, 20.0},
        ExactCase{"WideRowCarrier", 1920, 48, {1000, 0}, 3000.0, 0.0, 0.0, 205.0, 0.0, 20.0},
        // vertical stripes on a brightness slope of 0.5 units per pixel
        ExactCase{"RowCarrierOnGradient", 640, 360, {4321, 0}, 1800.0, 0.5, -0.8, 30.0, 70.0, 5.0},
        // slanted: little leaks here, the fit must still be exact
        ExactCase{"SlantedOnGradient", 640, 360, {-9000, 4321}, 1800.0, 0.5, -0.8, 30.0, 70.0, 0.0},
        // long period: 2.5 periods across the frame
        ExactCase{
            "LongPeriodOnGradient", 1280, 720, {256, 0}, 2200.0, -0.4, 0.3, 41.0, -20.0, 20.0}),
    [](const ::testing::TestParamInfo<ExactCase>& i) { return std::string(i.param.name); });

TEST(FitCarrier, DegenerateFrequenciesLeaveTheDependentTermsOut) {
    Plane p(64, 40);
    PictureRng rng(3);
    for (int16_t& v : p.px) v = static_cast<int16_t>(rng.Uniform(0, 4096));
    double sum = 0.0;
    for (int16_t v : p.px) sum += v;

    // zero frequency: the carrier's cos is the mean
    const CarrierFit zero = FitCarrier(p.ref(), {0, 0}, DefaultKernelContext().analysis);
    EXPECT_EQ(zero.i, 0.0);
    EXPECT_EQ(zero.q, 0.0);
    EXPECT_NEAR(zero.mean, sum / p.px.size(), 1e-9);
    // a whole cycle is zero frequency too
    EXPECT_EQ(FitCarrier(p.ref(), {131072, -262144}, DefaultKernelContext().analysis).amplitude,
              0.0);

    // half a cycle per pixel along a row: sin vanishes at every pixel
    Plane nyq(64, 40);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 64; ++x)
            nyq.at(x, y) = static_cast<int16_t>(1000 + ((x & 1) ? -77 : 77));
    const CarrierFit n = FitCarrier(nyq.ref(), {65536, 0}, DefaultKernelContext().analysis);
    EXPECT_NEAR(n.i, 77.0, 1e-9);
    EXPECT_EQ(n.q, 0.0);

    // nothing to fit
    EXPECT_EQ(FitCarrier(PlaneRef{nullptr, 10, 10, 10}, {100, 0}, DefaultKernelContext().analysis)
                  .amplitude,
              0.0);
    EXPECT_EQ(
        FitCarrier(PlaneRef{p.px.data(), 0, 10, 10}, {100, 0}, DefaultKernelContext().analysis)
            .amplitude,
        0.0);
    EXPECT_EQ(FitCarrierRegion(p.ref(), {100, 0}, 70, 0, 10, 10, DefaultKernelContext().analysis)
                  .amplitude,
              0.0);  // outside the plane
}

// ---------------------------------------------------------------------------
// Removal

TEST(RemoveCarrier, SubtractsRoundedCarrierWithSaturationAndLeavesPaddingAlone) {
    const int32_t w = 37, h = 23;
    Plane p(w, h, w + 5, 0);
    PictureRng rng(11);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = w; x < w + 5; ++x) p.at(x, y) = 12345;  // spare columns
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const double u = rng.Uniform();
            // extremes so that both saturation ends are reached
            p.at(x, y) = static_cast<int16_t>(u < 0.15  ? 32767
                                              : u < 0.3 ? -32768
                                                        : rng.Uniform(-4000, 8000));
        }
    }
    const Plane before = p;
    const CarrierFreq f{-23456, 7777};
    const CarrierFit fit{0.0, 3000.25, -1234.6, 0.0};
    RemoveCarrier(p.ref(), f, fit, DefaultKernelContext().analysis);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w + 5; ++x) {
            const int16_t was = before.px[static_cast<size_t>(y) * before.stride + x];
            if (x >= w) {
                ASSERT_EQ(p.at(x, y), was);
                continue;
            }
            const double th = Theta(f.hFreq, f.vFreq, x, y);
            const double want =
                std::clamp(std::floor(was - (fit.i * std::cos(th) + fit.q * std::sin(th)) + 0.5),
                           -32768.0, 32767.0);
            ASSERT_EQ(p.at(x, y), static_cast<int16_t>(want)) << x << "," << y;
        }
    }
}

namespace {

// A picture with a carrier whose amplitude and phase drift across the frame.
struct DriftScene {
    Plane clean, noisy;
    CarrierFreq f;
    DriftScene(int32_t w, int32_t h, CarrierFreq freq, double amp0, double amp1, double phaseSpan,
               uint64_t seed)
        : clean(w, h), noisy(w, h), f(freq) {
        PictureStyle st;
        st.gaussNoise = 2.0;
        const std::vector<double> pic = NaturalPicture(w, h, seed, st);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const double u = static_cast<double>(x) / (w - 1),
                             v = static_cast<double>(y) / (h - 1);
                const double a = amp0 + (amp1 - amp0) * 0.5 * (u + v);
                const double ph = phaseSpan * (u - 0.5) * (v + 0.5);
                const double base = pic[static_cast<size_t>(y) * w + x];
                clean.at(x, y) = RoundToSample(base);
                noisy.at(x, y) = RoundToSample(base + CarrierAt(f.hFreq, f.vFreq, a, ph, x, y));
            }
        }
    }
};

double RmsDiff(const Plane& a, const Plane& b) {
    double s = 0.0;
    for (size_t k = 0; k < a.px.size(); ++k) {
        const double d = a.px[k] - b.px[k];
        s += d * d;
    }
    return std::sqrt(s / a.px.size());
}

}  // namespace

TEST(RemoveCarrierBlocks, FollowsAmplitudeAndPhaseDriftBetterThanOneFit) {
    struct Case {
        CarrierFreq f;
        double amp0, amp1, phaseSpan;
    };
    const Case cases[] = {
        {FromPeriod(9.0, 30.0), 40.0, 160.0, 2.0},
        {FromPeriod(24.0, 0.0), 150.0, 30.0, 1.5},
        {FromPeriod(24.0, 30.0), 150.0, 30.0, 1.5},
        {FromPeriod(4.0, 90.0), 60.0, 120.0, 3.0},
    };
    uint64_t seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.f.hFreq) + "," + std::to_string(c.f.vFreq));
        DriftScene s(640, 360, c.f, c.amp0, c.amp1, c.phaseSpan, ++seed);
        Plane whole = s.noisy, blocks = s.noisy;
        const CarrierFit fit = FitCarrier(whole.ref(), c.f, DefaultKernelContext().analysis);
        RemoveCarrier(whole.ref(), c.f, fit, DefaultKernelContext().analysis);
        const CarrierFit before =
            RemoveCarrierBlocks(blocks.ref(), c.f, DefaultKernelContext().analysis);
        EXPECT_EQ(before.amplitude, fit.amplitude);  // returns the whole-frame fit
        const double left = RmsDiff(s.noisy, s.clean), rmsWhole = RmsDiff(whole, s.clean),
                     rmsBlocks = RmsDiff(blocks, s.clean);
        std::printf("    blocks: carrier rms %.1f, after whole-frame %.2f, after blocks %.2f\n",
                    left, rmsWhole, rmsBlocks);
        EXPECT_LT(rmsBlocks, 0.25 * rmsWhole);
        EXPECT_LT(rmsBlocks, 0.1 * left);
    }
}

TEST(RemoveCarrierBlocks, SteadyCarrierOnNaturalPictureIsRemoved) {
    DriftScene s(720, 480, FromPeriod(13.0, -40.0), 80.0, 80.0, 0.0, 5);
    Plane blocks = s.noisy;
    RemoveCarrierBlocks(blocks.ref(), s.f, DefaultKernelContext().analysis);
    const double db = RemovedDb(blocks, s.clean, s.f, 80.0);
    std::printf("    blocks on a steady carrier: %.1f dB removed\n", db);
    EXPECT_GE(db, 20.0);
}

TEST(RemoveCarrierBlocks, GuardsFallBackOrDoNothing) {
    PictureRng rng(9);
    Plane p(50, 30, 53);
    for (int16_t& v : p.px) v = static_cast<int16_t>(rng.Uniform(0, 4096));

    // zero frequency: nothing removed
    Plane a = p;
    RemoveCarrierBlocks(a.ref(), {0, 0}, DefaultKernelContext().analysis);
    EXPECT_EQ(a.px, p.px);

    // window (two periods of 131072/1000 = 131 px) larger than the frame: whole-frame removal
    Plane b = p, c = p;
    const CarrierFreq longF{1000, 0};
    RemoveCarrierBlocks(b.ref(), longF, DefaultKernelContext().analysis);
    RemoveCarrier(c.ref(), longF, FitCarrier(c.ref(), longF, DefaultKernelContext().analysis),
                  DefaultKernelContext().analysis);
    EXPECT_EQ(b.px, c.px);

    // windows never smaller than 16 px, and frames too small for one window
    for (const CarrierFreq f : {CarrierFreq{60000, 3000}, CarrierFreq{40000, -40000}}) {
        Plane d = p;
        RemoveCarrierBlocks(d.ref(), f, DefaultKernelContext().analysis);
        Plane tiny(7, 5);
        for (int16_t& v : tiny.px) v = static_cast<int16_t>(rng.Uniform(0, 4096));
        Plane t2 = tiny, t3 = tiny;
        RemoveCarrierBlocks(t2.ref(), f, DefaultKernelContext().analysis);
        RemoveCarrier(t3.ref(), f, FitCarrier(t3.ref(), f, DefaultKernelContext().analysis),
                      DefaultKernelContext().analysis);
        EXPECT_EQ(t2.px, t3.px);
    }
    // padding columns untouched
    Plane e = p;
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 50; x < 53; ++x) e.at(x, y) = -7;
    RemoveCarrierBlocks(e.ref(), {30000, 10000}, DefaultKernelContext().analysis);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 50; x < 53; ++x) ASSERT_EQ(e.at(x, y), -7);
    // no plane
    RemoveCarrierBlocks(PlaneRef{nullptr, 10, 10, 10}, {1000, 0}, DefaultKernelContext().analysis);
}
