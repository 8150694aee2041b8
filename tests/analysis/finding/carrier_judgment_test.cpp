// What is a carrier (analysis/finding/carrier_judgment.h): bars, test cards and
// repeating textures judged not to be one at the frequencies the detector
// finds in them and at their own repeat; real carriers, weak, coarse, strong
// and over flat pictures, judged carriers.
#include "analysis/finding/carrier_judgment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/finding/detect.h"
#include "analysis/kernel_context.h"
#include "common/frequency.h"
#include "tests/support/natural_picture.h"
#include "tests/support/test_pictures.h"

namespace {

using pictures::Bars;
using pictures::Picture;
using pictures::Texture;

// Owns the samples of a clip's frames. Planes() hands out views with a stride of w that point into
// data, so they hold only while this object and its vectors live unchanged.
struct Frames {
    int32_t w = 0, h = 0;
    std::vector<std::vector<int16_t>> data;
    std::vector<PlaneRef> Planes() {
        std::vector<PlaneRef> out;
        for (std::vector<int16_t>& d : data) out.push_back(PlaneRef{d.data(), w, h, w});
        return out;
    }
};

// One channel of the pictures (0 y, 1 cb, 2 cr), rounded to 8 bits, in
// filter units, with a carrier of `amp` levels at (hf, vf) and noise of
// `noise` levels rms laid on before rounding.
Frames Channel(const std::vector<Picture>& pics, int ch, double hf = 0, double vf = 0,
               double amp = 0, double noise = 0, uint64_t seed = 1) {
    Frames f;
    f.w = pics[0].w;
    f.h = pics[0].h;
    // One generator runs through all the frames: the noise differs from frame to frame, yet the
    // same seed gives the same clip again.
    PictureRng rng(seed);
    for (size_t t = 0; t < pics.size(); ++t) {
        const std::vector<double>& src = ch == 0 ? pics[t].y : (ch == 1 ? pics[t].cb : pics[t].cr);
        std::vector<int16_t> out(src.size());
        for (int32_t y = 0; y < f.h; ++y) {
            for (int32_t x = 0; x < f.w; ++x) {
                const size_t i = static_cast<size_t>(y) * f.w + x;
                // Chroma is centred on 0 in Picture, so it is moved to 128 for the rounding and
                // the clamp to 0..255, and moved back before the scaling by 16. A cb of -3.4
                // becomes 124.6, rounds to 125, and is stored as -3 * 16 = -48.
                double v = src[i] + (ch == 0 ? 0.0 : 128.0);
                // A frequency of 131072 is one whole turn per pixel, so a period of 10 pixels is
                // 13107.2. The phase also advances 0.4 radians a frame, so the carrier crawls over
                // the picture instead of standing still. With amp 0 the term vanishes and the
                // plain picture is left.
                v += amp * std::cos((hf * x + vf * y) * (pictures::kPi / 65536.0) + 0.4 * t + 0.7);
                if (noise > 0.0) v += noise * rng.Gauss();
                v = std::clamp(std::floor(v + 0.5), 0.0, 255.0);
                out[i] = static_cast<int16_t>((v - (ch == 0 ? 0.0 : 128.0)) * 16.0);
            }
        }
        f.data.push_back(std::move(out));
    }
    return f;
}

// Runs one detector over the whole clip: the texture setting goes in before the first frame, and
// the result is taken by value before the detector is destroyed. The frames are passed as views,
// so f has to outlive the call.
std::vector<DetectedCarrier> Detect(Frames* f, int ch) {
    DetectorState* d = CreateDetector(f->w, f->h, ch, DefaultKernelContext().analysis);
    DetectorKeepTexture(d, true);
    for (const PlaneRef& p : f->Planes()) DetectorAddFrame(d, p);
    std::vector<DetectedCarrier> out = DetectorFinish(d, 3);
    DestroyDetector(d);
    return out;
}

// One pattern that must not be taken for a carrier. The number in kind is cast straight to Bars,
// or to Texture after subtracting 5, so it depends on the order of those enums.
struct CleanCase {
    const char* name;
    int32_t w, h;
    int kind;  // 0..3 bars, 4 test card, 5.. textures
    double repeatPx;  // the pattern's own repeat along x (0: none to judge)
    double scale;
};

// Makes four frames of the pattern. Bars are the same in each one, the test card is given the
// frame number, and textures slide.
std::vector<Picture> CleanPictures(const CleanCase& c) {
    std::vector<Picture> out;
    for (int t = 0; t < 4; ++t) {
        if (c.kind <= 3) {
            out.push_back(pictures::ColourBars(static_cast<Bars>(c.kind), c.w, c.h));
        } else if (c.kind == 4) {
            out.push_back(pictures::TestCard(c.w, c.h, t, 5.0));
        } else {
            Picture p(c.w, c.h);
            pictures::TextureStyle st;
            st.scale = c.scale;
            st.seed = 3 + c.kind;
            for (int32_t y = 0; y < c.h; ++y) {
                // The texture is sampled at a point that moves 1.7 pixels across and 0.6 down per
                // frame, so by the last frame (t = 3) it has shifted 5.1 and 1.8 pixels, mostly by
                // fractions of a pixel.
                for (int32_t x = 0; x < c.w; ++x)
                    p.Set(x, y, pictures::TextureAt(static_cast<Texture>(c.kind - 5), x + 1.7 * t,
                                                    y + 0.6 * t, st));
            }
            out.push_back(p);
        }
    }
    return out;
}

class CleanPattern : public ::testing::TestWithParam<CleanCase> {};

}  // namespace

// Judges what the detector reports in each of the three channels. A channel where it reports
// nothing passes without a judgment, which is why patterns with a known repeat are also judged
// there directly.
TEST_P(CleanPattern, IsNoCarrier) {
    const CleanCase& c = GetParam();
    const std::vector<Picture> pics = CleanPictures(c);
    for (int ch = 0; ch < 3; ++ch) {
        Frames f = Channel(pics, ch);
        const std::vector<PlaneRef> planes = f.Planes();
        std::vector<FreqD> judged;
        for (const DetectedCarrier& d : Detect(&f, ch)) {
            const PatternJudgment j = JudgePattern(planes, FreqD{double(d.hFreq), double(d.vFreq)},
                                                   d.amplitude, DefaultKernelContext().analysis);
            EXPECT_NE(j.verdict, PatternVerdict::kCarrier)
                << c.name << " channel " << ch << ": period " << d.periodPx << " angle "
                << d.angleDeg << " amplitude " << d.amplitude / 16.0 << " flat "
                << j.flat.before << "->" << j.flat.after << " harmonics " << j.harmonics.second
                << ", " << j.harmonics.third;
        }
        // The detector need not report the repeat itself, so luma is judged at exactly that
        // frequency: for the bricks, one cycle in 54 pixels along x and none along y. The
        // amplitude has to come from a fit, as there is no detection to supply it.
        if (c.repeatPx > 0.0 && ch == 0) {
            const FreqD f0{kFreqCycleD / c.repeatPx, 0.0};
            const CarrierFit fit = FitCarrierAt(planes[0], f0);
            const PatternJudgment j = JudgePattern(planes, f0, fit.amplitude, DefaultKernelContext().analysis);
            EXPECT_NE(j.verdict, PatternVerdict::kCarrier)
                << c.name << " at its repeat: " << j.Reason() << " harmonics "
                << j.harmonics.second << ", " << j.harmonics.third;
        }
    }
}

// The repeats of the PAL bars are an eighth of their width: 720 / 8 = 90 and 704 / 8 = 88. A
// repeat of 0 leaves only the detector's findings to judge. The names become test names, so they
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pictures, CleanPattern,
    ::testing::Values(CleanCase{"smpte", 720, 480, 0, 0, 1}, CleanCase{"smpte_hd", 1280, 720, 1, 0, 1},
                      CleanCase{"pal75", 720, 576, 2, 90, 1}, CleanCase{"pal100", 704, 576, 3, 88, 1},
                      CleanCase{"test_card", 640, 480, 4, 0, 1},
                      CleanCase{"brick", 480, 360, 5, 54, 1}, CleanCase{"digits", 448, 336, 6, 28, 1},
                      CleanCase{"text", 400, 300, 7, 11, 1}),
    [](const ::testing::TestParamInfo<CleanCase>& i) { return std::string(i.param.name); });

namespace {

// A carrier to lay over a picture: period in pixels, angle in degrees from the x axis, amplitude
// and rms noise in 8-bit levels.
struct CarrierCase {
    const char* name;
    int picture;  // 0 natural, 1 PAL bars, 2 dense grass
    int32_t w, h;
    double period, angleDeg, amp, noise;
};

class RealCarrier : public ::testing::TestWithParam<CarrierCase> {};

}  // namespace

// The known frequency goes straight to the fit and the judgment, so a failure here points at those
// and not at the detector's search.
TEST_P(RealCarrier, IsACarrier) {
    const CarrierCase& c = GetParam();
    std::vector<Picture> pics;
    for (int t = 0; t < 4; ++t) {
        if (c.picture == 1) {
            pics.push_back(pictures::ColourBars(Bars::kPal75, c.w, c.h));
            continue;
        }
        Picture p(c.w, c.h);
        PictureStyle st;
        // The picture's own noise is off, so the case's noise value is the only noise added.
        st.gaussNoise = 0.0;
        // The seed changes with t, so each frame is a different picture and the carrier is what
        // they share.
        const std::vector<double> n = NaturalPicture(c.w, c.h, 5 + t, st);
        const std::vector<double> g =
            c.picture == 2 ? DenseTexture(c.w, c.h, 1.0, 9 + t) : std::vector<double>();
        // NaturalPicture gives filter units, and Channel multiplies by 16 again, so the samples
        // are brought down to 8-bit levels here. Only y is filled, since this test reads channel 0
        // alone.
        for (size_t i = 0; i < n.size(); ++i) p.y[i] = n[i] / 16.0 + (g.empty() ? 0.0 : 20.0 * g[i]);
        pics.push_back(p);
    }
    const double a = c.angleDeg * pictures::kPi / 180.0;
    // Splits the frequency along the two axes. At 90 degrees hf is practically 0 and the carrier
    // changes only from row to row; a negative angle gives a negative vf.
    const double hf = kFreqCycleD / c.period * std::cos(a), vf = kFreqCycleD / c.period * std::sin(a);
    Frames f = Channel(pics, 0, hf, vf, c.amp, c.noise, 11);
    const std::vector<PlaneRef> planes = f.Planes();
    // The amplitude is fitted on the first frame alone, while the judgment gets all four.
    const CarrierFit fit = FitCarrierAt(planes[0], FreqD{hf, vf});
    const PatternJudgment j = JudgePattern(planes, FreqD{hf, vf}, fit.amplitude, DefaultKernelContext().analysis);
    EXPECT_EQ(j.verdict, PatternVerdict::kCarrier)
        << c.name << ": " << j.Reason() << " flat " << j.flat.before << "->" << j.flat.after
        << " harmonics " << j.harmonics.second << ", " << j.harmonics.third;
}

// The cases reach for the extremes: an amplitude of half a level, below one rounding step and
// under noise twice as large, and a period of 128 pixels, which fits fewer than six cycles into
// the 720 pixel width.
INSTANTIATE_TEST_SUITE_P(
    Carriers, RealCarrier,
    ::testing::Values(CarrierCase{"natural", 0, 352, 288, 9.0, 35.0, 3.0, 0.0},
                      CarrierCase{"weak_under_noise", 0, 480, 360, 7.3, -20.0, 0.5, 1.0},
                      CarrierCase{"strong", 0, 352, 288, 15.0, 70.0, 25.0, 0.0},
                      CarrierCase{"on_bars", 1, 720, 576, 11.0, 40.0, 3.0, 0.0},
                      CarrierCase{"coarse_on_grass", 2, 720, 576, 128.0, 10.0, 4.0, 0.0},
                      CarrierCase{"fine", 0, 352, 288, 3.3, 5.0, 3.0, 0.0},
                      CarrierCase{"rows_only", 0, 352, 288, 9.7, 90.0, 3.0, 0.0}),
    [](const ::testing::TestParamInfo<CarrierCase>& i) { return std::string(i.param.name); });

// One frame of bars before a programme with a carrier: the removal of the
// programme's carrier would paint stripes into the bars; into the programme it
// would not.
TEST(RemovalBreaksFlatness, BarsYesProgrammeNo) {
    const std::vector<Picture> bars = {pictures::ColourBars(Bars::kSmpte, 720, 480)};
    Frames b = Channel(bars, 1);
    const FreqD f{9000.0, 5000.0};
    // The temporary vector of views is gone after this line, but the copied view still points into
    // b, which stays alive.
    const PlaneRef pb = b.Planes()[0];
    // An amplitude of 32 filter units is 2 levels, for a carrier that these bars do not contain.
    const CarrierFit twoLevels{0.0, 32.0, 0.0, 32.0};
    EXPECT_TRUE(RemovalBreaksFlatness(pb, f, twoLevels, DefaultKernelContext().analysis));
    Frames c = Channel(bars, 1, f.h, f.v, 3.0);
    const PlaneRef pc = c.Planes()[0];
    // Here the same bars do carry the wave, 3 levels strong, and the fit is taken from this very
    // plane, so the removal takes out what is there and the flat areas stay flat.
    EXPECT_FALSE(RemovalBreaksFlatness(pc, f, FitCarrierAt(pc, f), DefaultKernelContext().analysis));
}

// Under a pan, a pattern drawn in the picture's coordinates follows the
// picture's shift; a carrier laid on in the frame's, crawling at its own
// rate, does not; neither on a picture that does not move.
TEST(MeasureMotion, TextureFollowsThePanCarrierDoesNot) {
    const int32_t w = 400, h = 300, frames = 5;
    PictureStyle st;
    // The margin of 40 pixels leaves room for the pan: the last frame is shifted by 12 and 8, so
    // the furthest sample read is column 411 of 440 and row 307 of 340.
    const std::vector<double> big = NaturalPicture(w + 40, h + 40, 77, st);
    const double a = 30.0 * pictures::kPi / 180.0, period = 10.0;
    const FreqD f{kFreqCycleD / period * std::cos(a), kFreqCycleD / period * std::sin(a)};
    for (int kind = 0; kind < 3; ++kind) {  // texture under a pan, carrier under a pan, still texture
        std::vector<std::vector<int16_t>> data;
        std::vector<PlaneRef> planes;
        for (int32_t t = 0; t < frames; ++t) {
            const int32_t sx = kind == 2 ? 0 : 3 * t, sy = kind == 2 ? 0 : 2 * t;
            std::vector<int16_t> p(static_cast<size_t>(w) * h);
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    const double px = x + sx, py = y + sy;
                    double v = big[static_cast<size_t>(py) * (w + 40) + static_cast<size_t>(px)];
                    // The pattern takes its phase from the panned coordinates and moves with the
                    // picture, about 2.26 radians a frame for this pan. The carrier takes it from
                    // the frame's own x and y, and moves only by the 0.4 radians a frame added
                    // below.
                    const double theta = (f.h * (kind == 1 ? x : px) + f.v * (kind == 1 ? y : py)) *
                                         (pictures::kPi / 65536.0);
                    v += 48.0 * std::cos(theta + (kind == 1 ? 0.4 * t : 0.0));
                    p[static_cast<size_t>(y) * w + x] = RoundToSample(v);
                }
            }
            data.push_back(std::move(p));
        }
        for (std::vector<int16_t>& d : data) planes.push_back(PlaneRef{d.data(), w, h, w});
        const MotionMeasure m = MeasureMotion(planes, f, DefaultKernelContext().analysis);
        // The still texture must not count as following either: with no shift in the picture,
        // there is no movement for the pattern to agree with.
        EXPECT_EQ(m.Follows(), kind == 0) << kind << ": counted " << m.counted << ", agreed "
                                          << m.agreed << ", worst " << m.worst;
    }
}
