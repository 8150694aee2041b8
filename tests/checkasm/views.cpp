// checkasm for the views' kernels (views/kernel_list.h): the overlay rows, the
// FFT stages and the frequency view's rows; and Fft2d against the plain transform.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analysis/kernel_context.h"
#include "checkasm/checkasm.h"
#include "common/alloc.h"
#include "filter/kernel_names.h"
#include "views/fft.h"
#include "views/kernels.h"

namespace checkasm {
namespace {

// Runs the reference and the fast overlayRow on two copies of the same random row and compares
// them, for each width, component and shift. The other two components of each pixel are random as
// well, so a stray write between the overlaid values shows up as a difference.
void CheckOverlayRows(const Checkasm& c) {
    [[maybe_unused]] const CpuSet level = c.set;
    [[maybe_unused]] const FilterContext& fast = c.fast;
    [[maybe_unused]] const FilterContext* ref = c.ref;
    // The constant gives this check a random stream of its own, distinct from those of the other
    // checks here, while one seed still reproduces them all.
    TestRng rng(Seed() ^ 0x77);
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 67; ++w) widths.push_back(w);
    for (int32_t w : {720, 1917, 1920, 3840}) widths.push_back(w);
    for (int32_t w : widths) {
        for (int32_t channel = 0; channel < 3; ++channel) {
            for (int32_t shift : {2, 5}) {
                // Component 0 gets 2048 and the others 0, so the kernel is run with a nonzero and
                // with a zero offset.
                const uint16_t offset = channel == 0 ? 2048 : 0;
                // One row of w pixels exactly: nothing past the row may be touched.
                Guarded<PixelYC> rowA(static_cast<size_t>(w), static_cast<size_t>(rng.Range(0, 3)),
                                      PixelYC{kGuard16, kGuard16, kGuard16});
                // A pixel is filled as three int16_t values, hence 3 * w: a row of 5 pixels takes
                // 15.
                FillRuns(rng, reinterpret_cast<int16_t*>(rowA.data()), 3 * static_cast<size_t>(w),
                         -32768, 32767);
                // Copy after the fill and before either call: the kernel changes the row in place,
                // so both sides need the same starting content.
                Guarded<PixelYC> rowB = rowA;
                std::vector<int16_t> pattern(static_cast<size_t>(w));
                FillRuns(rng, pattern.data(), pattern.size(), -32768, 32767);
                // The pointer starts at the chosen component of the first pixel, while w counts
                // pixels. With w = 5 and channel 2 the last such value is slot 3 * 4 + 2 = 14, the
                // last of 15, so a vector store running on from there lands in the guards.
                ref->views.overlayRow(reinterpret_cast<int16_t*>(rowA.data()) + channel,
                                      pattern.data(), w, offset, shift);
                fast.views.overlayRow(reinterpret_cast<int16_t*>(rowB.data()) + channel,
                                      pattern.data(), w, offset, shift);
                const std::string what =
                    std::string(CpuSetName(level)) + " w=" + std::to_string(w) +
                    " ch=" + std::to_string(channel) + " shift=" + std::to_string(shift) +
                    " seed=" + std::to_string(Seed());
                ASSERT_EQ(FirstDifference(rowA, rowB), -1) << what;
                ASSERT_TRUE(rowB.GuardsIntact()) << what;
            }
        }
    }
}

// Complex values with small integers, zeros, signed zeros, large and tiny
// magnitudes, so that every rounding to float is exercised.
void FillComplex(TestRng& rng, float* p, size_t floats) {
    // Each float draws its own kind, so the two parts of one complex value can differ widely in
    // magnitude. The default branch takes 4 of the 8 draws.
    for (size_t i = 0; i < floats; ++i) {
        switch (rng.Range(0, 7)) {
            case 0:
                p[i] = 0.0f;
                break;
            case 1:
                p[i] = -0.0f;
                break;
            case 2:
                p[i] = static_cast<float>(rng.Range(-32768, 32767));
                break;
            case 3:
                // The factor is 2^20, so magnitudes reach 2^35. Added to small values, these force
                // rounding when a sum goes back to float.
                p[i] = static_cast<float>(rng.Range(-32768, 32767)) * 1048576.0f;
                break;
            case 4:
                p[i] = static_cast<float>(static_cast<int32_t>(rng.Next() >> 40)) * 1e-7f;
                break;
            default:
                // The shift leaves 31 bits of a 64-bit draw, more than the 24 a float holds, so
                // the cast itself rounds. Dividing by 4096 is then exact.
                p[i] = static_cast<float>(static_cast<int32_t>(rng.Next() >> 33)) / 4096.0f;
                break;
        }
    }
}

// Compares bytes rather than values: 0.0f and -0.0f count as different, and a NaN matches an
// identical NaN, neither of which holds with ==.
bool SameBits(const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

// Checks the four FFT kernels for each power of two from 2 to 4096. The single-transform stages
// each start from src, so a failure belongs to that stage alone. The wide kernels work in place on
// a strip that carries over from stage to stage, compared after each step so that the first
// mismatch names its m.
void CheckFftStages(const Checkasm& c) {
    [[maybe_unused]] const CpuSet level = c.set;
    [[maybe_unused]] const FilterContext& fast = c.fast;
    [[maybe_unused]] const FilterContext* ref = c.ref;
    TestRng rng(Seed() ^ 0x88);
    for (int32_t n = 2; n <= 4096; n *= 2) {
        std::vector<ComplexF> tw(static_cast<size_t>(n));
        std::vector<int32_t> br(static_cast<size_t>(n));
        // Powers of two leave remainders 2, 1, 2, 1 by 3, so the direction alternates with the
        // size: -1 for n = 2, 1 for 4, -1 for 8.
        BuildTwiddles(tw.data(), n, n % 3 == 1 ? 1 : -1);
        BuildBitReverse(n, br.data());
        Guarded<ComplexF> src(static_cast<size_t>(n), 0, ComplexF{1.5f, -2.5f});
        FillComplex(rng, reinterpret_cast<float*>(src.data()), 2 * static_cast<size_t>(n));
        Guarded<ComplexF> dstA(static_cast<size_t>(n), 0, ComplexF{7.0f, 7.0f});
        Guarded<ComplexF> dstB = dstA;
        ref->views.fftFirstStage(src.data(), dstA.data(), br.data(), n);
        fast.views.fftFirstStage(src.data(), dstB.data(), br.data(), n);
        // Comparing the whole of all, not just the n results, also catches writes into the guards.
        ASSERT_TRUE(SameBits(dstA.all.data(), dstB.all.data(), dstA.all.size() * sizeof(ComplexF)))
            << CpuSetName(level) << " n=" << n;
        for (int32_t m = 2; m < n; m *= 2) {
            // Fresh outputs for each m, so a slot the fast stage fails to write keeps its 7.0f
            // instead of a plausible result from the stage before.
            Guarded<ComplexF> outA(static_cast<size_t>(n), 0, ComplexF{7.0f, 7.0f});
            Guarded<ComplexF> outB = outA;
            ref->views.fftStage(src.data(), outA.data(), tw.data(), n, m);
            fast.views.fftStage(src.data(), outB.data(), tw.data(), n, m);
            ASSERT_TRUE(
                SameBits(outA.all.data(), outB.all.data(), outA.all.size() * sizeof(ComplexF)))
                << CpuSetName(level) << " n=" << n << " m=" << m;
        }
        // Lane counts up to 9 include odd ones and one past 8, to reach leftover lanes. A strip
        // holds 2 * n * lanes floats, for example 24 for n = 4 and 3 lanes.
        for (int32_t lanes = 1; lanes <= 9; ++lanes) {
            const size_t floats = 2 * static_cast<size_t>(n) * lanes;
            Guarded<float> stripA(floats, 0, 3.25f);
            FillComplex(rng, stripA.data(), floats);
            Guarded<float> stripB = stripA;
            ref->views.fftPairsWide(stripA.data(), n, lanes);
            fast.views.fftPairsWide(stripB.data(), n, lanes);
            ASSERT_TRUE(
                SameBits(stripA.all.data(), stripB.all.data(), stripA.all.size() * sizeof(float)))
                << CpuSetName(level) << " n=" << n << " lanes=" << lanes;
            for (int32_t m = 2; m < n; m *= 2) {
                ref->views.fftStageWide(stripA.data(), tw.data(), n, m, lanes);
                fast.views.fftStageWide(stripB.data(), tw.data(), n, m, lanes);
                ASSERT_TRUE(SameBits(stripA.all.data(), stripB.all.data(),
                                     stripA.all.size() * sizeof(float)))
                    << CpuSetName(level) << " n=" << n << " m=" << m << " lanes=" << lanes;
            }
        }
    }
}

void CheckSpectrumRows(const Checkasm& c) {
    [[maybe_unused]] const CpuSet level = c.set;
    [[maybe_unused]] const FilterContext& fast = c.fast;
    [[maybe_unused]] const FilterContext* ref = c.ref;
    TestRng rng(Seed() ^ 0x99);
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 67; ++w) widths.push_back(w);
    for (int32_t w : {720, 1917, 1920, 3840}) widths.push_back(w);
    for (int32_t w : widths) {
        const int32_t q = RoundUpPow2(w);
        std::vector<ComplexF> bins(static_cast<size_t>(q));
        FillComplex(rng, reinterpret_cast<float*>(bins.data()), 2 * static_cast<size_t>(q));
        // Exact zeros (m = 0) and a bin of magnitude exactly 5 among them.
        bins[static_cast<size_t>(rng.Range(0, q - 1))] = ComplexF{0.0f, 0.0f};
        // Written after the zero bin, so this value wins if both draws pick the same index.
        bins[static_cast<size_t>(rng.Range(0, q - 1))] = ComplexF{3.0f, -4.0f};
        for (int32_t mirror = 0; mirror < 2; ++mirror) {
            for (int32_t phase = 0; phase < 2; ++phase) {
                // For q = 2048 the first scale is 4 / 1048576, about 3.8e-6. At the other end,
                // 1e300 times a part near 2^35 is beyond the range of a double.
                for (double scale : {4.0 / (static_cast<double>(q) * 512), 1.0, 262144.0, 1e300}) {
                    Guarded<PixelYC> outA(static_cast<size_t>(w),
                                          static_cast<size_t>(rng.Range(0, 3)),
                                          PixelYC{kGuard16, kGuard16, kGuard16});
                    Guarded<PixelYC> outB = outA;
                    ref->views.spectrumRow(bins.data(), w, q, mirror, scale, phase, outA.data());
                    fast.views.spectrumRow(bins.data(), w, q, mirror, scale, phase, outB.data());
                    const std::string what =
                        std::string(CpuSetName(level)) + " w=" + std::to_string(w) +
                        " mirror=" + std::to_string(mirror) + " phase=" + std::to_string(phase) +
                        " scale=" + std::to_string(scale);
                    ASSERT_EQ(FirstDifference(outA, outB), -1) << what;
                    ASSERT_TRUE(outB.GuardsIntact()) << what;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Fft2d (rows and columns by strips, padding rows skipped) against the
// transform done the plain way: every row, then every column gathered into a
// buffer, each by the radix-2 stages with their stated operations.

void PlainFft1d(std::vector<ComplexF>& x, int32_t direction) {
    const int32_t n = static_cast<int32_t>(x.size());
    // A transform of one value is the value itself, and the pair loop below needs at least two.
    if (n == 1) return;
    std::vector<ComplexF> w(static_cast<size_t>(n)), a(static_cast<size_t>(n)),
        b(static_cast<size_t>(n));
    std::vector<int32_t> br(static_cast<size_t>(n));
    BuildTwiddles(w.data(), n, direction);
    BuildBitReverse(n, br.data());
    // The first stage reads its pairs in bit-reversed order: for n = 8 the first pair is x[0] and
    // x[4]. Sums are formed in double and rounded to float once.
    for (int32_t k = 0; k < n; k += 2) {
        const double ar = x[br[k]].re, ai = x[br[k]].im, brr = x[br[k + 1]].re,
                     bi = x[br[k + 1]].im;
        a[k] = ComplexF{static_cast<float>(ar + brr), static_cast<float>(ai + bi)};
        a[k + 1] = ComplexF{static_cast<float>(ar - brr), static_cast<float>(ai - bi)};
    }
    // Each pass joins two runs of m values into one of 2 * m. With n = 8, m = 2, blk = 1 and t =
    // 1, g is 2, s0 is 5, s1 is 7, and the twiddles are w[2] and w[6].
    for (int32_t m = 2; m < n; m *= 2) {
        const int32_t g = n / (2 * m);
        for (int32_t blk = 0; blk < g; ++blk) {
            for (int32_t t = 0; t < m; ++t) {
                const int32_t s0 = 2 * m * blk + t, s1 = s0 + m;
                const double ar = a[s0].re, ai = a[s0].im, bre = a[s1].re, bim = a[s1].im;
                // The second output uses the table's own entry half a turn on, not the negated
                // first one, so its bits follow what the table holds there.
                const ComplexF tw = w[t * g], tv = w[t * g + n / 2];
                // Keep this grouping: the real part adds ar before subtracting, the imaginary part
                // adds ai last. Another order can round differently, and the test compares bits.
                b[s0] = ComplexF{static_cast<float>((bre * tw.re + ar) - bim * tw.im),
                                 static_cast<float>((bim * tw.re + bre * tw.im) + ai)};
                b[s1] = ComplexF{static_cast<float>((bre * tv.re + ar) - bim * tv.im),
                                 static_cast<float>((bim * tv.re + bre * tv.im) + ai)};
            }
        }
        // The output becomes the next pass's input, so the result is in a after the loop, also for
        // n = 2, where no pass runs.
        a.swap(b);
    }
    x = a;
}

TEST(Fft2dStrips, MatchesThePlainRowColumnTransform) {
    TestRng rng(Seed() ^ 0xAA);
    struct Case {
        int32_t rows, cols, filledRows, direction;
    };
    const Case cases[] = {{1, 1, 1, -1},      {1, 8, 1, -1},       {8, 1, 8, -1},
                          {2, 2, 2, 1},       {3, 5, 3, -1},       {16, 16, 16, -1},
                          {17, 33, 17, 1},    {9, 17, 9, -1},      {24, 40, 20, -1},
                          {64, 1024, 50, -1}, {1024, 16, 700, -1}, {512, 512, 480, 1},
                          {480, 720, 480, -1}};
    const long live = LiveAllocations();
    for (const Case& c : cases) {
        const int32_t r = RoundUpPow2(c.rows), k = RoundUpPow2(c.cols);
        ComplexMatrix m = AllocComplexMatrix(c.rows, c.cols);
        ASSERT_NE(m, nullptr);
        // Rows from filledRows on stay zero, as ShowSpectrum's padding.
        for (int32_t i = 0; i < c.filledRows && i < r; ++i) {
            FillComplex(rng, reinterpret_cast<float*>(m[i]), 2 * static_cast<size_t>(k));
        }
        // The expected result is built from a copy, before Fft2d overwrites m. Rows come before
        // columns because each stage rounds to float, so the other order could change the low
        // bits.
        std::vector<std::vector<ComplexF>> plain(static_cast<size_t>(r));
        for (int32_t i = 0; i < r; ++i) {
            plain[i].assign(m[i], m[i] + k);
            PlainFft1d(plain[i], c.direction);
        }
        for (int32_t j = 0; j < k; ++j) {
            std::vector<ComplexF> col(static_cast<size_t>(r));
            for (int32_t i = 0; i < r; ++i) col[i] = plain[i][j];
            PlainFft1d(col, c.direction);
            for (int32_t i = 0; i < r; ++i) plain[i][j] = col[i];
        }
        // Takes the unrounded sizes, though the matrix is r by k: 24 x 40 is transformed as 32 x
        // 64. The comparison below covers the full padded size.
        ASSERT_EQ(Fft2d(DefaultKernelContext().filter.views, c.rows, c.cols, c.direction, m), kFftDone);
        for (int32_t i = 0; i < r; ++i) {
            ASSERT_TRUE(SameBits(m[i], plain[i].data(), static_cast<size_t>(k) * sizeof(ComplexF)))
                << "Fft2d " << c.rows << "x" << c.cols << " row " << i << " kernels "
                << KernelNames(DefaultKernelContext().filter);
        }
        EXPECT_EQ(FftTableLength(), 0);
        ReleaseComplexMatrix(m);
    }
    EXPECT_EQ(LiveAllocations(), live);
}

// The check that covers each kernel (kernels checked together share one).
constexpr Check kCheck_overlayRow = &CheckOverlayRows;
// One function runs all four FFT kernels, so they share it. The suffix must match the kernel's
// slot name, from which the row macro forms this name.
constexpr Check kCheck_fftFirstStage = &CheckFftStages;
constexpr Check kCheck_fftStage = &CheckFftStages;
constexpr Check kCheck_fftPairsWide = &CheckFftStages;
constexpr Check kCheck_fftStageWide = &CheckFftStages;
constexpr Check kCheck_spectrumRow = &CheckSpectrumRows;

}  // namespace

// Adapts an entry of the view kernel list to the shared row macro by adding the table and the
// kView index made from the stem, then passing the entry's own arguments on in order.
#define VELMORA_VIEW_ROW(slot, reference, result, parameters, stem, ...)                           \
    VELMORA_CHECKASM_ROW(slot, stem, fast.views, kView##stem, reference, result, parameters, stem, \
                         __VA_ARGS__)
// VELMORA_VIEW_ROW is expanded here, so it must stay defined until after this line.
VELMORA_CHECKASM_MODULE_ROWS(ViewRows, VELMORA_VIEW_KERNELS, VELMORA_VIEW_ROW, kViewKernelCount)
#undef VELMORA_VIEW_ROW

}  // namespace checkasm
