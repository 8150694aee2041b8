/*
 * Builds the cp932 title in one pass, with name, label, sign and digits all going through the same
 * bounded writer.
 */
#include "shell/title.h"

namespace {
const char kAmplitudeLabel[] = " \x90\x55\x95\x9d:";  // " 振幅:"
}

void FormatTitle(char out[kTitleSize], const char* displayName, int32_t amplitude) {
    int n = 0;
    auto put = [&](char ch) {
        // Index 255 stays free for the terminator, so out[n] below is in range.
        if (n < kTitleSize - 1) out[n++] = ch;
    };
    for (const char* p = displayName; *p != '\0'; ++p) put(*p);
    for (const char* p = kAmplitudeLabel; *p != '\0'; ++p) put(*p);
    // Digits of the magnitude, computed in unsigned so INT32_MIN is exact.
    uint32_t mag =
        amplitude < 0 ? 0u - static_cast<uint32_t>(amplitude) : static_cast<uint32_t>(amplitude);
    // Room for the ten digits of 2147483648, lowest first.
    char digits[11];
    int nd = 0;
    do {
        digits[nd++] = static_cast<char>('0' + mag % 10);
        mag /= 10;
    } while (mag != 0);
    if (amplitude < 0) put('-');
    while (nd > 0) put(digits[--nd]);
    out[n] = '\0';
    out[kTitleSize - 1] = '\0';
}
