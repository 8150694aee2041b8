// The title readout "%s 振幅:%d" in cp932.
#pragma once
#include <cstdint>

constexpr int kTitleSize = 256;

// Writes the display name, " 振幅:" and the amplitude in decimal into out,
// cut to 255 bytes and always zero-terminated at index 255 at the latest.
void FormatTitle(char out[kTitleSize], const char* displayName, int32_t amplitude);
