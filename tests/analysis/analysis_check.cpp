// The carrier finder and the fits on a table of synthetic clips, in a plain
// program that the Linux, Win32 and Win64 builds all run (the cross builds
// under wine). Each run checks the results against the carriers laid into the
// clips; the native run writes its exact results (frequencies, and the bits of
// amplitudes, confidences and removed pictures), and the Windows runs must
// reproduce them bit for bit.
//
//   velmora_analysis_check                 check against the truth, print
//   velmora_analysis_check --write FILE    ... and write the results to FILE
//   velmora_analysis_check --compare FILE  ... and compare them with FILE
//
// The clips are made from integers and TurnCosSin only, so they are the same
// in every build. Exit code 0 when everything holds, 1 otherwise.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/fitting/fine_fit.h"
#include "analysis/fitting/fit_choice.h"
#include "analysis/fitting/carrier_fit.h"
#include "analysis/finding/detect.h"
#include "analysis/kernel_context.h"
#include "common/portable_math.h"
#include "analysis/finding/refine.h"

namespace {

struct Laid {
    int32_t hFreq, vFreq;
    int32_t amplitude;  // filter units
    int32_t drift;      // phase steps per frame
};

struct Case {
    const char* name;
    int32_t w, h;
    int32_t frames;
    int32_t texture;  // amplitude of the picture's own texture
    std::vector<Laid> carriers;
};

// Cases: a steady carrier, two carriers, odd sizes (with prime factors that
// take the transform's generic radix and its chirp path), a clean picture.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"steady_320x240", 320, 240, 3, 300, {{14603, 4381, 60, 9000}}},
        {"two_carriers_256x192",
         256,
         192,
         4,
         250,
         {{30000, -9000, 50, 4000}, {7000, 21000, 20, 0}}},
        {"odd_203x131", 203, 131, 2, 200, {{-20000, 33000, 45, 20000}}},
        {"row_only_160x97", 160, 97, 2, 200, {{0, 18000, 40, 0}}},
        {"clean_320x240", 320, 240, 3, 300, {}},
    };
    return cases;
}

uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// A picture: a gradient, a few rectangles with soft (linear) edges that move
// from frame to frame, smoothed noise, the carriers; luma units 0..4096.
std::vector<int16_t> MakeFrame(const Case& c, int32_t frame) {
    const int32_t w = c.w, h = c.h;
    std::vector<int32_t> noise(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t seed = static_cast<uint32_t>(x) * 73856093U ^
                                  static_cast<uint32_t>(y) * 19349663U ^
                                  static_cast<uint32_t>(frame) * 83492791U;
            noise[static_cast<size_t>(y) * w + x] = static_cast<int32_t>(Hash(seed) % 201) - 100;
        }
    }
    std::vector<int16_t> px(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            int64_t v = 1400 + (600 * x) / w + (300 * y) / h;
            // 3x3 box of the noise: texture with most of its energy low.
            int32_t sum = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int32_t xx = (x + dx + w) % w, yy = (y + dy + h) % h;
                    sum += noise[static_cast<size_t>(yy) * w + xx];
                }
            }
            v += static_cast<int64_t>(sum) * c.texture / 900;
            for (int k = 0; k < 3; ++k) {
                const int32_t x0 = (w * (k + 1)) / 5 + frame * (k + 1), y0 = (h * (3 - k)) / 6;
                const int32_t x1 = x0 + w / 6, y1 = y0 + h / 5;
                const int32_t inside =
                    std::min(std::min(x - x0, x1 - x), std::min(y - y0, y1 - y));  // soft edge
                if (inside > 0) v += (k % 2 ? -1 : 1) * 40 * std::min(inside, 8);
            }
            for (const Laid& l : c.carriers) {
                const int64_t phase = static_cast<int64_t>(l.hFreq) * x +
                                      static_cast<int64_t>(l.vFreq) * y +
                                      static_cast<int64_t>(l.drift) * frame;
                double cs, sn;
                TurnCosSin(phase, 131072, &cs, &sn);
                v += static_cast<int64_t>(l.amplitude * cs + (cs < 0 ? -0.5 : 0.5));
            }
            px[static_cast<size_t>(y) * w + x] =
                static_cast<int16_t>(v < 0 ? 0 : (v > 4096 ? 4096 : v));
        }
    }
    return px;
}

std::string Hex(uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int k = 15; k >= 0; --k, v >>= 4) s[static_cast<size_t>(k)] = digits[v & 15];
    return s;
}

std::string Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return Hex(b);
}

// d with three decimals, from integers only (the C runtimes format doubles
// each in their own way).
std::string Fixed3(double d) {
    const int64_t m = static_cast<int64_t>(d * 1000.0 + (d < 0 ? -0.5 : 0.5));
    const int64_t a = m < 0 ? -m : m;
    char frac[4] = {static_cast<char>('0' + a % 1000 / 100), static_cast<char>('0' + a % 100 / 10),
                    static_cast<char>('0' + a % 10), 0};
    std::string out = m < 0 ? "-" : "";
    out += std::to_string(a / 1000);
    out += '.';
    out += frac;
    return out;
}

uint64_t Fnv(const std::vector<int16_t>& px) {
    uint64_t h = 1469598103934665603ULL;
    for (int16_t v : px) {
        h ^= static_cast<uint16_t>(v);
        h *= 1099511628211ULL;
    }
    return h;
}

// Distance in steps between two carriers, (h, v) and (-h, -v) being one.
int64_t FreqDistance(int32_t h0, int32_t v0, int32_t h1, int32_t v1) {
    auto wrap = [](int64_t d) {
        d = ((d % 131072) + 131072) % 131072;
        return d > 65536 ? 131072 - d : d;
    };
    const int64_t same = std::max(wrap(h0 - h1), wrap(v0 - v1));
    const int64_t flipped = std::max(wrap(h0 + h1), wrap(v0 + v1));
    return std::min(same, flipped);
}

struct Run {
    std::vector<std::string> lines;  // exact results, compared between builds
    int failures = 0;
    void Fail(const std::string& what) {
        std::fprintf(stderr, "FAIL %s\n", what.c_str());
        ++failures;
    }
};

void RunCase(const Case& c, Run* run) {
    DetectorState* d = CreateDetector(c.w, c.h, 0, DefaultKernelContext().analysis);
    if (d == nullptr) {
        run->Fail(std::string(c.name) + ": no detector");
        return;
    }
    std::vector<std::vector<int16_t>> frames;
    for (int32_t f = 0; f < c.frames; ++f) {
        frames.push_back(MakeFrame(c, f));
        DetectorAddFrame(d, PlaneRef{frames.back().data(), c.w, c.h, c.w});
    }
    const std::vector<DetectedCarrier> found = DetectorFinish(d, 4);
    DestroyDetector(d);

    run->lines.push_back(std::string(c.name) + " found " + std::to_string(found.size()));
    for (const DetectedCarrier& f : found) {
        run->lines.push_back("  h " + std::to_string(f.hFreq) + " v " + std::to_string(f.vFreq) +
                             " amplitude " + Fixed3(f.amplitude) + " " + Bits(f.amplitude) +
                             " confidence " + Bits(f.confidence) + " period " + Bits(f.periodPx) +
                             " angle " + Bits(f.angleDeg));
    }
    // Every laid carrier found near its frequency with about its amplitude.
    for (const Laid& l : c.carriers) {
        bool hit = false;
        for (const DetectedCarrier& f : found) {
            if (FreqDistance(f.hFreq, f.vFreq, l.hFreq, l.vFreq) <= 64 &&
                f.amplitude > 0.85 * l.amplitude && f.amplitude < 1.15 * l.amplitude) {
                hit = true;
            }
        }
        if (!hit) {
            run->Fail(std::string(c.name) + ": carrier h " + std::to_string(l.hFreq) + " v " +
                      std::to_string(l.vFreq) + " not found");
        }
    }
    if (c.carriers.empty() && !found.empty()) {
        run->Fail(std::string(c.name) + ": a carrier found in a clean clip");
    }

    // Removal of the strongest carrier from the first frame: the whole-frame
    // fit and the block fit, the pictures they leave compared by checksum.
    if (!found.empty()) {
        const CarrierFreq freq{found[0].hFreq, found[0].vFreq};
        std::vector<int16_t> plane = frames[0];
        const PlaneRef ref{plane.data(), c.w, c.h, c.w};
        const CarrierFit fit = FitCarrier(ref, freq, DefaultKernelContext().analysis);
        RemoveCarrier(ref, freq, fit, DefaultKernelContext().analysis);
        const double after = FitCarrier(ref, freq, DefaultKernelContext().analysis).amplitude;
        std::vector<int16_t> blocks = frames[0];
        const CarrierFit whole = RemoveCarrierBlocks(PlaneRef{blocks.data(), c.w, c.h, c.w}, freq,
                                                     DefaultKernelContext().analysis);
        run->lines.push_back("  fit mean " + Bits(fit.mean) + " i " + Bits(fit.i) + " q " +
                             Bits(fit.q) + " removed " + Hex(Fnv(plane)) + " left " + Bits(after) +
                             " blocks " + Hex(Fnv(blocks)) + " " + Bits(whole.amplitude));
        if (!(after < 0.05 * fit.amplitude)) {
            run->Fail(std::string(c.name) + ": removal left " + Fixed3(after) + " of " +
                      Fixed3(fit.amplitude));
        }
    }

    // Following a laid carrier from a start a few steps off, on the last frame:
    // the windowed search, the sub-step re-estimate, the local fit.
    if (!c.carriers.empty()) {
        const Laid& l = c.carriers[0];
        std::vector<int16_t> plane = frames.back();
        const PlaneRef ref{plane.data(), c.w, c.h, c.w};
        const CarrierFreq near = RefineCarrier(ref, CarrierFreq{l.hFreq + 40, l.vFreq - 30});
        const RefinedFreq sub = RefineFrequency(ref, FreqD{l.hFreq + 6.5, l.vFreq - 4.25}, 1);
        std::string line = "  follow h " + std::to_string(near.hFreq) + " v " +
                           std::to_string(near.vFreq) + " refined " + Bits(sub.freq.h) + " " +
                           Bits(sub.freq.v) + " " + Bits(sub.amplitude) +
                           (sub.ok ? " ok" : " held");
        if (FreqDistance(near.hFreq, near.vFreq, l.hFreq, l.vFreq) > 8) {
            run->Fail(std::string(c.name) + ": the windowed search ended at h " +
                      std::to_string(near.hFreq) + " v " + std::to_string(near.vFreq));
        }
        LocalGrid grid;
        const FreqD f{static_cast<double>(l.hFreq), static_cast<double>(l.vFreq)};
        if (FitCarrierLocal(ref, f, 48, &grid, DefaultKernelContext().analysis)) {
            SmoothLocalGrid(&grid);
            RemoveCarrierLocal(ref, f, grid, DefaultKernelContext().analysis);
            line += " local " + Bits(grid.Power()) + " " + Hex(Fnv(plane));
        } else {
            line += " local none";
        }
        run->lines.push_back(line);
    }
}

bool ReadLines(const char* path, std::vector<std::string>* lines) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    std::string cur;
    for (int ch = std::fgetc(f); ch != EOF; ch = std::fgetc(f)) {
        if (ch == '\n') {
            lines->push_back(cur);
            cur.clear();
        } else if (ch != '\r') {
            cur += static_cast<char>(ch);
        }
    }
    if (!cur.empty()) lines->push_back(cur);
    std::fclose(f);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* write = nullptr;
    const char* compare = nullptr;
    for (int k = 1; k + 1 < argc; k += 2) {
        if (std::strcmp(argv[k], "--write") == 0) write = argv[k + 1];
        if (std::strcmp(argv[k], "--compare") == 0) compare = argv[k + 1];
    }
    if (argc % 2 == 0 || (argc > 1 && write == nullptr && compare == nullptr)) {
        std::fprintf(stderr, "usage: %s [--write FILE | --compare FILE]\n", argv[0]);
        return 2;
    }
    Run run;
    for (const Case& c : Cases()) RunCase(c, &run);
    for (const std::string& l : run.lines) std::printf("%s\n", l.c_str());

    if (write != nullptr) {
        FILE* f = std::fopen(write, "wb");
        if (f == nullptr) {
            run.Fail(std::string("cannot write ") + write);
        } else {
            for (const std::string& l : run.lines) std::fprintf(f, "%s\n", l.c_str());
            if (std::fclose(f) != 0) run.Fail(std::string("cannot write ") + write);
        }
    }
    if (compare != nullptr) {
        std::vector<std::string> expected;
        if (!ReadLines(compare, &expected)) {
            run.Fail(std::string("cannot read the native results ") + compare);
        } else {
            const size_t n = std::max(expected.size(), run.lines.size());
            for (size_t k = 0; k < n; ++k) {
                const std::string want = k < expected.size() ? expected[k] : "(nothing)";
                const std::string got = k < run.lines.size() ? run.lines[k] : "(nothing)";
                if (want != got) {
                    run.Fail("line " + std::to_string(k + 1) +
                             " differs from the native run:\n  native: " + want +
                             "\n  here:   " + got);
                }
            }
        }
    }
    if (run.failures == 0) std::printf("ok\n");
    return run.failures == 0 ? 0 : 1;
}
