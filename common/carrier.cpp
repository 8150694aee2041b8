/*
 * Turns frequency steps into a period and field frequencies back into frame frequencies.
 */
#include "common/carrier.h"

#include <cmath>

#include "common/portable_math.h"

double PeriodOfSteps(double hSteps, double vSteps) {
    const double n = PortableHypot(hSteps, vSteps);
    return n > 0.0 ? kFreqCycleD / n : 0.0;
}

FreqD FrameFreqOfField(FreqD field, FreqD near) {
    double v = 0.5 * field.v;
    // Field 60000 halves to 30000; near -30000 moves it to -35536.
    if (std::abs(v + kFreqHalfCycleD - near.v) < std::abs(v - near.v)) v += kFreqHalfCycleD;
    if (std::abs(v - kFreqHalfCycleD - near.v) < std::abs(v - near.v)) v -= kFreqHalfCycleD;
    return FreqD{field.h, v};
}
