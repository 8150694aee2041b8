// The tool end to end: ffmpeg -> velmora -> ffmpeg on a clip with a slanted
// carrier, --exact against FilterFrame on the same YC frame, several threads
// against one, reports, views and the demo.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analysis/kernel_context.h"
#include "cli/demo_scene.h"
#include "cli/media/png_io.h"
#include "cli_test_util.h"
#include "filter/filter_frame.h"

namespace {

using namespace clitest;

// Lays a carrier of known frequency and strength on rendered pictures, runs the tool on them
// through the shell, and measures what is left in the files it writes. The synthetic clip keeps a
// copy of its luma without the carrier, so a test can measure the carrier as the difference
// between a frame and that copy. Other tests compare bytes: with a direct call of the filter
// function, between thread counts, and in chroma or alpha that must stay as it was. The rest read
// back the reports, views, detection output and demo files. Clips and pictures come from fixed
// seeds, so the measured limits hold from run to run.
struct SynthClip {
    Clip withCarrier;
    std::vector<std::vector<uint8_t>> cleanLuma;  // the same frames without the carrier
};

// Rounds halves up and then clamps, so 12.5 becomes 13, 255.7 becomes 255 and negative values
// become 0. The clamp comes before the cast, since a double outside the range of uint8_t has no
// defined conversion.
uint8_t Code(double v) { return static_cast<uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); }

// A 4:2:0 8-bit landscape clip with sensor noise and a carrier of `codes`
// 8-bit codes on luma.
SynthClip MakeClip(int32_t w, int32_t h, int frames, int32_t hFreq, int32_t vFreq, double codes,
                   uint32_t seed) {
    // One picture, three floats per pixel, serves all frames. The frames differ only by their
    // noise and by the carrier.
    const std::vector<float> rgb = RenderLandscape(w, h, seed);
    PictureFormat f;
    f.width = w;
    f.height = h;
    f.chroma = Chroma::k420;
    SynthClip clip;
    // The header text and f describe the same picture and must be changed together: the planes are
    // filled by f's offsets but written under this header. Full range fits the codes from 0 to 255
    // that Code produces.
    clip.withCarrier.header =
        ParseY4mHeader("YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) +
                           " F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG XCOLORRANGE=FULL",
                       "test");
    // The source is made once before the frame loop, so its sequence runs on from frame to frame
    // and each frame gets noise of its own, while the same seed gives the same clip again.
    NoiseSource noise(seed);
    const int32_t cw = f.PlaneWidth(1), ch = f.PlaneHeight(1);
    for (int k = 0; k < frames; ++k) {
        Y4mFrame frame;
        frame.data.resize(f.FrameBytes());
        std::vector<uint8_t> clean(static_cast<size_t>(w) * h);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                // The noise is drawn once per pixel and goes into both copies. Drawing it again
                // for the second copy would leave noise in the difference that the tests measure
                // as carrier.
                const double luma = 0.299 * rgb[3 * i] + 0.587 * rgb[3 * i + 1] +
                                    0.114 * rgb[3 * i + 2] + noise.Normal();
                clean[i] = Code(luma);
                frame.data[i] = Code(luma + CarrierAt(x, y, hFreq, vFreq, codes, 0.3 + k));
            }
        }
        for (int32_t y = 0; y < ch; ++y) {
            for (int32_t x = 0; x < cw; ++x) {
                // Each chroma sample takes the colour of the upper left pixel of its 2x2 block, so
                // chroma (3, 2) reads pixel (6, 4). The min keeps the index inside the picture at
                // the right and bottom edge. The 3 steps over whole RGB triples.
                const size_t i =
                    3 * (static_cast<size_t>(std::min(2 * y, h - 1)) * w + std::min(2 * x, w - 1));
                const double r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
                // Chroma gets neither noise nor carrier, which lets a test demand that a luma
                // filter returns these planes byte for byte.
                frame.data[f.PlaneOffset(1) + y * cw + x] =
                    Code(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
                frame.data[f.PlaneOffset(2) + y * cw + x] =
                    Code(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
            }
        }
        clip.withCarrier.frames.push_back(frame);
        clip.cleanLuma.push_back(clean);
    }
    return clip;
}

// For amplitudes, so the factor is 20: from 80 down to 8 is 20 dB. The lower bound of 1e-9 avoids
// a division by zero when nothing is left at all.
double Db(double before, double after) { return 20.0 * std::log10(before / std::max(after, 1e-9)); }

TEST(Pipeline, FfmpegThroughVelmoraThroughFfmpegRemovesASlantedCarrier) {
    ASSERT_TRUE(HaveFfmpeg()) << "ffmpeg is needed for this test (apt-get install ffmpeg)";
    TempDir dir;
    const int32_t w = 320, h = 180, hFreq = 7000, vFreq = -11000;
    const SynthClip clip = MakeClip(w, h, 8, hFreq, vFreq, 5.0, 3);
    WriteBytes(dir / "clip.y4m", ClipBytes(clip.withCarrier));
    // A lossless intermediate, so that ffmpeg really decodes on the way in.
    RunResult r = Shell("ffmpeg -v error -i " + Quote(dir / "clip.y4m") + " -c:v ffv1 -y " +
                        Quote(dir / "clip.mkv"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The tool reads stdin and writes stdout, each given as -, and --auto means that it is not
    // told the frequency and has to find it in the stream.
    r = Shell("ffmpeg -v error -i " + Quote(dir / "clip.mkv") + " -f yuv4mpegpipe - | " +
              Velmora() +
              " process --auto --quiet - - | ffmpeg -v error -f yuv4mpegpipe -i - -c:v ffv1 -y " +
              Quote(dir / "out.mkv"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Back to plain 4:2:0 Y4M, the layout of the original clip, so that planes can be compared
    // byte by byte and the luma can be measured.
    r = Shell("ffmpeg -v error -i " + Quote(dir / "out.mkv") +
              " -f yuv4mpegpipe -pix_fmt yuv420p -y " + Quote(dir / "out.y4m"));
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const Clip out = ReadClip(dir / "out.y4m");
    ASSERT_EQ(out.frames.size(), clip.withCarrier.frames.size());
    for (size_t k = 0; k < out.frames.size(); ++k) {
        for (int32_t p = 1; p <= 2; ++p) {
            // The carrier lies on luma only and the codecs on the way are lossless, so any change
            // in chroma would come from the filter touching a plane it should leave alone.
            EXPECT_TRUE(PlaneBytes(out, k, p) == PlaneBytes(clip.withCarrier, k, p))
                << "frame " << k << " plane " << p;
        }
        const double laid = ResidualAmplitude(clip.withCarrier.frames[k].data.data(),
                                              clip.cleanLuma[k].data(), w, h, hFreq, vFreq);
        const double left = ResidualAmplitude(out.frames[k].data.data(), clip.cleanLuma[k].data(),
                                              w, h, hFreq, vFreq);
        // The measure counts in sixteenths of an 8-bit code, so the 5 codes laid on the clip read
        // as 5 * 16 = 80. This confirms the input before the result is judged.
        EXPECT_NEAR(laid, 80.0, 2.0);
        // 20 dB is a factor of 10: of about 80 units at most about 8 may remain, which is half a
        // code.
        EXPECT_GE(Db(laid, left), 20.0) << "frame " << k << ": " << laid << " -> " << left;
    }
}

// --exact against the core's FilterFrame on the same YC frame. At 12 bits
// the units are the samples (chroma minus 2048), so the expectation needs no
// mapping; at 8 bits it goes through v*16 and rounding back.
struct ExactCase {
    const char* name;
    int32_t bitDepth;
    int32_t width;  // not a multiple of 4: the frame's stride is the padded width
    int32_t height;
    // 0 is luma, 1 is cb and 2 is cr, both for the filter settings and for the name put on the
    // command line.
    int32_t channel;
    bool perBlock;
    int32_t threshold;
};

class ExactMode : public ::testing::TestWithParam<ExactCase> {};

// The same picture is built twice in one loop: as Y4M samples for the tool and as YC pixels for
// the filter function. Both are filtered with the same settings, then the function's result is
// mapped back to samples and must equal the tool's output in all three planes.
TEST_P(ExactMode, EqualsFilterFrameOnTheSameYcFrame) {
    const ExactCase& c = GetParam();
    const int32_t w = c.width, h = c.height, hFreq = 5000, vFreq = 9000;
    PictureFormat f;
    f.width = w;
    f.height = h;
    f.chroma = Chroma::k444;
    f.bitDepth = c.bitDepth;
    const std::vector<float> rgb = RenderLandscape(w, h, 11);
    const int32_t maxV = (1 << c.bitDepth) - 1;
    Clip clip;
    clip.header = MakeY4mHeader(f, "FULL");
    Y4mFrame frame;
    frame.data.resize(f.FrameBytes());
    // Rows in this buffer are PaddedWidth(w) pixels apart, while rows in the Y4M planes are w
    // samples apart. Each pixel therefore needs two different indexes, here and in the comparison
    // below.
    std::vector<PixelYC> yc(static_cast<size_t>(PaddedWidth(w)) * h);
    // The picture is computed in 8-bit codes. The scale is 1 at 8 bits and 16 at 12 bits, where
    // 100.3 becomes 1604.8 and is rounded to 1605.
    const double scale = (1 << c.bitDepth) / 256.0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
            const double carrier = CarrierAt(x, y, hFreq, vFreq, 6.0, 0.4);
            // The carrier lies on all three components, inverted in cr, though only one channel is
            // filtered per case. The other two must keep theirs, so a filter that works on the
            // wrong channel shows up as mismatches.
            const double comp[3] = {0.299 * r + 0.587 * g + 0.114 * b + carrier,
                                    128 - 0.168736 * r - 0.331264 * g + 0.5 * b + carrier,
                                    128 + 0.5 * r - 0.418688 * g - 0.081312 * b - carrier};
            int32_t units[3];
            for (int p = 0; p < 3; ++p) {
                const int32_t v =
                    std::clamp(static_cast<int32_t>(std::lround(comp[p] * scale)), 0, maxV);
                uint8_t* dst = frame.data.data() + f.PlaneOffset(p);
                if (c.bitDepth > 8) {
                    // Samples above 8 bits take two bytes, low byte first: 1605 is 0x645 and is
                    // stored as 0x45, 0x06.
                    dst[2 * i] = static_cast<uint8_t>(v & 0xFF);
                    dst[2 * i + 1] = static_cast<uint8_t>(v >> 8);
                } else {
                    dst[i] = static_cast<uint8_t>(v);
                }
                const int32_t s = 12 - c.bitDepth;
                // The filter works in 12-bit units with chroma centred on zero. At 8 bits a luma
                // of 200 becomes 3200, and a chroma of 100 becomes (100 - 128) * 16 = -448. At 12
                // bits the shift is 0 and only the 2048 is taken off chroma.
                units[p] = (p == 0 ? v : v - (1 << (c.bitDepth - 1))) << s;
            }
            PixelYC& px = yc[static_cast<size_t>(y) * PaddedWidth(w) + x];
            px.y = static_cast<int16_t>(units[0]);
            px.cb = static_cast<int16_t>(units[1]);
            px.cr = static_cast<int16_t>(units[2]);
        }
    }
    clip.frames.push_back(frame);
    TempDir dir;
    WriteBytes(dir / "in.y4m", ClipBytes(clip));
    // The carrier is spelled out as one --carrier value, so channel, frequencies, threshold and
    // block mode reach the tool from the same case fields that fill FilterSettings below.
    const RunResult r =
        Shell(Velmora() + " process --exact --quiet --carrier channel=" +
              std::string(c.channel == 0   ? "y"
                          : c.channel == 1 ? "cb"
                                           : "cr") +
              ",hfreq=" + std::to_string(hFreq) + ",vfreq=" + std::to_string(vFreq) +
              ",threshold=" + std::to_string(c.threshold) + (c.perBlock ? ",per-block" : "") + " " +
              Quote(dir / "in.y4m") + " " + Quote(dir / "out.y4m"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Clip out = ReadClip(dir / "out.y4m");
    ASSERT_EQ(out.frames.size(), 1u);

    FilterSettings s{};
    s.channel = c.channel;
    // A frequency is split into a coarse part of 256 steps and a fine rest: 5000 is 19 * 256 +
    // 136, and 9000 is 35 * 256 + 40. Both are positive here, so plain division and remainder are
    // enough.
    s.hCoarse = hFreq / 256;
    s.hFine = hFreq % 256;
    s.vCoarse = vFreq / 256;
    s.vFine = vFreq % 256;
    s.threshold = c.threshold;
    s.sensitivity = 8;
    s.perBlock = c.perBlock ? 1 : 0;
    std::vector<PixelYC> temp(yc.size());
    EngineState state;
    const FrameOutcome outcome = FilterFrame(
        DefaultKernelContext().filter, state, s, FrameView{yc.data(), temp.data(), w, h, PaddedWidth(w)});
    // Released before the assertion, because a failing ASSERT_EQ returns from the test at once and
    // would skip it. The filtered pixels are read from yc afterwards, not from the state.
    ReleaseWorkBuffers(state);
    ASSERT_EQ(outcome.result, 1);
    const int32_t shift = 12 - c.bitDepth;
    size_t mismatches = 0, changed = 0;
    for (int32_t p = 0; p < 3; ++p) {
        const std::vector<uint8_t> got = PlaneBytes(out, 0, p);
        const std::vector<uint8_t> was = PlaneBytes(clip, 0, p);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                const PixelYC& px = yc[static_cast<size_t>(y) * PaddedWidth(w) + x];
                const int32_t u = p == 0 ? px.y : (p == 1 ? px.cb : px.cr);
                // Goes back from 12-bit units with halves rounded up: at 8 bits 3207 gives 3215 >>
                // 4 = 200 and 3208 gives 201. For chroma -440 gives -432 >> 4 = -27, and adding
                // 128 makes 101. At 12 bits there is nothing to round, and the condition avoids a
                // shift by -1.
                int32_t v = shift > 0 ? (u + (1 << (shift - 1))) >> shift : u;
                if (p != 0) v += 1 << (c.bitDepth - 1);
                v = std::clamp(v, 0, maxV);
                const int32_t have = c.bitDepth > 8 ? got[2 * i] | (got[2 * i + 1] << 8) : got[i];
                const int32_t before = c.bitDepth > 8 ? was[2 * i] | (was[2 * i + 1] << 8) : was[i];
                // The comparison counts as 0 or 1. Counting instead of expecting per sample gives
                // one failure with a total in place of thousands of messages.
                mismatches += have != v;
                changed += have != before;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    // Without this the test would also pass if both sides did nothing. Over half a plane's worth
    // of samples must differ from the input.
    EXPECT_GT(changed, static_cast<size_t>(w) * h / 2) << "the carrier was not removed";
}

// The cases cover all three channels, both bit depths, whole-frame and per-block removal. All
// widths but 96 are no multiple of 4, so the padded rows are really exercised, and two of the
// heights are odd.
INSTANTIATE_TEST_SUITE_P(Cases, ExactMode,
                         ::testing::Values(ExactCase{"luma12", 12, 102, 38, 0, false, 4},
                                           ExactCase{"luma12_block", 12, 102, 38, 0, true, 4},
                                           ExactCase{"cb12_block", 12, 96, 40, 1, true, 0},
                                           ExactCase{"cr8", 8, 77, 31, 2, false, 2},
                                           ExactCase{"luma8_block", 8, 130, 45, 0, true, 8}),
                         [](const ::testing::TestParamInfo<ExactCase>& info) {
                             return std::string(info.param.name);
                         });

// Frames run in parallel give the bytes one thread gives.
class Threads : public ::testing::TestWithParam<const char*> {};

// The single-thread run reads and writes files, while the run with 7 threads goes through pipes.
// Equal bytes therefore also show that frames finished out of turn are still written in order, and
// that the kind of input and output makes no difference.
TEST_P(Threads, SeveralThreadsWriteWhatOneThreadWrites) {
    TempDir dir;
    const SynthClip clip = MakeClip(96, 64, 24, 12000, 4000, 4.0, 5);
    WriteBytes(dir / "in.y4m", ClipBytes(clip.withCarrier));
    const std::string args =
        std::string(" process --quiet ") + GetParam() + " " + Quote(dir / "in.y4m") + " ";
    RunResult r = Shell(Velmora() + args + Quote(dir / "one.y4m") + " --threads 1");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Shell("cat " + Quote(dir / "in.y4m") + " | " + Velmora() + " process --quiet " +
              GetParam() + " - - --threads 7 > " + Quote(dir / "many.y4m"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<uint8_t> one = ReadBytes(dir / "one.y4m");
    EXPECT_TRUE(one == ReadBytes(dir / "many.y4m"));
    // Two runs that both copied the input would be equal as well, so the output must also differ
    // from the input.
    EXPECT_FALSE(one == ReadBytes(dir / "in.y4m")) << "nothing was removed";
}

// These settings cover the normal and the --exact path, each for the whole frame and per block,
// and --auto together with a carrier given by hand on cb.
INSTANTIATE_TEST_SUITE_P(
    Settings, Threads,
    ::testing::Values("--hfreq 12000 --vfreq 4000", "--hfreq 12000 --vfreq 4000 --per-block",
                      "--hfreq 12000 --vfreq 4000 --exact",
                      "--hfreq 12000 --vfreq 4000 --exact --per-block --threshold 0",
                      "--auto --carrier channel=cb,hfreq=3000,vfreq=-9000,threshold=0"));

TEST(Report, JsonAndCsvHoldEveryFrameAndTheSummaryGoesToStderr) {
    TempDir dir;
    const SynthClip clip = MakeClip(128, 72, 5, 10000, -6000, 4.0, 9);
    WriteBytes(dir / "in.y4m", ClipBytes(clip.withCarrier));
    // -y lets the second run below overwrite the out.y4m of the first.
    const std::string base = Velmora() + " process -y --hfreq 10000 --vfreq -6000 " +
                             Quote(dir / "in.y4m") + " " + Quote(dir / "out.y4m");
    RunResult r = Shell(base + " --report " + Quote(dir / "r.json"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Without --quiet the summary goes to stderr, which keeps stdout free for video when the
    // output is a pipe.
    EXPECT_NE(r.err.find("5 frames"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("dB removed"), std::string::npos) << r.err;
    const nlohmann::json j = nlohmann::json::parse(ReadText(dir / "r.json"));
    ASSERT_EQ(j["frames"].size(), 5u);
    for (const auto& frame : j["frames"]) {
        const auto& c = frame["carriers"][0];
        EXPECT_TRUE(c["removed"].get<bool>());
        // The report counts in sixteenths of a code: the 4 codes on the clip are 64, so values
        // from 52 to 76 pass.
        EXPECT_NEAR(c["fitBefore"].get<double>(), 64.0,
                    12.0);  // 4 codes, plus what the picture leaks in
        EXPECT_LT(c["fitAfter"].get<double>(), 3.0);
        EXPECT_GT(c["readoutBefore"].get<int>(), 40);  // the plug-in's readout of a slanted carrier
        EXPECT_LT(c["readoutAfter"].get<int>(), c["readoutBefore"].get<int>());
        // the measure: the carrier's smooth envelope, before and after
        EXPECT_NEAR(c["before"].get<double>(), 64.0, 16.0);
        EXPECT_LT(c["after"].get<double>(), c["before"].get<double>());
    }
    EXPECT_EQ(j["carriers"][0]["hFreq"], 10000);
    EXPECT_EQ(j["carriers"][0]["vFreq"], -6000);
    // The claim is what the output shows, never more than what was removed
    // against the clean picture: this small landscape holds much of its own
    // at the carrier's frequency, so the claim stops at the carrier's
    // strength over it (and says so).
    const Clip out = ReadClip(dir / "out.y4m");
    double in2 = 0.0, out2 = 0.0;
    for (size_t f = 0; f < out.frames.size(); ++f) {
        const double a = ResidualAmplitude(clip.withCarrier.frames[f].data.data(),
                                           clip.cleanLuma[f].data(), 128, 72, 10000, -6000);
        const double b = ResidualAmplitude(out.frames[f].data.data(), clip.cleanLuma[f].data(),
                                           128, 72, 10000, -6000);
        // Squares are summed over all frames before the ratio is taken, so the result is the
        // removal for the clip as a whole and not a mean of decibel values, which one nearly
        // perfect frame would pull up.
        in2 += a * a;
        out2 += b * b;
    }
    // The sums are powers, so the factor is 10 where Db uses 20 for amplitudes. Amplitudes of 64
    // falling to 6.4 give 20 dB either way.
    const double truth = 10.0 * std::log10(in2 / std::max(out2, 1e-9));
    const double claim = j["summary"][0]["dbRemoved"].get<double>();
    EXPECT_GT(claim, 3.0);
    // The tool has no clean picture to measure against, so its figure may lie well below the
    // truth, but it may exceed it by no more than 3 dB.
    EXPECT_LE(claim, truth + 3.0);
    EXPECT_TRUE(j["summary"][0]["underPicture"].get<bool>());

    r = Shell(base + " --quiet --report " + Quote(dir / "r.csv"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string csv = ReadText(dir / "r.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "frame,carrier,channel,hFreq,vFreq,before,after,dbLeft,short,readoutBefore,"
              "readoutAfter,fitBefore,fitAfter,removed");
    // One header line and 5 frames with one carrier each make 6, and the count includes the line
    // end of the last row.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6);
}

struct ViewCase {
    const char* args;
    int32_t width;  // of the picture written
    int32_t height;
};

class Views : public ::testing::TestWithParam<ViewCase> {};

// The same view is written once as a PNG of a single frame and once as a Y4M clip of all 3 frames,
// and both must have the size of the plane that is shown.
TEST_P(Views, WritePicturesAtThePlaneResolution) {
    TempDir dir;
    const SynthClip clip = MakeClip(100, 60, 3, 9000, 9000, 4.0, 13);
    WriteBytes(dir / "in.y4m", ClipBytes(clip.withCarrier));
    RunResult r = Shell(Velmora() + " view " + GetParam().args + " --quiet " +
                        Quote(dir / "in.y4m") + " " + Quote(dir / "v.png") + " --frame 2");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<uint8_t> png = ReadBytes(dir / "v.png");
    const PngImage image = DecodePng(png.data(), png.size(), "v.png");
    EXPECT_EQ(image.width, GetParam().width);
    EXPECT_EQ(image.height, GetParam().height);
    r = Shell(Velmora() + " view " + GetParam().args + " --quiet " + Quote(dir / "in.y4m") + " " +
              Quote(dir / "v.y4m"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Clip views = ReadClip(dir / "v.y4m");
    EXPECT_EQ(views.frames.size(), 3u);
    // The clip has 4:2:0 chroma, but the views are written with full chroma, so coloured details
    // such as lines one pixel wide are not halved.
    EXPECT_EQ(views.header.format.chroma, Chroma::k444);
    EXPECT_EQ(views.header.format.width, GetParam().width);
    EXPECT_EQ(views.header.format.height, GetParam().height);
}

// The input is 100x60 with 4:2:0 chroma, so views of luma keep that size and views of cb or cr are
// 50x30.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Views,
    ::testing::Values(ViewCase{"spectrum --sensitivity 10 --show-phase", 100, 60},
                      ViewCase{"spectrum --channel cb --quadrant 2", 50, 30},
                      ViewCase{"period --hfreq 9000 --vfreq 9000", 100, 60},
                      ViewCase{"removed --hfreq 9000 --vfreq 9000 --per-block", 100, 60},
                      ViewCase{
                          "removed --carrier channel=cr,hfreq=4000,vfreq=100,threshold=0 --gain 20",
                          50, 30}));

TEST(Views, SpectrumMarkerLinesAreWhite) {
    TempDir dir;
    const SynthClip clip = MakeClip(100, 60, 1, 9000, 9000, 4.0, 13);
    WriteBytes(dir / "in.y4m", ClipBytes(clip.withCarrier));
    const RunResult r =
        Shell(Velmora() + " view spectrum " + Quote(dir / "in.y4m") + " " + Quote(dir / "s.png"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<uint8_t> png = ReadBytes(dir / "s.png");
    const PngImage image = DecodePng(png.data(), png.size(), "s.png");
    // P = 64 rows, Q = 128 columns: the marker row is 32 and the column 64.
    for (int32_t x = 0; x < image.width; ++x) EXPECT_EQ(image.Pixel(x, 32)[1], 255);
    // Both marker lines fall inside the 100x60 picture, since row 32 is below 60 and column 64
    // below 100. Sample 1 of each pixel stands for its brightness here.
    for (int32_t y = 0; y < image.height; ++y) EXPECT_EQ(image.Pixel(64, y)[1], 255);
}

// PNG pictures: RGB through the BT.601 matrix with alpha carried along, and
// 16-bit gray whose low four bits the filter cannot see and must keep.
TEST(Pictures, RgbaPngLosesItsCarrierAndKeepsAlpha) {
    TempDir dir;
    const int32_t w = 192, h = 108, hFreq = 8000, vFreq = 10000;
    const std::vector<float> rgb = RenderLandscape(w, h, 21);
    PngImage clean, noisy;
    clean.width = noisy.width = w;
    clean.height = noisy.height = h;
    clean.channels = noisy.channels = 4;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            // The same value is added to red, green and blue. The luma weights sum to 1, so luma
            // carries the full 5 codes while the colour differences stay nearly as they were,
            // apart from rounding and clamping.
            const double c = CarrierAt(x, y, hFreq, vFreq, 5.0, 1.0);
            for (int k = 0; k < 3; ++k) {
                clean.samples.push_back(Code(rgb[3 * i + k]));
                noisy.samples.push_back(Code(rgb[3 * i + k] + c));
            }
            // Alpha changes from pixel to pixel, so a value that was dropped, moved or filtered
            // would be noticed: x = 40, y = 3 gives 283 & 255 = 27. Both pictures get the same
            // pattern.
            clean.samples.push_back(static_cast<uint16_t>((x * 7 + y) & 255));
            noisy.samples.push_back(static_cast<uint16_t>((x * 7 + y) & 255));
        }
    }
    WriteBytes(dir / "in.png", EncodePng(noisy));
    // The frequencies stand here as text and must be kept equal to hFreq and vFreq above, which
    // lay the carrier and measure it.
    const RunResult r = Shell(Velmora() + " process --hfreq 8000 --vfreq 10000 " +
                              Quote(dir / "in.png") + " " + Quote(dir / "out.png"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<uint8_t> bytes = ReadBytes(dir / "out.png");
    const PngImage out = DecodePng(bytes.data(), bytes.size(), "out.png");
    ASSERT_EQ(out.channels, 4);
    std::vector<uint8_t> lumaClean(static_cast<size_t>(w) * h), lumaIn(lumaClean.size()),
        lumaOut(lumaClean.size());
    for (size_t i = 0; i < lumaClean.size(); ++i) {
        EXPECT_EQ(out.samples[4 * i + 3], noisy.samples[4 * i + 3]) << "alpha of pixel " << i;
        // The measure takes one plane of bytes, so each picture is reduced to 8-bit luma with the
        // same weights and the same rounding.
        auto luma = [&](const PngImage& p) {
            return Code(0.299 * p.samples[4 * i] + 0.587 * p.samples[4 * i + 1] +
                        0.114 * p.samples[4 * i + 2]);
        };
        lumaClean[i] = luma(clean);
        lumaIn[i] = luma(noisy);
        lumaOut[i] = luma(out);
    }
    const double laid = ResidualAmplitude(lumaIn.data(), lumaClean.data(), w, h, hFreq, vFreq);
    const double left = ResidualAmplitude(lumaOut.data(), lumaClean.data(), w, h, hFreq, vFreq);
    EXPECT_GE(Db(laid, left), 20.0) << laid << " -> " << left;
}

TEST(Pictures, Gray16PngKeepsTheLowBitsTheFilterCannotSee) {
    TempDir dir;
    const int32_t w = 128, h = 80;
    PngImage image;
    image.width = w;
    image.height = h;
    image.channels = 1;
    image.bitDepth = 16;
    NoiseSource noise(5);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // The sum stays roughly between 24500 and 35500, far from both ends of the 16-bit
            // range, so no clamp is needed before the cast. The wave of 4000 stands for picture
            // content that must survive.
            const double v =
                30000 + 4000 * std::sin(x * 0.05) + CarrierAt(x, y, 6000, -6000, 1500.0, 0.0);
            // The added noise spreads the values over all sixteen patterns of the low four bits,
            // so the check below has something to find.
            image.samples.push_back(static_cast<uint16_t>(std::lround(v + 8 * noise.Normal())));
        }
    }
    WriteBytes(dir / "in.png", EncodePng(image));
    const RunResult r = Shell(Velmora() + " process --hfreq 6000 --vfreq -6000 " +
                              Quote(dir / "in.png") + " " + Quote(dir / "out.png"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<uint8_t> bytes = ReadBytes(dir / "out.png");
    const PngImage out = DecodePng(bytes.data(), bytes.size(), "out.png");
    ASSERT_EQ(out.bitDepth, 16);
    size_t changed = 0;
    for (size_t i = 0; i < image.samples.size(); ++i) {
        // The filter sees 12 of the 16 bits, so a sample may only move by multiples of 16: 30005
        // has low bits of 5 and could become 29989, but not 29990. ASSERT stops at the first bad
        // sample instead of listing up to 10240.
        ASSERT_EQ(out.samples[i] & 15, image.samples[i] & 15) << "sample " << i;
        changed += out.samples[i] != image.samples[i];
    }
    EXPECT_GT(changed, image.samples.size() / 2);
}

TEST(Detect, JsonListsEveryFieldAndTextGivesTheSliders) {
    TempDir dir;
    const int32_t hFreq = 7000, vFreq = -11000;
    const SynthClip clip = MakeClip(320, 180, 3, hFreq, vFreq, 5.0, 3);
    WriteBytes(dir / "in.y4m", ClipBytes(clip.withCarrier));
    RunResult r = Shell(Velmora() + " detect --json --frames 3 " + Quote(dir / "in.y4m"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    // Checked with ASSERT because the next line takes the first carrier and must not index an
    // empty list.
    ASSERT_GE(j["carriers"].size(), 1u);
    const auto& c = j["carriers"][0];
    for (const char* key : {"channel", "hCoarse", "hFine", "vCoarse", "vFine", "hFreq", "vFreq",
                            "periodPx", "angleDeg", "amplitude", "confidence"}) {
        EXPECT_TRUE(c.contains(key)) << key;
    }
    EXPECT_EQ(c["channel"], "y");
    // The coarse and fine sliders must add up to the frequency in the same entry: 7000 would be 27
    // * 256 + 88.
    EXPECT_EQ(c["hCoarse"].get<int>() * 256 + c["hFine"].get<int>(), c["hFreq"].get<int>());
    EXPECT_NEAR(c["hFreq"].get<int>(), hFreq, 16);
    EXPECT_NEAR(c["vFreq"].get<int>(), vFreq, 16);
    r = Shell(Velmora() + " detect --frames 3 " + Quote(dir / "in.y4m"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The text output of a second run must name the same coarse value as the JSON of the first, so
    // the two forms cannot drift apart.
    EXPECT_NE(r.out.find("--h-coarse " + std::to_string(c["hCoarse"].get<int>())),
              std::string::npos)
        << r.out;
}

TEST(Demo, WritesTheFivePicturesAndAReport) {
    TempDir dir;
    const RunResult r =
        Shell(Velmora() + " demo --width 320 --height 180 --out " + Quote(dir / "demo"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("true :"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("found:"), std::string::npos) << r.out;
    for (const char* name :
         {"before.png", "after.png", "removed.png", "spectrum.png", "period.png"}) {
        // The / binds tighter than the +, so the path of the demo directory is built first and the
        // file name is then appended as text.
        const std::vector<uint8_t> png = ReadBytes(dir / "demo" + "/" + name);
        const PngImage image = DecodePng(png.data(), png.size(), name);
        EXPECT_EQ(image.width, 320) << name;
        EXPECT_EQ(image.height, 180) << name;
    }
    const nlohmann::json j = nlohmann::json::parse(ReadText(dir / "demo/report.json"));
    EXPECT_GT(j["dbRemoved"].get<double>(), 20.0);
    // The report holds the carrier that was laid and the one that was detected, and the two may
    // differ by 16 steps at most, the tolerance the detection test uses.
    EXPECT_NEAR(j["found"]["hFreq"].get<int>(), j["true"]["hFreq"].get<int>(), 16);
    EXPECT_NEAR(j["found"]["vFreq"].get<int>(), j["true"]["vFreq"].get<int>(), 16);
}

}  // namespace

// --auto reports the frequency it removed on each frame and how it removed the
// carrier; the SVG holds per carrier the amplitude and frequency curves.
TEST(Report, AutoGivesPerFrameFrequencyAndTheSvgDrawsIt) {
    TempDir dir;
    const SynthClip clip = MakeClip(320, 180, 6, 10000, -6000, 6.0, 9);
    WriteBytes(dir / "in.y4m", ClipBytes(clip.withCarrier));
    // The line ends with the report option, so each run below only adds a file name, and the
    // extension decides between JSON and SVG.
    const std::string base = Velmora() + " process -y --auto --quiet " + Quote(dir / "in.y4m") + " " +
                             Quote(dir / "out.y4m") + " --report ";
    ASSERT_EQ(Shell(base + Quote(dir / "r.json")).exitCode, 0);
    const nlohmann::json j = nlohmann::json::parse(ReadText(dir / "r.json"));
    ASSERT_EQ(j["frames"].size(), 6u);
    ASSERT_EQ(j["carriers"].size(), 1u);
    EXPECT_TRUE(j["carriers"][0].contains("fit"));
    for (const auto& frame : j["frames"]) {
        ASSERT_EQ(frame["carriers"].size(), 1u);
        const auto& c = frame["carriers"][0];
        // The signs are dropped because (10000, -6000) and (-10000, 6000) describe the same wave,
        // and either may be reported.
        EXPECT_NEAR(std::abs(c["hFreq"].get<double>()), 10000.0, 40.0);
        EXPECT_NEAR(std::abs(c["vFreq"].get<double>()), 6000.0, 40.0);
    }
    const RunResult r = Shell(base + Quote(dir / "r.svg"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string svg = ReadText(dir / "r.svg");
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    size_t lines = 0;
    // Starting one character behind the last hit is enough to find the next one and keeps the loop
    // moving.
    for (size_t at = svg.find("<polyline"); at != std::string::npos;
         at = svg.find("<polyline", at + 1))
        ++lines;
    EXPECT_EQ(lines, 5u);  // carrier before, left, the picture's level; hFreq, vFreq
    EXPECT_NE(svg.find("dB removed"), std::string::npos);
    // a legend per panel, naming what the lines are
    size_t legends = 0;
    for (size_t at = svg.find("class=\"legend\""); at != std::string::npos;
         at = svg.find("class=\"legend\"", at + 1))
        ++legends;
    EXPECT_EQ(legends, 2u);
    EXPECT_NE(svg.find("carrier left after removal (measured)"), std::string::npos);
    EXPECT_NE(svg.find("picture's level"), std::string::npos);
}

// --auto says what it looked at: every channel, the first frames and a few
// spread to the end of the clip; --channel narrows it. A carrier it cannot
// remove (fixed at the wrong frequency: nothing taken) is reported as
// falling short, on the terminal and in the report.
TEST(AutoNotes, ChannelsAndFramesLookedAtAndRemovalThatFellShort) {
    TempDir dir;
    // 30 frames are more than --auto looks at, so the frames spread towards the end can be told
    // from the first block.
    const SynthClip clip = MakeClip(320, 180, 30, 10000, -6000, 6.0, 9);
    WriteBytes(dir / "in.y4m", ClipBytes(clip.withCarrier));
    RunResult r = Shell(Velmora() + " process -y --auto " + Quote(dir / "in.y4m") + " " +
                        Quote(dir / "out.y4m"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("searched channels y, cb, cr on frames 0-9, "), std::string::npos) << r.err;
    // Frames 0 to 9 are 10 and 8 more are spread behind them, the last being frame 29, which makes
    // 18 of 30.
    EXPECT_NE(r.err.find(", 29 (18 of 30)"), std::string::npos) << r.err;
    // A removal that worked must not print a warning, or the warning expected further down would
    // mean nothing.
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    // one summary line per carrier, without --report: the measure's figure
    EXPECT_NE(r.err.find("velmora: carrier 1 (y "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" dB removed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("removed on 30/30 frames, 0 short"), std::string::npos) << r.err;
    r = Shell(Velmora() + " process -y --auto --channel y --auto-frames 4 " +
              Quote(dir / "in.y4m") + " " + Quote(dir / "out.y4m"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("searched channel y on frames 0-3, "), std::string::npos) << r.err;

    // the whole-frame fit of a carrier 300 steps off takes nearly nothing of it
    r = Shell(Velmora() + " process -y --quiet --hfreq 10300 --vfreq -6000 --threshold 0 " +
              Quote(dir / "in.y4m") + " " + Quote(dir / "out.y4m") + " --report " +
              Quote(dir / "r.json"));
    // Falling short is a warning and not an error, so the exit code stays 0 and the output is
    // still written.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // warnings are printed even when quiet
    EXPECT_NE(r.err.find("velmora: warning: carrier 1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("removal fell short"), std::string::npos) << r.err;
    // and the summary line says so too, with a figure near nothing
    r = Shell(Velmora() + " process -y --hfreq 10300 --vfreq -6000 --threshold 0 " +
              Quote(dir / "in.y4m") + " " + Quote(dir / "out.y4m"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const size_t line = r.err.find("velmora: carrier 1 (y ");
    ASSERT_NE(line, std::string::npos) << r.err;
    // The figure follows the "): " that closes the carrier's description. The 3 skips that text,
    // and stod stops at the unit behind the number.
    const double db = std::stod(r.err.substr(r.err.find("): ", line) + 3));
    EXPECT_LT(db, 3.0) << r.err;
    // The search starts at the carrier's own line. The good run above printed ", 0 short", so its
    // absence here shows that frames were counted as short.
    EXPECT_EQ(r.err.find(", 0 short", line), std::string::npos) << r.err;
}
