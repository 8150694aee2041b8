// A frequency's period and direction, and the carrier record the finders
// report (DetectedCarrier, analysis/finding/detect.h) made from its frequency, through
// the portable functions (common/portable_math.h), so every build reports
// the same bits.
#pragma once
#include <cstdint>

#include "analysis/finding/detect.h"

// atan2(vFreq, hFreq) in degrees: the direction in which the phase advances.
double CarrierAngleDeg(double hFreq, double vFreq);

// Sets hFreq and vFreq of *c and what follows from them: the four slider
// values (SplitFrequency, common/frequency.h), the period and the angle.
void SetCarrierFrequency(DetectedCarrier* c, int32_t hFreq, int32_t vFreq);
