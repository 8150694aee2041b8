/*
 * Re-finds a carrier near a known frequency by running RefineFrequency on a thinned set of rows,
 * of the whole plane, its high-passed form or one field.
 */
#include "analysis/following/estimate.h"

#include <algorithm>
#include <vector>

#include "analysis/finding/coarse.h"
#include "common/frequency.h"

int32_t EstimateRowStep(int32_t h) { return std::max<int32_t>(1, h / 270); }

// A height of 1080 gives step 4, made 5 here; an even step would read rows of one parity only.
int32_t TrackRowSpacing(int32_t h) { return EstimateRowStep(h) | 1; }

RefinedFreq EstimateNear(const PlaneRef& plane, FreqD f, int32_t rowStep, bool coarseHighPass) {
    const double period = PeriodOfSteps(f.h, f.v);
    if (!coarseHighPass || !(period >= kCoarsePeriodPx)) return RefineFrequency(plane, f, rowStep);
    std::vector<int16_t> store;
    const PlaneRef q = CoarseHighPass(plane, period, &store);
    TaperPlane(q);
    return RefineFrequency(q, f, rowStep);
}

FreqD EstimateOnFrame(const PlaneRef& plane, FreqD f, bool fields, bool allRows) {
    if (fields && plane.h >= 16) {
        const PlaneRef field = FieldOf(plane, 0);
        // The step follows the field's own height: 540 rows give 2, made 3, so 180 rows are read.
        const RefinedFreq r =
            EstimateNear(field, FieldFreq(f), allRows ? 1 : TrackRowSpacing(field.h), false);
        // the field frequency stands for a frame frequency near f
        return r.ok ? FrameFreqOfField(r.freq, f) : f;
    }
    const RefinedFreq r = EstimateNear(plane, f, allRows ? 1 : TrackRowSpacing(plane.h), false);
    return r.ok ? r.freq : f;
}
