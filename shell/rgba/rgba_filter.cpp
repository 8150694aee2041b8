#include "shell/rgba/rgba_filter.h"

#include <cmath>
#include <cstring>
#include <new>

#include "analysis/finding/refine.h"
#include "analysis/fitting/carrier_fit.h"
#include "common/alloc.h"
#include "common/intops.h"
#include "engine/kernels.h"
#include "filter/filter_frame.h"
#include "shell/rgba/readout.h"
#include "shell/rgba/rgba_convert.h"

namespace {

// Grows *p to hold `count` elements of `size` bytes (contents not kept); false
// when the memory cannot be had (then nothing is held).
bool Reserve(void** p, size_t* capacity, size_t count, size_t size) {
    if (*capacity >= count && *p != nullptr) return true;
    AlignedFree(*p);
    *p = nullptr;
    *capacity = 0;
    if (count > SIZE_MAX / size) return false;
    *p = AlignedAlloc(count * size);
    if (*p == nullptr) return false;
    *capacity = count;
    return true;
}

bool ReservePlane(RgbaWork& work, size_t n) {
    void* p = work.plane;
    const bool ok = Reserve(&p, &work.planeCapacity, n, sizeof(int16_t));
    work.plane = static_cast<int16_t*>(p);
    return ok;
}

bool ReserveYc(RgbaWork& work, size_t n) {
    void* e = work.edit;
    void* t = work.temp;
    size_t ce = work.ycCapacity, ct = work.ycCapacity;
    const bool ok = Reserve(&e, &ce, n, sizeof(PixelYC)) && Reserve(&t, &ct, n, sizeof(PixelYC));
    work.edit = static_cast<PixelYC*>(e);
    work.temp = static_cast<PixelYC*>(t);
    if (!ok) {
        AlignedFree(work.edit);
        AlignedFree(work.temp);
        work.edit = work.temp = nullptr;
        work.ycCapacity = 0;
        return false;
    }
    work.ycCapacity = ce < ct ? ce : ct;
    return true;
}

// Whether `bytes` can be had from the C++ heap right now.
bool HeapHasRoom(size_t bytes) {
    char* volatile p = new (std::nothrow) char[bytes];  // volatile: not elided
    if (p == nullptr) return false;
    delete[] p;
    return true;
}

FilterSettings WithFrequency(FilterSettings s, int32_t hFreq, int32_t vFreq) {
    SplitFrequency(hFreq, &s.hCoarse, &s.hFine);
    SplitFrequency(vFreq, &s.vCoarse, &s.vFine);
    return s;
}

// The plug-in's whole-frame readout on the plane: sqrt(i^2 + q^2) of the
// fixed-point estimate, rounded. -1 when the tables cannot be had.
int32_t CompatibleAmplitude(RgbaWork& work, const FilterSettings& s, int32_t w, int32_t h,
                            int32_t maxW) {
    const PlaneReadout r = ReadPlane(*work.context, work.engine, s, work.plane, w, h, maxW);
    if (r.result == 0) return -1;
    return AmplitudeFromSquared(r.squaredAmplitude);
}

}  // namespace

void ReleaseRgbaWork(RgbaWork& work) {
    ReleaseWorkBuffers(work.engine);
    DestroyFrameCapture(work.capture);
    work.capture = nullptr;
    work.captureChannel = -1;
    work.tracked = TrackedCapture{};
    AlignedFree(work.edit);
    AlignedFree(work.temp);
    AlignedFree(work.plane);
    work.edit = work.temp = nullptr;
    work.plane = nullptr;
    work.ycCapacity = work.planeCapacity = 0;
}

RgbaOutcome FilterRgba(RgbaWork& work, const RgbaSettings& settings, uint8_t* rgba, int32_t w,
                       int32_t h, int64_t frame, bool measureLeft) {
    RgbaOutcome out;
    FilterSettings s = settings.filter;
    out.hFreq = HFreq(s);
    out.vFreq = VFreq(s);
    if (rgba == nullptr || w < 0 || h < 0 || s.channel < 0 || s.channel > 2) {
        out.status = kRgbaBadFrame;
        return out;
    }
    if (w == 0 || h == 0) return out;
    const int32_t maxW = PaddedWidth(w);
    if (maxW <= 0) {
        out.status = kRgbaBadFrame;
        return out;
    }
    const size_t n = static_cast<size_t>(maxW) * static_cast<size_t>(h);
    const RgbaKernels& rk = *work.rgbaKernels;
    const AnalysisKernels& ak = *work.analysis;
    const bool compatible = settings.method == kMethodCompatible;
    const bool capture = settings.method == kMethodAuto || settings.method == kMethodLocal;
    const bool view = s.showPeriod != 0 || s.showFrequency != 0;

    // Whole-frame least squares on its own: the plane is made and summed in
    // bands that stay in cache, and the removal goes straight to the pixels.
    if (!compatible && !capture && !view && settings.autoTrack == 0 && s.perBlock == 0) {
        constexpr int32_t kBandRows = 8;
        if (!ReservePlane(work, static_cast<size_t>(maxW) * kBandRows)) {
            out.status = kRgbaOutOfMemory;
            return out;
        }
        const CarrierFreq f{out.hFreq, out.vFreq};
        const CarrierFit fit =
            FitRgbaCarrier(rgba, w, h, s.channel, f, work.plane, maxW, kBandRows, rk, ak);
        out.measured = 1;
        out.amplitude = fit.amplitude;
        out.removed = fit.amplitude > static_cast<double>(s.threshold);
        if (out.removed != 0) RemoveRgbaCarrier(rgba, w, h, s.channel, f, fit, rk);
        return out;
    }

    // The plane feeds the least-squares fit, the tracking and the readout.
    const bool needPlane = !compatible || settings.autoTrack != 0 || s.showPeriod != 0;
    if (needPlane) {
        if (!ReservePlane(work, n)) {
            out.status = kRgbaOutOfMemory;
            return out;
        }
        RgbaToPlane(rgba, w, h, s.channel, work.plane, maxW, rk);
    }
    const PlaneRef plane{work.plane, w, h, maxW};
    FreqD freq{double(out.hFreq), double(out.vFreq)};
    const bool captureRemoval = capture && !view && s.perBlock == 0;
    const FreqD start = freq;
    FreqD found = freq;
    if (work.captureChannel != s.channel) {
        // Another channel is another picture: nothing carries over.
        if (work.capture != nullptr) ResetFrameCapture(work.capture);
        work.tracked = TrackedCapture{};
        work.captureChannel = s.channel;
    }
    if (settings.autoTrack != 0) {
        const CarrierFreq c = RefineCarrier(plane, CarrierFreq{out.hFreq, out.vFreq});
        found = FreqD{double(c.hFreq), double(c.vFreq)};
        freq = found;
        if (frame != kRgbaNoFrame && !captureRemoval) {
            freq = SmoothFrequency(&work.tracked.smoother, frame, start, found);
        }
        // The whole-step paths take the nearest whole frequency.
        s = WithFrequency(s, static_cast<int32_t>(std::lround(freq.h)),
                          static_cast<int32_t>(std::lround(freq.v)));
        out.hFreq = HFreq(s);
        out.vFreq = VFreq(s);
    }

    if (captureRemoval) {
        // The capture fit keeps copies of the plane on the C++ heap, and a
        // build without exceptions cannot recover from one that fails: the
        // room for them is tried for first.
        if (!HeapHasRoom(static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(int16_t) * 3)) {
            out.status = kRgbaOutOfMemory;
            return out;
        }
        FrameCaptureOptions o;
        o.fit = settings.method == kMethodLocal ? FitKind::kLocal : FitKind::kAuto;
        o.threshold = static_cast<double>(s.threshold);
        o.measure = measureLeft;
        FrameCaptureResult r;
        if (frame == kRgbaNoFrame) {
            r = RemoveOnFrame(plane, freq, o);
        } else if (settings.autoTrack != 0) {
            r = RemoveTrackedFrame(&work.tracked, frame, plane, start, found, o);
        } else {
            if (work.capture == nullptr) work.capture = CreateFrameCapture();
            r = work.capture != nullptr ? RemoveOnFrameInClip(work.capture, frame, plane, freq, o)
                                        : RemoveOnFrame(plane, freq, o);
        }
        if (!r.ok) {
            out.status = kRgbaOutOfMemory;
            return out;
        }
        out.captured = 1;
        out.fit = r.choice;
        out.leftMeasured = measureLeft ? 1 : 0;
        out.dbRemoved = r.dbRemoved;
        out.hFreq = static_cast<int32_t>(std::lround(r.freq.h));
        out.vFreq = static_cast<int32_t>(std::lround(r.freq.v));
        out.measured = 1;
        out.amplitude = r.amplitude;
        out.removed = r.removed ? 1 : 0;
        if (out.removed != 0) ApplyPlaneChange(rgba, w, h, s.channel, work.plane, maxW, rk);
        return out;
    }

    if (!compatible && !view) {
        const CarrierFreq f{out.hFreq, out.vFreq};
        const PlainRemoval plain =
            RemovePlainCarrier(plane, f, static_cast<double>(s.threshold), s.perBlock != 0, ak);
        out.measured = 1;
        out.amplitude = plain.fit.amplitude;
        out.removed = plain.removed ? 1 : 0;
        if (out.removed != 0) ApplyPlaneChange(rgba, w, h, s.channel, work.plane, maxW, rk);
        return out;
    }

    // The readout of the period view is measured before the overlay.
    if (s.showPeriod != 0) {
        if (compatible) {
            const int32_t a = CompatibleAmplitude(work, s, w, h, maxW);
            if (a < 0) {
                out.status = kRgbaOutOfMemory;
                return out;
            }
            out.amplitude = a;
        } else {
            out.amplitude = FitCarrier(plane, CarrierFreq{out.hFreq, out.vFreq}, ak).amplitude;
        }
        out.measured = 1;
    }

    if (!ReserveYc(work, n)) {
        out.status = kRgbaOutOfMemory;
        return out;
    }
    RgbaToYc(rgba, w, h, s.channel, work.edit, maxW, rk);
    if (s.showFrequency != 0) {
        // The frequency view rewrites all three components of every visible pixel;
        // the two not converted start at 0 so nothing undefined is read.
        for (int32_t y = 0; y < h; ++y) {
            PixelYC* row = work.edit + static_cast<ptrdiff_t>(y) * maxW;
            for (int32_t x = 0; x < w; ++x) {
                if (s.channel != 0) row[x].y = 0;
                if (s.channel != 1) row[x].cb = 0;
                if (s.channel != 2) row[x].cr = 0;
            }
        }
    }
    const FrameView fv{work.edit, work.temp, w, h, maxW};
    const FrameOutcome fo = FilterFrame(*work.context, work.engine, s, fv);
    if (fo.result == 0 || fo.viewIncomplete != 0) {
        out.status = kRgbaOutOfMemory;
        return out;
    }
    if (s.showFrequency != 0) {
        YcToRgbaOpaque(work.edit, w, h, maxW, rgba);
    } else if (s.showPeriod != 0) {
        ApplyYcChange(rgba, w, h, s.channel, work.edit, maxW, rk);
    } else {
        out.measured = 1;
        out.amplitude = AmplitudeFromSquared(fo.squaredAmplitude);
        out.removed = fo.removed;
        if (out.removed != 0) ApplyYcChange(rgba, w, h, s.channel, work.edit, maxW, rk);
    }
    if (s.showPeriod != 0) {
        char text[16];
        FormatAmplitude(out.amplitude, compatible, text);
        DrawReadout(rgba, w, h, text);
    }
    return out;
}
