#include "shell/rgba/rgba_filter.h"

#include <cmath>
#include <cstring>
#include <new>

#include "analysis/finding/refine.h"
#include "analysis/fitting/carrier_fit.h"
#include "analysis/plane_removal.h"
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
    const PlaneReadout r = ReadPlane(work.context->filter, work.engine, s, work.plane, w, h, maxW);
    if (r.result == 0) return -1;
    return AmplitudeFromSquared(r.squaredAmplitude);
}

}  // namespace

void ReleaseRgbaWork(RgbaWork& work) {
    ReleaseWorkBuffers(work.engine);
    work.follower = Follower{};
    work.followedChannel = -1;
    AlignedFree(work.edit);
    AlignedFree(work.temp);
    AlignedFree(work.plane);
    work.edit = work.temp = nullptr;
    work.plane = nullptr;
    work.ycCapacity = work.planeCapacity = 0;
}

namespace {

// One call of FilterRgba: the picture, its geometry, the settings (the
// sliders after tracking) and the instance's kernel tables.
struct RgbaFrame {
    RgbaWork& work;
    uint8_t* rgba;
    int32_t w, h, maxW;
    FilterSettings s;
    const RgbaKernels& rk;
    const AnalysisKernels& ak;
};

// Whole-frame least squares on its own: the plane is made and summed in
// bands that stay in cache, and the removal goes straight to the pixels.
void RemoveBanded(RgbaFrame& f, RgbaOutcome* out) {
    constexpr int32_t kBandRows = 8;
    if (!ReservePlane(f.work, static_cast<size_t>(f.maxW) * kBandRows)) {
        out->status = kRgbaOutOfMemory;
        return;
    }
    const CarrierFreq c{out->hFreq, out->vFreq};
    const CarrierFit fit =
        FitRgbaCarrier(f.rgba, f.w, f.h, f.s.channel, c, f.work.plane, f.maxW, kBandRows, f.rk, f.ak);
    out->measured = 1;
    out->amplitude = fit.amplitude;
    out->removed = fit.amplitude > static_cast<double>(f.s.threshold);
    if (out->removed != 0) RemoveRgbaCarrier(f.rgba, f.w, f.h, f.s.channel, c, fit, f.rk);
}

// 自動追従: the frequency re-found on the plane near the sliders' (`found`),
// smoothed over the frames before it unless the chosen fit smooths it
// itself, and the sliders moved to the nearest whole frequency.
void TrackSliders(RgbaFrame& f, const PlaneRef& plane, int64_t frame, bool chosenFitRemoval,
                  FreqD start, FreqD* found, RgbaOutcome* out) {
    const CarrierFreq c = RefineCarrier(plane, CarrierFreq{out->hFreq, out->vFreq});
    *found = FreqD{double(c.hFreq), double(c.vFreq)};
    FreqD freq = *found;
    if (frame != kRgbaNoFrame && !chosenFitRemoval) {
        freq = FollowFrequency(&f.work.follower, frame, start, *found);
    }
    // The whole-step paths take the nearest whole frequency.
    f.s = WithFrequency(f.s, static_cast<int32_t>(std::lround(freq.h)),
                        static_cast<int32_t>(std::lround(freq.v)));
    out->hFreq = HFreq(f.s);
    out->vFreq = VFreq(f.s);
}

// 方式 自動 and ローカル: the chosen fit on the plane (frame_removal.h), the
// instance's follower carrying the fit and the frequency over frames in order.
void RemoveByChosenFit(RgbaFrame& f, const RgbaSettings& settings, const PlaneRef& plane,
                       int64_t frame, FreqD start, FreqD found, bool measureLeft,
                       RgbaOutcome* out) {
    // The chosen fit keeps copies of the plane on the C++ heap, and a
    // build without exceptions cannot recover from one that fails: the
    // room for them is tried for first.
    if (!HeapHasRoom(static_cast<size_t>(f.w) * static_cast<size_t>(f.h) * sizeof(int16_t) * 3)) {
        out->status = kRgbaOutOfMemory;
        return;
    }
    RgbaWork& work = f.work;
    PlaneRemovalRequest req;
    req.method = settings.method;
    req.freq = start;
    req.threshold = static_cast<double>(f.s.threshold);
    req.follower = frame == kRgbaNoFrame ? nullptr : &work.follower;
    req.frame = frame;
    req.found = settings.autoTrack != 0 ? &found : nullptr;
    req.options.measure = measureLeft;
    const FrameRemoval r = RemoveFromPlane(plane, req, *work.context);
    if (r.outOfMemory) {
        out->status = kRgbaOutOfMemory;
        return;
    }
    out->fitChosen = 1;
    out->fit = r.choice;
    out->leftMeasured = measureLeft ? 1 : 0;
    out->dbRemoved = r.dbRemoved;
    out->hFreq = static_cast<int32_t>(std::lround(r.freq.h));
    out->vFreq = static_cast<int32_t>(std::lround(r.freq.v));
    out->measured = 1;
    out->amplitude = r.amplitude;
    out->removed = r.removed ? 1 : 0;
    if (out->removed != 0) ApplyPlaneChange(f.rgba, f.w, f.h, f.s.channel, work.plane, f.maxW, f.rk);
}

// 最小二乗 (whole frame or block mode) on the plane: the plain fit.
void RemovePlain(RgbaFrame& f, const PlaneRef& plane, RgbaOutcome* out) {
    const CarrierFreq c{out->hFreq, out->vFreq};
    PlaneRemovalRequest req;
    req.method = kMethodLeastSquares;
    req.freq = FreqD{double(c.hFreq), double(c.vFreq)};
    req.threshold = static_cast<double>(f.s.threshold);
    req.perBlock = f.s.perBlock != 0;
    const FrameRemoval plain = RemoveFromPlane(plane, req, *f.work.context);
    out->measured = 1;
    out->amplitude = plain.amplitude;
    out->removed = plain.removed ? 1 : 0;
    if (out->removed != 0) ApplyPlaneChange(f.rgba, f.w, f.h, f.s.channel, f.work.plane, f.maxW, f.rk);
}

// The compatible arithmetic and the views: the frame through the filter's
// dispatch on YC pixels (the period view's readout measured before the
// overlay), then back to RGBA.
void FilterOnYc(RgbaFrame& f, const PlaneRef& plane, bool compatible, RgbaOutcome* out) {
    RgbaWork& work = f.work;
    const FilterSettings& s = f.s;
    const int32_t w = f.w, h = f.h, maxW = f.maxW;
    if (s.showPeriod != 0) {
        if (compatible) {
            const int32_t a = CompatibleAmplitude(work, s, w, h, maxW);
            if (a < 0) {
                out->status = kRgbaOutOfMemory;
                return;
            }
            out->amplitude = a;
        } else {
            out->amplitude = FitCarrier(plane, CarrierFreq{out->hFreq, out->vFreq}, f.ak).amplitude;
        }
        out->measured = 1;
    }

    if (!ReserveYc(work, static_cast<size_t>(maxW) * static_cast<size_t>(h))) {
        out->status = kRgbaOutOfMemory;
        return;
    }
    RgbaToYc(f.rgba, w, h, s.channel, work.edit, maxW, f.rk);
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
    const FrameOutcome fo = FilterFrame(work.context->filter, work.engine, s, fv);
    if (fo.result == 0 || fo.viewIncomplete != 0) {
        out->status = kRgbaOutOfMemory;
        return;
    }
    if (s.showFrequency != 0) {
        YcToRgbaOpaque(work.edit, w, h, maxW, f.rgba);
    } else if (s.showPeriod != 0) {
        ApplyYcChange(f.rgba, w, h, s.channel, work.edit, maxW, f.rk);
    } else {
        out->measured = 1;
        out->amplitude = AmplitudeFromSquared(fo.squaredAmplitude);
        out->removed = fo.removed;
        if (out->removed != 0) ApplyYcChange(f.rgba, w, h, s.channel, work.edit, maxW, f.rk);
    }
    if (s.showPeriod != 0) {
        char text[16];
        FormatAmplitude(out->amplitude, compatible, text);
        DrawReadout(f.rgba, w, h, text);
    }
}

}  // namespace

RgbaOutcome FilterRgba(RgbaWork& work, const RgbaSettings& settings, uint8_t* rgba, int32_t w,
                       int32_t h, int64_t frame, bool measureLeft) {
    RgbaOutcome out;
    const FilterSettings& given = settings.filter;
    out.hFreq = HFreq(given);
    out.vFreq = VFreq(given);
    if (rgba == nullptr || w < 0 || h < 0 || given.channel < 0 || given.channel > 2) {
        out.status = kRgbaBadFrame;
        return out;
    }
    if (w == 0 || h == 0) return out;
    const int32_t maxW = PaddedWidth(w);
    if (maxW <= 0) {
        out.status = kRgbaBadFrame;
        return out;
    }
    RgbaFrame f{work, rgba, w, h, maxW, given, work.context->rgba, work.context->analysis};
    const FilterSettings& s = f.s;
    const bool compatible = settings.method == kMethodCompatible;
    const bool capture = IsChosenFitMethod(settings.method);
    const bool view = s.showPeriod != 0 || s.showFrequency != 0;
    if (!compatible && !capture && !view && settings.autoTrack == 0 && s.perBlock == 0) {
        RemoveBanded(f, &out);
        return out;
    }

    // The plane feeds the least-squares fit, the tracking and the readout.
    const bool needPlane = !compatible || settings.autoTrack != 0 || s.showPeriod != 0;
    if (needPlane) {
        if (!ReservePlane(work, static_cast<size_t>(maxW) * static_cast<size_t>(h))) {
            out.status = kRgbaOutOfMemory;
            return out;
        }
        RgbaToPlane(rgba, w, h, s.channel, work.plane, maxW, f.rk);
    }
    const PlaneRef plane{work.plane, w, h, maxW};
    const bool chosenFitRemoval = capture && !view && s.perBlock == 0;
    const FreqD start{double(out.hFreq), double(out.vFreq)};
    FreqD found = start;
    if (work.followedChannel != s.channel) {
        // Another channel is another picture: nothing carries over.
        work.follower = Follower{};
        work.followedChannel = s.channel;
    }
    if (settings.autoTrack != 0)
        TrackSliders(f, plane, frame, chosenFitRemoval, start, &found, &out);

    if (chosenFitRemoval) {
        RemoveByChosenFit(f, settings, plane, frame, start, found, measureLeft, &out);
    } else if (!compatible && !view) {
        RemovePlain(f, plane, &out);
    } else {
        FilterOnYc(f, plane, compatible, &out);
    }
    return out;
}
