// Fuzz target: each entry of the process-wide context's kernel tables (at the
// level VELMORA_CPU allows) against the scalar references,
// on fuzzed geometry and contents, every output buffer compared bit for bit.
// Inputs stay within what the reference is defined for: carrier table entries
// in -2048..2048 in columns below w and 0 from w on, planes and maps any 16-bit
// values, estimates any 32-bit word; FFT and spectrum data finite floats,
// twiddles and bit reversal as the FFT builds them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/intops.h"
#include "engine/correlate.h"
#include "engine/fused.h"
#include "engine/kernels.h"
#include "engine/plane.h"
#include "filter/context.h"
#include "support/reference.h"
#include "support/test_rng.h"
#include "views/kernels.h"
#include "views/fft.h"

namespace {

// One index runs over both kernel tables: values below kViews pick an engine kernel, and kViews +
// k picks view kernel k. Code that holds the combined index has to subtract kViews before it calls
// ViewKernelName, as CheckFft does.
constexpr int kViews = kEngineKernelCount;  // the fuzzer's index of the first view kernel

// Prints the mismatch and aborts, which is how the fuzzer learns of a finding. The labels w, h and
// maxW fit the geometry checks; other callers pass what describes their case in the same places:
// rows, pairs, count for the window sums, w, offset, shift for the overlay row, n, m and direction
// or lanes for the FFT, and w, q, p for the spectrum row.
[[noreturn]] void Fail(const char* kernel, const char* what, int32_t w, int32_t h, int32_t maxW) {
    std::fprintf(stderr, "kernel fuzz mismatch: %s, %s; w %d h %d maxW %d\n", kernel, what, w, h,
                 maxW);
    std::abort();
}

// An exact-size heap block, never null (also when empty), as the callers of
// the kernels hand them over; any access outside it is a heap overflow for
// AddressSanitizer.
template <typename T>
struct Block {
    size_t n;
    std::unique_ptr<T[]> p;
    // new T[count] leaves plain integers and floats uninitialised, so the loop gives each element
    // a defined value before a kernel or a comparison reads it.
    explicit Block(size_t count, T fill = T{}) : n(count), p(new T[count]) {
        for (size_t i = 0; i < n; ++i) p[i] = fill;
    }
    // Deep copy, so that two kernels can start from identical contents and write to separate
    // buffers. The memcpy limits T to trivially copyable types.
    Block(const Block& o) : n(o.n), p(new T[o.n]) {
        if (n != 0) std::memcpy(p.get(), o.p.get(), n * sizeof(T));
    }
    T* data() { return p.get(); }
    const T* data() const { return p.get(); }
    size_t size() const { return n; }
    T& operator[](size_t i) { return p[i]; }
};

// Compares representation, not value. Sizes must match too, and two empty blocks are equal without
// a call to memcmp.
template <typename T>
bool Same(const Block<T>& a, const Block<T>& b) {
    return a.n == b.n && (a.n == 0 || std::memcmp(a.data(), b.data(), a.n * sizeof(T)) == 0);
}

// Plane or scratch contents: raw fuzz bytes, full range, a bright flat value
// (coherent sums that make the 32-bit lanes wrap) or the nominal range.
void FillSlots(FuzzedDataProvider& in, TestRng& rng, Block<int16_t>& v) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: {
            // ConsumeBytes returns fewer bytes than requested once the input runs short, so raw
            // may cover just the front of v or nothing at all.
            const std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(v.size() * 2);
            if (!raw.empty()) std::memcpy(v.data(), raw.data(), raw.size());
            // Fills what the raw bytes did not cover completely. With 5 raw bytes the loop starts
            // at 5 / 2 = 2: slots 0 and 1 keep their raw values, and slot 2, of which one byte was
            // copied, is overwritten whole.
            for (size_t n = raw.size() / 2; n < v.size(); ++n)
                v[n] = static_cast<int16_t>(rng.Next());
            break;
        }
        case 1:
            for (size_t n = 0; n < v.size(); ++n) v[n] = static_cast<int16_t>(rng.Next());
            break;
        case 2: {
            const int16_t flat = in.ConsumeIntegral<int16_t>();
            for (size_t n = 0; n < v.size(); ++n) v[n] = flat;
            break;
        }
        default:
            for (size_t n = 0; n < v.size(); ++n) v[n] = rng.Range(-2048, 4096);
            break;
    }
}

// Carrier-like tables: random entries, the extremes, or one constant, in
// columns below w; 0 from w on.
void FillTable(FuzzedDataProvider& in, TestRng& rng, Block<int16_t>& t, int32_t w, int32_t h,
               int32_t maxW) {
    const int mode = in.ConsumeIntegralInRange<int>(0, 2);
    // Drawn in all modes, although just the last one uses it, so the mode does not change how many
    // values are taken from the input.
    const int16_t constant = static_cast<int16_t>(in.ConsumeIntegralInRange<int32_t>(-2048, 2048));
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t x = 0; x < maxW; ++x) {
            // Columns from w to maxW - 1 keep this 0. The references are defined for tables with a
            // zero tail, so random values there could report differences that mean nothing.
            int16_t v = 0;
            if (x < w) {
                if (mode == 0)
                    v = rng.Range(-2048, 2048);
                else if (mode == 1)
                    v = (rng.Next() & 1) != 0 ? 2048 : -2048;
                else
                    v = constant;
            }
            t[static_cast<size_t>(r) * maxW + x] = v;
        }
    }
}

void CheckCarrierTables(FuzzedDataProvider& in, const EngineKernels& got, const EngineKernels& ref,
                        int32_t w, int32_t h, int32_t maxW) {
    const int32_t hFreq = in.ConsumeIntegralInRange<int32_t>(-65792, 65792);
    // Half of the draws use the nine values -4..4; zero and very slow vertical frequencies would
    // otherwise be rare among the 131585 values of the full range.
    const int32_t vFreq = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-65792, 65792)
                                           : in.ConsumeIntegralInRange<int32_t>(-4, 4);
    const size_t m = static_cast<size_t>(h) * maxW;
    // All four tables start from 0x7777 = 30583, far outside the table range of -2048..2048. A
    // slot that one builder writes and the other leaves alone therefore differs, including in the
    // columns from w on.
    Block<int16_t> cosA(m, 0x7777), sinA(m, 0x7777), cosB(m, 0x7777), sinB(m, 0x7777);
    got.buildCarrierTables(hFreq, vFreq, w, h, maxW, cosA.data(), sinA.data());
    ref.buildCarrierTables(hFreq, vFreq, w, h, maxW, cosB.data(), sinB.data());
    if (!Same(cosA, cosB))
        Fail(EngineKernelName(kEngineBuildCarrierTables), "cosTable", w, h, maxW);
    if (!Same(sinA, sinB))
        Fail(EngineKernelName(kEngineBuildCarrierTables), "sinTable", w, h, maxW);
}

void CheckWindowSums(FuzzedDataProvider& in, TestRng& rng, const EngineKernels& got,
                     const EngineKernels& ref) {
    // A context may leave this entry null; there is then nothing to compare, and the input ends
    // without a finding.
    if (got.windowSums == nullptr || ref.windowSums == nullptr) return;
    const int32_t rows = in.ConsumeIntegralInRange<int32_t>(0, 24);
    // Windows of at least one pair (the map's are at least two wide): with
    // pairs = 0 the vector variants index before their prefix arrays.
    const int32_t pairs = in.ConsumeIntegralInRange<int32_t>(1, 80);
    // A step of 0 puts all windows on the same pairs, a step below pairs makes them overlap, and a
    // larger one leaves gaps between them.
    const int32_t stepPairs = in.ConsumeIntegralInRange<int32_t>(0, 80);
    const int32_t count = in.ConsumeIntegralInRange<int32_t>(0, 24);
    // Each row holds entries up to (count - 1) * stepPairs + pairs, two slots each.
    const int64_t span = count == 0 ? 0 : 2 * (static_cast<int64_t>(count - 1) * stepPairs + pairs);
    // Up to nine extra slots per row, so odd strides occur and rows need not start on a pair
    // boundary.
    const ptrdiff_t stride =
        static_cast<ptrdiff_t>(span + in.ConsumeIntegralInRange<int32_t>(0, 9));
    const size_t slots = static_cast<size_t>(rows) * static_cast<size_t>(stride);
    Block<int16_t> cosP(slots), sinP(slots);
    FillSlots(in, rng, cosP);
    FillSlots(in, rng, sinP);
    // Exactly count sums, prefilled alike for both sides: a sum that one kernel skips shows up as
    // a difference, and a write past the last one leaves the heap block.
    Block<uint32_t> cA(count, 0xdeadbeef), sA(count, 0xdeadbeef);
    Block<uint32_t> cB(cA), sB(sA);
    got.windowSums(cosP.data(), sinP.data(), stride, rows, pairs, stepPairs, count, cA.data(),
                   sA.data());
    ref.windowSums(cosP.data(), sinP.data(), stride, rows, pairs, stepPairs, count, cB.data(),
                   sB.data());
    if (!Same(cA, cB)) Fail(EngineKernelName(kEngineWindowSums), "cosSums", rows, pairs, count);
    if (!Same(sA, sB)) Fail(EngineKernelName(kEngineWindowSums), "sinSums", rows, pairs, count);
}

// Finite single-precision values as ShowSpectrum meets them: pixel-like
// integers, wide-ranging magnitudes of either sign, or mostly zeros of both
// signs (the FFT treats +0.0 rows specially).
void FillFloats(FuzzedDataProvider& in, TestRng& rng, float* v, size_t n) {
    const int mode = in.ConsumeIntegralInRange<int>(0, 2);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t r = rng.Next();
        if (mode == 0) {
            v[i] = static_cast<float>(static_cast<int16_t>(r));
        } else if (mode == 1) {
            // The exponent e lies in -20..39 and comes from bits above the 24 used for the
            // mantissa below, so magnitude and digits vary independently.
            const int e = static_cast<int>((r >> 40) % 60) - 20;
            // The integer lies in -8388608..8388607 and fits a float's 24-bit significand exactly;
            // scaled by 2^(e-23) its magnitude is at most 2^e. Low bits of 0 with e = 39 give
            // -2^39. Even 2048 such values add up to no more than 2^50, far below the float limit
            // near 2^128, so the data stays finite through the transforms.
            v[i] = std::ldexp(static_cast<float>(static_cast<int32_t>(r & 0xFFFFFF) - 0x800000),
                              e - 23);
        } else {
            // About one value in eight is pixel-like, taken from bits 16 to 31. For the rest, bit
            // 3 picks the sign of the zero.
            v[i] = (r & 7) == 0 ? static_cast<float>(static_cast<int16_t>(r >> 16))
                                : ((r & 8) != 0 ? -0.0f : 0.0f);
        }
    }
}

// Bitwise on purpose: == would accept -0.0 for +0.0, while here a wrong sign of zero counts as a
// mismatch.
template <typename T>
bool SameBits(const T* a, const T* b, size_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(T)) == 0;
}

void CheckOverlayRow(FuzzedDataProvider& in, TestRng& rng, const ViewKernels& got,
                     const ViewKernels& ref) {
    const int32_t w = in.ConsumeIntegralInRange<int32_t>(0, 300);
    // Half of the draws use the offsets that ModelOverlay in frame_fuzz.cpp passes, 2048 or 0, and
    // the other half any 16-bit value. The shift below is split the same way between 2 or 5 and
    // the range 0..15.
    const uint16_t offset =
        in.ConsumeBool() ? (in.ConsumeBool() ? 2048 : 0) : in.ConsumeIntegral<uint16_t>();
    const int32_t shift =
        in.ConsumeBool() ? (in.ConsumeBool() ? 2 : 5) : in.ConsumeIntegralInRange<int32_t>(0, 15);
    // The row has three slots per pixel and is passed from slot 0. The whole row is compared
    // afterwards, so the other two components of each pixel must agree as well.
    Block<int16_t> pattern(static_cast<size_t>(w)), comp(3 * static_cast<size_t>(w));
    FillSlots(in, rng, pattern);
    FillSlots(in, rng, comp);
    Block<int16_t> a(comp), b(comp);
    got.overlayRow(a.data(), pattern.data(), w, offset, shift);
    ref.overlayRow(b.data(), pattern.data(), w, offset, shift);
    if (!Same(a, b)) Fail(ViewKernelName(kViewOverlayRow), "row", w, offset, shift);
}

// One transform of n = 2^k elements (2..2048): the first stage from a
// bit-reversed source, then each later stage, and the same on strips.
void CheckFft(FuzzedDataProvider& in, TestRng& rng, const ViewKernels& got, const ViewKernels& ref,
              int kernel) {
    const int32_t n = int32_t{1} << in.ConsumeIntegralInRange<int>(1, 11);
    const int32_t direction = in.ConsumeBool() ? -1 : 1;
    Block<ComplexF> twiddles(static_cast<size_t>(n));
    BuildTwiddles(twiddles.data(), n, direction);
    Block<int32_t> br(static_cast<size_t>(n));
    BuildBitReverse(n, br.data());
    int32_t m = 2;
    // For n = 2^k, __builtin_clz gives 31 - k, so the upper bound is k - 1 and m is a power of two
    // from 2 to n / 2. For n = 16 the count is 27, the bound 3, and m is 2, 4 or 8.
    if (n > 2)
        m = int32_t{1} << in.ConsumeIntegralInRange<int>(
                1, 30 - __builtin_clz(static_cast<unsigned>(n)));
    // Takes effect for n = 2, where the first stage is the whole transform: m becomes 1, and the m
    // >= 2 tests below then skip the later-stage kernels. Both outputs keep equal contents and the
    // comparison passes.
    if (m >= n) m = n / 2;
    if (kernel == kViews + kViewFftFirstStage || kernel == kViews + kViewFftStage) {
        Block<ComplexF> src(static_cast<size_t>(n));
        // Fills the complex array as 2n consecutive floats, which relies on ComplexF being two
        // floats, re first, without padding. FillFloats is used this way for the spectrum bins
        // too.
        FillFloats(in, rng, &src.data()->re, 2 * static_cast<size_t>(n));
        Block<ComplexF> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
        if (kernel == kViews + kViewFftFirstStage) {
            got.fftFirstStage(src.data(), a.data(), br.data(), n);
            ref.fftFirstStage(src.data(), b.data(), br.data(), n);
        } else if (m >= 2) {
            got.fftStage(src.data(), a.data(), twiddles.data(), n, m);
            ref.fftStage(src.data(), b.data(), twiddles.data(), n, m);
        }
        if (!SameBits(a.data(), b.data(), static_cast<size_t>(n)))
            Fail(ViewKernelName(kernel - kViews), "elements", n, m, direction);
        return;
    }
    const int32_t lanes = in.ConsumeIntegralInRange<int32_t>(1, 8);
    const size_t floats = 2 * static_cast<size_t>(n) * static_cast<size_t>(lanes);
    Block<float> strip(floats);
    FillFloats(in, rng, strip.data(), floats);
    // The wide kernels work in place, unlike the two above with their separate source and
    // destination, so each side needs its own copy of the strip.
    Block<float> a(strip), b(strip);
    if (kernel == kViews + kViewFftPairsWide) {
        got.fftPairsWide(a.data(), n, lanes);
        ref.fftPairsWide(b.data(), n, lanes);
    } else if (m >= 2) {
        got.fftStageWide(a.data(), twiddles.data(), n, m, lanes);
        ref.fftStageWide(b.data(), twiddles.data(), n, m, lanes);
    }
    if (!SameBits(a.data(), b.data(), floats))
        Fail(ViewKernelName(kernel - kViews), "strip", n, m, lanes);
}

void CheckSpectrumRow(FuzzedDataProvider& in, TestRng& rng, const ViewKernels& got,
                      const ViewKernels& ref) {
    const int32_t w = in.ConsumeIntegralInRange<int32_t>(1, 600);
    // ModelSpectrum passes RoundUpPow2(w) itself; the doubled length also tests rows where w
    // covers at most half of the bins.
    const int32_t q = RoundUpPow2(w) << in.ConsumeIntegralInRange<int>(0, 1);
    // p stands for the matrix height and enters through the scale alone, since a single row of
    // bins is tested. The scale follows ModelSpectrum's formula: with sensitivity 3, p = 4 and q =
    // 8 it is 32 / 32 = 1.
    const int32_t p = int32_t{1} << in.ConsumeIntegralInRange<int>(0, 11);
    const double scale =
        std::ldexp(4.0, in.ConsumeIntegralInRange<int32_t>(0, 16)) / (static_cast<double>(p) * q);
    const int32_t mirror = in.ConsumeBool() ? 1 : 0;
    const int32_t phase = in.ConsumeBool() ? 1 : 0;
    Block<ComplexF> bins(static_cast<size_t>(q));
    FillFloats(in, rng, &bins.data()->re, 2 * static_cast<size_t>(q));
    Block<PixelYC> a(static_cast<size_t>(w), PixelYC{7, 7, 7}), b(a);
    got.spectrumRow(bins.data(), w, q, mirror, scale, phase, a.data());
    ref.spectrumRow(bins.data(), w, q, mirror, scale, phase, b.data());
    if (std::memcmp(a.data(), b.data(), a.size() * sizeof(PixelYC)) != 0)
        Fail(ViewKernelName(kViewSpectrumRow), "pixels", w, q, p);
}

// The fused removal kernels: the process-wide entry against the reference,
// and the reference against its definition, the chain of plane transfer and
// unfused kernel (the plane slots 0 .. M-1 are the chain's alone).
void CheckFused(FuzzedDataProvider& in, TestRng& rng, const EngineKernels& got,
                const EngineKernels& ref, int kernel, int32_t w, int32_t h, int32_t maxW) {
    const size_t m = static_cast<size_t>(h) * maxW;
    const int32_t channel = in.ConsumeIntegralInRange<int32_t>(0, 2);
    Block<int16_t> cosT(m), sinT(m), slots(3 * m), scratch(3 * m);
    FillTable(in, rng, cosT, w, h, maxW);
    FillTable(in, rng, sinT, w, h, maxW);
    FillSlots(in, rng, slots);
    FillSlots(in, rng, scratch);
    Block<PixelYC> frame(m);
    // A pixel is three 16-bit slots, hence 6 bytes for each of the M pixels here and in the
    // comparisons below.
    if (m != 0) std::memcpy(frame.data(), slots.data(), 6 * m);
    const IqPair iq = in.ConsumeIntegral<uint32_t>();
    const char* name = EngineKernelName(kernel);
    // Three independent runs from the same start: a for the kernel under test, b for the reference
    // and c for the unfused chain.
    Block<PixelYC> fa(frame), fb(frame), fc(frame);
    Block<int16_t> sa(scratch), sb(scratch), sc(scratch);
    // The subtraction has no estimate to return, so all three stay 0 there and the estimate checks
    // pass.
    IqPair xa = 0, xb = 0, xc = 0;
    switch (kernel) {
        case kEngineCorrelateFrameFused:
            xa = got.correlateFrameFused(w, h, maxW, fa.data(), channel, cosT.data(), sinT.data());
            xb = ref.correlateFrameFused(w, h, maxW, fb.data(), channel, cosT.data(), sinT.data());
            ExtractPlane(w, h, maxW, sc.data(), fc.data(), channel);
            xc = ref.correlateFrame(w, h, maxW, sc.data(), cosT.data(), sinT.data());
            break;
        default:  // kEngineSubtractCarrierFused
            got.subtractCarrierFused(w, h, maxW, iq, fa.data(), channel, cosT.data(), sinT.data());
            ref.subtractCarrierFused(w, h, maxW, iq, fb.data(), channel, cosT.data(), sinT.data());
            // The order matters: the plane must be in sc before SubtractCarrier changes it, and
            // StorePlane then brings the result back into the chain's frame.
            ExtractPlane(w, h, maxW, sc.data(), fc.data(), channel);
            SubtractCarrier(w, h, maxW, iq, sc.data(), cosT.data(), sinT.data());
            StorePlane(w, h, maxW, fc.data(), sc.data(), channel);
            break;
    }
    // The kernel is checked against the reference before the reference is checked against the
    // chain, so the message tells whether the tested kernel or the reference itself departs.
    if (xa != xb) Fail(name, "estimate against the reference", w, h, maxW);
    if (xb != xc) Fail(name, "reference estimate against the chain", w, h, maxW);
    if (m != 0 && std::memcmp(fa.data(), fb.data(), 6 * m) != 0)
        Fail(name, "frame against the reference", w, h, maxW);
    if (m != 0 && std::memcmp(fb.data(), fc.data(), 6 * m) != 0)
        Fail(name, "reference frame against the chain", w, h, maxW);
    if (!Same(sa, sb)) Fail(name, "scratch against the reference", w, h, maxW);
    // The fused kernels are not given a scratch, so sb still holds the original fill. The chain
    // must therefore leave slots M..3M-1 as they were.
    if (m != 0 && std::memcmp(sb.data() + m, sc.data() + m, 4 * m) != 0) {
        Fail(name, "reference products against the chain", w, h, maxW);
    }
}

// Block mode's row kernels: the correlation adding rows into column sums and
// totals against the reference, and the reference against the chain's
// products and estimate; the subtraction with one map row per row against the
// reference, and the reference against SubtractMappedFused with those rows as
// its iqMap; CorrelateLocalFused and SubtractMappedFused, the whole-frame
// definitions of block mode, against their chains.
void CheckBlockRows(FuzzedDataProvider& in, TestRng& rng, const EngineKernels& got,
                    const EngineKernels& ref, int kernel, int32_t w, int32_t h, int32_t maxW) {
    const size_t m = static_cast<size_t>(h) * maxW;
    const int32_t channel = in.ConsumeIntegralInRange<int32_t>(0, 2);
    Block<int16_t> cosT(m), sinT(m), slots(3 * m), scratch(3 * m);
    FillTable(in, rng, cosT, w, h, maxW);
    FillTable(in, rng, sinT, w, h, maxW);
    FillSlots(in, rng, slots);
    FillSlots(in, rng, scratch);
    Block<PixelYC> frame(m);
    if (m != 0) std::memcpy(frame.data(), slots.data(), 6 * m);
    const char* name = EngineKernelName(kernel);
    const int32_t w4 = PaddedWidth(w);
    // False when a row has no room for the padded width, for example w = 5 with W4 = 8 in a stride
    // of 6, or when the width is zero. The row kernels then have nothing to do.
    const bool walks = w4 <= maxW && w4 > 0;
    if (kernel == kEngineCorrelateRowsFused) {
        // One sum per pair of columns, with the cosine sums in the first half of the block and the
        // sine sums in the second: W4 = 8 gives 4 entries and 8 sums. Without a walk one entry per
        // half remains, so the pointers stay valid and a stray write can be noticed.
        const size_t entries = walks ? static_cast<size_t>(w4 / 2) : 1;
        Block<uint32_t> sums(2 * entries);
        // Random starting values show whether the kernels add to the sums they are handed or
        // overwrite them.
        for (size_t e = 0; e < sums.size(); ++e) sums[e] = static_cast<uint32_t>(rng.Next());
        Block<uint32_t> sa(sums), sb(sums);
        int64_t ta[2] = {0, 0}, tb[2] = {0, 0};
        // Without add the first sums pointer is null while the second stays valid. The totals are
        // checked either way, the column sums against the products just when add is set.
        const bool add = in.ConsumeBool();
        got.correlateRowsFused(w, h, maxW, frame.data(), channel, cosT.data(), sinT.data(),
                               add ? sa.data() : nullptr, sa.data() + entries, ta);
        ref.correlateRowsFused(w, h, maxW, frame.data(), channel, cosT.data(), sinT.data(),
                               add ? sb.data() : nullptr, sb.data() + entries, tb);
        if (!Same(sa, sb) || ta[0] != tb[0] || ta[1] != tb[1])
            Fail(name, "sums against the reference", w, h, maxW);
        // The whole-frame definition the sums stand for, against the chain.
        Block<int16_t> local(scratch);
        const IqPair defined = CorrelateLocalFused(w, h, maxW, frame.data(), channel, local.data(),
                                                   cosT.data(), sinT.data());
        Block<PixelYC> fc(frame);
        ExtractPlane(w, h, maxW, scratch.data(), fc.data(), channel);
        const IqPair want = CorrelateLocal(w, h, maxW, scratch.data(), cosT.data(), sinT.data());
        if (defined != want) Fail("CorrelateLocalFused", "estimate against the chain", w, h, maxW);
        if (m != 0 && std::memcmp(local.data() + m, scratch.data() + m, 4 * m) != 0)
            Fail("CorrelateLocalFused", "products against the chain", w, h, maxW);
        if (!walks) {
            // Without a walk the reference must leave the sums at their starting values and the
            // totals at 0; the tested kernel has already been found equal to it.
            if (!Same(sb, sums) || tb[0] != 0 || tb[1] != 0) Fail(name, "W4 > maxW", w, h, maxW);
            return;
        }
        // The number of column pairs over all rows, handed to EstimateFromTotal with each total:
        // W4 = 8 and h = 3 give 12. It is 0 for h = 0, and the estimate is then not derived.
        const int64_t d = static_cast<int64_t>(w4 / 2) * h;
        if (d != 0 && PackIq(EstimateFromTotal(tb[0], d), EstimateFromTotal(tb[1], d)) != want)
            Fail(name, "reference estimate against the chain", w, h, maxW);
        for (size_t e = 0; add && e < entries; ++e) {
            // Repeats the column sums from the chain's products, starting from the same random
            // values and wrapping modulo 2^32. The cosine products start at slot M and the sine
            // products at 2M; with maxW = 10, row 1 and e = 3 the slot is 16, so slots M+16 and
            // M+17 form the value.
            uint32_t c = sums[e], s = sums[entries + e];
            for (int32_t r = 0; r < h; ++r) {
                const size_t slot = static_cast<size_t>(r) * maxW + 2 * e;
                c += static_cast<uint32_t>(LoadU32(scratch.data() + m + slot));
                s += static_cast<uint32_t>(LoadU32(scratch.data() + 2 * m + slot));
            }
            if (sb[e] != c || sb[entries + e] != s)
                Fail(name, "reference sums against the chain's products", w, h, maxW);
        }
        return;
    }
    // kEngineSubtractMapRowFused: row r's map is the iqMap row r the scratch holds.
    const int32_t cols = walks && w4 >= w ? w : 0;
    Block<PixelYC> fa(frame), fb(frame), fc(frame);
    for (int32_t r = 0; r < h && cols > 0; ++r) {
        const size_t row = static_cast<size_t>(r) * maxW;
        // An exact-size copy of one map row, so a read past column cols - 1 leaves the heap block
        // instead of landing in the next row of the scratch.
        Block<IqPair> map(static_cast<size_t>(cols));
        for (int32_t j = 0; j < cols; ++j)
            map[j] = static_cast<IqPair>(LoadU32(scratch.data() + m + 2 * (row + j)));
        got.subtractMapRowFused(cols, fa.data() + row, channel, map.data(), cosT.data() + row,
                                sinT.data() + row);
        ref.subtractMapRowFused(cols, fb.data() + row, channel, map.data(), cosT.data() + row,
                                sinT.data() + row);
    }
    SubtractMappedFused(w, h, maxW, fc.data(), channel, scratch.data(), cosT.data(), sinT.data());
    // SubtractMappedFused against the chain of plane transfer and SubtractMapped.
    Block<PixelYC> fd(frame);
    Block<int16_t> sd(scratch);
    // The plane goes to slots 0..M-1 of sd, in front of the map, so SubtractMapped finds both in
    // one scratch.
    ExtractPlane(w, h, maxW, sd.data(), fd.data(), channel);
    SubtractMapped(w, h, maxW, sd.data(), cosT.data(), sinT.data());
    StorePlane(w, h, maxW, fd.data(), sd.data(), channel);
    // The comparisons link the four frames in turn: tested kernel, reference, whole-frame
    // function, chain. The first broken link names the part to look at.
    if (m != 0 && std::memcmp(fa.data(), fb.data(), 6 * m) != 0)
        Fail(name, "frame against the reference", w, h, maxW);
    if (m != 0 && std::memcmp(fb.data(), fc.data(), 6 * m) != 0)
        Fail(name, "reference frame against SubtractMappedFused", w, h, maxW);
    if (m != 0 && std::memcmp(fc.data(), fd.data(), 6 * m) != 0)
        Fail("SubtractMappedFused", "frame against the chain", w, h, maxW);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const FilterContext& got = DefaultFilterContext();
    const FilterContext& ref = ReferenceContext();
    // Engine kernels first, then the views' from kViews on.
    const int kernel = in.ConsumeIntegralInRange<int>(0, kViews + kViewKernelCount - 1);
    // Drawn for all kernels, although the window sums and the view kernels choose their own sizes
    // and ignore these.
    int32_t w, h;
    if (in.ConsumeBool()) {  // rows long enough for the lanes to wrap
        w = in.ConsumeIntegralInRange<int32_t>(0, 1100);
        h = in.ConsumeIntegralInRange<int32_t>(0, 3);
    } else {
        w = in.ConsumeIntegralInRange<int32_t>(0, 70);
        h = in.ConsumeIntegralInRange<int32_t>(0, 12);
    }
    // Up to nine spare columns, so for most widths both cases occur, a stride with room for the
    // padded width and one without.
    const int32_t maxW = w + in.ConsumeIntegralInRange<int32_t>(0, 9);
    const size_t m = static_cast<size_t>(h) * maxW;
    // The seed comes from the input too, so a saved input reproduces the run including its random
    // contents.
    TestRng rng(in.ConsumeIntegral<uint64_t>());

    // Kernels with their own check return from here; the others go on to the shared tables and
    // scratch below. A kernel added to the tables needs a case in one of the two switches, because
    // an index without one reaches the final default and returns with nothing compared.
    switch (kernel) {
        case kEngineBuildCarrierTables:
            CheckCarrierTables(in, got.engine, ref.engine, w, h, maxW);
            return 0;
        case kEngineWindowSums:
            CheckWindowSums(in, rng, got.engine, ref.engine);
            return 0;
        case kViews + kViewOverlayRow:
            CheckOverlayRow(in, rng, got.views, ref.views);
            return 0;
        case kViews + kViewFftFirstStage:
        case kViews + kViewFftStage:
        case kViews + kViewFftPairsWide:
        case kViews + kViewFftStageWide:
            CheckFft(in, rng, got.views, ref.views, kernel);
            return 0;
        case kViews + kViewSpectrumRow:
            CheckSpectrumRow(in, rng, got.views, ref.views);
            return 0;
        case kEngineCorrelateFrameFused:
        case kEngineSubtractCarrierFused:
            CheckFused(in, rng, got.engine, ref.engine, kernel, w, h, maxW);
            return 0;
        case kEngineCorrelateRowsFused:
        case kEngineSubtractMapRowFused:
            CheckBlockRows(in, rng, got.engine, ref.engine, kernel, w, h, maxW);
            return 0;
        default:
            break;
    }

    Block<int16_t> cosT(m), sinT(m);
    FillTable(in, rng, cosT, w, h, maxW);
    FillTable(in, rng, sinT, w, h, maxW);
    // The scratch: the plane (M slots) and the two product regions or the map.
    Block<int16_t> scratch(3 * m);
    FillSlots(in, rng, scratch);
    // Each side works on its own copy, and the closing comparison covers all 3M slots, so the
    // kernels must agree on whatever they leave in the scratch as well as on the estimate.
    Block<int16_t> a(scratch), b(scratch);
    switch (kernel) {
        case kEngineCorrelateFrame: {
            const IqPair x =
                got.engine.correlateFrame(w, h, maxW, a.data(), cosT.data(), sinT.data());
            const IqPair y =
                ref.engine.correlateFrame(w, h, maxW, b.data(), cosT.data(), sinT.data());
            if (x != y) Fail(EngineKernelName(kEngineCorrelateFrame), "estimate", w, h, maxW);
            break;
        }
        default:
            return 0;
    }
    if (!Same(a, b)) Fail(EngineKernelName(kernel), "scratch", w, h, maxW);
    return 0;
}
