#include "analysis/following/frame_removal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "analysis/finding/carrier_judgment.h"
#include "analysis/finding/detect_planes.h"
#include "analysis/following/estimate.h"
#include "common/alloc_guard.h"
#include "common/frequency.h"

namespace {

// The parts fitted apart and their frequency.
int Parts(const PlaneRef& plane, FreqD f, bool fields, PlaneRef parts[2], FreqD* pf) {
    if (fields && plane.h >= 4) {
        parts[0] = FieldOf(plane, 0);
        parts[1] = FieldOf(plane, 1);
        *pf = FieldFreq(f);
        return 2;
    }
    parts[0] = plane;
    *pf = f;
    return 1;
}

double WholeAmplitude(const PlaneRef& plane, FreqD f, bool fields, CarrierFit fits[2]) {
    PlaneRef parts[2];
    FreqD pf;
    const int count = Parts(plane, f, fields, parts, &pf);
    double s = 0.0;
    for (int k = 0; k < count; ++k) {
        fits[k] = FitCarrierAt(parts[k], pf);
        s += fits[k].amplitude * fits[k].amplitude;
    }
    return std::sqrt(s / count);
}

// The removal itself; fits[] are the whole-frame fits of the parts.
void Apply(const PlaneRef& plane, FreqD f, const FitChoice& choice, const CarrierFit fits[2],
           const AnalysisKernels& kernels) {
    PlaneRef parts[2];
    FreqD pf;
    const int count = Parts(plane, f, choice.fields, parts, &pf);
    for (int k = 0; k < count; ++k) {
        LocalGrid grid;
        if (choice.local && FitCarrierLocal(parts[k], pf, choice.window, &grid, kernels)) {
            SmoothLocalGrid(&grid);
            RemoveCarrierLocal(parts[k], pf, grid, kernels);
        } else {
            RemoveCarrierAt(parts[k], pf, fits[k], kernels);
        }
    }
}

// The fit that leaves least on this frame (the plane is not changed); with
// one candidate there is nothing to measure. ok false: memory ran out.
FitChoice Choose(const PlaneRef& plane, FreqD f, bool fields, FitKind kind, bool* ok,
                 const AnalysisKernels& kernels) {
    *ok = true;
    FitChoice best;
    best.fields = fields;
    PlaneRef parts[2];
    FreqD pf;
    const int count = Parts(plane, f, fields, parts, &pf);
    const std::vector<int32_t> windows = LocalWindows(pf, parts[0].w, parts[count - 1].h);
    best.tooSmall = windows.empty();
    if (kind == FitKind::kWhole || windows.empty()) return best;
    const FitOnPlanes r = ChooseFitOnPlanes({plane}, {f}, best, kind, windows, kernels);
    *ok = !r.outOfMemory;
    return r.choice;
}

}  // namespace

FitOnPlanes ChooseFitOnPlanes(const std::vector<PlaneRef>& planes, const std::vector<FreqD>& at,
                              const FitChoice& base, FitKind kind,
                              const std::vector<int32_t>& windows, const AnalysisKernels& kernels) {
    FitOnPlanes out;
    out.choice = base;
    std::vector<FitChoice> candidates;
    if (kind != FitKind::kLocal || windows.empty()) candidates.push_back(base);
    if (kind != FitKind::kWhole) {
        for (const int32_t win : windows) {
            FitChoice k = base;
            k.local = true;
            k.window = win;
            candidates.push_back(k);
        }
    }
    VELMORA_TRY {
        // Per plane: the measure before, and the whole-frame fits every
        // candidate removes with (or takes its threshold from).
        std::vector<LeftSums> befores;
        std::vector<std::array<CarrierFit, 2>> fits(planes.size());
        std::vector<double> amplitude;
        for (size_t s = 0; s < planes.size(); ++s) {
            befores.push_back(MeasureLeft(planes[s], at[s], base.fields));
            amplitude.push_back(WholeAmplitude(planes[s], at[s], base.fields, fits[s].data()));
        }
        std::vector<int16_t> copy;
        double bestLeft = -1.0;
        for (const FitChoice& k : candidates) {
            LeftSums before, after;
            for (size_t s = 0; s < planes.size(); ++s) {
                const PlaneRef& p = planes[s];
                CopyOut(p, &copy);
                const PlaneRef work{copy.data(), p.w, p.h, p.w};
                if (amplitude[s] > 0.0) Apply(work, at[s], k, fits[s].data(), kernels);
                before.Add(befores[s]);
                after.Add(MeasureAfter(work, at[s], k.fields, befores[s],
                                       PictureTaken(at[s], p.w, p.h, k.fields, k.local, k.window)));
            }
            // A local fit has to leave clearly less than the whole-frame fit:
            // on a steady carrier the whole frame is the better estimate.
            const double left = CarrierPower(after) * (k.local ? kLocalMargin : 1.0);
            if (std::getenv("VELMORA_DEBUG_FIT") != nullptr)
                std::fprintf(stderr,
                             "fit %s window %d: left %.3f (carrier %.1f floor %.1f taken %.1f) of %.3f\n",
                             k.local ? "local" : "whole", k.window, left, after.carrier, after.floor,
                             after.taken, CarrierPower(before));
            if (bestLeft < 0.0 || left < bestLeft) {
                bestLeft = left;
                out.choice = k;
                out.before = before;
                out.after = after;
            }
        }
    } VELMORA_CATCH_ALLOC {
        out = FitOnPlanes{};
        out.outOfMemory = true;
    }
    return out;
}

bool FieldsOnFrame(const PlaneRef& plane, FreqD f, FieldsChoice mode) {
    if (plane.h < 8) return false;
    if (mode == FieldsChoice::kOn) return true;
    if (mode == FieldsChoice::kOff) return false;
    return FrameLooksInterlaced(plane, f);
}

bool FrameLooksInterlaced(const PlaneRef& plane, FreqD f) {
    if (!Usable(plane) || plane.h < 8) return false;
    FitEvidence e;
    GatherFieldOffset(plane, f, &e);
    return ChooseFit(e, false).fields;
}

namespace {
// Cycles across the plane each way that the measure looks for a carrier
// that drifted from the frequency removed.
constexpr double kMeasureReach = 2.0;
}  // namespace

LeftSums MeasureWhereFound(const PlaneRef& plane, FreqD f, bool fields, FreqD* at) {
    *at = f;
    LeftSums best = MeasureLeft(plane, f, fields);
    // The carrier may have drifted further than one estimate reaches (two
    // thirds of a cycle across the plane): the strongest whole-plane fit on
    // a grid half a cycle apart, up to kMeasureReach cycles each way, is where
    // the estimate starts.
    const bool inFields = fields && plane.h >= 16;
    const PlaneRef part = inFields ? FieldOf(plane, 0) : plane;
    const int32_t rowStep = TrackRowSpacing(part.h);
    const double stepH = 0.5 * kFreqCycleD / plane.w, stepV = 0.5 * kFreqCycleD / plane.h;
    FreqD start = f;
    double strongest = -1.0;
    const int reach = static_cast<int>(2.0 * kMeasureReach);
    for (int i = -reach; i <= reach; ++i) {
        for (int j = -reach; j <= reach; ++j) {
            const FreqD at{f.h + i * stepH, f.v + j * stepV};
            const double a =
                FitCarrierAt(part, inFields ? FieldFreq(at) : at, rowStep).amplitude;
            if (a > strongest) {
                strongest = a;
                start = at;
            }
        }
    }
    const FreqD found = EstimateOnFrame(plane, start, fields, false);
    // within half a cycle across the plane the envelope at f holds it
    const double ch = std::abs(found.h - f.h) * plane.w / kFreqCycleD,
                 cv = std::abs(found.v - f.v) * plane.h / kFreqCycleD;
    if (ch < 0.5 && cv < 0.5) return best;
    const LeftSums there = MeasureLeft(plane, found, fields);
    if (CarrierPower(there) > CarrierPower(best)) {
        best = there;
        *at = found;
    }
    return best;
}

FrameRemoval RemoveWithFit(const PlaneRef& plane, FreqD f, const FitChoice& choice,
                                 double threshold, bool measure, const AnalysisKernels& kernels,
                                 bool whereFound) {
    FrameRemoval r;
    r.freq = f;
    r.choice = choice;
    if (!Usable(plane)) return r;
    std::vector<int16_t> keep;
    VELMORA_TRY {
        // A whole-frame removal of the frame in one part allocates before it
        // changes anything: nothing to restore. The local fit and the second
        // field allocate after the plane has changed.
        if (choice.local || choice.fields) CopyOut(plane, &keep);
        CarrierFit fits[2];
        r.amplitude = WholeAmplitude(plane, f, choice.fields, fits);
        FreqD at = f;
        if (measure) {
            r.before = whereFound ? MeasureWhereFound(plane, f, choice.fields, &at)
                                  : MeasureLeft(plane, f, choice.fields);
        }
        r.removed = r.amplitude > threshold;
        // Confirmed before it stays: on a frame whose samples are largely
        // flat (bars before a programme, a title card), a removal that
        // breaks up most of that flatness paints stripes into the picture
        // rather than taking a carrier out (a carrier of a level or more
        // leaves no flat areas); the frame is kept as it was.
        const double flatBefore = r.removed ? FlatShare(plane) : 0.0;
        if (r.removed && flatBefore >= kFlatShareJudged && keep.empty()) CopyOut(plane, &keep);
        if (r.removed) Apply(plane, f, choice, fits, kernels);
        if (r.removed && flatBefore >= kFlatShareJudged &&
            FlatShare(plane) < kFlatShareKept * flatBefore) {
            CopyIn(keep, plane);
            r.removed = false;
            r.keptFlat = true;
        }
        // the fit takes the picture's share at the frequency it removes
        // (none of it where the carrier is measured elsewhere)
        const bool same = at.h == f.h && at.v == f.v;
        const double taken =
            same ? PictureTaken(f, plane.w, plane.h, choice.fields, choice.local, choice.window)
                 : 0.0;
        r.after = r.removed && measure ? MeasureAfter(plane, at, choice.fields, r.before, taken)
                                       : r.before;
        r.dbRemoved = measure ? DbRemoved(r.before, r.after) : 0.0;
    } VELMORA_CATCH_ALLOC {
        if (keep.size() == static_cast<size_t>(plane.w) * static_cast<size_t>(plane.h))
            CopyIn(keep, plane);
        r = FrameRemoval{};
        r.outOfMemory = true;
        r.freq = f;
    }
    return r;
}

FrameRemoval RemoveOnFrame(const PlaneRef& plane, FreqD f, const FrameRemovalOptions& o,
                                 const AnalysisKernels& kernels) {
    if (!Usable(plane)) return FrameRemoval{};
    VELMORA_TRY {
        const PlaneRef judged =
            o.chooseSamples > 0 ? WindowOf(plane, AnalysisWindow(plane.w, plane.h, o.chooseSamples))
                                : plane;
        const bool fields = FieldsOnFrame(judged, f, o.fields);
        const FreqD at = o.refine ? EstimateOnFrame(plane, f, fields, false) : f;
        bool ok = true;
        FitChoice choice = Choose(judged, at, fields, o.fit, &ok, kernels);
        // A local window chosen on the window suits the whole frame too; a
        // frame too small for one is judged on the frame.
        choice.tooSmall = LocalWindows(fields ? FieldFreq(at) : at, plane.w,
                                       fields && plane.h >= 4 ? FieldOf(plane, 1).h : plane.h)
                              .empty();
        if (ok) return RemoveWithFit(plane, at, choice, o.threshold, o.measure, kernels);
    } VELMORA_CATCH_ALLOC {
    }
    FrameRemoval r;
    r.outOfMemory = true;
    r.freq = f;
    return r;
}
