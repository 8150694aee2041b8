// Clips for the frei0r filter's tests: the capture model's clips
// (tests/cli/capture_sim.h) as packed RGBA frames (grey pictures, alpha
// varying from pixel to pixel), and the measures of what a host made of them:
// carrier energy left at the true per-pixel phase against the clean source,
// PSNR against the clean source and against the input.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/cli/capture_sim.h"

namespace frei0rtest {

// The folder the hosts load velmora.so from: the build's, or the one the
// package check points at.
inline std::string PluginDir() {
    const char* env = std::getenv("VELMORA_TEST_FREI0R_PATH");
    return env != nullptr && *env != '\0' ? std::string(env) : std::string(VELMORA_FREI0R_DIR);
}

using capture::CaptureCase;

// Alpha of pixel (x, y): varied, never 0, so that "untouched" is seen.
inline uint8_t AlphaAt(int32_t x, int32_t y) {
    return static_cast<uint8_t>(255 - ((x * 7 + y * 3) & 31));
}

// Frames of a luma clip as RGBA, one after the other.
inline std::vector<uint8_t> ToRgba(const capture::LumaClip& clip) {
    std::vector<uint8_t> out;
    out.reserve(clip.luma.size() * static_cast<size_t>(clip.w) * clip.h * 4);
    for (const std::vector<uint8_t>& l : clip.luma) {
        for (int32_t y = 0; y < clip.h; ++y) {
            for (int32_t x = 0; x < clip.w; ++x) {
                const uint8_t v = l[static_cast<size_t>(y) * clip.w + x];
                out.insert(out.end(), {v, v, v, AlphaAt(x, y)});
            }
        }
    }
    return out;
}

// Luma (BT.601, rounded) of RGBA frames; empty when the size does not match.
inline capture::LumaClip FromRgba(const std::vector<uint8_t>& rgba, int32_t w, int32_t h) {
    capture::LumaClip clip;
    clip.w = w;
    clip.h = h;
    const size_t frame = static_cast<size_t>(w) * h * 4;
    if (frame == 0 || rgba.size() % frame != 0) return clip;
    for (size_t f = 0; f < rgba.size() / frame; ++f) {
        std::vector<uint8_t> l(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < l.size(); ++i) {
            const uint8_t* p = rgba.data() + f * frame + 4 * i;
            l[i] = static_cast<uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
        }
        clip.luma.push_back(std::move(l));
    }
    return clip;
}

// Pixels whose alpha differs between two RGBA buffers of the same size.
inline size_t AlphaChanges(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return a.size() / 4 + 1;
    size_t n = 0;
    for (size_t i = 3; i < a.size(); i += 4) n += a[i] != b[i];
    return n;
}

struct Clips {
    CaptureCase c;
    capture::LumaClip clean, noisy;
    std::vector<uint8_t> rgba;  // the noisy clip as the host gets it
};

inline Clips MakeClips(const CaptureCase& c) {
    Clips k;
    k.c = c;
    capture::Generate(c, &k.clean, &k.noisy);
    k.rgba = ToRgba(k.noisy);
    return k;
}

struct Verdict {
    bool ok = false;        // the output had the input's size
    double dbRemoved = 0.0; // carrier energy before over after, dB (carrier clips)
    double psnrClean = 0.0; // output against the clean source
    double psnrInput = 0.0; // output against the input
    bool identical = false; // output == input, byte for byte
    size_t alphaChanged = 0;
};

// `input`: the frames as the filter's host had them, when the host converted
// them first (empty: k.rgba); the carrier before is measured there.
inline Verdict Judge(const Clips& k, const std::vector<uint8_t>& out,
                     const std::vector<uint8_t>& input = {}) {
    Verdict v;
    const std::vector<uint8_t>& in = input.empty() ? k.rgba : input;
    const capture::LumaClip o = FromRgba(out, k.c.w, k.c.h);
    const capture::LumaClip i = FromRgba(in, k.c.w, k.c.h);
    v.ok = o.luma.size() == k.noisy.luma.size() && i.luma.size() == k.noisy.luma.size();
    if (!v.ok) return v;
    v.identical = out == in;
    v.alphaChanged = AlphaChanges(out, in);
    v.psnrClean = capture::Psnr(o, k.clean);
    v.psnrInput = capture::Psnr(o, i);
    if (k.c.amplitude > 0.0) {
        const capture::CarrierModel m(k.c);
        const int32_t win = capture::MeasureWindow(k.c);
        const double before = capture::CarrierEnergy(i, k.clean, m, win);
        const double after = capture::CarrierEnergy(o, k.clean, m, win);
        v.dbRemoved = after > 0.0 ? 10.0 * std::log10(before / after) : 99.0;
    }
    return v;
}

// The frequency parameter (0..1) of a clip's carrier on its first frame.
inline double FrequencyParamFor(const CaptureCase& c, bool horizontal) {
    const capture::FrameFreq f = capture::FreqAt(c, 0);
    return 0.5 + (horizontal ? f.h : f.v) / 131072.0;
}

// The conditions every host is tried on: name, clip, least dB removed.
struct HostCase {
    CaptureCase clip;
};

inline std::vector<HostCase> HostCases() {
    // name, w, h, frames, period, angle, amplitude, interlaced, field, field phase,
    // frame phase, drift, bend, uneven lo/hi, codec, pan, seed
    return {
        {{"clean", 352, 288, 6, 9.0, 35.0, 0.0, false, 'p', 0, 0, 0, 0, 1, 1, "", 1.5, 31}},
        {{"steady", 352, 288, 10, 9.0, 35.0, 3.0, false, 'p', 0, 0.4, 0, 0, 1, 1, "", 1.5, 32}},
        {{"interlaced", 352, 288, 8, 7.0, 20.0, 3.0, true, 'p', 1.2, 0.6, 0, 0, 1, 1, "", 1.5, 33}},
        {{"uneven", 352, 288, 8, 9.0, -40.0, 3.0, false, 'p', 0, 0.4, 0, 0, 0.3, 1.5, "", 1.5, 34}},
    };
}

}  // namespace frei0rtest
