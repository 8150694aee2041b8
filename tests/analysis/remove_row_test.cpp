// The AVX2 row of RemoveCarrier against its reference: every length up to 40
// (all tails), carriers from tiny to far beyond int16 (both saturations), a
// NaN carrier, rows of extreme values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis/analysis_internal.h"
#include "common/cpu.h"
#include "tests/support/test_rng.h"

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
                std::vector<int16_t> a(n + 2);
                for (int16_t& v : a) {
                    v = static_cast<int16_t>(pass == 2 ? (rng.Range(0, 1) ? 32767 : -32768)
                                                       : rng.Range(-4096, 8192));
                }
                std::vector<int16_t> b = a;
                const double u = pass == 1 && n % 7 == 0 ? nan : scale * 0.8;
                const double v = -scale * 0.6;
                RemoveCarrierRowReference(a.data(), ca.data(), sa.data(), u, v, n);
                RemoveCarrierRowAvx2(b.data(), ca.data(), sa.data(), u, v, n);
                ASSERT_EQ(a, b) << "n " << n << " scale " << scale << " pass " << pass;
            }
        }
    }
}
