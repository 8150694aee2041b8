/*
 * Searches one axis at a time for the frequency with the largest fitted amplitude, holding the
 * other axis at its latest best, so the fit is prepared anew before each search.
 */
#include "analysis/finding/refine.h"

#include <cstdlib>

#include "analysis/analysis_internal.h"

namespace {

// Best of start - reach .. start + reach in steps of `step` along one axis,
// the other held; ties keep the candidate nearer to `centre`.
int32_t BestAlong(const FitAlongAxis& a, int32_t start, int32_t reach, int32_t step,
                  int32_t centre) {
    int32_t best = start;
    double bestAmp = -1.0;
    for (int32_t f = start - reach; f <= start + reach; f += step) {
        const double amp = FitAmplitudeAlongAxis(a, f);
        if (amp > bestAmp || (amp == bestAmp && std::abs(f - centre) < std::abs(best - centre))) {
            best = f;
            bestAmp = amp;
        }
    }
    return best;
}

}  // namespace

CarrierFreq RefineCarrier(const PlaneRef& plane, CarrierFreq start, int32_t window) {
    if (plane.data == nullptr || plane.w <= 0 || plane.h <= 0 || window <= 0) return start;
    constexpr int32_t kCoarseStep = 8;
    // Rounded down to a multiple of 8 so the coarse grid includes the start itself: a window of 20
    // gives 16, one below 8 gives 0.
    const int32_t reach = window / kCoarseStep * kCoarseStep;
    CarrierFreq f = start;
    FitAlongAxis a;
    PrepareFitAlongAxis(&a, plane, true, f.vFreq);
    f.hFreq = BestAlong(a, start.hFreq, reach, kCoarseStep, start.hFreq);
    PrepareFitAlongAxis(&a, plane, false, f.hFreq);
    f.vFreq = BestAlong(a, start.vFreq, reach, kCoarseStep, start.vFreq);
    PrepareFitAlongAxis(&a, plane, true, f.vFreq);
    // Centred on the coarse best, so the result can lie reach + 8 steps from the start, 264 for a
    // window of 256.
    f.hFreq = BestAlong(a, f.hFreq, kCoarseStep, 1, start.hFreq);
    PrepareFitAlongAxis(&a, plane, false, f.hFreq);
    f.vFreq = BestAlong(a, f.vFreq, kCoarseStep, 1, start.vFreq);
    return f;
}
