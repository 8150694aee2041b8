// Builds without a portable carrier detector: the button says so.
#include <cstdio>

#include "shell/aviutl2/detection.h"

ButtonFinding FindStrongestCarrier(const uint8_t*, int32_t, int32_t, int32_t, bool* ok) {
    *ok = true;
    return ButtonFinding{};
}

void DescribeFinding(const ButtonFinding&, char* out, size_t size) {
    std::snprintf(out, size, "carrier search not available in this build");
}
