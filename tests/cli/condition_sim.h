// Clips of the conditions the judgment meets: clean charts and textures that
// are no carrier (bars, a test card, bricks, glyphs, text, cloth, wood, grass,
// each moving or still), and carriers that come and go (late, in the middle
// only, fading), several at once, after a scene cut, weak under noise,
// coarse on dense texture, over wood grain, bent by time-base jitter, along
// one axis, with a field step on a clip flagged progressive. Each clip is
// 8-bit 4:2:0 Y'CbCr with its clean source beside it.
//
// The measure the removal is judged by: the residual against the clean source
// (out - clean) projected onto each true carrier's pattern of each frame with
// a smooth complex envelope (a polynomial of order 2 in x and y), each field
// apart on interlaced clips, the envelope's power summed over frames; before
// (input - clean) over after gives the dB removed. Tiles a few periods wide
// would take the picture's own content at the frequency for carrier; the
// envelope is smooth and the pattern's phase law is the true one, so what is
// counted is the carrier only. Beside it PSNR and a hand-placed ffmpeg
// fftfilt notch at every true frequency.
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
#include "tests/support/test_pictures.h"

namespace cond {

constexpr double kPi = 3.141592653589793;

enum class Scene {
    kNatural,   // a generated natural picture under a pan
    kSmpte,
    kSmpteHd,
    kPal75,
    kPal100,
    kTestCard,  // with a sliding box
    kBrick,
    kDigits,
    kText,
    kCloth,
    kWood,
    kGrass,     // a natural picture under dense fine texture
};

struct Carrier {
    double periodPx = 0.0, angleDeg = 0.0;
    double amplitude = 0.0;  // levels, peak
    int32_t channel = 0;     // 0 y, 1 cb, 2 cr
    int32_t from = 0, to = 1 << 30;  // frames that hold it: from <= t < to
    int32_t fade = 0;        // frames over which it fades in after `from` and out before `to`
    double framePhase = 0.4;
    double phase0 = 0.7;
};

struct Clip {
    int32_t w = 0, h = 0, frames = 0;
    bool interlaced = false;  // fields sampled half a frame apart (picture and carrier)
    char header = 'p';        // Y4M I field written
    double fieldPhase = 0.0;  // the carrier's lead of the second field
    double panPx = 1.0;       // per frame
    uint64_t seed = 1;
    double noise = 0.0;       // gaussian noise added (levels rms), not in the clean source
    double jitterPx = 0.0;    // every line shifted by a random -j..+j px after the carrier
    int32_t cut = -1;         // first frame of a second scene (another picture, seed + 50)
    // the scene before `leadIn` frames (bars, a test card), the main scene after
    Scene scene = Scene::kNatural;
    Scene lead = Scene::kNatural;
    int32_t leadIn = 0;
    double sceneScale = 1.0;  // size of bricks, glyphs, weave, rings
    std::vector<Carrier> carriers;
};

// The carrier's phase at (x, y) of frame t (the field's lead on odd rows of
// interlaced clips), and the line shift of time-base jitter.
inline double Phase(const Clip& c, const Carrier& k, double x, int32_t y, int32_t t) {
    const double a = k.angleDeg * kPi / 180.0, n = 2.0 * kPi / k.periodPx;
    double p = n * (std::cos(a) * x + std::sin(a) * y) + k.phase0 + k.framePhase * t;
    if (c.interlaced && (y & 1) != 0) p += c.fieldPhase;
    return p;
}

inline double Strength(const Carrier& k, int32_t t) {
    if (t < k.from || t >= k.to) return 0.0;
    double s = 1.0;
    if (k.fade > 0) {
        s = std::min(s, (t - k.from + 1.0) / (k.fade + 1.0));
        if (k.to < (1 << 30)) s = std::min(s, (k.to - t) / (k.fade + 1.0));
    }
    return k.amplitude * s;
}

inline double JitterOf(const Clip& c, int32_t y, int32_t t) {
    if (c.jitterPx == 0.0) return 0.0;
    return c.jitterPx * (2.0 * pictures::Hash(y, t, c.seed + 777) - 1.0);
}

struct Frames {
    int32_t w = 0, h = 0;
    std::vector<std::vector<uint8_t>> y, cb, cr;  // per frame; chroma (w+1)/2 x (h+1)/2
    const std::vector<uint8_t>& Plane(int32_t ch, size_t t) const {
        return ch == 0 ? y[t] : (ch == 1 ? cb[t] : cr[t]);
    }
    int32_t PlaneW(int32_t ch) const { return ch == 0 ? w : (w + 1) / 2; }
    int32_t PlaneH(int32_t ch) const { return ch == 0 ? h : (h + 1) / 2; }
};

inline uint8_t To8(double v) {
    return static_cast<uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
}

// The picture of frame t at full resolution (levels; chroma about 0).
inline pictures::Picture SceneAt(const Clip& c, int32_t t, double when) {
    const Scene s = t < c.leadIn ? c.lead : c.scene;
    pictures::Picture p(c.w, c.h);
    switch (s) {
        case Scene::kSmpte:
            return pictures::ColourBars(pictures::Bars::kSmpte, c.w, c.h);
        case Scene::kSmpteHd:
            return pictures::ColourBars(pictures::Bars::kSmpteHd, c.w, c.h);
        case Scene::kPal75:
            return pictures::ColourBars(pictures::Bars::kPal75, c.w, c.h);
        case Scene::kPal100:
            return pictures::ColourBars(pictures::Bars::kPal100, c.w, c.h);
        case Scene::kTestCard:
            return pictures::TestCard(c.w, c.h, when, 6.0);
        default:
            break;
    }
    return p;  // the moving scenes are drawn by Generate from their big picture
}

// A big picture for the moving scenes (natural, textures), drawn once.
struct BigPicture {
    int32_t bw = 0, bh = 0;
    std::vector<double> y, cb, cr;
};

inline BigPicture MakeBig(const Clip& c, Scene s, uint64_t seed) {
    BigPicture b;
    const int32_t margin = static_cast<int32_t>(std::ceil(std::abs(c.panPx) * (c.frames + 1))) + 4;
    b.bw = c.w + margin;
    b.bh = c.h + margin;
    const size_t n = static_cast<size_t>(b.bw) * b.bh;
    b.y.assign(n, 0.0);
    b.cb.assign(n, 0.0);
    b.cr.assign(n, 0.0);
    if (s == Scene::kNatural || s == Scene::kGrass) {
        PictureStyle st;
        st.texture = 40.0;
        st.gaussNoise = 3.0;
        const std::vector<double> pic = NaturalPicture(b.bw, b.bh, seed, st);
        const std::vector<double> col = NaturalPicture(b.bw, b.bh, seed + 100, PictureStyle{});
        const std::vector<double> grass =
            s == Scene::kGrass ? DenseTexture(b.bw, b.bh, 1.0, seed + 17) : std::vector<double>();
        for (size_t i = 0; i < n; ++i) {
            b.y[i] = pic[i] / 16.0 + (grass.empty() ? 0.0 : 20.0 * grass[i]);
            b.cb[i] = 0.15 * (col[i] - 2048.0) / 16.0;
            b.cr[i] = -0.1 * (col[i] - 2048.0) / 16.0;
        }
        return b;
    }
    const pictures::Texture kind =
        s == Scene::kBrick   ? pictures::Texture::kBrick
        : s == Scene::kDigits ? pictures::Texture::kDigits
        : s == Scene::kText   ? pictures::Texture::kText
        : s == Scene::kCloth  ? pictures::Texture::kCloth
                              : pictures::Texture::kWood;
    pictures::TextureStyle st;
    st.scale = c.sceneScale;
    st.seed = seed;
    for (int32_t y = 0; y < b.bh; ++y) {
        for (int32_t x = 0; x < b.bw; ++x) {
            const pictures::Ycc v = pictures::TextureAt(kind, x, y, st);
            const size_t i = static_cast<size_t>(y) * b.bw + x;
            b.y[i] = v.y;
            b.cb[i] = v.cb;
            b.cr[i] = v.cr;
        }
    }
    return b;
}

inline bool Moving(Scene s) {
    return s == Scene::kNatural || s == Scene::kGrass || s == Scene::kBrick ||
           s == Scene::kDigits || s == Scene::kText || s == Scene::kCloth || s == Scene::kWood;
}

// Clean and noisy frames.
inline void Generate(const Clip& c, Frames* clean, Frames* noisy) {
    clean->w = noisy->w = c.w;
    clean->h = noisy->h = c.h;
    const int32_t cw = (c.w + 1) / 2, chh = (c.h + 1) / 2;
    BigPicture big[2];
    const bool twoScenes = c.cut >= 0;
    if (Moving(c.scene)) big[0] = MakeBig(c, c.scene, c.seed);
    if (Moving(c.scene) && twoScenes) big[1] = MakeBig(c, c.scene, c.seed + 50);
    BigPicture leadBig;
    if (c.leadIn > 0 && Moving(c.lead)) leadBig = MakeBig(c, c.lead, c.seed + 3);
    PictureRng rng(c.seed * 31 + 5);
    std::vector<double> fy(static_cast<size_t>(c.w) * c.h), fcb(fy.size()), fcr(fy.size());
    for (int32_t t = 0; t < c.frames; ++t) {
        const Scene s = t < c.leadIn ? c.lead : c.scene;
        // full-resolution picture (clean), each row at its own time
        for (int32_t y = 0; y < c.h; ++y) {
            const double when = t + (c.interlaced && (y & 1) != 0 ? 0.5 : 0.0);
            const double jit = JitterOf(c, y, t);
            if (Moving(s)) {
                const BigPicture& b =
                    t < c.leadIn ? leadBig : big[twoScenes && t >= c.cut ? 1 : 0];
                const double pos = std::abs(c.panPx) * when;
                const double px = pos + 2.0 + jit, py = 0.6 * pos + 2.0;
                const int32_t sy = static_cast<int32_t>(std::floor(py + y));
                for (int32_t x = 0; x < c.w; ++x) {
                    const double gx = px + x;
                    const int32_t sx = static_cast<int32_t>(std::floor(gx));
                    const double f = gx - sx;
                    const size_t i0 = static_cast<size_t>(sy) * b.bw + sx;
                    const size_t i = static_cast<size_t>(y) * c.w + x;
                    fy[i] = (1.0 - f) * b.y[i0] + f * b.y[i0 + 1];
                    fcb[i] = (1.0 - f) * b.cb[i0] + f * b.cb[i0 + 1];
                    fcr[i] = (1.0 - f) * b.cr[i0] + f * b.cr[i0 + 1];
                }
            }
        }
        if (!Moving(s)) {
            const pictures::Picture p = SceneAt(c, t, t);
            fy = p.y;
            fcb = p.cb;
            fcr = p.cr;
            if (c.jitterPx != 0.0) {
                for (int32_t y = 0; y < c.h; ++y) {
                    const double jit = JitterOf(c, y, t);
                    std::vector<double>* planes[3] = {&fy, &fcb, &fcr};
                    for (std::vector<double>* pl : planes) {
                        std::vector<double> row(pl->begin() + static_cast<ptrdiff_t>(y) * c.w,
                                                pl->begin() + static_cast<ptrdiff_t>(y + 1) * c.w);
                        for (int32_t x = 0; x < c.w; ++x) {
                            const double gx = std::clamp(x + jit, 0.0, c.w - 1.001);
                            const int32_t sx = static_cast<int32_t>(gx);
                            const double f = gx - sx;
                            (*pl)[static_cast<size_t>(y) * c.w + x] =
                                (1.0 - f) * row[sx] + f * row[std::min(sx + 1, c.w - 1)];
                        }
                    }
                }
            }
        }
        std::vector<uint8_t> cy(fy.size()), ny(fy.size());
        std::vector<uint8_t> ccb(static_cast<size_t>(cw) * chh), ncb(ccb.size()), ccr(ccb.size()),
            ncr(ccb.size());
        for (int32_t y = 0; y < c.h; ++y) {
            const double jit = JitterOf(c, y, t);
            for (int32_t x = 0; x < c.w; ++x) {
                const size_t i = static_cast<size_t>(y) * c.w + x;
                double v = fy[i];
                for (const Carrier& k : c.carriers) {
                    if (k.channel == 0) v += Strength(k, t) * std::cos(Phase(c, k, x + jit, y, t));
                }
                cy[i] = To8(fy[i]);
                ny[i] = To8(v + (c.noise > 0.0 ? c.noise * rng.Gauss() : 0.0));
            }
        }
        for (int32_t y = 0; y < chh; ++y) {
            for (int32_t x = 0; x < cw; ++x) {
                double sb = 0.0, sr = 0.0;
                int n = 0;
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) {
                        const int32_t xx = std::min(2 * x + dx, c.w - 1), yy = std::min(2 * y + dy, c.h - 1);
                        sb += fcb[static_cast<size_t>(yy) * c.w + xx];
                        sr += fcr[static_cast<size_t>(yy) * c.w + xx];
                        ++n;
                    }
                }
                const size_t i = static_cast<size_t>(y) * cw + x;
                double vb = sb / n, vr = sr / n;
                ccb[i] = To8(128.0 + vb);
                ccr[i] = To8(128.0 + vr);
                const double jit = JitterOf(c, 2 * y, t) * 0.5;
                for (const Carrier& k : c.carriers) {
                    if (k.channel == 0) continue;
                    const double a = Strength(k, t) * std::cos(Phase(c, k, x + jit, y, t));
                    (k.channel == 1 ? vb : vr) += a;
                }
                ncb[i] = To8(128.0 + vb);
                ncr[i] = To8(128.0 + vr);
            }
        }
        clean->y.push_back(cy);
        clean->cb.push_back(ccb);
        clean->cr.push_back(ccr);
        noisy->y.push_back(ny);
        noisy->cb.push_back(ncb);
        noisy->cr.push_back(ncr);
    }
}

inline void WriteY4m(const std::string& path, const Frames& f, char field) {
    std::string head = "YUV4MPEG2 W" + std::to_string(f.w) + " H" + std::to_string(f.h) +
                       " F25:1 I" + std::string(1, field) + " A1:1 C420jpeg XCOLORRANGE=LIMITED\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    for (size_t t = 0; t < f.y.size(); ++t) {
        const char marker[] = "FRAME\n";
        bytes.insert(bytes.end(), marker, marker + 6);
        bytes.insert(bytes.end(), f.y[t].begin(), f.y[t].end());
        bytes.insert(bytes.end(), f.cb[t].begin(), f.cb[t].end());
        bytes.insert(bytes.end(), f.cr[t].begin(), f.cr[t].end());
    }
    clitest::WriteBytes(path, bytes);
}

inline Frames ReadY4m(const std::string& path) {
    Frames out;
    try {
        const clitest::Clip clip = clitest::ReadClip(path);
        out.w = clip.header.format.PlaneWidth(0);
        out.h = clip.header.format.PlaneHeight(0);
        for (size_t t = 0; t < clip.frames.size(); ++t) {
            out.y.push_back(clitest::PlaneBytes(clip, t, 0));
            out.cb.push_back(clitest::PlaneBytes(clip, t, 1));
            out.cr.push_back(clitest::PlaneBytes(clip, t, 2));
        }
    } catch (...) {
        out.y.clear();
    }
    return out;
}

// Power of the carrier k in (a - b) on frame t of its channel: the smooth
// envelope's power at its phase (tests/support/envelope_fit.h), each field
// apart where the clip is interlaced.
inline double EnvelopePower(const Clip& c, const Carrier& k, const Frames& a, const Frames& b,
                            size_t t) {
    const int32_t ch = k.channel, w = a.PlaneW(ch), h = a.PlaneH(ch);
    const double scale = ch == 0 ? 1.0 : 2.0;  // chroma pixels are two luma pixels
    const std::vector<uint8_t>& pa = a.Plane(ch, t);
    const std::vector<uint8_t>& pb = b.Plane(ch, t);
    const int parts = c.interlaced && ch == 0 ? 2 : 1;
    const int32_t frame = static_cast<int32_t>(t);
    double power = 0.0;
    for (int part = 0; part < parts; ++part) {
        power += envelope::PartPower(
            w, h, part, parts,
            [&](int32_t x, int32_t y) {
                const size_t i = static_cast<size_t>(y) * w + x;
                return static_cast<double>(pa[i]) - pb[i];
            },
            [&](int32_t x, int32_t y) {
                const double jit = JitterOf(c, ch == 0 ? y : 2 * y, frame) / scale;
                return Phase(c, k, x + jit, y, frame);
            });
    }
    return power;
}

// dB removed over the clip, all carriers: sum of envelope powers before over after.
inline double DbRemoved(const Clip& c, const Frames& in, const Frames& out, const Frames& clean) {
    double before = 0.0, after = 0.0;
    for (const Carrier& k : c.carriers) {
        for (size_t t = 0; t < in.y.size(); ++t) {
            before += EnvelopePower(c, k, in, clean, t);
            after += EnvelopePower(c, k, out, clean, t);
        }
    }
    return 10.0 * std::log10(before / std::max(after, 1e-9));
}

// The same for one carrier.
inline double DbRemovedOf(const Clip& c, const Carrier& k, const Frames& in, const Frames& out,
                          const Frames& clean) {
    double before = 0.0, after = 0.0;
    for (size_t t = 0; t < in.y.size(); ++t) {
        before += EnvelopePower(c, k, in, clean, t);
        after += EnvelopePower(c, k, out, clean, t);
    }
    return 10.0 * std::log10(before / std::max(after, 1e-9));
}

// The input with every true carrier subtracted and rounded to 8 bits: what
// removal can reach when the samples' rounding caps it.
inline Frames ExactRemoval(const Clip& c, const Frames& in) {
    Frames out = in;
    for (size_t t = 0; t < in.y.size(); ++t) {
        for (int32_t ch = 0; ch < 3; ++ch) {
            const int32_t w = in.PlaneW(ch), h = in.PlaneH(ch);
            std::vector<uint8_t>& p = ch == 0 ? out.y[t] : (ch == 1 ? out.cb[t] : out.cr[t]);
            const std::vector<uint8_t>& src = in.Plane(ch, t);
            bool any = false;
            for (const Carrier& k : c.carriers) any = any || k.channel == ch;
            if (!any) continue;
            for (int32_t y = 0; y < h; ++y) {
                const double jit = JitterOf(c, ch == 0 ? y : 2 * y, static_cast<int32_t>(t)) /
                                   (ch == 0 ? 1.0 : 2.0);
                for (int32_t x = 0; x < w; ++x) {
                    double v = src[static_cast<size_t>(y) * w + x];
                    for (const Carrier& k : c.carriers) {
                        if (k.channel == ch)
                            v -= Strength(k, static_cast<int32_t>(t)) *
                                 std::cos(Phase(c, k, x + jit, y, static_cast<int32_t>(t)));
                    }
                    p[static_cast<size_t>(y) * w + x] = To8(v);
                }
            }
        }
    }
    return out;
}

// PSNR of one channel over the clip (frames in [from, to)).
inline double Psnr(const Frames& a, const Frames& b, int32_t ch, size_t from = 0,
                   size_t to = static_cast<size_t>(-1)) {
    double s = 0.0;
    size_t n = 0;
    for (size_t t = from; t < a.y.size() && t < b.y.size() && t < to; ++t) {
        const std::vector<uint8_t>& pa = a.Plane(ch, t);
        const std::vector<uint8_t>& pb = b.Plane(ch, t);
        for (size_t i = 0; i < pa.size(); ++i) {
            const double d = static_cast<double>(pa[i]) - pb[i];
            s += d * d;
        }
        n += pa.size();
    }
    if (n == 0) return 0.0;
    const double mse = s / static_cast<double>(n);
    return mse <= 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// ffmpeg's fftfilt with Gaussian notches (sigma bins) at every carrier's true
// frequency (on its plane; its field alias too on interlaced clips). fftfilt
// pads each plane to a power of two at least 10/9 of its size; bin k of
// either axis sits at indices 2k and 2k+1, and the two signs fold together.
inline bool Notch(const Clip& c, const std::string& in, const std::string& out, double sigma) {
    auto padded = [](int32_t n) {
        int bits = 1;
        while ((1 << bits) < n * 10 / 9) ++bits;
        return 1 << bits;
    };
    std::string exprs[3] = {"1", "1", "1"};
    for (const Carrier& k : c.carriers) {
        const int32_t w = k.channel == 0 ? c.w : (c.w + 1) / 2, h = k.channel == 0 ? c.h : (c.h + 1) / 2;
        const double per = k.channel == 0 ? k.periodPx : k.periodPx;  // in the plane's pixels
        const int32_t P = padded(w), Q = padded(h);
        const double a = k.angleDeg * kPi / 180.0;
        const double fx = std::abs(std::cos(a)) / per, fyRaw = std::sin(a) / per;
        std::vector<double> fys = {fyRaw};
        if (c.interlaced && k.channel == 0) fys.push_back(fyRaw + 0.5);
        for (double fy : fys) {
            fy = std::fmod(std::abs(fy), 1.0);
            if (fy > 0.5) fy = 1.0 - fy;
            char term[200];
            std::snprintf(term, sizeof term,
                          "*(1-exp(-((floor(X/2)-%.3f)^2+(floor(Y/2)-%.3f)^2)/%.3f))", fx * P,
                          fy * Q, 2.0 * sigma * sigma);
            exprs[k.channel] += term;
        }
    }
    std::string weights;
    const char* names[3] = {"weight_Y", "weight_U", "weight_V"};
    for (int ch = 0; ch < 3; ++ch) {
        if (exprs[ch] == "1") continue;
        weights += std::string(weights.empty() ? "" : ":") + names[ch] + "='" + exprs[ch] + "'";
    }
    return clitest::Shell("ffmpeg -nostdin -y -loglevel error -i " + clitest::Quote(in) +
                          " -vf \"fftfilt=" + weights + "\" -pix_fmt yuv420p -f yuv4mpegpipe " +
                          clitest::Quote(out))
               .exitCode == 0;
}

}  // namespace cond
