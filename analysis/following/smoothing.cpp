/*
 * Steadies frequency estimates made frame by frame and removes the carrier at the result.
 * SmoothFrequency holds a short window of consecutive estimates and reads a line through them at
 * the newest frame; RemoveTrackedFrame feeds it, then reuses the held fit or has RemoveOnFrame
 * choose one. State passes from call to call, so a result depends on the frames given before.
 */
#include "analysis/following/smoothing.h"

#include <algorithm>
#include <cmath>

namespace {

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
    // Needs n >= 2: a single point gives sxx = 0. Both calls see to that.
    return FreqD{mh + sxh / sxx * (x - mx), mv + sxv / sxx * (x - mx)};
}

}  // namespace

FreqD SmoothFrequency(FrequencySmoother* s, int64_t frame, FreqD start, FreqD found, double jump) {
    const bool sameStart = s->have && s->start.h == start.h && s->start.v == start.v;
    if (sameStart && frame == s->lastFrame && s->count > 0) {
        --s->count;  // rendered again: the estimate of this frame is replaced
    } else if (!sameStart || frame != s->lastFrame + 1) {
        s->count = 0;
    }
    // The window is full: the oldest estimate makes room.
    if (s->count == kSmoothFrames) {
        for (int32_t k = 1; k < kSmoothFrames; ++k) s->raw[k - 1] = s->raw[k];
        --s->count;
    }
    if (s->count >= 1) {
        // Where the held estimates say this frame should be.
        const FreqD p = s->count >= 2 ? LineAt(s->raw, s->count, s->count) : s->raw[0];
        // The line is read at x = count, one past the newest: h of 10 and 12 predict 14. Beyond
        // jump on either axis the window empties and found starts it anew.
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
    return LineAt(s->raw, n, n - 1);
}

FrameCaptureResult RemoveTrackedFrame(TrackedCapture* s, int64_t frame, const PlaneRef& plane,
                                      FreqD start, FreqD found, const FrameCaptureOptions& o) {
    const FrequencySmoother& m = s->smoother;
    const bool sameClip = m.have && m.start.h == start.h && m.start.v == start.v &&
                          s->w == plane.w && s->h == plane.h && s->fit == o.fit &&
                          s->fields == o.fields;
    // Worked out before SmoothFrequency, which moves m.lastFrame to this frame.
    const bool next = sameClip && (frame == m.lastFrame + 1 || frame == m.lastFrame);
    const FreqD at = SmoothFrequency(&s->smoother, frame, start, found);
    // A jump of the estimate started the smoothing over: the fit goes too.
    const bool continued = next && (s->smoother.count > 1 || frame == s->chosenAt);
    // With chosenAt 100 and rechoose 50, frames 100 to 149 reuse the fit and 150 chooses again.
    const bool reuse = continued && s->haveChoice && frame >= s->chosenAt &&
                       frame - s->chosenAt < std::max<int64_t>(o.rechoose, 1);
    FrameCaptureOptions fresh = o;
    // Refining would move the removal off the smoothed frequency.
    fresh.refine = false;
    FrameCaptureResult r = reuse ? RemoveWithFit(plane, at, s->choice, o.threshold, o.measure)
                                 : RemoveOnFrame(plane, at, fresh);
    s->w = plane.w;
    s->h = plane.h;
    s->fit = o.fit;
    s->fields = o.fields;
    // After a failure nothing is carried over, so the next frame chooses afresh.
    if (!r.ok) {
        *s = TrackedCapture{};
    } else if (!reuse) {
        s->haveChoice = true;
        s->choice = r.choice;
        s->chosenAt = frame;
    }
    return r;
}
