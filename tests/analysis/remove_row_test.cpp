// The AVX2 row of RemoveCarrier against its reference: every length up to 40
// (all tails), carriers from tiny to far beyond int16 (both saturations), a
// NaN carrier, rows of extreme values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "analysis/analysis_internal.h"
#include "common/cpu.h"
#include "tests/support/test_rng.h"

// Checks three AVX2 row kernels against their plain reference versions by giving both the same
// input and demanding identical results, not merely close ones. Each test builds cosine and sine
// tables, fills pixels from a seeded generator, then runs the reference and the AVX2 kernel with
// the same arguments. The two removal kernels rewrite their row in place, so each gets its own
// copy; the summing kernel only fills output arrays. A machine below AVX2 skips, since it could
// not execute the instructions.
TEST(RemoveCarrierRow, Avx2MatchesTheReference) {
    if (DetectCpuLevel() < kCpuAvx2) GTEST_SKIP() << "no AVX2 here";
    TestRng rng(5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double scales[] = {0.3, 7.5, 900.0, 70000.0};
    for (int32_t n = 1; n <= 40; ++n) {
        for (const double scale : scales) {
            std::vector<double> ca(n), sa(n);
            for (int32_t x = 0; x < n; ++x) {
                ca[x] = std::cos(0.37 * x + scale);
                sa[x] = std::sin(0.37 * x + scale);
            }
            for (int pass = 0; pass < 3; ++pass) {
                // Two elements more than the kernels are told about: comparing the whole vectors
                // also catches a write just past the end of the row.
                std::vector<int16_t> a(n + 2);
                for (int16_t& v : a) {
                    v = static_cast<int16_t>(pass == 2 ? (rng.Range(0, 1) ? 32767 : -32768)
                                                       : rng.Range(-4096, 8192));
                }
                // Copied before either call, because the reference overwrites `a`.
                std::vector<int16_t> b = a;
                // The factors 0.8 and 0.6 make the amplitude equal to `scale`: at 70000, u = 56000
                // and v = -42000. NaN comes only in pass 1 at n = 7, 14, 21, 28 and 35, and then
                // covers the whole row.
                const double u = pass == 1 && n % 7 == 0 ? nan : scale * 0.8;
                const double v = -scale * 0.6;
                RemoveCarrierRowReference(a.data(), ca.data(), sa.data(), u, v, n);
                RemoveCarrierRowAvx2(b.data(), ca.data(), sa.data(), u, v, n);
                ASSERT_EQ(a, b) << "n " << n << " scale " << scale << " pass " << pass;
            }
        }
    }
}

// The AVX2 sums of four rows against the reference: every width up to 40 and
// a 1080p row, pixels from the int16 extremes and from a picture's range.
TEST(SumFourRows, Avx2MatchesTheReference) {
    if (DetectCpuLevel() < kCpuAvx2) GTEST_SKIP() << "no AVX2 here";
    TestRng rng(9);
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 40; ++w) widths.push_back(w);
    widths.push_back(1920);
    // Three more than a multiple of 16, so a long row also ends in a tail.
    widths.push_back(1923);
    for (const int32_t w : widths) {
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<int16_t> data(4 * static_cast<size_t>(w));
            for (int16_t& v : data) {
                v = static_cast<int16_t>(pass == 0 ? rng.Range(-32768, 32767) : rng.Range(0, 4080));
            }
            std::vector<double> ca(w), sa(w);
            for (int32_t x = 0; x < w; ++x) {
                ca[x] = std::cos(0.011 * x + pass);
                sa[x] = std::sin(0.011 * x + pass);
            }
            const int16_t* rows[4] = {&data[0], &data[w], &data[2 * w], &data[3 * w]};
            int64_t a0[4], a1[4], b0[4], b1[4];
            double ac[4], as[4], bc[4], bs[4];
            SumFourRowsReference(rows, ca.data(), sa.data(), w, a0, a1, ac, as);
            SumFourRowsAvx2(rows, ca.data(), sa.data(), w, b0, b1, bc, bs);
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(a0[k], b0[k]) << "w " << w << " row " << k;
                ASSERT_EQ(a1[k], b1[k]) << "w " << w << " row " << k;
                // Compared as bytes, so even the sign of a zero must agree. Floating-point
                // addition depends on its order, so a kernel that groups its additions differently
                // from the reference can fail here.
                ASSERT_EQ(std::memcmp(&ac[k], &bc[k], 8), 0) << "w " << w << " row " << k;
                ASSERT_EQ(std::memcmp(&as[k], &bs[k], 8), 0) << "w " << w << " row " << k;
            }
        }
    }
}

// The local removal's row, amplitude and phase per pixel, the same way.
TEST(RemoveVaryingRow, Avx2MatchesTheReference) {
    if (DetectCpuLevel() < kCpuAvx2) GTEST_SKIP() << "no AVX2 here";
    TestRng rng(6);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int32_t n = 1; n <= 40; ++n) {
        for (const double scale : {0.3, 7.5, 900.0, 70000.0}) {
            std::vector<double> ca(n), sa(n), u(n), v(n);
            for (int32_t x = 0; x < n; ++x) {
                ca[x] = std::cos(0.37 * x + scale);
                sa[x] = std::sin(0.37 * x + scale);
                // Falls through zero along the row: 0.02 of `scale` at x = 26, -0.01 at x = 27, so
                // rows of 28 or more hold both signs.
                u[x] = scale * (0.8 - 0.03 * x);
                v[x] = -scale * (0.6 + 0.02 * x);
            }
            // A single NaN among finite neighbours, at index 3 for n = 7, must affect the same
            // pixels in both kernels.
            if (n % 7 == 0) u[n / 2] = nan;
            for (int pass = 0; pass < 2; ++pass) {
                std::vector<int16_t> a(n + 2);
                for (int16_t& p : a) {
                    p = static_cast<int16_t>(pass == 1 ? (rng.Range(0, 1) ? 32767 : -32768)
                                                       : rng.Range(-4096, 8192));
                }
                std::vector<int16_t> b = a;
                RemoveVaryingRowReference(a.data(), ca.data(), sa.data(), u.data(), v.data(), n);
                RemoveVaryingRowAvx2(b.data(), ca.data(), sa.data(), u.data(), v.data(), n);
                ASSERT_EQ(a, b) << "n " << n << " scale " << scale << " pass " << pass;
            }
        }
    }
}
