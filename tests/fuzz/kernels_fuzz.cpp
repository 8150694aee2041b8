// Fuzz target: each entry of every kernel table (the engine's, the views',
// the analysis's and the RGBA conversion's), filled for each instruction-set
// level the processor has (capped by VELMORA_CPU), against the scalar
// references on the same fuzzed geometry and contents, every output buffer
// compared bit for bit. Inputs stay within what the reference is defined for:
// carrier table entries in -2048..2048 in columns below w and 0 from w on,
// planes and maps any 16-bit values, estimates any 32-bit word; FFT and
// spectrum data finite floats, twiddles and bit reversal as the FFT builds
// them; the analysis's phases and sums finite doubles, amplitudes any double
// (NaN and infinities included), window centres in increasing order as the
// local fit places them; RGBA pixels any bytes, channels 0..2.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "analysis/analysis_internal.h"
#include "analysis/kernels.h"
#include "common/cpu.h"
#include "common/intops.h"
#include "engine/correlate.h"
#include "engine/fused.h"
#include "engine/kernels.h"
#include "engine/plane.h"
#include "filter/context.h"
#include "filter/rgba/rgba_kernels.h"
#include "support/reference.h"
#include "support/test_rng.h"
#include "views/kernels.h"
#include "views/fft.h"

namespace {

// The fuzzer numbers the four kernel tables one after another: engine entries from 0, then views,
// analysis and RGBA. Subtracting a group's base gives back the index within its own table, so
// kernel - kRgba is 0 for the first RGBA entry. A kernel added to any table widens kKernels and
// shifts the groups behind it, which changes what a stored input exercises.
constexpr int kViews = kEngineKernelCount;  // the fuzzer's index of the first view kernel

constexpr int kAnalysis = kViews + kViewKernelCount;  // the first analysis kernel
constexpr int kRgba = kAnalysis + kAnalysisKernelCount;   // the first RGBA kernel
constexpr int kKernels = kRgba + kRgbaKernelCount;

// The tables of one instruction-set level.
struct Level {
    // Names the level in messages only; the three tables beside it are built in Levels() from this
    // set's flags together with those of the lower sets the processor has.
    CpuSet set;
    FilterContext context;
    AnalysisKernels analysis;
    RgbaKernels rgba;
};

// Written by CheckLevel before any kernel runs and read by Fail, so the checks need not pass the
// level along. It is a plain global and relies on inputs being run one at a time.
const char* gLevel = "?";  // the level being checked, for the messages

// Ends the process, because an abort is what libFuzzer takes as a finding and keeps the input for.
// The three numbers are printed as w, h and maxW, but checks without a frame geometry put their
// own sizes there: the transforms pass n, m and the direction or lane count, the window sums pass
// rows, pairs and count.
[[noreturn]] void Fail(const char* kernel, const char* what, int32_t w, int32_t h, int32_t maxW) {
    std::fprintf(stderr, "kernel fuzz mismatch: %s/%s, %s; w %d h %d maxW %d\n", kernel, gLevel,
                 what, w, h, maxW);
    std::abort();
}

// An exact-size heap block, never null (also when empty), as the callers of
// the kernels hand them over; any access outside it is a heap overflow for
// AddressSanitizer.
template <typename T>
struct Block {
    // Declared before p so that it is set first; both constructors allocate exactly this many
    // elements, and the comparisons multiply it by sizeof(T).
    size_t n;
    std::unique_ptr<T[]> p;
    // new T[count] leaves plain types uninitialised, so the loop gives each element a known value.
    // Two output blocks with the same fill then differ wherever only one of the two kernels wrote
    // something other than that fill.
    explicit Block(size_t count, T fill = T{}) : n(count), p(new T[count]) {
        for (size_t i = 0; i < n; ++i) p[i] = fill;
    }
    // Deep copy: the checks clone one input into a block per kernel, so that in-place kernels
    // start from equal contents without sharing memory. The bytes are copied raw, so T has to be
    // trivially copyable. Declaring this constructor also means there is no move constructor, and
    // a growing std::vector of blocks therefore copies them into new arrays.
    Block(const Block& o) : n(o.n), p(new T[o.n]) {
        if (n != 0) std::memcpy(p.get(), o.p.get(), n * sizeof(T));
    }
    T* data() { return p.get(); }
    const T* data() const { return p.get(); }
    size_t size() const { return n; }
    T& operator[](size_t i) { return p[i]; }
};

// Compares bytes and not values: for doubles, 0.0 and -0.0 count as different, while two NaNs with
// the same bits count as equal. The size test comes first, so memcmp never reads past the shorter
// block.
template <typename T>
bool Same(const Block<T>& a, const Block<T>& b) {
    return a.n == b.n && (a.n == 0 || std::memcmp(a.data(), b.data(), a.n * sizeof(T)) == 0);
}

// Plane or scratch contents: raw fuzz bytes, full range, a bright flat value
// (coherent sums that make the 32-bit lanes wrap) or the nominal range.
void FillSlots(FuzzedDataProvider& in, TestRng& rng, Block<int16_t>& v) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: {
            // ConsumeBytes hands over what is left when the input holds less than asked. With 5
            // slots and 7 bytes left, slots 0 to 2 come from the input, and the loop starts at 7 /
            // 2 = 3, so the half-filled slot 3 is replaced as a whole and slot 4 is filled too.
            // Later draws from an input used up here return the low end of their range.
            const std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(v.size() * 2);
            if (!raw.empty()) std::memcpy(v.data(), raw.data(), raw.size());
            for (size_t n = raw.size() / 2; n < v.size(); ++n)
                v[n] = static_cast<int16_t>(rng.Next());
            break;
        }
        case 1:
            for (size_t n = 0; n < v.size(); ++n) v[n] = static_cast<int16_t>(rng.Next());
            break;
        case 2: {
            // The flat value may be any int16, so products with a constant table from FillTable
            // share one sign and add up instead of cancelling.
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
    // Drawn in each mode, used only in the last one, so the number of input bytes taken does not
    // depend on the mode.
    const int16_t constant = static_cast<int16_t>(in.ConsumeIntegralInRange<int32_t>(-2048, 2048));
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t x = 0; x < maxW; ++x) {
            int16_t v = 0;
            if (x < w) {
                if (mode == 0)
                    v = rng.Range(-2048, 2048);
                else if (mode == 1)
                    v = (rng.Next() & 1) != 0 ? 2048 : -2048;
                else
                    v = constant;
            }
            // Rows lie maxW slots apart, not w. With w = 5 and maxW = 8, row 1 puts its entries in
            // slots 8 to 12 and zeros in 13 to 15. The product is formed in size_t, since r is
            // widened before the multiplication.
            t[static_cast<size_t>(r) * maxW + x] = v;
        }
    }
}

void CheckCarrierTables(FuzzedDataProvider& in, const EngineKernels& got, const EngineKernels& ref,
                        int32_t w, int32_t h, int32_t maxW) {
    const int32_t hFreq = in.ConsumeIntegralInRange<int32_t>(-65792, 65792);
    // Half of the cases keep the vertical frequency within 4 of zero, values that a draw from the
    // full range would seldom hit.
    const int32_t vFreq = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-65792, 65792)
                                           : in.ConsumeIntegralInRange<int32_t>(-4, 4);
    const size_t m = static_cast<size_t>(h) * maxW;
    // All four tables start from the same value, which lies outside -2048..2048. The whole of h *
    // maxW slots is compared, so the columns from w on are held to the reference as well, whether
    // it writes them or leaves them alone.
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
    // A table may carry no window sums at all; there is then nothing to compare and the input
    // passes.
    if (got.windowSums == nullptr || ref.windowSums == nullptr) return;
    const int32_t rows = in.ConsumeIntegralInRange<int32_t>(0, 24);
    // Windows of at least one pair (the map's are at least two wide): with
    // pairs = 0 the vector variants index before their prefix arrays.
    const int32_t pairs = in.ConsumeIntegralInRange<int32_t>(1, 80);
    const int32_t stepPairs = in.ConsumeIntegralInRange<int32_t>(0, 80);
    const int32_t count = in.ConsumeIntegralInRange<int32_t>(0, 24);
    // Each row holds entries up to (count - 1) * stepPairs + pairs, two slots each.
    const int64_t span = count == 0 ? 0 : 2 * (static_cast<int64_t>(count - 1) * stepPairs + pairs);
    // The stride is at least the span, so the last window of each row ends inside that row. With
    // count = 3, stepPairs = 4 and pairs = 5 the span is 2 * (2 * 4 + 5) = 26 slots, and up to 9
    // unused slots follow. When count is 0 the stride can be 0, and the blocks are then empty.
    const ptrdiff_t stride =
        static_cast<ptrdiff_t>(span + in.ConsumeIntegralInRange<int32_t>(0, 9));
    const size_t slots = static_cast<size_t>(rows) * static_cast<size_t>(stride);
    Block<int16_t> cosP(slots), sinP(slots);
    FillSlots(in, rng, cosP);
    FillSlots(in, rng, sinP);
    // One sum per window. The fill makes a window that one kernel skips stand out against the
    // other's result, and the copies below give the reference the same starting values.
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
        // One 64-bit draw per value supplies every part of it: the modes take mantissa, exponent,
        // sign and the choice of zero from separate bits, so these vary independently of each
        // other.
        const uint64_t r = rng.Next();
        if (mode == 0) {
            v[i] = static_cast<float>(static_cast<int16_t>(r));
        } else if (mode == 1) {
            // The exponent runs from -20 to 39. The 24-bit integer less 0x800000 lies in -2^23 ..
            // 2^23 - 1, which a float holds exactly, and the further -23 in ldexp scales it to
            // [-1, 1). The result is therefore finite and below 2^39 in size, or exactly -2^39 at
            // the extreme.
            const int e = static_cast<int>((r >> 40) % 60) - 20;
            v[i] = std::ldexp(static_cast<float>(static_cast<int32_t>(r & 0xFFFFFF) - 0x800000),
                              e - 23);
        } else {
            // About one value in eight is an integer, which may itself be zero; bit 3 picks the
            // sign of the zero for the rest. The signs matter because the results are compared by
            // bits, where -0.0 and 0.0 differ.
            v[i] = (r & 7) == 0 ? static_cast<float>(static_cast<int16_t>(r >> 16))
                                : ((r & 8) != 0 ? -0.0f : 0.0f);
        }
    }
}

// The counterpart of Same for plain arrays and for blocks compared over a length the caller gives;
// the same byte-wise rules hold for zeros and NaNs.
template <typename T>
bool SameBits(const T* a, const T* b, size_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(T)) == 0;
}

void CheckOverlayRow(FuzzedDataProvider& in, TestRng& rng, const ViewKernels& got,
                     const ViewKernels& ref) {
    const int32_t w = in.ConsumeIntegralInRange<int32_t>(0, 300);
    // Half of the draws take one of two fixed offsets and the other half any 16-bit value; the
    // shift below is drawn in the same way, with 0 to 15 as its full range.
    const uint16_t offset =
        in.ConsumeBool() ? (in.ConsumeBool() ? 2048 : 0) : in.ConsumeIntegral<uint16_t>();
    const int32_t shift =
        in.ConsumeBool() ? (in.ConsumeBool() ? 2 : 5) : in.ConsumeIntegralInRange<int32_t>(0, 15);
    // The composite row has three slots per pixel against one in the pattern. The kernel works in
    // place on it, so each side gets its own copy while both read the same pattern.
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
    // The twiddles and the bit reversal come from the FFT's own builders and are shared by both
    // sides, so a mismatch can only come from the stage kernels.
    Block<ComplexF> twiddles(static_cast<size_t>(n));
    BuildTwiddles(twiddles.data(), n, direction);
    Block<int32_t> br(static_cast<size_t>(n));
    BuildBitReverse(n, br.data());
    // Picks the stage size as a power of two from 2 to n / 2. For n = 2048, __builtin_clz gives
    // 20, so the exponent runs from 1 to 10 and m reaches 1024; for n = 4 it gives 29, which
    // leaves only m = 2.
    int32_t m = 2;
    if (n > 2)
        m = int32_t{1} << in.ConsumeIntegralInRange<int>(
                1, 30 - __builtin_clz(static_cast<unsigned>(n)));
    // Only n = 2 gets here with m >= n, and m becomes 1. The later stages are then skipped by the
    // m >= 2 tests below, because a transform of two elements has no stage after the first.
    if (m >= n) m = n / 2;
    if (kernel == kViews + kViewFftFirstStage || kernel == kViews + kViewFftStage) {
        Block<ComplexF> src(static_cast<size_t>(n));
        // The complex elements are filled as a flat run of 2 * n floats from the first real part
        // on, which relies on ComplexF being two adjacent floats.
        FillFloats(in, rng, &src.data()->re, 2 * static_cast<size_t>(n));
        // The stage kernels write to a separate destination. Both destinations start as zeros, so
        // they compare equal when no stage was run.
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
    // A strip holds n rows of `lanes` complex values, two floats each: n = 4 with 3 lanes makes 24
    // floats. The strip kernels work in place, so each side transforms its own copy.
    const size_t floats = 2 * static_cast<size_t>(n) * static_cast<size_t>(lanes);
    Block<float> strip(floats);
    FillFloats(in, rng, strip.data(), floats);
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
    // The transform width is the next power of two from w, or twice that, so q is at least w and
    // the row has a bin for each pixel.
    const int32_t q = RoundUpPow2(w) << in.ConsumeIntegralInRange<int>(0, 1);
    const int32_t p = int32_t{1} << in.ConsumeIntegralInRange<int>(0, 11);
    // The divisor is the size of a p by q transform, and the factor before it runs from 4 to 4 *
    // 2^16. The double conversion comes before the multiplication, so p * q is not formed in
    // int32_t.
    const double scale =
        std::ldexp(4.0, in.ConsumeIntegralInRange<int32_t>(0, 16)) / (static_cast<double>(p) * q);
    const int32_t mirror = in.ConsumeBool() ? 1 : 0;
    const int32_t phase = in.ConsumeBool() ? 1 : 0;
    Block<ComplexF> bins(static_cast<size_t>(q));
    FillFloats(in, rng, &bins.data()->re, 2 * static_cast<size_t>(q));
    // Both rows start with the same pixel value, so a pixel that only one kernel writes shows up
    // unless the value due there is 7 as well.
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
    // A pixel is three 16-bit components, so m pixels take the 6 * m bytes of the 3 * m slots. The
    // frame thus gets the same kinds of contents as a plane, flat values included.
    if (m != 0) std::memcpy(frame.data(), slots.data(), 6 * m);
    const IqPair iq = in.ConsumeIntegral<uint32_t>();
    const char* name = EngineKernelName(kernel);
    // Three copies for three ways to the same result: a for the level's kernel, b for the scalar
    // reference and c for the chain of separate steps. Comparing a with b and b with c tells a
    // wrong vector variant apart from a reference that no longer matches its definition.
    Block<PixelYC> fa(frame), fb(frame), fc(frame);
    Block<int16_t> sa(scratch), sb(scratch), sc(scratch);
    // The subtraction has no estimate, so these stay 0 in that case and the two estimate
    // comparisons below pass.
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
            // The chain's order matters: the channel is copied from the frame into the plane, the
            // carrier is subtracted there, and only then is the plane stored back into the frame.
            ExtractPlane(w, h, maxW, sc.data(), fc.data(), channel);
            SubtractCarrier(w, h, maxW, iq, sc.data(), cosT.data(), sinT.data());
            StorePlane(w, h, maxW, fc.data(), sc.data(), channel);
            break;
    }
    if (xa != xb) Fail(name, "estimate against the reference", w, h, maxW);
    if (xb != xc) Fail(name, "reference estimate against the chain", w, h, maxW);
    if (m != 0 && std::memcmp(fa.data(), fb.data(), 6 * m) != 0)
        Fail(name, "frame against the reference", w, h, maxW);
    if (m != 0 && std::memcmp(fb.data(), fc.data(), 6 * m) != 0)
        Fail(name, "reference frame against the chain", w, h, maxW);
    if (!Same(sa, sb)) Fail(name, "scratch against the reference", w, h, maxW);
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
    // When the padded width does not fit into a row, or is 0, the row kernels have nothing to
    // walk; the checks below then demand that they leave everything as it was.
    const bool walks = w4 <= maxW && w4 > 0;
    if (kernel == kEngineCorrelateRowsFused) {
        const size_t entries = walks ? static_cast<size_t>(w4 / 2) : 1;
        Block<uint32_t> sums(2 * entries);
        // The column sums start from random words, not zeros, so a kernel that overwrites them
        // instead of adding to them is caught. The cosine sums fill the first half of the block
        // and the sine sums the second.
        for (size_t e = 0; e < sums.size(); ++e) sums[e] = static_cast<uint32_t>(rng.Next());
        Block<uint32_t> sa(sums), sb(sums);
        int64_t ta[2] = {0, 0}, tb[2] = {0, 0};
        // The cosine pointer is null in half of the cases. The totals are checked either way, but
        // the column sums are held to the chain's products only when the pointer was given.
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
        // This overwrites the plane part of scratch, so `local` has to be copied before it. The
        // product regions that CorrelateLocal then leaves in scratch are what the column sums are
        // checked against further down.
        ExtractPlane(w, h, maxW, scratch.data(), fc.data(), channel);
        const IqPair want = CorrelateLocal(w, h, maxW, scratch.data(), cosT.data(), sinT.data());
        if (defined != want) Fail("CorrelateLocalFused", "estimate against the chain", w, h, maxW);
        if (m != 0 && std::memcmp(local.data() + m, scratch.data() + m, 4 * m) != 0)
            Fail("CorrelateLocalFused", "products against the chain", w, h, maxW);
        if (!walks) {
            // With no columns to walk, the reference has to leave the random starting sums and the
            // zero totals untouched.
            if (!Same(sb, sums) || tb[0] != 0 || tb[1] != 0) Fail(name, "W4 > maxW", w, h, maxW);
            return;
        }
        // Number of two-slot entries in the frame, the divisor for the totals: w4 = 8 and h = 3
        // give 12. It is 0 only for h = 0, where no estimate can be formed from totals and the
        // comparison is skipped.
        const int64_t d = static_cast<int64_t>(w4 / 2) * h;
        if (d != 0 && PackIq(EstimateFromTotal(tb[0], d), EstimateFromTotal(tb[1], d)) != want)
            Fail(name, "reference estimate against the chain", w, h, maxW);
        for (size_t e = 0; add && e < entries; ++e) {
            // Rebuilds one column from the chain: its starting value plus the 32-bit words of that
            // column in every row, cosine products from slot M on and sine products from 2 * M on.
            // With maxW = 10, row 2 and entry 3 read at slot 2 * 10 + 2 * 3 = 26 of each region.
            // The sums are unsigned so that they wrap modulo 2^32, as the kernels' do.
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
    // With cols = 0 the row loop does not run and fa and fb keep the original frame, so the
    // comparison with fc also demands that SubtractMappedFused changes nothing for such a
    // geometry.
    Block<PixelYC> fa(frame), fb(frame), fc(frame);
    for (int32_t r = 0; r < h && cols > 0; ++r) {
        const size_t row = static_cast<size_t>(r) * maxW;
        // The map row is copied into a block of exactly cols words, so a read past the row's last
        // word is caught instead of landing in the next row. The map has one word of two slots per
        // pixel behind the M plane slots: with maxW = 10, row 1 and column 3 it is read at M + 2 *
        // 13 = M + 26.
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
    // Fills only the plane slots of sd; the fuzzed words behind them are the map that
    // SubtractMapped reads, the same one the row kernels were given.
    ExtractPlane(w, h, maxW, sd.data(), fd.data(), channel);
    SubtractMapped(w, h, maxW, sd.data(), cosT.data(), sinT.data());
    StorePlane(w, h, maxW, fd.data(), sd.data(), channel);
    if (m != 0 && std::memcmp(fa.data(), fb.data(), 6 * m) != 0)
        Fail(name, "frame against the reference", w, h, maxW);
    if (m != 0 && std::memcmp(fb.data(), fc.data(), 6 * m) != 0)
        Fail(name, "reference frame against SubtractMappedFused", w, h, maxW);
    if (m != 0 && std::memcmp(fc.data(), fd.data(), 6 * m) != 0)
        Fail("SubtractMappedFused", "frame against the chain", w, h, maxW);
}

// Finite doubles: a phase's cosine and sine (what the fits hand over), or
// magnitudes from 2^-60 to 2^40 of either sign (sums of up to 2^11 terms of
// 16-bit values stay finite); with `unit`, any values in [-1, 1] (the removal
// kernels take a carrier's cosines and sines).
void FillDoubles(FuzzedDataProvider& in, TestRng& rng, double* c, double* s, size_t n,
                 bool unit = false) {
    const int mode = in.ConsumeIntegralInRange<int>(0, 1);
    // Phases are whole multiples of pi / 65536: the step lies between -pi and pi and the start in
    // [0, 2 * pi). A step drawn as 16384 turns the phase by a quarter of pi per element.
    const double step = in.ConsumeIntegralInRange<int32_t>(-65536, 65536) * (M_PI / 65536.0);
    const double start = in.ConsumeIntegralInRange<int32_t>(0, 131071) * (M_PI / 65536.0);
    for (size_t i = 0; i < n; ++i) {
        if (mode == 0) {
            c[i] = std::cos(start + step * static_cast<double>(i));
            s[i] = std::sin(start + step * static_cast<double>(i));
        } else if (unit) {
            const uint64_t r = rng.Next();
            // A signed 32-bit integer times 2^-31 lies in [-1, 1): 2^30 gives 0.5 and the smallest
            // integer gives -1. The two values use separate halves of the draw, so they are in
            // general not the cosine and sine of one phase.
            c[i] = std::ldexp(static_cast<double>(static_cast<int32_t>(r)), -31);
            s[i] = std::ldexp(static_cast<double>(static_cast<int32_t>(r >> 32)), -31);
        } else {
            const uint64_t r = rng.Next();
            // The exponents are set so that both values top out alike: 2^31 * 2^(99 - 91) for the
            // first and 2^15 * 2^(99 - 75) for the second are both 2^39.
            c[i] = std::ldexp(static_cast<double>(static_cast<int32_t>(r)),
                              static_cast<int>((r >> 32) % 100) - 91);
            s[i] = std::ldexp(static_cast<double>(static_cast<int16_t>(r >> 40)),
                              static_cast<int>((r >> 56) % 100) - 75);
        }
    }
}

// An amplitude: small, picture-sized, far beyond int16, or NaN or infinite.
double Amplitude(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return in.ConsumeBool() ? HUGE_VAL : -HUGE_VAL;
        case 2: return in.ConsumeFloatingPointInRange<double>(-1e6, 1e6);
        case 3: return in.ConsumeFloatingPointInRange<double>(-70000.0, 70000.0);
        // Multiples of 1/8 up to 512 in size are exact in binary, so exact halves turn up, which
        // the ranges around them would hardly ever draw.
        case 4: return in.ConsumeIntegralInRange<int32_t>(-4096, 4096) / 8.0;
        default: return in.ConsumeFloatingPointInRange<double>(-2.0, 2.0);
    }
}

// Half of the rows are at most 70 long, so that empty rows, rows shorter than a vector and all
// kinds of leftover elements come up often: 70 elements leave 6 after groups of 8.
int32_t RowLength(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 2100)
                            : in.ConsumeIntegralInRange<int32_t>(0, 70);
}

void CheckAnalysis(FuzzedDataProvider& in, TestRng& rng, const AnalysisKernels& got,
                   const AnalysisKernels& ref, int kernel) {
    const char* name = AnalysisKernelName(kernel);
    if (kernel == kAnalysisRemoveCarrierRow) {
        const int32_t n = RowLength(in);
        Block<double> ca(static_cast<size_t>(n)), sa(static_cast<size_t>(n));
        FillDoubles(in, rng, ca.data(), sa.data(), ca.size(), true);
        const double u = Amplitude(in), v = Amplitude(in);
        // The kernel changes the row in place, so the fuzzed row is kept as the source of one copy
        // for each side.
        Block<int16_t> row(static_cast<size_t>(n));
        FillSlots(in, rng, row);
        Block<int16_t> a(row), b(row);
        got.removeCarrierRow(a.data(), ca.data(), sa.data(), u, v, n);
        ref.removeCarrierRow(b.data(), ca.data(), sa.data(), u, v, n);
        if (!Same(a, b)) Fail(name, "row", n, 1, n);
        return;
    }
    if (kernel == kAnalysisSumFourRows) {
        const int32_t rw = RowLength(in);
        Block<double> ca(static_cast<size_t>(rw)), sa(static_cast<size_t>(rw));
        FillDoubles(in, rng, ca.data(), sa.data(), ca.size());
        std::vector<Block<int16_t>> data;
        for (int k = 0; k < 4; ++k) {
            data.emplace_back(static_cast<size_t>(rw));
            FillSlots(in, rng, data.back());
        }
        // Taken only after all four rows exist: emplace_back may reallocate the vector, and that
        // copies the blocks into new arrays, so a pointer taken inside the loop could dangle.
        const int16_t* rows[4] = {data[0].data(), data[1].data(), data[2].data(), data[3].data()};
        // These arrays start uninitialised and are compared whole, so a kernel has to set all four
        // entries of each, also for a row length of 0.
        int64_t a0[4], a1[4], b0[4], b1[4];
        double ac[4], as[4], bc[4], bs[4];
        got.sumFourRows(rows, ca.data(), sa.data(), rw, a0, a1, ac, as);
        ref.sumFourRows(rows, ca.data(), sa.data(), rw, b0, b1, bc, bs);
        if (!SameBits(a0, b0, 4) || !SameBits(a1, b1, 4)) Fail(name, "integer sums", rw, 4, rw);
        // The floating-point sums must agree to the last bit. Addition of doubles is not
        // associative, so a vector variant has to add its terms in an order that gives the
        // reference's rounding.
        if (!SameBits(ac, bc, 4) || !SameBits(as, bs, 4)) Fail(name, "carrier sums", rw, 4, rw);
        return;
    }
    if (kernel == kAnalysisStripSums) {
        const int32_t w = RowLength(in);
        const int32_t rows = in.ConsumeIntegralInRange<int32_t>(0, 40);
        const int32_t y0 = in.ConsumeIntegralInRange<int32_t>(0, 3000);
        const ptrdiff_t stride = w + in.ConsumeIntegralInRange<int32_t>(0, 9);
        // The rows end at the last one's last column, as a plane's last row does.
        const size_t slots = rows == 0 ? 0 : static_cast<size_t>(rows - 1) * stride + w;
        Block<int16_t> plane(slots);
        FillSlots(in, rng, plane);
        // The tables cover rows 0 to y0 + rows - 1 of the whole plane, while the plane pointer
        // starts at the strip's first row: y0 = 100 with 5 rows needs 105 entries.
        Block<double> cb(static_cast<size_t>(y0 + rows)), sb(cb);
        FillDoubles(in, rng, cb.data(), sb.data(), cb.size());
        // The two sides start from different values on purpose, 1.0 here and -1.0 below. A column
        // that neither kernel writes, or that both only add to, then differs, which equal fills
        // would hide. This also demands that the sums are set when there are no rows.
        Block<double> a[4] = {Block<double>(w, 1.0), Block<double>(w, 1.0), Block<double>(w, 1.0),
                              Block<double>(w, 1.0)};
        Block<double> b[4] = {Block<double>(w, -1.0), Block<double>(w, -1.0),
                              Block<double>(w, -1.0), Block<double>(w, -1.0)};
        got.stripSums(plane.data(), stride, y0, rows, cb.data(), sb.data(), w, a[0].data(),
                      a[1].data(), a[2].data(), a[3].data());
        ref.stripSums(plane.data(), stride, y0, rows, cb.data(), sb.data(), w, b[0].data(),
                      b[1].data(), b[2].data(), b[3].data());
        for (int k = 0; k < 4; ++k)
            if (!Same(a[k], b[k])) Fail(name, "column sums", w, rows, static_cast<int32_t>(stride));
        return;
    }
    // kAnalysisRemoveInterpolatedRow: window centres as the local fit places
    // them (increasing, xa[k] = min(w, floor(centre[k]) + 1)); slopes between
    // neighbours, or fuzzed.
    const int32_t w = in.ConsumeIntegralInRange<int32_t>(1, in.ConsumeBool() ? 2100 : 70);
    const double scale = Amplitude(in);
    const bool fuzzedSlopes = in.ConsumeBool();
    std::vector<double> centre, cu, cv, du, dv;
    std::vector<int32_t> xa;
    const int32_t maxStep = in.ConsumeIntegralInRange<int32_t>(1, 400);
    // Centres advance by at least 0.5, so they are strictly increasing and the slope divisions
    // below never divide by zero. The test for an empty list keeps one centre even when the first
    // lies at or beyond w.
    for (double x = 0.5 * in.ConsumeIntegralInRange<int32_t>(0, 2 * maxStep);
         x < w || centre.empty(); x += 0.5 * in.ConsumeIntegralInRange<int32_t>(1, 2 * maxStep)) {
        centre.push_back(x);
        // The first column to the right of the centre, capped at w: 3.5 gives 4 and 4.0 gives 5.
        // Centres half a column apart can share a value, as 3.0 and 3.5 both give 4, so the
        // entries are non-decreasing but may repeat.
        xa.push_back(std::min(w, static_cast<int32_t>(std::floor(x)) + 1));
        cu.push_back(in.ConsumeBool() ? Amplitude(in) : scale * (rng.Range(-1000, 1000) / 1000.0));
        cv.push_back(in.ConsumeBool() ? Amplitude(in) : scale * (rng.Range(-1000, 1000) / 1000.0));
    }
    const size_t n = centre.size();
    du.assign(n, 0.0);
    dv.assign(n, 0.0);
    // Stops before the last window, which has no right neighbour; its slopes keep the 0.0 set
    // above.
    for (size_t k = 0; k + 1 < n; ++k) {
        du[k] = fuzzedSlopes ? Amplitude(in) : (cu[k + 1] - cu[k]) / (centre[k + 1] - centre[k]);
        dv[k] = fuzzedSlopes ? Amplitude(in) : (cv[k + 1] - cv[k]) / (centre[k + 1] - centre[k]);
    }
    Block<double> ca(static_cast<size_t>(w)), sa(static_cast<size_t>(w));
    FillDoubles(in, rng, ca.data(), sa.data(), ca.size(), true);
    // Holds bare pointers into the vectors, so they must not grow or go away before both kernels
    // have run.
    const VaryingRow r{cu.data(), cv.data(), du.data(), dv.data(), centre.data(), xa.data(),
                       static_cast<int32_t>(n)};
    Block<int16_t> row(static_cast<size_t>(w));
    FillSlots(in, rng, row);
    Block<int16_t> a(row), b(row);
    Block<double> ua(static_cast<size_t>(w) + 3), va(ua), ub(ua), vb(ua);
    got.removeInterpolatedRow(a.data(), ca.data(), sa.data(), r, ua.data(), va.data(), w);
    ref.removeInterpolatedRow(b.data(), ca.data(), sa.data(), r, ub.data(), vb.data(), w);
    if (!Same(a, b)) Fail(name, "row", w, static_cast<int32_t>(n), w);
}

void CheckRgba(FuzzedDataProvider& in, TestRng& rng, const RgbaKernels& got,
               const RgbaKernels& ref, int kernel) {
    const char* name = RgbaKernelName(kernel);
    const int32_t n = RowLength(in);
    const int32_t channel = in.ConsumeIntegralInRange<int32_t>(0, 2);
    Block<uint8_t> px(4 * static_cast<size_t>(n));
    {
        const std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(px.size());
        if (!raw.empty()) std::memcpy(px.data(), raw.data(), raw.size());
        for (size_t i = raw.size(); i < px.size(); ++i) px[i] = static_cast<uint8_t>(rng.Next());
        // transparent pixels: none, some, or all
        const int32_t every = in.ConsumeIntegralInRange<int32_t>(0, 7);
        // Clears the fourth byte of every so-manieth pixel: 0 leaves the bytes as drawn, 1 clears
        // all of them, and 3 clears pixels 0, 3, 6 and so on. The test for 0 comes first because a
        // step of 0 would never end the loop.
        for (int32_t x = 0; every != 0 && x < n; x += every) px[4 * static_cast<size_t>(x) + 3] = 0;
    }
    if (kernel == kRgbaRgbaRowToUnits) {
        Block<int16_t> a(static_cast<size_t>(n), 0x5555), b(a);
        got.rowToUnits(px.data(), n, channel, a.data());
        ref.rowToUnits(px.data(), n, channel, b.data());
        if (!Same(a, b)) Fail(name, "units", n, channel, n);
        return;
    }
    Block<uint8_t> a(px), b(px);
    if (kernel == kRgbaApplyRgbaRowChange) {
        // the units moved by nothing, a little, or anywhere in int16
        Block<int16_t> after(static_cast<size_t>(n));
        // The starting units come from the reference alone and go to both sides, so an error in
        // the level's own rowToUnits cannot show up here as a fault of applyRowChange.
        ref.rowToUnits(px.data(), n, channel, after.data());
        const int mode = in.ConsumeIntegralInRange<int>(0, 2);
        for (int32_t x = 0; x < n; ++x) {
            if (mode == 1) after[x] = static_cast<int16_t>(after[x] + rng.Range(-40, 40));
            if (mode == 2) after[x] = static_cast<int16_t>(rng.Next());
        }
        got.applyRowChange(a.data(), n, channel, after.data());
        ref.applyRowChange(b.data(), n, channel, after.data());
        if (!Same(a, b)) Fail(name, "pixels", n, channel, mode);
        return;
    }
    // kRgbaRemoveRgbaRowCarrier
    Block<double> ca(static_cast<size_t>(n)), sa(static_cast<size_t>(n));
    FillDoubles(in, rng, ca.data(), sa.data(), ca.size(), true);
    const double u = Amplitude(in), v = Amplitude(in);
    got.removeRowCarrier(a.data(), n, channel, ca.data(), sa.data(), u, v);
    ref.removeRowCarrier(b.data(), n, channel, ca.data(), sa.data(), u, v);
    if (!Same(a, b)) Fail(name, "pixels", n, channel, n);
}

// Every level of the processor's family above the references, capped as the
// process-wide tables are (VELMORA_CPU).
const std::vector<Level>& Levels() {
    // Built once, on the first input, and kept for the whole run; the processor's flags and the
    // cap are not looked at again.
    static const std::vector<Level> levels = [] {
        std::vector<Level> out;
        const CpuFlags have = EffectiveCpuFlags();
        // Starts at 1 because set 0 is the scalar level, which serves as the reference and need
        // not be checked against itself.
        for (int32_t s = 1; s < kCpuSetCount; ++s) {
            const CpuSet set = static_cast<CpuSet>(s);
            if ((have & CpuFlag(set)) == 0) continue;
            // The tables are chosen from this set and the lower ones the processor has, so each
            // level is tested with the fallbacks it would really run with. Passing the full flags
            // would give the highest level's tables each time.
            const CpuFlags flags = CpuFlagsUpTo(set) & have;
            out.push_back(Level{set, MakeFilterContext(flags), AnalysisKernelsFor(flags),
                                RgbaKernelsFor(flags)});
        }
        return out;
    }();
    return levels;
}

// One input against one level: every check draws its inputs afresh from the
// same bytes, so each level meets the same case.
void CheckLevel(const uint8_t* data, size_t size, const Level& level) {
    FuzzedDataProvider in(data, size);
    gLevel = CpuSetName(level.set);
    const FilterContext& got = level.context;
    const FilterContext& ref = ReferenceContext();
    // The engine's kernels first, then the views' from kViews on, the
    // analysis's from kAnalysis on and the RGBA conversion's from kRgba on.
    const int kernel = in.ConsumeIntegralInRange<int>(0, kKernels - 1);
    int32_t w, h;
    if (in.ConsumeBool()) {  // rows long enough for the lanes to wrap
        w = in.ConsumeIntegralInRange<int32_t>(0, 1100);
        h = in.ConsumeIntegralInRange<int32_t>(0, 3);
    } else {
        w = in.ConsumeIntegralInRange<int32_t>(0, 70);
        h = in.ConsumeIntegralInRange<int32_t>(0, 12);
    }
    // Up to 9 columns of padding, 0 included, so rows with and without room behind the last column
    // are both met.
    const int32_t maxW = w + in.ConsumeIntegralInRange<int32_t>(0, 9);
    const size_t m = static_cast<size_t>(h) * maxW;
    // The generator is seeded from the input, so whatever it fills in is repeated exactly when the
    // input is run again, and is the same for each level.
    TestRng rng(in.ConsumeIntegral<uint64_t>());

    // No flags select the scalar tables; static, so they are made once and not for each input.
    static const AnalysisKernels analysisRef = AnalysisKernelsFor(0);
    static const RgbaKernels rgbaRef = RgbaKernelsFor(0);
    // The groups are tested from the highest base down, since an RGBA index also satisfies the
    // test for the analysis group.
    if (kernel >= kRgba) {
        CheckRgba(in, rng, level.rgba, rgbaRef, kernel - kRgba);
        return;
    }
    if (kernel >= kAnalysis) {
        CheckAnalysis(in, rng, level.analysis, analysisRef, kernel - kAnalysis);
        return;
    }
    switch (kernel) {
        case kEngineBuildCarrierTables:
            CheckCarrierTables(in, got.engine, ref.engine, w, h, maxW);
            return;
        case kEngineWindowSums:
            CheckWindowSums(in, rng, got.engine, ref.engine);
            return;
        case kViews + kViewOverlayRow:
            CheckOverlayRow(in, rng, got.views, ref.views);
            return;
        case kViews + kViewFftFirstStage:
        case kViews + kViewFftStage:
        case kViews + kViewFftPairsWide:
        case kViews + kViewFftStageWide:
            CheckFft(in, rng, got.views, ref.views, kernel);
            return;
        case kViews + kViewSpectrumRow:
            CheckSpectrumRow(in, rng, got.views, ref.views);
            return;
        case kEngineCorrelateFrameFused:
        case kEngineSubtractCarrierFused:
            CheckFused(in, rng, got.engine, ref.engine, kernel, w, h, maxW);
            return;
        case kEngineCorrelateRowsFused:
        case kEngineSubtractMapRowFused:
            CheckBlockRows(in, rng, got.engine, ref.engine, kernel, w, h, maxW);
            return;
        default:
            break;
    }

    Block<int16_t> cosT(m), sinT(m);
    FillTable(in, rng, cosT, w, h, maxW);
    FillTable(in, rng, sinT, w, h, maxW);
    // The scratch: the plane (M slots) and the two product regions or the map.
    Block<int16_t> scratch(3 * m);
    FillSlots(in, rng, scratch);
    // Each side gets the same scratch, and all 3 * M slots are compared at the end, so a stray
    // write into the plane, the padding or the other region counts as a mismatch even when the
    // estimates agree.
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
            return;
    }
    if (!Same(a, b)) Fail(EngineKernelName(kernel), "scratch", w, h, maxW);
}

}  // namespace

// A mismatch leaves through abort in Fail, so returning means that each level agreed with the
// references. On a processor with no level above the scalar one, or with the cap set there, the
// list is empty and each input passes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const Level& level : Levels()) CheckLevel(data, size, level);
    return 0;
}
