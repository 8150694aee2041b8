/*
 * Turns the text of a --carrier option into a CarrierSpec, and a spec into filter settings or
 * readable text. ParseCarrierSpec cuts the text at commas and passes each value to ParseChannel or
 * ParseIntValue; numbers then go through CheckRange before they are stored. Refused input raises a
 * UsageError that quotes the part at fault.
 */
#include "cli/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "cli/media/errors.h"

FilterSettings ToFilterSettings(const CarrierSpec& c, const ViewSettings& v) {
    // The braces zero any field that is not assigned below. The flags are handed on as exactly 1
    // or 0.
    FilterSettings s{};
    s.channel = c.channel;
    s.hCoarse = c.hCoarse;
    s.hFine = c.hFine;
    s.vCoarse = c.vCoarse;
    s.vFine = c.vFine;
    s.threshold = c.threshold;
    s.quadrant = v.quadrant;
    s.sensitivity = v.sensitivity;
    s.perBlock = c.perBlock ? 1 : 0;
    s.showPeriod = v.showPeriod ? 1 : 0;
    s.showFrequency = v.showFrequency ? 1 : 0;
    s.showPhase = v.showPhase ? 1 : 0;
    return s;
}

// Only the listed spellings match: cb and Cb pass, CB does not. The numbers returned are the ones
// ChannelName turns back into names.
int32_t ParseChannel(const std::string& text, const std::string& what) {
    if (text == "y" || text == "Y" || text == "0") return 0;
    if (text == "cb" || text == "Cb" || text == "u" || text == "1") return 1;
    if (text == "cr" || text == "Cr" || text == "v" || text == "2") return 2;
    throw UsageError(what + " '" + text + "' is not a channel: use y, cb or cr (or 0, 1, 2)");
}

const char* ChannelName(int32_t channel) {
    static const char* names[] = {"y", "cb", "cr"};
    return channel >= 0 && channel <= 2 ? names[channel] : "?";
}

// Both ends of the range are allowed. The value is taken as 64 bits so that callers can check
// before narrowing: 4294967297 cast to int32_t first would arrive as 1.
void CheckRange(const std::string& what, int64_t value, IntRange range) {
    if (value < range.lo || value > range.hi) {
        throw UsageError(what + " " + std::to_string(value) + " is out of range " +
                       std::to_string(range.lo) + ".." + std::to_string(range.hi));
    }
}

namespace {

int64_t ParseIntValue(const std::string& key, const std::string& value, const std::string& spec) {
    if (value.empty()) throw UsageError("--carrier '" + spec + "': " + key + " needs a value");
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would make
    // a good number look bad.
    errno = 0;
    const long long v = std::strtoll(value.c_str(), &end, 10);
    // end at the start means no digits were found, and a character left at end means trailing
    // text, as in 12x. Base 10 refuses 0x10 at the x and reads 010 as 10.
    if (end == value.c_str() || *end != '\0' || errno == ERANGE) {
        throw UsageError("--carrier '" + spec + "': " + key + "=" + value + " is not an integer");
    }
    return v;
}

}  // namespace

CarrierSpec ParseCarrierSpec(const std::string& text, const CarrierSpec& defaults) {
    CarrierSpec c = defaults;
    bool haveH = false, haveV = false, haveHParts = false, haveVParts = false;
    if (text.empty())
        throw UsageError(
            "--carrier needs KEY=VALUE pairs, e.g. --carrier channel=y,hfreq=16387,vfreq=-3072");
    std::vector<std::string> keys;  // seen so far, for duplicates
    size_t pos = 0;
    // After the last item pos is text.size() + 1, which ends the loop. A trailing comma leaves pos
    // at text.size() and gives one empty item; empty items are skipped, also between two commas.
    while (pos <= text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(pos, end - pos);
        pos = end + 1;
        if (item.empty()) {
            if (end == text.size()) break;
            continue;
        }
        const size_t eq = item.find('=');
        // Without an equals sign eq is npos, so the whole item becomes the key and value stays
        // empty. Only per-block accepts that, as a bare switch.
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        const std::string what = "--carrier " + key;
        // ch and channel count as the same key, so giving both is refused as a duplicate.
        const std::string canonical = key == "ch" ? std::string("channel") : key;
        for (const std::string& seen : keys) {
            if (seen == canonical)
                throw UsageError("--carrier '" + text + "': " + canonical + " is given twice");
        }
        keys.push_back(canonical);
        if (key == "channel" || key == "ch") {
            c.channel = ParseChannel(value, what);
        } else if (key == "h-coarse" || key == "h-fine" || key == "v-coarse" || key == "v-fine") {
            const int64_t v = ParseIntValue(key, value, text);
            CheckRange(what, v, kSliderRange);
            int32_t* slot = key == "h-coarse"   ? &c.hCoarse
                            : key == "h-fine"   ? &c.hFine
                            : key == "v-coarse" ? &c.vCoarse
                                                : &c.vFine;
            *slot = static_cast<int32_t>(v);
            (key[0] == 'h' ? haveHParts : haveVParts) = true;
        } else if (key == "hfreq" || key == "vfreq") {
            const int64_t v = ParseIntValue(key, value, text);
            CheckRange(what, v, kFreqRange);
            if (key == "hfreq") {
                // A frequency replaces both parts of its direction, whereas h-fine alone keeps the
                // coarse part from the defaults.
                SplitFrequency(static_cast<int32_t>(v), &c.hCoarse, &c.hFine);
                haveH = true;
            } else {
                SplitFrequency(static_cast<int32_t>(v), &c.vCoarse, &c.vFine);
                haveV = true;
            }
        } else if (key == "threshold") {
            const int64_t v = ParseIntValue(key, value, text);
            CheckRange(what, v, kThresholdRange);
            c.threshold = static_cast<int32_t>(v);
        } else if (key == "per-block") {
            if (value.empty() || value == "1" || value == "on" || value == "true") {
                c.perBlock = true;
            } else if (value == "0" || value == "off" || value == "false") {
                c.perBlock = false;
            } else {
                throw UsageError("--carrier per-block=" + value +
                               ": use per-block, per-block=1 or per-block=0");
            }
        } else {
            throw UsageError(
                "--carrier '" + text + "': unknown key '" + key +
                "' (known: channel, h-coarse, h-fine, v-coarse, v-fine, hfreq, vfreq, threshold, "
                "per-block)");
        }
    }
    // Checked after the loop, so the order of the keys does not matter. The directions are
    // separate: hfreq together with v-coarse is fine, hfreq together with h-fine is not.
    if ((haveH && haveHParts) || (haveV && haveVParts)) {
        throw UsageError("--carrier '" + text +
                       "': give a direction either as hfreq/vfreq or as its coarse/fine pair");
    }
    return c;
}

// Gives each frequency both as one number and as its coarse/fine pair, the two forms --carrier
// accepts.
std::string DescribeCarrier(const CarrierSpec& c) {
    return std::string(ChannelName(c.channel)) + " hFreq " + std::to_string(c.HFreq()) + " vFreq " +
           std::to_string(c.VFreq()) + " (h " + std::to_string(c.hCoarse) + "/" +
           std::to_string(c.hFine) + ", v " + std::to_string(c.vCoarse) + "/" +
           std::to_string(c.vFine) + ")";
}
