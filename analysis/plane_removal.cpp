/*
 * Sends a removal request down one of three paths: the plain least-squares fit, a fit the caller
 * already chose, or a fit chosen with the follower's help. A method that is not a chosen fit
 * returns before `fit` or `follower` is read.
 */
#include "analysis/plane_removal.h"

#include <cmath>

#include "analysis/fitting/carrier_fit.h"

FrameRemoval RemoveFromPlane(const PlaneRef& plane, const PlaneRemovalRequest& r,
                             const KernelContext& kernels) {
    const AnalysisKernels& k = kernels.analysis;
    if (!IsChosenFitMethod(r.method)) {
        // The plain fit takes whole steps: 100.6 becomes 101, while `out.freq` keeps 100.6.
        const CarrierFreq f{static_cast<int32_t>(std::lround(r.freq.h)),
                            static_cast<int32_t>(std::lround(r.freq.v))};
        const PlainRemoval plain = RemovePlainCarrier(plane, f, r.threshold, r.perBlock, k);
        FrameRemoval out;
        out.freq = r.freq;
        out.removed = plain.removed;
        out.amplitude = plain.fit.amplitude;
        return out;
    }
    if (r.fit != nullptr) {
        return RemoveWithFit(plane, r.freq, *r.fit, r.threshold, r.options.measure, k,
                             r.whereFound);
    }
    FrameRemovalOptions o = r.options;
    o.fit = FitKindOf(r.method);
    o.threshold = r.threshold;
    return RemoveFollowed(r.follower, r.frame, plane, r.freq, r.found, o, k);
}
