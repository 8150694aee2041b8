// The detector's transforms and elementary functions against long-double
// references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/finding/dft.h"
#include "common/portable_math.h"

namespace {

// Checks the fast transforms by two routes, a property of the transform itself and a slow direct
// sum, then compares the elementary functions with the long double library versions. Inputs come
// from a small generator with fixed seeds, so a failing case repeats exactly. Each test keeps only
// the worst error over its samples and compares that with a bound.
constexpr long double kTwoPi = 6.283185307179586476925286766559005768L;

// A linear congruential step that relies on unsigned 32-bit wrap-around. The caller owns the
// state, so each test has its own repeatable sequence.
uint32_t Next(uint32_t* r) {
    *r = *r * 1664525u + 1013904223u;
    return *r;
}
// Drops the low 8 bits, the least random ones in such a generator, and scales the other 24 to
// [-0.5, 0.5).
double Uniform(uint32_t* r) { return static_cast<double>(Next(r) >> 8) / 16777216.0 - 0.5; }

// Lengths that take every path: 1, powers of two (radix 4 and a last 2), the
// fixed radices 3 and 5, the generic radix (7, 61), Bluestein (67, 683,
// 4099 = prime) and mixes of them.
struct DftCase {
    int32_t n;
    // Number of transforms run together, interleaved: element j of transform l sits at j * batch +
    // l.
    int32_t batch;
};

class DftLengths : public ::testing::TestWithParam<DftCase> {};

TEST_P(DftLengths, MatchesTheDirectSum) {
    const auto [n, batch] = GetParam();
    uint32_t r = static_cast<uint32_t>(n * 7 + batch);
    std::vector<DftComplex> x(static_cast<size_t>(n) * batch);
    for (DftComplex& v : x) v = {Uniform(&r), Uniform(&r)};
    std::vector<DftComplex> y = x;
    DftPlan* plan = CreateDftPlan(n, batch);
    ASSERT_NE(plan, nullptr);
    RunDft(plan, y.data());
    RunDft(plan, y.data());  // a plan runs more than once
    DestroyDftPlan(plan);
    // y now holds the transform applied twice: n * x[-j].
    double worst = 0.0;
    for (int32_t l = 0; l < batch; ++l) {
        for (int32_t j = 0; j < n; ++j) {
            // Two forward passes give the input index-reversed and scaled by n. With n = 8, j = 3
            // is compared with x[5]; the outer % n sends j = 0 to x[0] instead of past the end.
            const DftComplex want = x[static_cast<size_t>((n - j) % n) * batch + l];
            const DftComplex got = y[static_cast<size_t>(j) * batch + l];
            worst = std::max(worst, std::hypot(got.re / n - want.re, got.im / n - want.im));
        }
    }
    // The bound grows with the logarithm of the length, as the number of passes does. The factor 2
    // keeps it above zero for n = 1, where log2(2) = 1.
    EXPECT_LT(worst, 1e-14 * std::log2(2.0 * n)) << "n " << n << " batch " << batch;

    // One pass against the direct sum in long double.
    std::vector<DftComplex> z = x;
    // The double pass can't tell the sign of the exponent, since the opposite sign also gives n *
    // x[-j]. This single pass settles it.
    plan = CreateDftPlan(n, batch);
    RunDft(plan, z.data());
    DestroyDftPlan(plan);
    worst = 0.0;
    for (int32_t l = 0; l < batch; ++l) {
        // Long lengths are sampled, as the full sum costs n * n steps: n = 4099 steps by 103 and
        // checks 40 bins.
        for (int32_t k = 0; k < n; k += (n > 300 ? n / 40 + 1 : 1)) {
            long double re = 0, im = 0;
            for (int32_t j = 0; j < n; ++j) {
                // j * k is reduced modulo n in integers first, so the angle stays within one turn
                // and loses no digits to a large multiple of it.
                const long double a =
                    -kTwoPi * static_cast<long double>((static_cast<int64_t>(j) * k) % n) / n;
                const DftComplex v = x[static_cast<size_t>(j) * batch + l];
                re += v.re * cosl(a) - v.im * sinl(a);
                im += v.re * sinl(a) + v.im * cosl(a);
            }
            const DftComplex got = z[static_cast<size_t>(k) * batch + l];
            worst = std::max(worst, std::hypot(static_cast<double>(re - got.re),
                                               static_cast<double>(im - got.im)));
        }
    }
    // Looser with the square root of n, because a sum of n random terms grows at about that rate.
    EXPECT_LT(worst, 1e-13 * std::sqrt(static_cast<double>(n))) << "n " << n << " batch " << batch;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DftLengths,
    ::testing::Values(DftCase{1, 1}, DftCase{2, 1}, DftCase{8, 1}, DftCase{1024, 1},
                      DftCase{2048, 3}, DftCase{3, 2}, DftCase{5, 1}, DftCase{7, 1}, DftCase{61, 2},
                      DftCase{67, 1}, DftCase{683, 3}, DftCase{4099, 1}, DftCase{1080, 8},
                      DftCase{1920, 1}, DftCase{2 * 3 * 5 * 7 * 11 * 13, 1}, DftCase{134, 5}),
    [](const ::testing::TestParamInfo<DftCase>& info) {
        // gtest wants unique names of letters, digits and underscores, such as n2048_batch3.
        char name[48];
        std::snprintf(name, sizeof name, "n%d_batch%d", info.param.n, info.param.batch);
        return std::string(name);
    });

TEST(RealDft2d, HalfSpectrumMatchesTheDirectSumForEvenOddAndThinPictures) {
    const int32_t sizes[][2] = {{16, 16}, {17, 9}, {30, 7}, {1, 5}, {6, 1}, {67, 11}, {9, 20}};
    for (const auto& s : sizes) {
        // Real input has a conjugate-symmetric spectrum, so columns 0 to w / 2 hold all of it: 9
        // for both w = 16 and w = 17, 1 for w = 1.
        const int32_t w = s[0], h = s[1], wc = w / 2 + 1;
        const ptrdiff_t stride = w + 3;  // rows apart by more than their width
        uint32_t r = static_cast<uint32_t>(w * 31 + h);
        // The huge fill stays in the three spare columns of each row, so a transform that read
        // them would miss the bound by far.
        std::vector<double> in(static_cast<size_t>(stride) * h, 1e300);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) in[static_cast<size_t>(y * stride + x)] = Uniform(&r);
        }
        std::vector<DftComplex> out(static_cast<size_t>(wc) * h);
        RealDft2d* t = CreateRealDft2d(w, h);
        ASSERT_NE(t, nullptr);
        RunRealDft2d(t, in.data(), stride, out.data());
        DestroyRealDft2d(t);
        double worst = 0.0;
        for (int32_t ky = 0; ky < h; ++ky) {
            for (int32_t kx = 0; kx < wc; ++kx) {
                long double re = 0, im = 0;
                for (int32_t y = 0; y < h; ++y) {
                    for (int32_t x = 0; x < w; ++x) {
                        const long double a = -kTwoPi * (static_cast<long double>(x * kx % w) / w +
                                                         static_cast<long double>(y * ky % h) / h);
                        re += in[static_cast<size_t>(y * stride + x)] * cosl(a);
                        im += in[static_cast<size_t>(y * stride + x)] * sinl(a);
                    }
                }
                const DftComplex got = out[static_cast<size_t>(ky) * wc + kx];
                worst = std::max(worst, std::hypot(static_cast<double>(re - got.re),
                                                   static_cast<double>(im - got.im)));
            }
        }
        EXPECT_LT(worst, 1e-13) << w << "x" << h;
    }
}

TEST(DftPlan, RefusesBadSizes) {
    EXPECT_EQ(CreateDftPlan(0, 1), nullptr);
    EXPECT_EQ(CreateDftPlan(8, 0), nullptr);
    // Both factors are valid alone; it is the product, 2^30 elements, that must be refused.
    EXPECT_EQ(CreateDftPlan(1 << 20, 1 << 10), nullptr);
    EXPECT_EQ(CreateRealDft2d(0, 4), nullptr);
    EXPECT_EQ(CreateRealDft2d(1 << 15, 1 << 15), nullptr);
}

// Elementary functions: within a few units in the last place of long-double
// references over their ranges, and exact where the value is.
double Ulps(double got, long double want) {
    const double w = static_cast<double>(want);
    // Spacing of doubles just above the reference, 2^-52 at 1.0. It shrinks with the value, so
    // callers skip results near zero.
    const double ulp = std::nextafter(std::fabs(w), 1e308) - std::fabs(w);
    return static_cast<double>(std::fabs(static_cast<long double>(got) - want)) / ulp;
}

TEST(PortableMath, WithinAFewUlpsOfLongDouble) {
    uint32_t r = 5;
    double worstTurn = 0, worstRad = 0, worstLog = 0, worstAtan = 0;
    for (int k = 0; k < 200000; ++k) {
        const int64_t den = 1 + Next(&r) % 1000003;
        // Negative fractions and ones of several turns are included.
        const int64_t num = static_cast<int64_t>(Next(&r) % 4000000) - 2000000;
        double c, s;
        TurnCosSin(num, den, &c, &s);
        const long double a = kTwoPi * static_cast<long double>(num % den) / den;
        // Near a zero of the cosine the rounding of the angle itself would outweigh the few units
        // allowed.
        if (std::fabs(static_cast<double>(cosl(a))) > 1e-3)
            worstTurn = std::max(worstTurn, Ulps(c, cosl(a)));
        if (std::fabs(static_cast<double>(sinl(a))) > 1e-3)
            worstTurn = std::max(worstTurn, Ulps(s, sinl(a)));

        const double x = Uniform(&r) * 20000.0;
        RadCosSin(x, &c, &s);
        if (std::fabs(std::cos(x)) > 1e-3) worstRad = std::max(worstRad, Ulps(c, cosl(x)));
        if (std::fabs(std::sin(x)) > 1e-3) worstRad = std::max(worstRad, Ulps(s, sinl(x)));

        // Spreads the arguments evenly in the logarithm, from about e^-100 to e^100.
        const double l = std::exp(Uniform(&r) * 200.0);
        if (std::fabs(l - 1.0) > 1e-3) worstLog = std::max(worstLog, Ulps(PortableLog(l), logl(l)));

        const double yy = Uniform(&r) * 10.0, xx = Uniform(&r) * 10.0;
        worstAtan = std::max(worstAtan, Ulps(PortableAtan2(yy, xx), atan2l(yy, xx)));
    }
    EXPECT_LE(worstTurn, 4.0);
    EXPECT_LE(worstRad, 4.0);
    EXPECT_LE(worstLog, 4.0);
    EXPECT_LE(worstAtan, 4.0);

    double c, s;
    // Each row is numerator, denominator, cosine, sine. Quarter turns must be exact, which a
    // rounded angle in radians would not give: std::cos(pi / 2) is about 6e-17.
    const int64_t quarters[][4] = {
        {0, 1, 1, 0}, {1, 4, 0, 1}, {2, 4, -1, 0}, {-1, 4, 0, -1}, {7, 1, 1, 0}};
    for (const auto& q : quarters) {
        TurnCosSin(q[0], q[1], &c, &s);
        EXPECT_EQ(c, static_cast<double>(q[2])) << q[0] << "/" << q[1];
        EXPECT_EQ(s, static_cast<double>(q[3])) << q[0] << "/" << q[1];
    }
    EXPECT_EQ(PortableLog(1.0), 0.0);
    EXPECT_EQ(PortableLog10(0.0), -HUGE_VAL);
    EXPECT_TRUE(std::isnan(PortableLog(-1.0)));
    EXPECT_EQ(PortableAtan2(0.0, 0.0), 0.0);
    // A positive zero over a negative x lies on the upper side of the cut, hence plus pi.
    EXPECT_EQ(PortableAtan2(0.0, -2.0), kPortablePi);
    EXPECT_EQ(PortableAtan2(-3.0, 0.0), -0.5 * kPortablePi);
    EXPECT_EQ(PortableHypot(3.0, 4.0), 5.0);
}

}  // namespace
