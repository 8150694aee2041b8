// What is a beat carrier. The capture chain lays one additive sinusoid over
// the picture; a pattern of the picture's own (colour bars, a test card,
// bricks, a grid, text, a woven cloth) only looks like one at a single
// frequency. The tests here are the physics that tell the two apart, each on
// the sample frames of one channel at the pattern's frequency:
//
// - strength: interference of tens of levels at most; a "carrier" stronger
//   than kMaxCarrierLevels is the picture's own content, and one under a
//   quarter of a level is below what 8-bit samples show;
// - not a harmonic series: a sinusoid has nothing at 2f and 3f (clipping and
//   gamma leave a few per cent), where bars, bricks, grids and text (edges,
//   thin lines, steps repeated) have peaks there of a large share of f's;
// - not piecewise constant: an additive sinusoid of a level or more changes
//   every neighbourhood, so the picture under it has no flat areas; where the
//   samples hold large flat areas (a generated or keyed picture), subtracting
//   the pattern would put stripes into them. A removal that breaks up most of
//   the flatness the samples have is taking the picture's steps for carrier;
// - stationary: under a pan, a carrier stays with the frame while the
//   picture's content goes: a pattern whose phase follows the picture's
//   shift from sample to sample is the picture's (MeasureMotion below), as
//   is one over part of the picture whose strength travels (the detector's
//   LooksLikeTexture in finding/texture.cpp).
//
// Plain functions; nothing is kept between calls.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/fitting/fine_fit.h"
#include "analysis/fitting/carrier_fit.h"
#include "analysis/finding/detect.h"

// Peak amplitude (8-bit levels; 16 filter units each) above which a pattern
// is not interference.
constexpr double kMaxCarrierLevels = 40.0;
// Below this (levels) a pattern is under the 8-bit samples' rounding: its
// removal changes no sample that can be seen, and it is not reported.
constexpr double kMinCarrierLevels = 0.25;
// The larger of the harmonics' shares of f's amplitude from which a pattern
// is a harmonic series (a square wave: 1/3 at 3f; a pulse train of thin lines:
// about 1; a sinusoid through clipping or a gamma curve: under 0.05).
constexpr double kHarmonicShare = 0.2;
// A harmonic counts where it stands out of its spectral neighbourhood by this
// factor in amplitude (the picture's own content at 2f and 3f does not).
constexpr double kHarmonicPeak = 3.0;
// Flat neighbourhoods: the samples' share from which the flatness is judged,
// and the share of it a removal may break before it is taken for the
// picture's own steps.
constexpr double kFlatShareJudged = 0.1;
constexpr double kFlatShareKept = 0.5;

enum class PatternVerdict {
    kCarrier,
    kTooStrong,          // stronger than interference is
    kTooWeak,            // under the samples' rounding
    kHarmonicSeries,     // bars, bricks, a grid, text
    kPiecewiseConstant,  // flat areas that the removal would break up
    kMovesWithPicture,   // its phase follows the picture's motion
};

// What the terminal says of a pattern left alone: "a harmonic series (2f, 3f
// at 45 % of f: bars, bricks, a grid or text)".
std::string PatternReason(PatternVerdict v, double figure);

// The amplitudes of a pattern at f, 2f and 3f (frame frequency, steps), each
// the mean of the whole-frame fits' amplitudes over the planes; a harmonic
// that folds back within two bins of DC or of +-f is not measured (share 0),
// nor one whose peak does not stand out (kHarmonicPeak) of its surroundings.
struct HarmonicMeasure {
    double fundamental = 0.0;
    double second = 0.0, third = 0.0;  // shares of the fundamental (0: not measured)
    double Share() const { return second > third ? second : third; }
};
HarmonicMeasure MeasureHarmonics(const std::vector<PlaneRef>& planes, FreqD f);

// Share of pixels (of all planes) whose 3 x 3 neighbourhood, rounded to
// `grid` units, holds one value; and the same share after the whole-frame
// fit at f is subtracted from each plane (in a copy).
struct FlatMeasure {
    double before = 0.0, after = 0.0;
};
FlatMeasure MeasureFlatness(const std::vector<PlaneRef>& planes, FreqD f, const AnalysisKernels& k,
                            int32_t grid = 16);

// Fewer than 3 x 3 neighbourhoods: share 0.
double FlatShare(const PlaneRef& plane, int32_t grid = 16);

// The picture's shift from plane a to plane b (b(x) ~ a(x + d)), whole pixels
// and a parabola's fraction, by the least sum of absolute differences on the
// centre of the picture, searched within `reach` pixels (coarse on 4 x 4
// means, then at full resolution). False when the planes are too small or
// the match is not clear (no minimum below the mean by a tenth, or one that
// two or eight pixels off along either axis matches within twice its
// difference plus an eighth of a level per pixel: stripes, flat areas).
bool PictureShift(const PlaneRef& a, const PlaneRef& b, int32_t reach, double* dx, double* dy);

// Stationary or moving with the picture: from the first plane to each
// other, the pattern's phase step (whole-frame fits at f) against the step
// the picture's shift between them gives content at f. The shift is
// measured on the broadband content, which moves with the picture: the
// pattern and the `narrowband` frequencies (the other strong peaks: carriers
// that crawl at their own rates, the picture's other periodic patterns) are
// fitted in local windows four periods wide and taken off first, so that no
// pattern lines itself up. Counted only where the picture
// moved the pattern by kMovedPhase or more; the pattern moves with the
// picture when it is counted on at least kMotionPlanes planes and every one
// counted agrees within kFollowPhase. A carrier's phase crawls at its own rate from
// frame to frame, which equals the picture's only by chance.
constexpr double kMovedPhase = 0.6;   // radians
constexpr double kFollowPhase = 0.2;  // radians
constexpr int kMotionPlanes = 2;
struct MotionMeasure {
    int counted = 0, agreed = 0;
    double worst = 0.0;  // largest disagreement counted (radians)
    bool Follows() const { return counted >= kMotionPlanes && agreed == counted; }
};
MotionMeasure MeasureMotion(const std::vector<PlaneRef>& planes, FreqD f,
                            const AnalysisKernels& kernels,
                            const std::vector<FreqD>& narrowband = {});

struct PatternJudgment {
    PatternVerdict verdict = PatternVerdict::kCarrier;
    double amplitudeLevels = 0.0;
    HarmonicMeasure harmonics;
    FlatMeasure flat;
    MotionMeasure motion;
    std::string Reason() const;
};

// The tests above in order (strength, flatness, harmonics, motion) on the
// planes at f (frames of a clip in their order); amplitude in filter units
// (the detector's fitted amplitude).
PatternJudgment JudgePattern(const std::vector<PlaneRef>& planes, FreqD f, double amplitude,
                             const AnalysisKernels& k, const std::vector<FreqD>& narrowband = {});

// One frame, before its removal: true when subtracting the fit from the
// plane would break up most of the flat areas the frame holds (a frame of
// bars before a programme with a carrier): the frame is left as it is.
bool RemovalBreaksFlatness(const PlaneRef& plane, FreqD f, const CarrierFit& fit,
                           const AnalysisKernels& k, int32_t grid = 16);

// An interlaced capture's carrier shows in the woven frame as two peaks: at
// (h, v) and at its field alias (h, v + 65536) (folded), one carrier of the
// fields. True when b is a's alias: h within two bins, v within two bins of
// a's v plus half a cycle, either sign, on a plane of w x h.
bool IsFieldAlias(const DetectedCarrier& a, const DetectedCarrier& b, int32_t w, int32_t h);

// A list of carriers with each field alias folded into its carrier: the one
// of the two with the smaller |vFreq| stays (the frame's own frequency), the
// other goes into `aliases` at the same index (hFreq = vFreq = 0 where there is
// none). The order of the list stays.
std::vector<DetectedCarrier> FoldFieldAliases(const std::vector<DetectedCarrier>& found, int32_t w,
                                              int32_t h, std::vector<DetectedCarrier>* aliases);
