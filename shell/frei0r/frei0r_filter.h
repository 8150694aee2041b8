// The frei0r filter's portable part: its parameters (frei0r doubles, each
// 0..1, mapped to the filter's own values), one instance, and one RGBA8888
// frame through it. The entry points (plugin.cpp) only forward here;
// the native tests drive the same code.
//
// Parameters (index, name, kind, initial value, mapping):
//   0 auto             bool    1      on: the carrier is found on each frame
//                                     (with no frequency set the detector
//                                     searches the frame; otherwise it is
//                                     re-found on the frame near the one set);
//                                     off: the frequencies are removed as set
//   1 channel          double  0      round(2 v): 0 luma Y, 0.5 Cb, 1 Cr
//   2 horizontal_frequency, 3 vertical_frequency
//                      double  0.5    v - 0.5 is the stripes' frequency in
//                                     cycles per pixel (-0.5..0.5; the period is
//                                     1 / |v - 0.5| pixels); in the sliders'
//                                     steps, freq = round((v - 0.5) * 131072)
//   4 threshold        double  4/256  round(256 v) units (0..256, 16 units per
//                                     8-bit level of luma): the smallest fitted
//                                     amplitude that is removed
//   5 method           double  0      round(3 v): 0 auto (fields, whole frame or
//                                     local windows chosen on the frames by what
//                                     they leave), 1/3 local, 2/3 whole frame,
//                                     1 compatible (velmora.auf's arithmetic)
//   6 block_mode       bool    0      amplitude and phase measured window by window
//   7 period_view      bool    0      paints the carrier over the picture, with the
//                                     measured amplitude at the top left
//   8 frequency_view   bool    0      the chosen channel's magnitude spectrum
//   9 period           double  0      1000 v pixels (0: not set; under 2 taken as
//                                     2): with angle, the carrier in place of
//                                     the two frequencies above
//  10 angle            double  0      180 v degrees, the direction in which the
//                                     stripes' phase advances, as velmora detect
//                                     prints it (0 vertical stripes, 90
//                                     horizontal; -0.5..0.5 and 0..1 are the same
//                                     angles). In steps: freq = round(131072 *
//                                     (cos a, sin a) / period)
// Values outside 0..1 are clamped (angle: -1..1); bools are on from 0.5. The
// first nine are the plug-in's first version: saved projects keep them.
#pragma once
#include <cstddef>
#include <cstdint>

enum Frei0rParamIndex : int32_t {
    kParamAuto = 0,
    kParamChannel,
    kParamHorizontalFrequency,
    kParamVerticalFrequency,
    kParamThreshold,
    kParamMethod,
    kParamBlockMode,
    kParamPeriodView,
    kParamFrequencyView,
    kParamPeriod,
    kParamAngle,
    kParamCount
};

enum Frei0rParamKind : int32_t { kParamBool = 0, kParamDouble = 1 };  // frei0r's own codes

struct Frei0rParamInfo {
    const char* name;
    int32_t kind;
    const char* explanation;
    double initial;
};

// Null for an index outside 0..kParamCount-1.
const Frei0rParamInfo* Frei0rParam(int32_t index);

// The methods behind the method parameter.
enum Frei0rMethod : int32_t {
    kFrei0rAuto = 0,
    kFrei0rLocal = 1,
    kFrei0rWhole = 2,
    kFrei0rCompatible = 3,
};

// The filter's values behind the parameters.
struct Frei0rValues {
    bool autoCarrier;
    int32_t channel;
    int32_t hFreq, vFreq;
    int32_t threshold;
    int32_t method;
    bool blockMode, periodView, frequencyView;
};
Frei0rValues MapParams(const double* params);
// The parameter value that stands for a frequency in sliders' steps.
double FrequencyParam(int32_t freq);
// Periods (pixels) the period parameter stands for: its value is pixels / kPeriodScale.
constexpr double kPeriodScale = 1000.0;
constexpr double kAngleScale = 180.0;  // degrees per unit of the angle parameter

struct Frei0rInstance;
// Null when memory runs out. Sizes of 0 are accepted (frames are then left alone).
Frei0rInstance* CreateFrei0rInstance(uint32_t width, uint32_t height);
void DestroyFrei0rInstance(Frei0rInstance* instance);
// Out-of-range indices are ignored (get gives 0).
void SetFrei0rParam(Frei0rInstance* instance, int32_t index, double value);
double GetFrei0rParam(const Frei0rInstance* instance, int32_t index);

// What the last frame did, for tests.
struct Frei0rLast {
    bool failed = false;   // memory ran out: the frame went out as it came
    bool known = false;    // a carrier was known (found or set)
    bool removed = false;
    bool searched = false; // the detector ran on this frame
    double hFreq = 0.0, vFreq = 0.0;
    double amplitude = 0.0;
    bool fields = false, local = false;
};
Frei0rLast Frei0rLastFrame(const Frei0rInstance* instance);

// One frame: outframe gets inframe with the carrier removed (inframe ==
// outframe works in place). The output depends on the frame and the
// parameters alone, not on the time or the frames before, so any order and
// any number of instances give the same frames. Any failure leaves outframe
// as a copy of inframe. Never throws.
void UpdateFrei0r(Frei0rInstance* instance, double time, const uint32_t* inframe,
                  uint32_t* outframe);
