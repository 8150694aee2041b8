// checkasm for the analysis's kernels (analysis/kernel_list.h): the carrier
// removal rows, the fit's row and strip sums and the interpolated removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "analysis/analysis_internal.h"
#include "analysis/kernels.h"
#include "checkasm/checkasm.h"

namespace checkasm {
namespace {

// The rows of the carrier removal: every length up to 40 (all tails), carriers
// from tiny to far beyond int16 (both saturations), a NaN carrier, rows of
// extreme values.
void CheckRemoveCarrierRow(const Checkasm& c) {
    TestRng rng(Seed() ^ 0x105);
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
                c.analysisRef.removeCarrierRow(a.data(), ca.data(), sa.data(), u, v, n);
                c.analysis.removeCarrierRow(b.data(), ca.data(), sa.data(), u, v, n);
                ASSERT_EQ(a, b) << "removeCarrierRow/" << CpuSetName(c.set) << " n " << n
                                << " scale " << scale << " pass " << pass;
            }
        }
    }
}

// The sums of four rows: every width up to 40 and a 1080p row, pixels from the
// int16 extremes and from a picture's range; the double sums bit for bit.
void CheckSumFourRows(const Checkasm& c) {
    TestRng rng(Seed() ^ 0x109);
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 40; ++w) widths.push_back(w);
    widths.push_back(1920);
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
            c.analysisRef.sumFourRows(rows, ca.data(), sa.data(), w, a0, a1, ac, as);
            c.analysis.sumFourRows(rows, ca.data(), sa.data(), w, b0, b1, bc, bs);
            for (int k = 0; k < 4; ++k) {
                const std::string what = std::string("sumFourRows/") + CpuSetName(c.set) + " w " +
                                         std::to_string(w) + " row " + std::to_string(k);
                ASSERT_EQ(a0[k], b0[k]) << what;
                ASSERT_EQ(a1[k], b1[k]) << what;
                ASSERT_EQ(std::memcmp(&ac[k], &bc[k], 8), 0) << what;
                ASSERT_EQ(std::memcmp(&as[k], &bs[k], 8), 0) << what;
            }
        }
    }
}

// The local fit's strip sums: every width up to 40 (all tails), one to five
// rows, a stride wider than the row, extreme values; bit for bit.
void CheckStripSums(const Checkasm& c) {
    TestRng rng(Seed() ^ 0x107);
    const int32_t y0 = 37;
    std::vector<double> cb(y0 + 8), sb(y0 + 8);
    for (size_t y = 0; y < cb.size(); ++y) {
        cb[y] = std::cos(0.71 * y);
        sb[y] = std::sin(0.71 * y);
    }
    for (int32_t w = 1; w <= 40; ++w) {
        for (int32_t rows = 1; rows <= 5; ++rows) {
            const ptrdiff_t stride = w + 3;
            std::vector<int16_t> p(static_cast<size_t>(stride * rows));
            for (int16_t& v : p) {
                v = static_cast<int16_t>(rows == 5 ? (rng.Range(0, 1) ? 32767 : -32768)
                                                   : rng.Range(-4096, 8192));
            }
            std::vector<double> a[4], b[4];
            for (int k = 0; k < 4; ++k) {
                a[k].assign(w, 1.0);
                b[k].assign(w, -1.0);
            }
            c.analysisRef.stripSums(p.data(), stride, y0, rows, cb.data(), sb.data(), w,
                                    a[0].data(), a[1].data(), a[2].data(), a[3].data());
            c.analysis.stripSums(p.data(), stride, y0, rows, cb.data(), sb.data(), w, b[0].data(),
                                 b[1].data(), b[2].data(), b[3].data());
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(std::memcmp(a[k].data(), b[k].data(), sizeof(double) * w), 0)
                    << "stripSums/" << CpuSetName(c.set) << " w " << w << " rows " << rows
                    << " sum " << k;
            }
        }
    }
}

// The local removal's row with the interpolation: spans of every length from
// empty to past a vector, flat ends, carriers up to beyond int16; rows of
// extreme values and a NaN amplitude at one window centre (the per-pixel
// removal's saturation and NaN paths).
void CheckRemoveInterpolatedRow(const Checkasm& c) {
    TestRng rng(Seed() ^ 0x108);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int32_t w = 1; w <= 64; ++w) {
        for (const double scale : {0.3, 7.5, 900.0, 70000.0}) {
            for (int pass = 0; pass < 3; ++pass) {
                // centres at random steps of 0.5 to 9.5; the last columns may have none after
                std::vector<double> centre, cu, cv, du, dv;
                std::vector<int32_t> xa;
                for (double x = 0.5 * rng.Range(0, 1); x < w; x += 0.5 * rng.Range(1, 19)) {
                    centre.push_back(x);
                    xa.push_back(std::min(w, static_cast<int32_t>(std::floor(x)) + 1));
                    cu.push_back(scale * (0.5 - 0.001 * rng.Range(0, 1000)));
                    cv.push_back(scale * (0.5 - 0.001 * rng.Range(0, 1000)));
                }
                const size_t n = centre.size();
                if (pass == 2 && n > 0) cu[n / 2] = nan;
                du.assign(n, 0.0);
                dv.assign(n, 0.0);
                for (size_t k = 0; k + 1 < n; ++k) {
                    du[k] = (cu[k + 1] - cu[k]) / (centre[k + 1] - centre[k]);
                    dv[k] = (cv[k + 1] - cv[k]) / (centre[k + 1] - centre[k]);
                }
                std::vector<double> ca(w), sa(w), u(w + 3), v(w + 3);
                for (int32_t x = 0; x < w; ++x) {
                    ca[x] = std::cos(0.37 * x + scale);
                    sa[x] = std::sin(0.37 * x + scale);
                }
                const VaryingRow r{cu.data(),
                                   cv.data(),
                                   du.data(),
                                   dv.data(),
                                   centre.data(),
                                   xa.data(),
                                   static_cast<int32_t>(n)};
                std::vector<int16_t> a(w);
                for (int16_t& p : a) {
                    p = static_cast<int16_t>(pass == 1 ? (rng.Range(0, 1) ? 32767 : -32768)
                                                       : rng.Range(-4096, 8192));
                }
                std::vector<int16_t> b = a;
                c.analysisRef.removeInterpolatedRow(a.data(), ca.data(), sa.data(), r, u.data(),
                                                    v.data(), w);
                c.analysis.removeInterpolatedRow(b.data(), ca.data(), sa.data(), r, u.data(),
                                                 v.data(), w);
                ASSERT_EQ(a, b) << "removeInterpolatedRow/" << CpuSetName(c.set) << " w " << w
                                << " scale " << scale << " pass " << pass << " centres " << n;
            }
        }
    }
}

// The check that covers each kernel.
constexpr Check kCheck_removeCarrierRow = &CheckRemoveCarrierRow;
constexpr Check kCheck_sumFourRows = &CheckSumFourRows;
constexpr Check kCheck_stripSums = &CheckStripSums;
constexpr Check kCheck_removeInterpolatedRow = &CheckRemoveInterpolatedRow;

}  // namespace

#define VELMORA_ANALYSIS_ROW(slot, reference, result, parameters, stem, ...)                   \
    VELMORA_CHECKASM_ROW(slot, stem, analysis, kAnalysis##stem, reference, result, parameters, \
                         stem, __VA_ARGS__)
VELMORA_CHECKASM_MODULE_ROWS(AnalysisRows, VELMORA_ANALYSIS_KERNELS, VELMORA_ANALYSIS_ROW,
                             kAnalysisKernelCount)
#undef VELMORA_ANALYSIS_ROW

}  // namespace checkasm
