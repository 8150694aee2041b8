// Filter settings on the command line: the plug-in's names and ranges, and
// carriers given as "--carrier KEY=VALUE,...".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/frequency.h"
#include "common/types.h"

// Ranges of the plug-in's sliders; the composed frequencies span what the
// two sliders of a direction can reach.
struct IntRange {
    int32_t lo;
    int32_t hi;
};
constexpr IntRange kChannelRange{0, 2};
constexpr IntRange kSliderRange{-256, 256};    // h/v coarse and fine
constexpr IntRange kFreqRange{-65792, 65792};  // hfreq, vfreq = coarse*256 + fine
constexpr IntRange kThresholdRange{0, 256};
constexpr IntRange kQuadrantRange{0, 3};
constexpr IntRange kSensitivityRange{0, 16};

// One carrier to remove, with its own state in the worker.
struct CarrierSpec {
    int32_t channel = 0;  // 0 y, 1 cb, 2 cr
    int32_t hCoarse = 0;
    int32_t hFine = 0;
    int32_t vCoarse = 0;
    int32_t vFine = 0;
    int32_t threshold = 4;
    bool perBlock = false;

    int32_t HFreq() const { return hCoarse * 256 + hFine; }
    int32_t VFreq() const { return vCoarse * 256 + vFine; }
};

// The view check boxes and sliders.
struct ViewSettings {
    int32_t quadrant = 0;
    int32_t sensitivity = 8;
    bool showPeriod = false;
    bool showFrequency = false;
    bool showPhase = false;
};

FilterSettings ToFilterSettings(const CarrierSpec& carrier, const ViewSettings& view);

// "y", "cb", "cr" or 0, 1, 2. Throws CliError listing the choices.
int32_t ParseChannel(const std::string& text, const std::string& what);
const char* ChannelName(int32_t channel);

// Throws CliError "<what> <value> is out of range lo..hi" when outside.
void CheckRange(const std::string& what, int64_t value, IntRange range);

// Parses "channel=cb,hfreq=16387,vfreq=-3072,threshold=8,per-block" (keys as
// the options without dashes; hfreq/vfreq or the coarse/fine pairs), starting
// from `defaults`. Throws CliError naming the bad key or value.
CarrierSpec ParseCarrierSpec(const std::string& text, const CarrierSpec& defaults);

std::string DescribeCarrier(const CarrierSpec& c);  // "y hFreq 16387 vFreq -3072 (64/3, -12/0)"
