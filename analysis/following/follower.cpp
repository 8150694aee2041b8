#include "analysis/following/follower.h"

#include <algorithm>
#include <cmath>

#include "analysis/following/smooth_fit.h"
#include "common/alloc_guard.h"

namespace {

// The fit of `terms` coefficients (SmoothFitAt) to raw[0..n-1] (at x =
// 0..n-1), read at x.
FreqD FitAt(const FreqD* raw, int32_t n, int32_t x, int32_t terms) {
    SmoothSample samples[kSmoothFrames];
    for (int32_t k = 0; k < n; ++k) samples[k] = SmoothSample{double(k - x), 1.0, raw[k]};
    return SmoothFitAt(samples, n, terms);
}

bool Same(FreqD a, FreqD b) { return a.h == b.h && a.v == b.v; }

FrameRemoval OutOfMemory(Follower* s, FreqD f) {
    *s = Follower{};
    FrameRemoval r;
    r.outOfMemory = true;
    r.freq = f;
    return r;
}

}  // namespace

FreqD SmoothFrequency(FrequencySmoother* s, int64_t frame, FreqD start, FreqD found, double jump) {
    const bool sameStart = s->have && Same(s->start, start);
    if (sameStart && frame == s->lastFrame && s->count > 0) {
        --s->count;  // rendered again: the estimate of this frame is replaced
    } else if (!sameStart || frame != s->lastFrame + 1) {
        s->count = 0;
    }
    if (s->count == kSmoothFrames) {
        for (int32_t k = 1; k < kSmoothFrames; ++k) s->raw[k - 1] = s->raw[k];
        --s->count;
    }
    if (s->count >= 1) {
        // Where the held estimates say this frame should be.
        const FreqD p = s->count >= 2 ? FitAt(s->raw, s->count, s->count, 2) : s->raw[0];
        if (std::abs(found.h - p.h) > jump || std::abs(found.v - p.v) > jump) s->count = 0;
    }
    s->raw[s->count++] = found;
    s->have = true;
    s->lastFrame = frame;
    s->start = start;
    // Too few for a line: their mean.
    const int32_t n = s->count;
    return FitAt(s->raw, n, n - 1, n < 3 ? 1 : 2);
}

FreqD FollowFrequency(Follower* s, int64_t frame, FreqD start, FreqD found) {
    return SmoothFrequency(&s->smoother, frame, start, found);
}

FrameRemoval RemoveFollowed(Follower* s, int64_t frame, const PlaneRef& plane, FreqD start,
                                  const FreqD* found, const FrameRemovalOptions& o,
                                  const AnalysisKernels& kernels) {
    if (s == nullptr) return RemoveOnFrame(plane, found != nullptr ? *found : start, o, kernels);
    if (!Usable(plane)) return FrameRemoval{};
    VELMORA_TRY {
        const bool sameClip = s->started && Same(s->start, start) && s->w == plane.w &&
                              s->h == plane.h && s->fit == o.fit && s->fields == o.fields;
        // A frame given again under the index of the last starts over too: a
        // host may hand another picture under it (two objects through one
        // instance), and the frame is then judged on its own.
        const bool next = sameClip && frame == s->lastFrame + 1;
        if (!next) *s = Follower{};
        const bool mayReuse = next && s->haveChoice && frame >= s->chosenAt &&
                              frame - s->chosenAt < std::max<int64_t>(o.rechoose, 1);
        // The frame's own estimate starts where the frame before ended.
        const FreqD prior = next ? s->lastAt : start;
        FrameRemovalOptions fresh = o;
        fresh.refine = false;
        FreqD at = start;
        bool jumped = false;
        if (found != nullptr || o.refine) {
            FreqD raw = found != nullptr ? *found : start;
            if (found == nullptr) {
                // The frame's own estimate, on its first field when the
                // fields are apart: they are decided where it starts.
                const bool fields =
                    mayReuse ? s->choice.fields : FieldsOnFrame(plane, prior, o.fields);
                fresh.fields = fields ? FieldsChoice::kOn : FieldsChoice::kOff;
                raw = EstimateOnFrame(plane, prior, fields, false);
            }
            at = SmoothFrequency(&s->smoother, frame, start, raw);
            // a jump of the estimate started the smoothing over: the fit goes too
            jumped = s->smoother.count <= 1 && frame != s->chosenAt;
        }
        const bool reuse = mayReuse && !jumped;
        const FrameRemoval r =
            reuse ? RemoveWithFit(plane, at, s->choice, o.threshold, o.measure, kernels)
                  : RemoveOnFrame(plane, at, fresh, kernels);
        if (r.outOfMemory) return OutOfMemory(s, start);
        s->started = true;
        s->lastFrame = frame;
        s->start = start;
        s->w = plane.w;
        s->h = plane.h;
        s->fit = o.fit;
        s->fields = o.fields;
        s->lastAt = at;
        if (!reuse) {
            s->haveChoice = true;
            s->choice = r.choice;
            s->chosenAt = frame;
        }
        return r;
    } VELMORA_CATCH_ALLOC {
        return OutOfMemory(s, start);
    }
}
