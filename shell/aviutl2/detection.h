// What the 自動検出 button does with an instance's last picture: the strongest
// carrier of the chosen channel, as slider values and as a short text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "analysis/fitting/fine_fit.h"
#include "analysis/fitting/fit_choice.h"
#include "analysis/kernel_context.h"

struct ButtonFinding {
    bool found = false;
    int32_t hCoarse = 0, hFine = 0, vCoarse = 0, vFine = 0;
    double periodPx = 0.0;
    double angleDeg = 0.0;
    double amplitude = 0.0;
    double confidence = 0.0;
    FitChoice fit;  // the fit 方式 自動 would use on this picture at this carrier
};

// The strongest carrier on packed RGBA rows, channel 0 Y, 1 Cb, 2 Cr, and the
// fit 自動 would use for it there (RemoveOnFrame's choice). `ok` is false when the memory
// for the search could not be had. Runs on the tables of `kernels`.
ButtonFinding FindStrongestCarrier(const uint8_t* rgba, int32_t w, int32_t h, int32_t channel,
                                   const KernelContext& kernels, bool* ok);

// One line of ASCII: "period 12.34 px, angle 30.0 deg, amplitude 5.2, confidence 0.83,
// auto fit: fields, local 40 px" or "no carrier found".
void DescribeFinding(const ButtonFinding& f, char* out, size_t size);

// A fit in ASCII: "fields, local 40 px", "frame, whole".
void DescribeFit(const FitChoice& fit, char* out, size_t size);
// The method of a frame for the log: "least squares", "compatible", or
// "auto: " / "local: ", DescribeFit and the carrier removed by the measure of
// what is left ("auto: fields, local 40 px, 27.5 dB removed").
struct RgbaOutcome;
void DescribeMethod(int32_t method, const RgbaOutcome& out, char* text, size_t size);
