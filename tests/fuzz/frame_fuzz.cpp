// Fuzz target: FilterFrame on fuzzed geometry, settings and pixels, one to
// three frames through one EngineState, each compared with a model of the
// frame entry built from the scalar reference kernels only (fresh tables from
// BuildCarrierTablesReference, the plane kernels for the removal path, the
// overlay rows, the FFT stages one transform at a time and ShowSpectrum's rows).
// The model runs on copies of the same edit and scratch images; every pixel of
// both images (in block mode, the scratch behind the plane excepted), the
// outcome and the state's carrier tables must agree bit for bit. The
// block-mode map is modelled window by window from its definition.
//
// Geometry includes w not a multiple of 4 in a row stride without room for W4
// (W4 > maxW), zero widths and heights, and h = 0 with widths up to 2^31 - 1.
// An optional injected allocation failure hits the work buffers (the frame
// must then be unchanged with result 0) or ShowSpectrum's matrix, column
// buffer or FFT tables (the model then fails the same allocation).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "analysis/kernel_context.h"
#include "common/alloc.h"
#include "engine/amplitude_map.h"
#include "engine/buffers.h"
#include "common/intops.h"
#include "engine/kernels.h"
#include "filter/filter_frame.h"
#include "views/fft.h"
#include "views/overlay.h"
#include "views/show_spectrum.h"
#include "support/amplitude_map_model.h"
#include "support/reference.h"
#include "support/test_rng.h"

namespace {

struct Geometry {
    int32_t w, h, maxW;
};

[[noreturn]] void Fail(const char* what, const Geometry& g, const FilterSettings& s, long index) {
    std::fprintf(
        stderr,
        "frame fuzz mismatch: %s at %ld; w %d h %d maxW %d; channel %d h %d/%d v %d/%d "
        "threshold %d quadrant %d sensitivity %d block %d period %d frequency %d phase %d\n",
        what, index, g.w, g.h, g.maxW, s.channel, s.hCoarse, s.hFine, s.vCoarse, s.vFine,
        s.threshold, s.quadrant, s.sensitivity, s.perBlock, s.showPeriod, s.showFrequency,
        s.showPhase);
    std::abort();
}

Geometry PickGeometry(FuzzedDataProvider& in) {
    Geometry g{};
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:  // no rows: wide rows of nothing, nothing may be touched (widths
                 // up to 2^31 - 1 are a regression test: the vector table builder
                 // takes time per column even without rows)
            g.h = 0;
            g.w = in.ConsumeIntegralInRange<int32_t>(0, 1 << 16);
            g.maxW = g.w + in.ConsumeIntegralInRange<int32_t>(0, 5);
            return g;
        case 1:  // tall and narrow
            g.w = in.ConsumeIntegralInRange<int32_t>(0, 12);
            g.h = in.ConsumeIntegralInRange<int32_t>(0, 600);
            break;
        case 2:  // wide rows (lanes that wrap need G >= 128, W4 >= 512)
            g.w = in.ConsumeIntegralInRange<int32_t>(500, 1100);
            g.h = in.ConsumeIntegralInRange<int32_t>(0, 6);
            break;
        default:
            g.w = in.ConsumeIntegralInRange<int32_t>(0, 160);
            g.h = in.ConsumeIntegralInRange<int32_t>(0, 64);
            break;
    }
    // 0..2 spare columns: W4 > maxW whenever the width needs more padding.
    g.maxW = g.w + in.ConsumeIntegralInRange<int32_t>(0, 6);
    return g;
}

int32_t PickFrequencyPart(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return 0;
        case 1:
            return in.ConsumeIntegralInRange<int32_t>(-8, 8);
        default:
            return in.ConsumeIntegralInRange<int32_t>(-256, 256);
    }
}

FilterSettings PickSettings(FuzzedDataProvider& in) {
    FilterSettings s{};
    s.channel = in.ConsumeIntegralInRange<int32_t>(0, 2);
    s.hCoarse = PickFrequencyPart(in);
    s.hFine = PickFrequencyPart(in);
    s.vCoarse = PickFrequencyPart(in);
    s.vFine = PickFrequencyPart(in);
    s.threshold = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 8)
                                   : in.ConsumeIntegralInRange<int32_t>(0, 256);
    s.quadrant = in.ConsumeIntegralInRange<int32_t>(0, 3);
    s.sensitivity = in.ConsumeIntegralInRange<int32_t>(0, 16);
    const uint8_t boxes = in.ConsumeIntegral<uint8_t>();
    s.perBlock = boxes & 1;
    // Views are rarer than the removal path, and ShowSpectrum costs the most.
    s.showPeriod = (boxes & 0x0e) == 0x0e ? 1 : 0;
    s.showFrequency = (boxes & 0x70) == 0x70 ? 1 : 0;
    s.showPhase = (boxes >> 7) & 1;
    return s;
}

// The channel as a + amplitude*cos(carrier + phase) + noise, the rest random;
// or raw fuzz bytes; or full-range values (saturation and lane wrap).
void FillFrame(FuzzedDataProvider& in, const Geometry& g, const FilterSettings& s, PixelYC* edit,
               int16_t* temp, size_t pixels) {
    TestRng rng(in.ConsumeIntegral<uint64_t>());
    const int mode = in.ConsumeIntegralInRange<int>(0, 3);
    int16_t* e = reinterpret_cast<int16_t*>(edit);
    const size_t slots = pixels * 3;
    switch (mode) {
        case 0: {
            const std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(slots * 2);
            if (!raw.empty()) std::memcpy(e, raw.data(), raw.size());
            for (size_t n = raw.size() / 2; n < slots; ++n) e[n] = static_cast<int16_t>(rng.Next());
            break;
        }
        case 1:
            for (size_t n = 0; n < slots; ++n) e[n] = static_cast<int16_t>(rng.Next());
            break;
        default: {
            for (size_t n = 0; n < slots; ++n) e[n] = rng.Range(-2048, 4096);
            const double amp = in.ConsumeIntegralInRange<int32_t>(0, mode == 2 ? 600 : 30000);
            const double base = in.ConsumeIntegralInRange<int32_t>(-4096, 4096);
            const double phase = in.ConsumeIntegralInRange<int32_t>(0, 628) / 100.0;
            const int32_t noise = in.ConsumeIntegralInRange<int32_t>(0, 64);
            const double wx = HFreq(s) * kFreqStep, wy = VFreq(s) * kFreqStep;
            for (int32_t r = 0; r < g.h; ++r) {
                for (int32_t x = 0; x < g.w; ++x) {
                    double v =
                        base + amp * std::cos(wx * x + wy * r + phase) + rng.Range(-noise, noise);
                    v = v < -32768.0 ? -32768.0 : (v > 32767.0 ? 32767.0 : v);
                    e[3 * (static_cast<size_t>(r) * g.maxW + x) + s.channel] =
                        static_cast<int16_t>(v);
                }
            }
            break;
        }
    }
    for (size_t n = 0; n < slots; ++n) temp[n] = static_cast<int16_t>(rng.Next());
}

// Fft1d from the scalar reference stages, for one length n >= 2: the tables
// built once, the stages alternating between x and a work array so that the
// last lands in x.
struct ModelFft {
    int32_t n, stages;
    std::vector<ComplexF> twiddles, work;
    std::vector<int32_t> br;
    ModelFft(int32_t length, int32_t direction)
        : n(length),
          stages(0),
          twiddles(static_cast<size_t>(n)),
          work(static_cast<size_t>(n)),
          br(static_cast<size_t>(n)) {
        BuildTwiddles(twiddles.data(), n, direction);
        stages = BuildBitReverse(n, br.data());
    }
    void Run(ComplexF* x) {
        const ViewKernels& k = ReferenceContext().views;
        ComplexF* src = x;
        ComplexF* dst = work.data();
        if ((stages & 1) != 0) {
            std::copy(x, x + n, work.begin());
            src = work.data();
            dst = x;
        }
        k.fftFirstStage(src, dst, br.data(), n);
        for (int32_t m = 2; m < n; m *= 2) {
            ComplexF* cur = dst;
            dst = cur == x ? work.data() : x;
            k.fftStage(cur, dst, twiddles.data(), n, m);
        }
    }
};

// ShowSpectrum without the table's vector kernels and without the
// strips: every row of the padded matrix, then every column, one at a time.
void ModelSpectrum(const FilterSettings& s, const FrameView& f) {
    const int32_t p = RoundUpPow2(f.h), q = RoundUpPow2(f.w);
    if (p == 0 || q == 0) return;
    std::vector<ComplexF> m(static_cast<size_t>(p) * q, ComplexF{0.0f, 0.0f});
    const int16_t* src = reinterpret_cast<const int16_t*>(f.edit) + s.channel;
    for (int32_t i = 0; i < f.h; ++i) {
        for (int32_t j = 0; j < f.w; ++j) {
            m[static_cast<size_t>(i) * q + j].re =
                static_cast<float>(src[3 * (static_cast<ptrdiff_t>(i) * f.maxW + j)]);
        }
    }
    if (q > 1) {
        ModelFft rows(q, -1);
        for (int32_t i = 0; i < p; ++i) rows.Run(&m[static_cast<size_t>(i) * q]);
    }
    if (p > 1) {
        ModelFft cols(p, -1);
        std::vector<ComplexF> col(static_cast<size_t>(p));
        for (int32_t j = 0; j < q; ++j) {
            for (int32_t i = 0; i < p; ++i) col[i] = m[static_cast<size_t>(i) * q + j];
            cols.Run(col.data());
            for (int32_t i = 0; i < p; ++i) m[static_cast<size_t>(i) * q + j] = col[i];
        }
    }
    const double scale = std::ldexp(4.0, s.sensitivity) / (static_cast<double>(p) * q);
    const bool mirrorRows = s.quadrant == 1 || s.quadrant == 2;
    const bool mirrorCols = s.quadrant == 2 || s.quadrant == 3;
    for (int32_t e = 0; e < f.h; ++e) {
        PixelYC* out = f.edit + static_cast<ptrdiff_t>(e) * f.maxW;
        if (e == p / 2) {
            for (int32_t j = 0; j < f.w; ++j) out[j] = PixelYC{4096, 0, 0};
            continue;
        }
        const int32_t r = (mirrorRows && e != 0) ? p - e : e;
        ReferenceContext().views.spectrumRow(&m[static_cast<size_t>(r) * q], f.w, q,
                                             mirrorCols ? 1 : 0, scale, s.showPhase != 0 ? 1 : 0,
                                             out);
    }
}

// The overlay from the scalar reference row.
void ModelOverlay(const FilterSettings& s, const FrameView& f, const int16_t* cosTable) {
    const int32_t shift = s.showFrequency != 0 ? 5 : 2;
    const uint16_t offset = s.channel == 0 ? 2048 : 0;
    int16_t* base = reinterpret_cast<int16_t*>(f.edit) + s.channel;
    for (int32_t i = 0; i < f.h; ++i) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(i) * f.maxW;
        ReferenceContext().views.overlayRow(base + 3 * row, cosTable + row, f.w, offset, shift);
    }
}

// The frame entry built from the reference parts. `failAt` (0 = none) makes
// that allocation of ShowSpectrum fail, counted from the call.
FrameOutcome ModelFrame(const FilterSettings& s, const FrameView& f, long failAt,
                        std::vector<int16_t>& cosT, std::vector<int16_t>& sinT) {
    FrameOutcome out{1, 0, 0, 0};
    const size_t n = static_cast<size_t>(f.h) * static_cast<size_t>(f.maxW);
    cosT.assign(n, 0x5a5a);
    sinT.assign(n, 0x5a5a);
    BuildCarrierTablesReference(HFreq(s), VFreq(s), f.w, f.h, f.maxW, cosT.data(), sinT.data());
    if (s.showFrequency != 0) {
        if (s.showPeriod != 0) ModelOverlay(s, f, cosT.data());
        if (failAt == 0) {
            ModelSpectrum(s, f);
        } else {  // what a failed allocation leaves is the view's own business
            SetAllocFailure(failAt);
            ShowSpectrum(DefaultKernelContext().filter.views, s, f);
            SetAllocFailure(0);
        }
        return out;
    }
    if (s.showPeriod != 0) {
        ModelOverlay(s, f, cosT.data());
        return out;
    }
    int16_t* scratch = ScratchSlots(f);
    ExtractPlane(f.w, f.h, f.maxW, scratch, f.edit, s.channel);
    const int32_t limit = WrapMul32(s.threshold, s.threshold);
    if (s.perBlock != 0) {
        out.estimate = CorrelateLocal(f.w, f.h, f.maxW, scratch, cosT.data(), sinT.data());
    } else {
        out.estimate = CorrelateFrame(f.w, f.h, f.maxW, scratch, cosT.data(), sinT.data());
    }
    const int32_t i = IqI(out.estimate), q = IqQ(out.estimate);
    out.squaredAmplitude = WrapAdd32(WrapMul32(i, i), WrapMul32(q, q));
    if (s.perBlock != 0 && out.squaredAmplitude >= limit) {
        std::vector<IqPair> map(static_cast<size_t>(f.maxW) * static_cast<size_t>(f.h), 0);
        AmplitudeMapModel(f.w, f.h, f.maxW, HFreq(s), VFreq(s), scratch, map.data(), out.estimate);
        SubtractMapped(f.w, f.h, f.maxW, scratch, cosT.data(), sinT.data());
        StorePlane(f.w, f.h, f.maxW, f.edit, scratch, s.channel);
    } else if (s.perBlock == 0 && out.squaredAmplitude > limit) {
        SubtractCarrier(f.w, f.h, f.maxW, out.estimate, scratch, cosT.data(), sinT.data());
        StorePlane(f.w, f.h, f.maxW, f.edit, scratch, s.channel);
    }
    out.reportTitle = 1;
    return out;
}

void Compare(const char* what, const void* got, const void* want, size_t slots, const Geometry& g,
             const FilterSettings& s) {
    if (slots == 0 || std::memcmp(got, want, slots * 2) == 0) return;
    const int16_t* a = static_cast<const int16_t*>(got);
    const int16_t* b = static_cast<const int16_t*>(want);
    for (size_t x = 0; x < slots; ++x) {
        if (a[x] != b[x]) Fail(what, g, s, static_cast<long>(x));
    }
}

// The images as the host hands them over: exact-size heap blocks (never null,
// also when empty), so any access outside them is a heap overflow for
// AddressSanitizer.
struct Frame {
    Geometry g{};
    size_t pixels = 0;
    std::unique_ptr<PixelYC[]> edit;
    std::unique_ptr<int16_t[]> temp;  // 3 slots per pixel: the same capacity as edit

    Frame(const Geometry& geometry)
        : g(geometry),
          pixels(static_cast<size_t>(g.h) * static_cast<size_t>(g.maxW)),
          edit(new PixelYC[pixels]),
          temp(new int16_t[3 * pixels]) {}
    Frame(const Frame& o) : Frame(o.g) {
        if (pixels != 0) {
            std::memcpy(edit.get(), o.edit.get(), pixels * sizeof(PixelYC));
            std::memcpy(temp.get(), o.temp.get(), pixels * 6);
        }
    }
    FrameView View() const {
        return FrameView{edit.get(), reinterpret_cast<PixelYC*>(temp.get()), g.w, g.h, g.maxW};
    }
};

void CompareFrames(const char* editWhat, const char* tempWhat, const Frame& got, const Frame& want,
                   const FilterSettings& s) {
    Compare(editWhat, got.edit.get(), want.edit.get(), 3 * got.pixels, got.g, s);
    Compare(tempWhat, got.temp.get(), want.temp.get(), 3 * got.pixels, got.g, s);
}

void RunFrame(FuzzedDataProvider& in, EngineState& state) {
    Frame a(PickGeometry(in));
    const FilterSettings s = PickSettings(in);
    FillFrame(in, a.g, s, a.edit.get(), a.temp.get(), a.pixels);
    // One frame in four has an allocation fail (the n-th request of the call).
    const long failAt =
        in.ConsumeIntegralInRange<int>(0, 3) == 3 ? in.ConsumeIntegralInRange<long>(1, 12) : 0;

    const Frame before(a);
    Frame b(a);
    // Allocations EnsureBuffers makes for this frame: three, or none when the
    // buffers already fit.
    const WorkBuffers& wb = state.buffers;
    const bool fits = wb.cosTable != nullptr && wb.allocH == a.g.h && wb.allocMaxW == a.g.maxW;
    const long ensureRequests = fits ? 0 : 3;

    if (std::getenv("VELMORA_FUZZ_TRACE") != nullptr) {  // when reproducing an artifact
        std::fprintf(
            stderr,
            "frame w %d h %d maxW %d, h %d/%d v %d/%d, block %d period %d frequency %d, fail %ld\n",
            a.g.w, a.g.h, a.g.maxW, s.hCoarse, s.hFine, s.vCoarse, s.vFine, s.perBlock,
            s.showPeriod, s.showFrequency, failAt);
    }
    SetAllocFailure(failAt);
    const FrameOutcome got = FilterFrame(DefaultKernelContext().filter, state, s, a.View());
    SetAllocFailure(0);

    if (failAt != 0 && failAt <= ensureRequests) {
        if (got.result != 0 || got.reportTitle != 0)
            Fail("result of a failed EnsureBuffers", a.g, s, failAt);
        if (state.buffers.cosTable != nullptr || state.buffers.sinTable != nullptr ||
            state.buffers.blockMap != nullptr) {
            Fail("buffers held after a failed EnsureBuffers", a.g, s, failAt);
        }
        CompareFrames("edit image after a failed EnsureBuffers",
                      "scratch after a failed EnsureBuffers", a, before, s);
        return;
    }
    if (FftTableLength() != 0) Fail("FFT tables left behind", a.g, s, FftTableLength());

    std::vector<int16_t> cosT, sinT;
    const long modelFail = failAt == 0 ? 0 : failAt - ensureRequests;
    const FrameOutcome want = ModelFrame(s, b.View(), modelFail, cosT, sinT);
    if (got.result != want.result) Fail("result", a.g, s, got.result);
    if (got.reportTitle != want.reportTitle) Fail("reportTitle", a.g, s, got.reportTitle);
    if (got.squaredAmplitude != want.squaredAmplitude)
        Fail("squared amplitude", a.g, s, got.squaredAmplitude);
    if (got.estimate != want.estimate) Fail("estimate", a.g, s, static_cast<long>(got.estimate));
    if (s.showFrequency == 0 && s.showPeriod == 0 && s.perBlock != 0 && a.pixels != 0) {
        // Behind the plane (slots M .. 3M-1) block mode leaves nothing that
        // outlives the frame: the model keeps the products and the iqMap
        // there, the fused path only its column and window sums.
        std::memcpy(a.temp.get() + a.pixels, b.temp.get() + a.pixels, 4 * a.pixels);
    }
    if (s.showFrequency == 0 && s.showPeriod == 0 && a.pixels != 0 &&
        std::memcmp(a.temp.get(), b.temp.get(), 2 * a.pixels) != 0) {
        // The plane slots (0 .. M-1): the fused removal path neither writes
        // nor reads them, the chain leaves the plane there. Either is fine;
        // anything else is not.
        Compare("plane slots of the scratch (neither the plane nor untouched)", a.temp.get(),
                before.temp.get(), a.pixels, a.g, s);
        std::memcpy(a.temp.get(), b.temp.get(), 2 * a.pixels);
    }
    CompareFrames("edit image", "scratch", a, b, s);
    if (a.pixels != 0) {
        Compare("cosTable", state.buffers.cosTable, cosT.data(), a.pixels, a.g, s);
        Compare("sinTable", state.buffers.sinTable, sinT.data(), a.pixels, a.g, s);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    SetAllocFailure(0);
    const long live = LiveAllocations();
    EngineState state;
    const int frames = in.ConsumeIntegralInRange<int>(1, 3);
    for (int k = 0; k < frames; ++k) RunFrame(in, state);
    ReleaseWorkBuffers(state);
    if (LiveAllocations() != live) {
        std::fprintf(stderr, "frame fuzz: %ld allocations leaked\n", LiveAllocations() - live);
        std::abort();
    }
    return 0;
}
