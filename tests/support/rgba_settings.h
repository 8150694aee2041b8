// The RGBA filter's settings as the ExEdit2 filter's defaults give them, at a
// carrier named by its frequency (steps of pi/65536 per pixel).
#pragma once
#include <cstdint>

#include "common/frequency.h"
#include "shell/rgba/rgba_filter.h"

inline RgbaSettings RgbaDefaults(int32_t hFreq, int32_t vFreq, int32_t method = kMethodAuto) {
    RgbaSettings s{};
    s.filter.threshold = 4;
    s.filter.sensitivity = 8;
    SplitFrequency(hFreq, &s.filter.hCoarse, &s.filter.hFine);
    SplitFrequency(vFreq, &s.filter.vCoarse, &s.filter.vFine);
    s.method = method;
    return s;
}
