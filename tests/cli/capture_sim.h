// Clips modelled on analog captures: a natural picture that moves, with a beat
// carrier laid on as captures carry it (interlaced fields sampled half a frame
// apart, a frequency that wanders over the clip, stripes bent by line-timing
// jitter, strength that varies over the picture and in time, coarse periods),
// optionally through a lossy ffmpeg round trip. Beside the generator: the
// measures of what a removal left (carrier energy at the true per-pixel phase,
// PSNR against the clean source) and the hand-placed ffmpeg fftfilt notch
// the removal is compared with.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/cli/cli_test_util.h"
#include "tests/support/envelope_fit.h"
#include "tests/support/natural_picture.h"

namespace capture {

constexpr double kPi = 3.141592653589793;

struct CaptureCase {
    const char* name;
    int32_t w, h, frames;
    double periodPx, angleDeg;  // of the carrier at the start of the clip
    double amplitude;           // 8-bit levels, peak
    bool interlaced;            // fields sampled half a frame apart (picture and carrier)
    char headerField;           // Y4M I field written: 'p', 't' or 'b'
    double fieldPhase;          // radians the carrier moves from the first field to the second
    double framePhase;          // radians it moves from frame to frame
    double driftSteps;          // peak wander of the frequency along the stripes' normal, in steps
    double bendRad;             // peak phase deviation from line-timing jitter, radians
    double unevenLo, unevenHi;  // amplitude map over the picture and in time (1, 1: steady)
    const char* codec;          // "" (none), "x264" or "mpeg2"
    double panPx;               // picture motion per frame
    uint64_t seed;
    // Periodic picture content that moves with the picture: "" (none),
    // "fabric" (a fine weave on a cloth over part of the picture), "grid" (a
    // fence of thin lines), "foliage" (dense leaves over the lower part),
    // "grass" (dense fine texture over the whole picture).
    const char* texture = "";
    double texturePeriod = 0.0;  // of the weave or the grid, in pixels
    int32_t startFrame = 0;  // the carrier is laid on from this frame on
    int32_t plane = 0;       // 0: in luma; 2: in Cr alone (w x h is then the Cr plane's size)
};

// Frequency in steps (pi/65536 rad per pixel) of the carrier on frame t.
struct FrameFreq {
    double h, v;
};

inline FrameFreq FreqAt(const CaptureCase& c, int32_t t) {
    const double n = 131072.0 / c.periodPx;
    const double a = c.angleDeg * kPi / 180.0;
    const double s = c.frames > 1 ? static_cast<double>(t) / (c.frames - 1) : 0.0;
    // a slow wander: most of a sine over the clip plus a little of a faster one
    const double d = c.driftSteps * (0.8 * std::sin(2.0 * kPi * 0.6 * s) +
                                     0.2 * std::sin(2.0 * kPi * 1.7 * s + 1.0));
    return FrameFreq{(n + d) * std::cos(a), (n + d) * std::sin(a)};
}

// The carrier laid on pixel (x, y) of frame t: amplitude and phase.
class CarrierModel {
  public:
    explicit CarrierModel(const CaptureCase& c) : c_(c) {
        PictureRng rng(c.seed * 7 + 3);
        for (int k = 0; k < 4; ++k) {
            bendPeriod_[k] = rng.Uniform(80.0, 400.0);
            bendOffset_[k] = rng.Uniform(0.0, 2.0 * kPi);
            bendSpeed_[k] = rng.Uniform(-0.3, 0.3);
        }
        for (int k = 0; k < 3; ++k) {
            mapFx_[k] = rng.Uniform(0.5, 1.6) / c.w;
            mapFy_[k] = rng.Uniform(0.5, 1.6) / c.h;
            mapOffset_[k] = rng.Uniform(0.0, 2.0 * kPi);
        }
    }

    double Phase(int32_t x, int32_t y, int32_t t) const {
        const FrameFreq f = FreqAt(c_, t);
        double p = (f.h * x + f.v * y) * (kPi / 65536.0) + c_.framePhase * t + 0.7;
        if (c_.interlaced && (y & 1) != 0) p += c_.fieldPhase;
        if (c_.bendRad != 0.0) p += Bend(y, t);
        return p;
    }

    double Amplitude(int32_t x, int32_t y, int32_t t) const {
        if (c_.unevenLo == c_.unevenHi) return c_.amplitude * c_.unevenLo;
        double m = 0.0;
        for (int k = 0; k < 3; ++k) {
            m += std::sin(2.0 * kPi * (mapFx_[k] * x + mapFy_[k] * y) + mapOffset_[k] +
                          0.15 * t * (k + 1));
        }
        const double u = 0.5 + 0.5 * std::clamp(m / 2.0, -1.0, 1.0);  // 0..1
        return c_.amplitude * (c_.unevenLo + (c_.unevenHi - c_.unevenLo) * u);
    }

  private:
    // Smooth per-line offset (sum of slow sines in y that creep over time), within +-bendRad.
    double Bend(int32_t y, int32_t t) const {
        double b = 0.0;
        for (int k = 0; k < 4; ++k)
            b += std::sin(2.0 * kPi * y / bendPeriod_[k] + bendOffset_[k] + bendSpeed_[k] * t);
        return c_.bendRad * b / 4.0 * 1.6;
    }

    const CaptureCase& c_;
    double bendPeriod_[4], bendOffset_[4], bendSpeed_[4];
    double mapFx_[3], mapFy_[3], mapOffset_[3];
};

// A clip of 8-bit 4:2:0 frames: luma per frame, chroma flat.
struct LumaClip {
    int32_t w = 0, h = 0;
    std::vector<std::vector<uint8_t>> luma;
};

inline uint8_t To8(double v) {
    return static_cast<uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
}

// The case's texture painted into the picture (luma units), in picture
// coordinates, so that it moves with the pan.
inline void AddTexture(const CaptureCase& c, int32_t bw, int32_t bh, std::vector<double>* big) {
    const std::string kind = c.texture;
    if (kind.empty()) return;
    const double period = c.texturePeriod > 0.0 ? c.texturePeriod : 4.0;
    const double a = 20.0 * kPi / 180.0, ca = std::cos(a), sa = std::sin(a);
    const std::vector<double> leaves = kind == "foliage" || kind == "grass"
                                           ? DenseTexture(bw, bh, 1.0, c.seed + 17)
                                           : std::vector<double>();
    for (int32_t y = 0; y < bh; ++y) {
        for (int32_t x = 0; x < bw; ++x) {
            double& v = (*big)[static_cast<size_t>(y) * bw + x];
            if (kind == "fabric") {
                // a cloth: an ellipse with a soft edge over a third of the picture
                const double ex = (x - 0.38 * bw) / (0.26 * bw), ey = (y - 0.55 * bh) / (0.32 * bh);
                const double inside =
                    1.0 / (1.0 + std::exp((std::sqrt(ex * ex + ey * ey) - 1.0) * 25.0));
                const double u = ca * x + sa * y, t = -sa * x + ca * y;
                const double weave =
                    std::cos(2.0 * kPi * u / period) * std::cos(2.0 * kPi * t / period);
                v += inside * 16.0 * 9.0 * weave;
            } else if (kind == "grid") {
                // a fence: dark lines one period apart in a rectangle to the right
                if (x > 0.5 * bw && x < 0.92 * bw && y > 0.08 * bh && y < 0.62 * bh) {
                    const double fx = std::fmod(x, period), fy = std::fmod(y, period);
                    const double line = std::max(std::exp(-fx * fx), std::exp(-fy * fy));
                    v -= 16.0 * 30.0 * line;
                }
            } else if (kind == "grass") {
                v += 16.0 * 20.0 * leaves[static_cast<size_t>(y) * bw + x];
            } else if (kind == "foliage") {
                if (y > 0.55 * bh) v += 16.0 * 25.0 * leaves[static_cast<size_t>(y) * bw + x];
            }
        }
    }
}

// Clean and noisy luma of every frame.
inline void Generate(const CaptureCase& c, LumaClip* clean, LumaClip* noisy) {
    const int32_t margin = static_cast<int32_t>(std::ceil(std::abs(c.panPx) * (c.frames + 1))) + 2;
    const int32_t bw = c.w + margin, bh = c.h + margin;
    PictureStyle st;
    st.texture = 40.0;
    st.gaussNoise = 3.0;
    std::vector<double> big = NaturalPicture(bw, bh, c.seed, st);
    AddTexture(c, bw, bh, &big);
    const CarrierModel model(c);
    clean->w = noisy->w = c.w;
    clean->h = noisy->h = c.h;
    clean->luma.assign(static_cast<size_t>(c.frames), {});
    noisy->luma.assign(static_cast<size_t>(c.frames), {});
    for (int32_t t = 0; t < c.frames; ++t) {
        std::vector<uint8_t>& cl = clean->luma[static_cast<size_t>(t)];
        std::vector<uint8_t>& no = noisy->luma[static_cast<size_t>(t)];
        cl.resize(static_cast<size_t>(c.w) * c.h);
        no.resize(cl.size());
        for (int32_t y = 0; y < c.h; ++y) {
            // the second field is sampled half a frame later: the picture has moved on
            const double when = t + (c.interlaced && (y & 1) != 0 ? 0.5 : 0.0);
            const double pos = std::abs(c.panPx) * when;
            const int32_t sx = static_cast<int32_t>(std::floor(pos)),
                          sy = static_cast<int32_t>(std::floor(0.6 * pos));
            const double fx = pos - sx;
            for (int32_t x = 0; x < c.w; ++x) {
                const size_t i0 = static_cast<size_t>(y + sy) * bw + static_cast<size_t>(x + sx);
                const double p = ((1.0 - fx) * big[i0] + fx * big[i0 + 1]) / 16.0;
                const size_t i = static_cast<size_t>(y) * c.w + x;
                cl[i] = To8(p);
                const double a = t >= c.startFrame ? model.Amplitude(x, y, t) : 0.0;
                no[i] = To8(p + a * std::cos(model.Phase(x, y, t)));
            }
        }
    }
}

// plane 0: the clip is the luma, chroma flat. plane 2: the clip is the Cr
// plane of a 4:2:0 picture twice its size, whose luma is `picture` (the clean
// clip, doubled) and Cb flat.
inline void WriteY4m(const std::string& path, const LumaClip& clip, char field, int32_t plane = 0,
                     const LumaClip* picture = nullptr) {
    const int32_t w = plane == 0 ? clip.w : 2 * clip.w, h = plane == 0 ? clip.h : 2 * clip.h;
    std::string head = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 I" +
                       std::string(1, field) + " A1:1 C420jpeg XCOLORRANGE=LIMITED\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    const size_t chroma = static_cast<size_t>((w + 1) / 2) * static_cast<size_t>((h + 1) / 2);
    for (size_t t = 0; t < clip.luma.size(); ++t) {
        const std::vector<uint8_t>& l = clip.luma[t];
        const char marker[] = "FRAME\n";
        bytes.insert(bytes.end(), marker, marker + 6);
        if (plane == 0) {
            bytes.insert(bytes.end(), l.begin(), l.end());
            bytes.insert(bytes.end(), 2 * chroma, 128);
            continue;
        }
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                bytes.push_back(picture != nullptr
                                    ? picture->luma[t][static_cast<size_t>(y / 2) * clip.w + x / 2]
                                    : 128);
            }
        }
        bytes.insert(bytes.end(), chroma, 128);
        bytes.insert(bytes.end(), l.begin(), l.end());
    }
    clitest::WriteBytes(path, bytes);
}

// One plane of every frame of a Y4M file (8-bit), empty on any problem.
inline LumaClip ReadLuma(const std::string& path, int32_t plane = 0) {
    LumaClip out;
    try {
        const clitest::Clip clip = clitest::ReadClip(path);
        out.w = clip.header.format.PlaneWidth(plane);
        out.h = clip.header.format.PlaneHeight(plane);
        for (size_t f = 0; f < clip.frames.size(); ++f)
            out.luma.push_back(clitest::PlaneBytes(clip, f, plane));
    } catch (...) {
        out.luma.clear();
    }
    return out;
}

// Through the case's codec and back to Y4M; false when ffmpeg failed.
inline bool LossyRoundTrip(const CaptureCase& c, const std::string& in, const std::string& work,
                           const std::string& out) {
    const bool il = c.interlaced;
    std::string enc;
    if (std::string(c.codec) == "x264") {
        enc = work + ".mkv";
        const std::string flags = il ? " -flags +ildct+ilme -x264-params interlaced=1" : "";
        if (clitest::Shell("ffmpeg -nostdin -y -loglevel error -i " + clitest::Quote(in) +
                           " -c:v libx264 -preset veryfast -crf 21" + flags + " " +
                           clitest::Quote(enc))
                .exitCode != 0) {
            return false;
        }
    } else {
        enc = work + ".mpg";
        const std::string flags = il ? " -flags +ildct+ilme -top 1" : "";
        if (clitest::Shell("ffmpeg -nostdin -y -loglevel error -i " + clitest::Quote(in) +
                           " -c:v mpeg2video -b:v 5M -maxrate 8M -bufsize 2M" + flags + " " +
                           clitest::Quote(enc))
                .exitCode != 0) {
            return false;
        }
    }
    return clitest::Shell("ffmpeg -nostdin -y -loglevel error -i " + clitest::Quote(enc) +
                          " -pix_fmt yuv420p -f yuv4mpegpipe " + clitest::Quote(out))
               .exitCode == 0;
}

// Carrier energy of d = a - b on frame t (w x h luma) at the model's phase:
// d demodulated by the carrier's phase at every pixel, averaged over windows
// of `win` pixels (half a window apart), the squared local amplitudes summed.
inline double FrameCarrierEnergy(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                 int32_t w, int32_t h, const CarrierModel& m, int32_t t,
                                 int32_t win) {
    double e = 0.0;
    std::vector<double> re(static_cast<size_t>(w) * h), im(re.size());
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const double d = static_cast<double>(a[i]) - b[i];
            const double p = m.Phase(x, y, t);
            re[i] = d * std::cos(p);
            im[i] = -d * std::sin(p);
        }
    }
    const int32_t step = std::max(win / 2, 1);
    for (int32_t y0 = 0; y0 + win <= h; y0 += step) {
        for (int32_t x0 = 0; x0 + win <= w; x0 += step) {
            double sr = 0.0, si = 0.0;
            for (int32_t y = y0; y < y0 + win; ++y) {
                for (int32_t x = x0; x < x0 + win; ++x) {
                    sr += re[static_cast<size_t>(y) * w + x];
                    si += im[static_cast<size_t>(y) * w + x];
                }
            }
            const double n = static_cast<double>(win) * win;
            e += 4.0 * (sr * sr + si * si) / (n * n);
        }
    }
    return e;
}

// The same summed over the frames of two clips.
inline double CarrierEnergy(const LumaClip& a, const LumaClip& b, const CarrierModel& m,
                            int32_t win) {
    double e = 0.0;
    for (size_t t = 0; t < a.luma.size() && t < b.luma.size(); ++t)
        e += FrameCarrierEnergy(a.luma[t], b.luma[t], a.w, a.h, m, static_cast<int32_t>(t), win);
    return e;
}

// Carrier energy of d = a - b as the held-out checks count it: per frame
// (each field apart on interlaced clips) the smooth envelope's power at the
// model's phase (tests/support/envelope_fit.h), summed over the frames.
inline double EnvelopeEnergy(const LumaClip& a, const LumaClip& b, const CarrierModel& m,
                             bool fields) {
    const int parts = fields ? 2 : 1;
    double e = 0.0;
    for (size_t t = 0; t < a.luma.size() && t < b.luma.size(); ++t) {
        const std::vector<uint8_t>& pa = a.luma[t];
        const std::vector<uint8_t>& pb = b.luma[t];
        const int32_t frame = static_cast<int32_t>(t);
        for (int part = 0; part < parts; ++part) {
            e += envelope::PartPower(
                a.w, a.h, part, parts,
                [&](int32_t x, int32_t y) {
                    const size_t i = static_cast<size_t>(y) * a.w + x;
                    return static_cast<double>(pa[i]) - pb[i];
                },
                [&](int32_t x, int32_t y) { return m.Phase(x, y, frame); });
        }
    }
    return e;
}

inline double Psnr(const LumaClip& a, const LumaClip& b) {
    double s = 0.0;
    size_t n = 0;
    for (size_t t = 0; t < a.luma.size() && t < b.luma.size(); ++t) {
        for (size_t i = 0; i < a.luma[t].size(); ++i) {
            const double d = static_cast<double>(a.luma[t][i]) - b.luma[t][i];
            s += d * d;
        }
        n += a.luma[t].size();
    }
    if (n == 0) return 0.0;
    const double mse = s / static_cast<double>(n);
    return mse <= 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// ffmpeg's fftfilt with Gaussian notches (width sigma in bins) at the true
// frequency of the clip's middle frame, and for interlaced clips at its field
// alias as well. fftfilt pads each plane to a power of two at least 10/9 of
// its size and keeps the packed real transforms of rows, then of columns: bin
// k of either axis sits at indices 2k and 2k+1, and the signs of the two
// frequencies fold together.
inline bool Notch(const CaptureCase& c, const std::string& in, const std::string& out,
                  double sigma) {
    auto padded = [](int32_t n) {
        int bits = 1;
        while ((1 << bits) < n * 10 / 9) ++bits;
        return 1 << bits;
    };
    const int32_t P = padded(c.w), Q = padded(c.h);
    const FrameFreq f = FreqAt(c, c.frames / 2);
    std::vector<std::pair<double, double>> bins;
    const double kx = std::abs(f.h) / 131072.0 * P;
    auto addV = [&](double v) {
        double fy = std::fmod(std::abs(v) / 131072.0, 1.0);
        if (fy > 0.5) fy = 1.0 - fy;
        bins.emplace_back(kx, fy * Q);
    };
    addV(f.v);
    if (c.interlaced) addV(f.v + 65536.0);
    const double drift = c.driftSteps / 131072.0 * std::max(P, Q);
    const double s = std::max(sigma, drift);
    std::string expr = "1";
    char term[200];
    for (const auto& b : bins) {
        std::snprintf(term, sizeof term,
                      "*(1-exp(-((floor(X/2)-%.3f)^2+(floor(Y/2)-%.3f)^2)/%.3f))", b.first,
                      b.second, 2.0 * s * s);
        expr += term;
    }
    return clitest::Shell("ffmpeg -nostdin -y -loglevel error -i " + clitest::Quote(in) +
                          " -vf \"fftfilt=" + (c.plane == 2 ? "weight_V" : "weight_Y") + "='" + expr +
                          "'\" -pix_fmt yuv420p -f yuv4mpegpipe " + clitest::Quote(out))
               .exitCode == 0;
}

// A still picture for the ranking cases: a flat sky over densely textured
// ground, a carrier of `amp` levels (8-bit scale) laid on, written with
// `bits` per sample either as gray (Y4M mono) or as RGB (PNG, each component
// rounded apart). Rounding leaves faint harmonics of the carrier in the sky,
// where the highest frequencies are otherwise empty.
struct RankingPicture {
    int32_t w, h;
    std::vector<double> luma, colour;  // 8-bit levels; colour: a colour difference
};

inline RankingPicture MakeRankingPicture(int32_t w, int32_t h, double texture, uint64_t seed,
                                         double hFreq, double vFreq, double amp) {
    PictureStyle st;
    st.texture = 0.0;
    st.gaussNoise = 0.0;
    const std::vector<double> pic = NaturalPicture(w, h, seed, st);
    const std::vector<double> col = NaturalPicture(w, h, seed + 100, st);
    const std::vector<double> tex = DenseTexture(w, h, 2.0, seed + 50);
    RankingPicture r{w, h, std::vector<double>(pic.size()), std::vector<double>(pic.size())};
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const double ground = (pic[i] + texture * tex[i]) / 16.0;
            const double c = amp * std::cos((hFreq * x + vFreq * y) * (kPi / 65536.0) + 0.7);
            r.luma[i] = (y < 2 * h / 5 ? 162.5 : ground) + c;
            r.colour[i] = 0.3 * (col[i] - 2048.0) / 16.0;
        }
    }
    return r;
}

// Y4M, one frame, mono at `bits` (8..16; deeper samples as little-endian words).
inline void WriteMonoY4m(const std::string& path, const RankingPicture& p, int bits) {
    const std::string head = "YUV4MPEG2 W" + std::to_string(p.w) + " H" + std::to_string(p.h) +
                             " F25:1 Ip A1:1 Cmono" + (bits > 8 ? std::to_string(bits) : "") +
                             " XCOLORRANGE=FULL\nFRAME\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    const double scale = std::ldexp(1.0, bits - 8), top = std::ldexp(1.0, bits) - 1.0;
    for (const double v : p.luma) {
        const auto s = static_cast<uint32_t>(std::clamp(std::floor(v * scale + 0.5), 0.0, top));
        bytes.push_back(static_cast<uint8_t>(s & 255));
        if (bits > 8) bytes.push_back(static_cast<uint8_t>(s >> 8));
    }
    clitest::WriteBytes(path, bytes);
}

// RGB samples of `bits` (8 or 16) per component, rounded apart, for a PNG.
inline std::vector<uint16_t> RankingRgb(const RankingPicture& p, int bits) {
    const double scale = std::ldexp(1.0, bits - 8), top = std::ldexp(1.0, bits) - 1.0;
    std::vector<uint16_t> out;
    out.reserve(p.luma.size() * 3);
    auto q = [&](double v) {
        return static_cast<uint16_t>(std::clamp(std::floor(v * scale + 0.5), 0.0, top));
    };
    for (size_t i = 0; i < p.luma.size(); ++i) {
        const double y = p.luma[i], cb = p.colour[i], cr = -0.5 * cb;
        out.push_back(q(y + 1.402 * cr));
        out.push_back(q(y - 0.344136 * cb - 0.714136 * cr));
        out.push_back(q(y + 1.772 * cb));
    }
    return out;
}

// Window of the carrier-energy measure: two periods, at least 32 pixels.
inline int32_t MeasureWindow(const CaptureCase& c) {
    return std::min(std::max(32, static_cast<int32_t>(std::ceil(2.0 * c.periodPx))),
                    std::min(c.w, c.h) / 2);
}

}  // namespace capture
