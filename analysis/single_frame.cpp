/*
 * Plans and carries out a carrier fit from one frame alone, and smooths a frequency over
 * successive frames. Planning first settles whether the fields are fitted apart, because that
 * decides the parts and the frequency on which whole and local fits are then compared. Removal
 * splits the frame by the same rule, so a plan belongs to the frame and frequency it was made for.
 * Only the smoothing keeps state, in a struct the caller owns.
 */
#include "analysis/single_frame.h"

#include <cmath>
#include <vector>

namespace {

bool Usable(const PlaneRef& p) { return p.data != nullptr && p.w > 0 && p.h > 0; }

// The parts fitted apart and the frequency they are fitted at.
int Parts(const PlaneRef& frame, FreqD f, bool fields, PlaneRef parts[2], FreqD* pf) {
    if (fields && frame.h >= 4) {
        parts[0] = FieldOf(frame, 0);
        parts[1] = FieldOf(frame, 1);
        *pf = FieldFreq(f);
        return 2;
    }
    parts[0] = frame;
    *pf = f;
    return 1;
}

// The straight line fitted to raw[0..n-1] (at x = 0..n-1), evaluated at x.
FreqD LineAt(const FreqD* raw, int32_t n, double x) {
    double mx = 0.0, mh = 0.0, mv = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        mx += k;
        mh += raw[k].h;
        mv += raw[k].v;
    }
    mx /= n;
    mh /= n;
    mv /= n;
    double sxx = 0.0, sxh = 0.0, sxv = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        const double dx = k - mx;
        sxx += dx * dx;
        sxh += dx * (raw[k].h - mh);
        sxv += dx * (raw[k].v - mv);
    }
    // Needs n of at least 2, as sxx is 0 for a single point. Values 10, 12, 14 give mean 12 and
    // slope 4 / 2, so x = 3 yields 16.
    return FreqD{mh + sxh / sxx * (x - mx), mv + sxv / sxx * (x - mx)};
}

}  // namespace

FramePlan PlanFrameFit(const PlaneRef& frame, FreqD f, FrameFitMode mode) {
    FramePlan plan;
    if (!Usable(frame)) return plan;
    FitEvidence offset;
    GatherFieldOffset(frame, f, &offset);
    const double mag = std::sqrt(offset.offsetRe * offset.offsetRe + offset.offsetIm * offset.offsetIm);
    // A zero magnitude carries no phase to read, so the fields stay together.
    if (mag > 0.0) {
        const FitChoice c = ChooseFit(offset, false);
        plan.fieldOffset = c.fieldOffset;
        plan.fields = std::abs(c.fieldOffset) > kFieldStepRadians;
    }
    PlaneRef parts[2];
    FreqD pf;
    const int count = Parts(frame, f, plan.fields, parts, &pf);
    const std::vector<int32_t> windows = LocalWindows(pf, parts[0].w, parts[count - 1].h);
    FitEvidence e;
    e.windows = windows;
    e.localPower.assign(windows.size(), 0.0);
    e.localLeak.assign(windows.size(), 0.0);
    for (int k = 0; k < count; ++k) GatherEvidence(parts[k], pf, windows, &e);
    // A carrier's power is half its squared amplitude: two fields of power 50 give sqrt(2 * 100 /
    // 2) = 10.
    plan.amplitude = std::sqrt(2.0 * e.wholePower / count);
    const FitChoice c = ChooseFit(e, plan.fields);
    plan.window = c.window;
    if (mode == FrameFitMode::kLocal) {
        plan.local = !c.tooSmall && c.window > 0;
    } else {
        plan.local = c.local;
    }
    return plan;
}

void RemoveFramePlan(const PlaneRef& frame, FreqD f, const FramePlan& plan) {
    if (!Usable(frame)) return;
    PlaneRef parts[2];
    FreqD pf;
    const int count = Parts(frame, f, plan.fields, parts, &pf);
    for (int k = 0; k < count; ++k) {
        LocalGrid grid;
        // When no local grid can be fitted, this part falls back to the whole fit. The grid is
        // smoothed before it is subtracted.
        if (plan.local && plan.window > 0 && FitCarrierLocal(parts[k], pf, plan.window, &grid)) {
            SmoothLocalGrid(&grid);
            RemoveCarrierLocal(parts[k], pf, grid);
        } else {
            RemoveCarrierAt(parts[k], pf, FitCarrierAt(parts[k], pf));
        }
    }
}

double LocalCarrierPower(const PlaneRef& plane, FreqD f, int32_t window) {
    if (!Usable(plane) || plane.h < 4) return 0.0;
    double sum = 0.0;
    int used = 0;
    for (int parity = 0; parity < 2; ++parity) {
        LocalGrid grid;
        if (!FitCarrierLocal(FieldOf(plane, parity), FieldFreq(f), window, &grid)) continue;
        sum += grid.Power();
        ++used;
    }
    // Fields without a fit are left out of the mean, so 0 can also mean that neither could be
    // fitted.
    return used > 0 ? sum / used : 0.0;
}

FreqD SmoothFrequency(FrequencySmoother* s, int64_t frame, FreqD start, FreqD found, double jump) {
    const bool sameStart = s->have && s->start.h == start.h && s->start.v == start.v;
    // Dropping this frame's own estimate first keeps it from being counted twice or tested against
    // itself.
    if (sameStart && frame == s->lastFrame && s->count > 0) {
        --s->count;  // rendered again: the estimate of this frame is replaced
    } else if (!sameStart || frame != s->lastFrame + 1) {
        s->count = 0;
    }
    if (s->count == kSmoothSpan) {
        for (int32_t k = 1; k < kSmoothSpan; ++k) s->raw[k - 1] = s->raw[k];
        --s->count;
    }
    if (s->count >= 1) {
        // Where the held estimates say this frame should be.
        const FreqD p = s->count >= 2 ? LineAt(s->raw, s->count, s->count) : s->raw[0];
        // Held values 10, 12, 14 predict 16; with a jump of 48, a found 70 is 54 away and starts a
        // new line from itself.
        if (std::abs(found.h - p.h) > jump || std::abs(found.v - p.v) > jump) s->count = 0;
    }
    s->raw[s->count++] = found;
    s->have = true;
    s->lastFrame = frame;
    s->start = start;
    const int32_t n = s->count;
    if (n < 3) {
        // Too few for a line: their mean.
        FreqD m;
        for (int32_t k = 0; k < n; ++k) {
            m.h += s->raw[k].h / n;
            m.v += s->raw[k].v / n;
        }
        return m;
    }
    // Index n - 1 is the current frame, so a steady drift is not delayed as a mean would be.
    return LineAt(s->raw, n, n - 1);
}
