// Finding beat-noise carriers without any hint.
#pragma once
#include <cstdint>
#include <vector>

#include "cli/carrier_fit.h"

struct DetectedCarrier {
    int32_t channel;   // 0 y, 1 cb, 2 cr
    int32_t hCoarse, hFine, vCoarse, vFine;  // each within -256..256
    int32_t hFreq, vFreq;
    double periodPx;   // 131072 / |(hFreq, vFreq)|
    double angleDeg;   // direction of the stripes' normal, degrees
    double amplitude;  // fitted amplitude in filter units
    double confidence; // 0..1
};

// Accumulates the spectra of several frames of one channel, then reports the
// strongest carriers (at most maxCarriers), refined below one bin.
struct DetectorState;
DetectorState* CreateDetector(int32_t w, int32_t h, int32_t channel);
void DetectorAddFrame(DetectorState* d, const PlaneRef& plane);
std::vector<DetectedCarrier> DetectorFinish(DetectorState* d, int maxCarriers);
void DestroyDetector(DetectorState* d);

// Slider values for a composed frequency: coarse*256 + fine == freq, both in -256..256.
void SplitFrequency(int32_t freq, int32_t* coarse, int32_t* fine);
