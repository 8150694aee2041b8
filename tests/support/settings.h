// Settings for tests that name a carrier by its four sliders.
#pragma once
#include <cstdint>

#include "common/types.h"

// Every other field zero.
inline FilterSettings CarrierSettings(int32_t hCoarse, int32_t hFine, int32_t vCoarse,
                                      int32_t vFine) {
    FilterSettings s{};
    s.hCoarse = hCoarse;
    s.hFine = hFine;
    s.vCoarse = vCoarse;
    s.vFine = vFine;
    return s;
}
