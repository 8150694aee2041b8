// The filter's frequency unit and the slider split, in one place. A frequency
// is given in steps of pi/65536 radian per pixel, horizontally (hFreq) and
// vertically (vFreq); the sliders hold it as coarse * 256 + fine, each slider
// within -256..256.
#pragma once
#include <cstdint>

constexpr int32_t kFreqCycle = 131072;     // one cycle per pixel: 2 pi
constexpr int32_t kFreqHalfCycle = 65536;  // half a cycle per pixel (pi): the highest
constexpr int32_t kSliderStep = 256;       // one step of a coarse slider
constexpr int32_t kSliderReach = 256;      // each slider within -256..256
constexpr int32_t kFreqReach = kSliderReach * kSliderStep + kSliderReach;  // |hFreq| <= 65792
// The same two as doubles, for the arithmetic in steps.
constexpr double kFreqCycleD = kFreqCycle;
constexpr double kFreqHalfCycleD = kFreqHalfCycle;

// The double nearest pi / 65536: one step of hFreq or vFreq in radian per pixel.
constexpr double kFreqStep = 4.7936899621426287e-05;

// The slider values for a frequency: freq clamped to +-kFreqReach, coarse the
// nearest multiple of 256 (halves away from zero, so -freq gives -coarse and
// -fine) clamped to the sliders' reach, fine the rest. coarse * 256 + fine
// gives freq back for every freq within reach.
static inline void SplitFrequency(int32_t freq, int32_t* coarse, int32_t* fine) {
    const int32_t f = freq > kFreqReach ? kFreqReach : (freq < -kFreqReach ? -kFreqReach : freq);
    int32_t c = f >= 0 ? (f + kSliderStep / 2) / kSliderStep : -((-f + kSliderStep / 2) / kSliderStep);
    c = c > kSliderReach ? kSliderReach : (c < -kSliderReach ? -kSliderReach : c);
    *coarse = c;
    *fine = f - kSliderStep * c;
}
