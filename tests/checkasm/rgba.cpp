// checkasm for the RGBA conversion's row kernels (filter/rgba/kernel_list.h).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "checkasm/checkasm.h"
#include "filter/rgba/rgba_kernels.h"

namespace checkasm {
namespace {

// The RGBA row kernels: every width up to 70 (all tails), random pixels with
// alpha 0 among them, changes from none through small to the int16 extremes;
// bytes beyond the row stay untouched. The removal straight on the pixels with
// carriers from none through a few units to ones that saturate, and a NaN.
void CheckRgbaRows(const Checkasm& c) {
    TestRng rng(Seed() ^ 0x77A);
    const std::string set = std::string("/") + CpuSetName(c.set);
    for (int32_t n = 1; n <= 70; ++n) {
        for (int32_t channel = 0; channel < 3; ++channel) {
            std::vector<uint8_t> px(4 * (n + 4));
            for (uint8_t& b : px) b = static_cast<uint8_t>(rng.Range(0, 255));
            for (int32_t x = 0; x < n; x += 5) px[4 * x + 3] = 0;
            std::vector<int16_t> a(n + 4, 0x5555), b(n + 4, 0x5555);
            c.rgbaRef.rowToUnits(px.data(), n, channel, a.data());
            c.rgba.rowToUnits(px.data(), n, channel, b.data());
            ASSERT_EQ(a, b) << "rowToUnits" << set << " n " << n << " channel " << channel;
            std::vector<int16_t> after(a.begin(), a.end());
            for (int32_t x = 0; x < n; ++x) {
                const int kind = rng.Range(0, 3);
                if (kind == 1) after[x] = static_cast<int16_t>(after[x] + rng.Range(-40, 40));
                if (kind == 2) after[x] = static_cast<int16_t>(rng.Range(-32768, 32767));
            }
            std::vector<uint8_t> p1 = px, p2 = px;
            c.rgbaRef.applyRowChange(p1.data(), n, channel, after.data());
            c.rgba.applyRowChange(p2.data(), n, channel, after.data());
            ASSERT_EQ(p1, p2) << "applyRowChange" << set << " n " << n << " channel " << channel;
            std::vector<double> ca(n + 4), sa(n + 4);
            for (int32_t x = 0; x < n + 4; ++x) {
                ca[x] = std::cos(0.37 * x + n);
                sa[x] = std::sin(0.37 * x + n);
            }
            for (const double amp : {0.0, 0.4, 7.5, 300.0, 1e6, std::nan("")}) {
                const double u = amp * rng.Range(-100, 100) / 100.0, v = amp * 0.61;
                std::vector<uint8_t> q1 = px, q2 = px;
                c.rgbaRef.removeRowCarrier(q1.data(), n, channel, ca.data(), sa.data(), u, v);
                c.rgba.removeRowCarrier(q2.data(), n, channel, ca.data(), sa.data(), u, v);
                ASSERT_EQ(q1, q2) << "removeRowCarrier" << set << " n " << n << " channel "
                                  << channel << " amp " << amp;
            }
        }
    }
}

// The check that covers each kernel (the three are checked together).
constexpr Check kCheck_rowToUnits = &CheckRgbaRows;
constexpr Check kCheck_applyRowChange = &CheckRgbaRows;
constexpr Check kCheck_removeRowCarrier = &CheckRgbaRows;

}  // namespace

#define VELMORA_RGBA_ROW(slot, reference, result, parameters, stem, ...)                     \
    VELMORA_CHECKASM_ROW(slot, stem, rgba, kRgba##stem, reference, result, parameters, stem, \
                         __VA_ARGS__)
VELMORA_CHECKASM_MODULE_ROWS(RgbaRows, VELMORA_RGBA_KERNELS, VELMORA_RGBA_ROW, kRgbaKernelCount)
#undef VELMORA_RGBA_ROW

}  // namespace checkasm
