/*
 * Maps the host's 0..1 parameters to filter values and runs RGBA frames through the carrier
 * removal. UpdateFrei0r copies the input to the output and works there in place, with the settings
 * mapped afresh from the stored doubles. Plain removal turns one channel into a 16-bit plane and
 * maps only the change back; block mode, the compatible method and the views go through the shared
 * RGBA filter instead. An instance keeps its work buffers from frame to frame, so it must not
 * process two frames at once.
 */
#include "shell/frei0r/frei0r_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "analysis/following/auto_carrier.h"
#include "common/alloc.h"
#include "common/frequency.h"
#include "common/intops.h"
#include "shell/rgba/rgba_convert.h"
#include "shell/rgba/rgba_filter.h"

namespace {

// Indexed by Frei0rParamIndex, so the rows must stay in the enum's order. A missing row would
// still compile and leave the last entry with a null name.
constexpr Frei0rParamInfo kParams[kParamCount] = {
    {"auto", kParamBool,
     "Find the beat-noise carrier on each frame by itself (on by default); with a frequency set "
     "it is re-found near it on each frame. Off: the frequencies are removed exactly as set.",
     1.0},
    {"channel", kParamDouble,
     "Channel cleaned: 0 luma (Y), 0.5 blue difference (Cb), 1 red difference (Cr).", 0.0},
    {"horizontal_frequency", kParamDouble,
     "Horizontal frequency of the stripes: 0.5 plus cycles per pixel (0 to 1; 0.5 is none, "
     "0.6 is a period of 10 pixels across). In velmora's steps: (value - 0.5) * 131072.",
     0.5},
    {"vertical_frequency", kParamDouble,
     "Vertical frequency of the stripes: 0.5 plus cycles per pixel down the picture (0 to 1; "
     "0.5 is none). In velmora's steps: (value - 0.5) * 131072.",
     0.5},
    {"threshold", kParamDouble,
     "Smallest amplitude removed, value * 256 in velmora's units (16 units are one 8-bit level "
     "of luma); weaker carriers are left alone. Default 4/256.",
     4.0 / 256.0},
    {"method", kParamDouble,
     "How the carrier is fitted: 0 auto (fields apart, whole frame or local windows, chosen on "
     "the frames by what they leave), 1/3 local windows, 2/3 whole frame, 1 compatible "
     "(velmora.auf's arithmetic).",
     0.0},
    {"block_mode", kParamBool,
     "Measure amplitude and phase window by window, one carrier period on a side (for stripes "
     "that fade or shift across the picture).",
     0.0},
    {"period_view", kParamBool,
     "Paint the chosen carrier over the picture, with its measured amplitude at the top left, "
     "to line its stripes up with the noise.",
     0.0},
    {"frequency_view", kParamBool,
     "Show the chosen channel's magnitude spectrum instead of the picture; the noise is a "
     "bright peak.",
     0.0},
    {"period", kParamDouble,
     "Period of the stripes in pixels / 1000 (0: not set, the frequencies above apply); with "
     "angle it sets the carrier, as velmora detect prints it.",
     0.0},
    {"angle", kParamDouble,
     "Angle of the stripes in degrees / 180: the direction in which their phase advances (0 "
     "vertical stripes, 0.5 horizontal; -0.5..0 is the same as 0.5..1).",
     0.0},
};

double Clamp01(double v) {
    // The negated test is what catches NaN, which fails each comparison; a plain v < 0.0 would let
    // it through to lround.
    if (!(v >= 0.0)) return 0.0;  // NaN too
    return v > 1.0 ? 1.0 : v;
}

int32_t RoundScaled(double v, double scale) { return static_cast<int32_t>(std::lround(Clamp01(v) * scale)); }

// With 131072 steps to a cycle, 0.6 gives 13107.2, rounded to 13107, and 0.4 gives -13107. The
// ends of the range are half a cycle per pixel, 65536 steps either way.
int32_t FrequencyOf(double v) {
    return static_cast<int32_t>(std::lround((Clamp01(v) - 0.5) * kFreqCycleD));
}

// The carrier of a period (parameter value p > 0) and an angle, in steps.
void CarrierOf(double p, double a, int32_t* h, int32_t* v) {
    // The floor of 2 pixels keeps both results within 65536 steps, half a cycle per pixel. Value
    // 0.01 is 10 pixels, which gives h = 13107 and v = 0 at angle 0, and the two swapped at angle
    // 0.5.
    const double period = std::max(Clamp01(p) * kPeriodScale, 2.0);
    // Without the finite test a NaN would come out of min and max as -1, that is -180 degrees;
    // here it counts as 0.
    const double angle = (std::isfinite(a) ? std::max(-1.0, std::min(a, 1.0)) : 0.0) * kAngleScale;
    const double rad = angle * (3.14159265358979323846 / 180.0);
    *h = static_cast<int32_t>(std::lround(kFreqCycleD * std::cos(rad) / period));
    *v = static_cast<int32_t>(std::lround(kFreqCycleD * std::sin(rad) / period));
}

}  // namespace

const Frei0rParamInfo* Frei0rParam(int32_t index) {
    if (index < 0 || index >= kParamCount) return nullptr;
    return &kParams[index];
}

// Reads kParamCount doubles from p, which may hold anything the host has set: the clamping happens
// here and not when a value is stored.
Frei0rValues MapParams(const double* p) {
    Frei0rValues v;
    v.autoCarrier = Clamp01(p[kParamAuto]) >= 0.5;
    v.channel = RoundScaled(p[kParamChannel], 2.0);
    v.hFreq = FrequencyOf(p[kParamHorizontalFrequency]);
    v.vFreq = FrequencyOf(p[kParamVerticalFrequency]);
    // A period above 0 replaces both frequencies, so this must follow the two lines that set them.
    // With the period at 0 the angle has no effect.
    if (Clamp01(p[kParamPeriod]) > 0.0) CarrierOf(p[kParamPeriod], p[kParamAngle], &v.hFreq, &v.vFreq);
    v.threshold = RoundScaled(p[kParamThreshold], 256.0);
    // The clamp inside RoundScaled keeps the table index within 0..3; a value of 0.5 gives 1.5 and
    // so index 2.
    v.method = kFrei0rMethods[RoundScaled(p[kParamMethod], 3.0)];
    v.blockMode = Clamp01(p[kParamBlockMode]) >= 0.5;
    v.periodView = Clamp01(p[kParamPeriodView]) >= 0.5;
    v.frequencyView = Clamp01(p[kParamFrequencyView]) >= 0.5;
    return v;
}

// Inverse of FrequencyOf: 13107 gives about 0.599998, which maps back to 13107.
double FrequencyParam(int32_t freq) { return 0.5 + static_cast<double>(freq) / kFreqCycleD; }

// An instance runs on the process-wide kernel tables, picked when it is made.
struct Frei0rInstance {
    // The context is held by reference and must outlive the instance. params is left unset here;
    // CreateFrei0rInstance fills it.
    explicit Frei0rInstance(const KernelContext& k) : kernels(k), work(k) {}
    const KernelContext& kernels;
    int32_t w = 0, h = 0;
    double params[kParamCount];
    RgbaWork work;
    int16_t* plane = nullptr;  // the chosen channel, rows of PaddedWidth(w)
    uint8_t* alpha = nullptr;  // w x h: the frame's alpha while a view draws
    Frei0rLast last;
};

Frei0rInstance* CreateFrei0rInstance(uint32_t width, uint32_t height) {
    // The shift binds tighter than the comparison, so the limit is 1048576 pixels a side, which
    // also makes the casts to int32_t below lossless.
    if (width > 1u << 20 || height > 1u << 20) return nullptr;
    Frei0rInstance* s = new (std::nothrow) Frei0rInstance(DefaultKernelContext());
    if (s == nullptr) return nullptr;
    s->w = static_cast<int32_t>(width);
    s->h = static_cast<int32_t>(height);
    for (int32_t k = 0; k < kParamCount; ++k) s->params[k] = kParams[k].initial;
    return s;
}

void DestroyFrei0rInstance(Frei0rInstance* s) {
    if (s == nullptr) return;
    // These buffers have no owner that frees them by itself, so each one added to the instance
    // needs its release here, before the delete.
    ReleaseRgbaWork(s->work);
    AlignedFree(s->plane);
    AlignedFree(s->alpha);
    delete s;
}

// Stored as given, so the host reads back exactly what it set, even outside 0..1.
void SetFrei0rParam(Frei0rInstance* s, int32_t index, double value) {
    if (s == nullptr || index < 0 || index >= kParamCount) return;
    s->params[index] = value;
}

double GetFrei0rParam(const Frei0rInstance* s, int32_t index) {
    if (s == nullptr || index < 0 || index >= kParamCount) return 0.0;
    return s->params[index];
}

Frei0rLast Frei0rLastFrame(const Frei0rInstance* s) { return s != nullptr ? s->last : Frei0rLast{}; }

namespace {

// The chosen channel of the frame as a plane; false when memory ran out.
bool MakePlane(Frei0rInstance* s, const uint8_t* rgba, int32_t channel, PlaneRef* plane) {
    const int32_t stride = PaddedWidth(s->w);
    if (stride <= 0) return false;
    // Allocated on first use and then kept: the frame size is fixed at creation and a plane has
    // the same size for each channel, so a channel change can reuse it.
    if (s->plane == nullptr) {
        const size_t n = static_cast<size_t>(stride) * static_cast<size_t>(s->h);
        s->plane = static_cast<int16_t*>(AlignedAlloc(n * sizeof(int16_t)));
        if (s->plane == nullptr) return false;
    }
    RgbaToPlane(rgba, s->w, s->h, channel, s->plane, stride, s->kernels.rgba);
    *plane = PlaneRef{s->plane, s->w, s->h, stride};
    return true;
}

// The frame in place; false when memory ran out (the frame is then unchanged).
// Each frame on its own (the carrier searched for on it, or the one set):
// hosts that render in parallel give every instance frames out of order, and
// the output must not depend on which instance saw what before.
bool Filter(Frei0rInstance* s, uint8_t* rgba) {
    const Frei0rValues v = MapParams(s->params);
    Frei0rLast& last = s->last;
    last = Frei0rLast{};

    AutoCarrierOptions o;
    o.channel = v.channel;
    // With auto off the set frequencies count even when both are 0. With auto on, 0 and 0 mean
    // that none is set and the detector has to search.
    o.haveStart = !v.autoCarrier || v.hFreq != 0 || v.vFreq != 0;
    o.start = FreqD{static_cast<double>(v.hFreq), static_cast<double>(v.vFreq)};
    o.follow = v.autoCarrier;
    o.fit = FitKindOf(v.method);
    o.threshold = static_cast<double>(v.threshold);
    const bool view = v.periodView || v.frequencyView;
    // The views, block mode and the compatible arithmetic need the shared RGBA filter; everything
    // else is removed on the plane directly.
    const bool capture = !view && !v.blockMode && v.method != kMethodCompatible;

    if (capture) {
        // Skipped only for auto off with both frequencies at 0: there is nothing to remove and the
        // frame stays as it is.
        if (!o.haveStart || o.start.h != 0.0 || o.start.v != 0.0) {
            PlaneRef plane;
            if (!MakePlane(s, rgba, v.channel, &plane)) return false;
            const AutoCarrierResult r = AutoRemoveAlone(plane, o, s->kernels.analysis);
            // Up to here only the instance's plane has been written, so returning now leaves the
            // frame's pixels untouched.
            if (r.outOfMemory) return false;
            last.known = r.known;
            last.searched = r.searched;
            last.removed = r.removed;
            last.hFreq = r.freq.h;
            last.vFreq = r.freq.v;
            last.amplitude = r.amplitude;
            last.fields = r.choice.fields;
            last.local = r.choice.local;
            if (r.removed)
                ApplyPlaneChange(rgba, s->w, s->h, v.channel, plane.data, plane.stride,
                                 s->kernels.rgba);
        }
        return true;
    }

    // Block mode, velmora.auf's arithmetic and the views: the shared RGBA
    // filter at the carrier found (or set), re-found on each frame when auto.
    FreqD f = o.start;
    if (!o.haveStart) {
        PlaneRef plane;
        if (!MakePlane(s, rgba, v.channel, &plane)) return false;
        const AutoCarrierResult r = AutoCarrierAlone(plane, o, s->kernels.analysis);
        if (r.outOfMemory) return false;
        last.searched = r.searched;
        // When the search finds nothing, f keeps its start of 0, 0, which the next test reads as
        // no carrier.
        if (r.known) f = r.freq;
    }
    last.known = f.h != 0.0 || f.v != 0.0;
    // A view goes on without a carrier, as it still has something to draw.
    if (!last.known && !view) return true;
    RgbaSettings rs{};
    rs.filter.channel = v.channel;
    // The RGBA filter takes whole steps in a coarse and a fine part, so a fractional frequency
    // from the search is rounded here.
    SplitFrequency(static_cast<int32_t>(std::lround(f.h)), &rs.filter.hCoarse, &rs.filter.hFine);
    SplitFrequency(static_cast<int32_t>(std::lround(f.v)), &rs.filter.vCoarse, &rs.filter.vFine);
    rs.filter.threshold = v.threshold;
    rs.filter.quadrant = 0;
    rs.filter.sensitivity = 8;
    rs.filter.perBlock = v.blockMode ? 1 : 0;
    rs.filter.showPeriod = v.periodView ? 1 : 0;
    rs.filter.showFrequency = v.frequencyView ? 1 : 0;
    rs.filter.showPhase = 0;
    // Any method other than compatible becomes least squares on this path, so auto, local and
    // whole frame do not differ here.
    rs.method = v.method == kMethodCompatible ? kMethodCompatible : kMethodLeastSquares;
    rs.autoTrack = v.autoCarrier && last.known ? 1 : 0;
    // The views draw opaque pixels; here alpha stays the frame's.
    const size_t pixels = static_cast<size_t>(s->w) * static_cast<size_t>(s->h);
    if (view) {
        if (s->alpha == nullptr) s->alpha = static_cast<uint8_t*>(AlignedAlloc(pixels));
        if (s->alpha == nullptr) return false;
        // Must run before FilterRgba draws over the pixels; alpha is the fourth byte of each.
        for (size_t i = 0; i < pixels; ++i) s->alpha[i] = rgba[4 * i + 3];
    }
    const RgbaOutcome out = FilterRgba(s->work, rs, rgba, s->w, s->h);
    if (out.status != kRgbaDone) return false;
    if (view) {
        for (size_t i = 0; i < pixels; ++i) rgba[4 * i + 3] = s->alpha[i];
    }
    last.removed = out.removed != 0;
    last.amplitude = out.amplitude;
    last.hFreq = out.hFreq;
    last.vFreq = out.vFreq;
    return true;
}

}  // namespace

void UpdateFrei0r(Frei0rInstance* s, double, const uint32_t* inframe, uint32_t* outframe) {
    if (outframe == nullptr) return;
    const size_t bytes =
        s != nullptr ? static_cast<size_t>(s->w) * static_cast<size_t>(s->h) * 4u : 0u;
    if (s == nullptr || inframe == nullptr) return;
    // Filter works in place on this copy, which keeps the input intact for the fallback below.
    if (inframe != outframe) std::memcpy(outframe, inframe, bytes);
    if (s->w == 0 || s->h == 0) return;
    bool ok = false;
    try {
        ok = Filter(s, reinterpret_cast<uint8_t*>(outframe));
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        // Whatever ran out, the frame goes out as it came.
        if (inframe != outframe) std::memcpy(outframe, inframe, bytes);
        // Filter clears last when it starts, so the flag has to be set after the call and
        // describes this frame alone.
        s->last.failed = true;
    }
}
