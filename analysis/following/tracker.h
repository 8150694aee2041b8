// Frame-by-frame tracking of carriers found by --auto: each frame's frequency
// is re-estimated near the last estimate (RefineFrequency), then smoothed over
// the neighbouring frames of the same scene by a weighted straight-line fit, so
// a steady drift is followed without lag. A scene cut (the picture changes
// from one frame to the next) ends the smoothing span.
//
// A coarse carrier (period kCoarsePeriodPx or more, frames whole) on a
// textured picture: the texture near the carrier's frequency pulls every
// frame's estimate the same way (it only moves with the picture, and a move
// changes no power at any frequency), by more than the detector's estimate
// over its kept frames is pulled. So each frame's estimate starts from the
// detector's frequency (not the last estimate, so that the pull does not add
// up), the mean offset of the estimates on the first span + 1 frames of each
// scene from the start is taken off that scene's smoothed values (the
// tracker follows only the change from those frames), and a change within
// twice the spread of those estimates is taken for the picture's and left
// out.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "analysis/fitting/fine_fit.h"
#include "analysis/following/estimate.h"  // TrackRowSpacing: the rows Observe needs

struct TrackedCarrier {
    FreqD start;  // where tracking begins (the detector's frequency)
    bool fields = false;
    int32_t channel = 0;
    // The detector's amplitude (units; 0: unknown). A frame whose fit at the
    // new estimate is under a fifth of it does not move the estimate: where
    // the carrier is absent (before it starts, in a scene without it) the
    // estimate would wander off on the picture and miss it when it returns.
    double amplitude = 0.0;
};

class FrequencyTracker {
  public:
    // `span`: frames either side that the smoothing looks at.
    FrequencyTracker(std::vector<TrackedCarrier> carriers, int32_t span);

    // Frames in order: the raw estimate of every carrier on `plane[channel]`
    // (planes indexed by channel; null where unused). rowSpacing[channel]
    // (null: 1) says that the plane holds only every s-th row of the picture,
    // s odd (TrackRowSpacing), which is all the estimate needs; the samples'
    // scale and offset do not matter.
    void Observe(const PlaneRef* planes, const int32_t* rowSpacing = nullptr);
    // Frames observed so far.
    int64_t Observed() const { return observed_; }
    // Smoothed frequencies of frame n; needs frames up to n + span observed
    // (or the end of the input, `final`).
    std::vector<FreqD> Smoothed(int64_t n) const;
    int32_t Span() const { return span_; }

  private:
    struct Raw {
        std::vector<FreqD> freq;
        std::vector<bool> ok;
        int64_t scene = 0;
        std::vector<double> signature;
    };
    // A coarse carrier's estimates on the first frames of a scene, less its
    // start: the offset Smoothed takes off (FrequencyTracker's comment).
    struct Level {
        int64_t scene = 0;
        std::vector<FreqD> sum, squares;
        std::vector<int32_t> count;
    };
    std::vector<TrackedCarrier> carriers_;
    std::vector<bool> coarse_;  // per carrier: estimates pulled by the picture
    int32_t span_;
    std::deque<Level> levels_;  // scenes of the frames first_..observed_-1
    std::vector<FreqD> last_;
    std::deque<Raw> raw_;  // frames first_..observed_-1
    int64_t first_ = 0;
    int64_t observed_ = 0;
    int64_t scene_ = 0;
};


// Coarse picture signature for scene cuts: block means of a plane.
std::vector<double> PictureSignature(const PlaneRef& plane);
