// `velmora process --auto` on clips modelled on analog captures, measured
// against the clean source beside a hand-placed ffmpeg fftfilt notch at the
// true frequency. Each case prints one row of the table in README.md.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/media/png_io.h"
#include "tests/cli/capture_sim.h"
#include "tests/cli/cli_test_util.h"

namespace {

using capture::CaptureCase;

struct QualityCase {
    CaptureCase clip;
    double minDb;        // carrier removed at least (dB)
    double notchMargin;  // PSNR gain at least the notch's minus this (dB)
    // How far the report's claim may fall under the removal measured by the
    // smooth envelope (3 dB: the target; more where the measure cannot see
    // all of the carrier: bent stripes, coarse carriers on dense texture),
    // and how far it may stand over it (3 dB; README names the exceptions).
    double claimUnder = 3.0, claimOver = 3.0;
    const char* flags = "";  // beside --auto
};

class CaptureQuality : public ::testing::TestWithParam<QualityCase> {};

struct Measured {
    double db = 0.0, envelopeDb = 0.0, claim = 0.0, psnrIn = 0.0, psnrOut = 0.0, psnrNotch = 0.0;
};

// The report's claim for the carrier in `channel` ("y", "cr"): summary
// dbRemoved of the strongest carrier found there; NaN when none is.
double Claim(const std::string& reportPath, const std::string& channel) {
    const nlohmann::json j = nlohmann::json::parse(clitest::ReadText(reportPath));
    for (size_t k = 0; k < j["carriers"].size(); ++k) {
        if (j["carriers"][k]["channel"] == channel)
            return j["summary"][k]["dbRemoved"].get<double>();
    }
    return std::nan("");
}

}  // namespace

TEST_P(CaptureQuality, RemovesTheCarrierAgainstTheCleanSource) {
    ASSERT_TRUE(clitest::HaveFfmpeg());
    const QualityCase& q = GetParam();
    const CaptureCase& c = q.clip;
    clitest::TempDir dir;
    capture::LumaClip clean, noisy;
    capture::Generate(c, &clean, &noisy);
    capture::WriteY4m(dir / "clean.y4m", clean, c.headerField, c.plane, &clean);
    capture::WriteY4m(dir / "noisy.y4m", noisy, c.headerField, c.plane, &clean);
    std::string input = dir / "noisy.y4m";
    if (c.codec[0] != '\0') {
        ASSERT_TRUE(capture::LossyRoundTrip(c, input, dir / "enc", dir / "decoded.y4m"));
        input = dir / "decoded.y4m";
    }
    if (const char* keep = std::getenv("VELMORA_CAPTURE_KEEP")) {
        // the clips of a case, for a look at them by hand
        clitest::Shell("cp " + clitest::Quote(input) + " " +
                       clitest::Quote(std::string(keep) + "/" + c.name + ".y4m") + " && cp " +
                       clitest::Quote(dir / "clean.y4m") + " " +
                       clitest::Quote(std::string(keep) + "/" + c.name + ".clean.y4m"));
    }
    const capture::LumaClip given = capture::ReadLuma(input, c.plane);
    ASSERT_EQ(given.luma.size(), clean.luma.size());

    // VELMORA_CAPTURE_ARGS: other flags, for runs by hand (the table is made without)
    const char* extra = std::getenv("VELMORA_CAPTURE_ARGS");
    const clitest::RunResult run = clitest::Shell(
        clitest::Velmora() + " process --auto " + q.flags + " " +
        (extra != nullptr ? std::string(extra) : "") +
        " --report " + clitest::Quote(dir / "report.json") + " " + clitest::Quote(input) + " " +
        clitest::Quote(dir / "out.y4m"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const capture::LumaClip out = capture::ReadLuma(dir / "out.y4m", c.plane);
    ASSERT_EQ(out.luma.size(), clean.luma.size());

    if (c.amplitude == 0.0) {
        // nothing to find: the stream comes out byte for byte
        const bool same = clitest::ReadBytes(dir / "out.y4m") == clitest::ReadBytes(input);
        EXPECT_TRUE(same) << run.err;
        // and says so
        if (same)
            EXPECT_NE(run.err.find("velmora: warning: --auto found no carrier"), std::string::npos)
                << run.err;
        if (std::string(c.texture) == "fabric" || std::string(c.texture) == "grid") {
            // the user can still have the pattern taken for a carrier
            const clitest::RunResult forced =
                clitest::Shell(clitest::Velmora() + " process --auto --keep-texture --quiet " +
                               clitest::Quote(input) + " " + clitest::Quote(dir / "forced.y4m"));
            ASSERT_EQ(forced.exitCode, 0) << forced.err;
            EXPECT_NE(clitest::ReadBytes(dir / "forced.y4m"), clitest::ReadBytes(input));
        }
        std::printf("| %s | %s |\n", c.name,
                    same ? "no carrier found, output identical"
                         : ("changed, PSNR " + std::to_string(capture::Psnr(out, given)) +
                            " dB against the input")
                               .c_str());
        return;
    }

    const capture::CarrierModel model(c);
    const int32_t win = capture::MeasureWindow(c);
    Measured m;
    const double eIn = capture::CarrierEnergy(given, clean, model, win);
    const double eOut = capture::CarrierEnergy(out, clean, model, win);
    m.db = 10.0 * std::log10(eIn / std::max(eOut, 1e-12));
    const double vIn = capture::EnvelopeEnergy(given, clean, model, c.interlaced);
    const double vOut = capture::EnvelopeEnergy(out, clean, model, c.interlaced);
    m.envelopeDb = 10.0 * std::log10(vIn / std::max(vOut, 1e-12));
    m.psnrIn = capture::Psnr(given, clean);
    m.psnrOut = capture::Psnr(out, clean);
    m.psnrNotch = 0.0;
    for (const double sigma : {1.5, 3.0}) {
        ASSERT_TRUE(capture::Notch(c, input, dir / "notch.y4m", sigma));
        m.psnrNotch = std::max(m.psnrNotch,
                               capture::Psnr(capture::ReadLuma(dir / "notch.y4m", c.plane), clean));
    }
    m.claim = Claim(dir / "report.json", c.plane == 2 ? "cr" : "y");
    std::printf("| %s | %.1f | %.1f | %.1f | %.2f | %+.2f | %+.2f |\n", c.name, m.db, m.envelopeDb,
                m.claim, m.psnrIn, m.psnrOut - m.psnrIn, m.psnrNotch - m.psnrIn);
    EXPECT_GE(m.db, q.minDb);
    // the report never claims more than 3 dB beyond what was removed (where
    // a carrier was found; the row's threshold says whether it must be)
    if (q.minDb > 0.0) EXPECT_FALSE(std::isnan(m.claim)) << "no carrier reported in its channel";
    if (!std::isnan(m.claim) && q.minDb > 0.0) {
        // the claim can fail both ways: within reach of the removal measured
        // against the clean source on uncompressed clips, never much above it
        EXPECT_LE(m.claim, m.envelopeDb + q.claimOver);
        if (c.codec[0] == '\0') EXPECT_GE(m.claim, m.envelopeDb - q.claimUnder);
    }
    EXPECT_GE(m.psnrOut - m.psnrIn, m.psnrNotch - m.psnrIn - q.notchMargin);
}

// name, w, h, frames, period, angle, amplitude, interlaced, I field, field phase, frame phase,
// drift, bend, uneven lo/hi, codec, pan, seed[, texture, its period[, first frame with the
// carrier, plane]]
// The thresholds sit a few dB under what the cases measured (README.md), never
// under the targets where those are met: 20 dB, 15 dB through a lossy codec.
INSTANTIATE_TEST_SUITE_P(
    Captures, CaptureQuality,
    ::testing::Values(
        // clip, then dB removed at least and the slack against the notch's PSNR gain
        QualityCase{
            {"clean", 352, 288, 6, 9.0, 35.0, 0.0, false, 'p', 0, 0, 0, 0, 1, 1, "", 1.5, 1}, 0, 0},
        QualityCase{
            {"clean_576i", 720, 576, 4, 9.0, 35.0, 0.0, true, 't', 0, 0, 0, 0, 1, 1, "", 3.0, 14},
            0,
            0},
        // periodic texture that moves with the picture, no carrier
        QualityCase{{"clean_fabric_pan", 352, 288, 10, 9.0, 35.0, 0.0, false, 'p', 0, 0, 0, 0, 1, 1, "", 1.0, 15, "fabric", 4.0},
                    0, 0},
        QualityCase{{"clean_fabric_576", 720, 576, 8, 9.0, 35.0, 0.0, false, 'p', 0, 0, 0, 0, 1, 1, "", 0.7, 16, "fabric", 6.0},
                    0, 0},
        QualityCase{{"clean_grid_pan", 352, 288, 10, 9.0, 35.0, 0.0, false, 'p', 0, 0, 0, 0, 1, 1, "", 1.5, 17, "grid", 7.0},
                    0, 0},
        QualityCase{{"clean_foliage_pan", 640, 480, 10, 9.0, 35.0, 0.0, false, 'p', 0, 0, 0, 0, 1, 1, "", 2.0, 18, "foliage", 0.0},
                    0, 0},
        QualityCase{{"steady", 352, 288, 10, 9.0, 35.0, 3.0, false, 'p', 0, 0.4, 0, 0, 1, 1, "", 1.5, 2},
                    30, 0},
        QualityCase{{"interlaced_576i", 720, 576, 6, 12.0, 60.0, 3.0, true, 't', 2.2, 0.9, 0, 0, 1, 1, "", 2.0, 3},
                    29, 0},
        QualityCase{{"interlaced_unflagged", 352, 288, 8, 7.0, 20.0, 3.0, true, 'p', 2.6, 0.6, 0, 0, 1, 1, "", 1.5, 4},
                    29, 0},
        QualityCase{{"drift", 352, 288, 16, 10.0, 25.0, 3.0, false, 'p', 0, 0.5, 250, 0, 1, 1, "", 1.5, 5},
                    26, 0},
        // the same wandering further, followed by no tracker: each frame's fit
        // at the clip's one frequency; the local fit chosen (windows of 50 px)
        // does not follow the last frames, where the carrier is 1.5 cycles
        // across the picture away, and the measure sees less of what they
        // keep than the clean source shows (README)
        QualityCase{{"drift_no_track", 352, 288, 20, 10.0, 25.0, 3.0, false, 'p', 0, 0.5, 600, 0, 1, 1, "", 1.5, 33},
                    17, 0, 3.0, 5.5, "--no-track"},
        QualityCase{{"bend", 352, 288, 8, 8.0, 10.0, 3.0, false, 'p', 0, 0.3, 0, 1.5, 1, 1, "", 1.0, 6},
                    23, 0, 10.0, 3.0},
        QualityCase{{"uneven", 352, 288, 8, 9.0, -40.0, 3.0, false, 'p', 0, 0.4, 0, 0, 0.3, 1.5, "", 1.5, 7},
                    23, 0},
        QualityCase{{"coarse_p40", 640, 480, 6, 40.0, 30.0, 3.0, false, 'p', 0, 0.3, 0, 0, 1, 1, "", 1.5, 8},
                    20, 0},
        QualityCase{{"coarse_p120", 480, 360, 6, 120.0, 80.0, 4.0, false, 'p', 0, 0.3, 0, 0, 1, 1, "", 1.5, 9},
                    0, 0},
        // coarse carriers on dense (grass-like) texture
        QualityCase{{"coarse_grass_p46", 720, 576, 6, 46.0, 30.0, 4.0, false, 'p', 0, 0.3, 0, 0, 1, 1, "", 1.5, 19, "grass", 0.0},
                    20, 0, 7.0, 3.0},
        QualityCase{{"coarse_grass_p64", 720, 576, 6, 64.0, 70.0, 4.0, false, 'p', 0, 0.3, 0, 0, 1, 1, "", 1.5, 20, "grass", 0.0},
                    20, 0, 7.0, 3.0},
        QualityCase{{"coarse_grass_p96", 720, 576, 6, 96.0, -20.0, 4.0, false, 'p', 0, 0.3, 0, 0, 1, 1, "", 1.5, 21, "grass", 0.0},
                    20, 0, 8.0, 3.0},
        QualityCase{{"coarse_grass_p128", 720, 576, 6, 128.0, 10.0, 4.0, false, 'p', 0, 0.3, 0, 0, 1, 1, "", 1.5, 22, "grass", 0.0},
                    0, 4.5},  // not found yet: README
        QualityCase{{"coarse_grass_hd_p256", 1920, 1080, 4, 256.0, 60.0, 4.0, false, 'p', 0, 0.3, 0, 0, 1, 1, "", 2.0, 23, "grass", 0.0},
                    20, 0, 8.0, 3.0},
        QualityCase{{"clean_grass_pan", 720, 576, 6, 46.0, 30.0, 0.0, false, 'p', 0, 0.3, 0, 0, 1, 1, "", 1.5, 24, "grass", 0.0},
                    0, 0},
        QualityCase{{"x264", 352, 288, 10, 9.0, 35.0, 3.0, false, 'p', 0, 0.4, 0, 0, 1, 1, "x264", 1.5, 10},
                    16, 0},
        QualityCase{{"mpeg2_576i", 720, 576, 6, 14.0, 50.0, 3.0, true, 't', 2.0, 0.7, 0, 0, 1, 1, "mpeg2", 2.0, 11},
                    20, 0},
        QualityCase{{"combined", 352, 288, 12, 9.0, 15.0, 3.0, true, 'p', 2.4, 0.5, 150, 1.0, 0.4, 1.4, "", 1.5, 12},
                    20, 0, 3.0, 7.0},
        QualityCase{{"combined_x264", 352, 288, 12, 11.0, 30.0, 3.0, true, 'p', 2.0, 0.5, 150, 1.0, 0.4, 1.4, "x264", 1.5, 13},
                    16, 0},
        // strength that varies more, and on an interlaced 576i picture
        QualityCase{{"uneven_strong", 352, 288, 8, 9.0, 25.0, 3.0, false, 'p', 0, 0.4, 0, 0, 0.1, 2.0, "", 1.5, 15},
                    20, 0, 4.0, 3.0},
        QualityCase{{"uneven_576i", 720, 576, 6, 12.0, 60.0, 3.0, true, 't', 2.2, 0.9, 0, 0, 0.3, 1.5, "", 2.0, 16},
                    20, 0, 8.0, 3.0},
        // a carrier from frame 30 of 60 on, and one in Cr alone
        QualityCase{{"from_frame_30", 352, 288, 60, 9.0, 35.0, 3.0, false, 'p', 0, 0.4, 0, 0, 1, 1, "", 1.5, 17, "", 0.0, 30},
                    20, 0},
        QualityCase{{"cr_only", 176, 144, 8, 7.0, 30.0, 3.0, false, 'p', 0, 0.4, 0, 0, 1, 1, "", 1.0, 18, "", 0.0, 0, 2},
                    20, 0}),
    [](const ::testing::TestParamInfo<QualityCase>& i) { return std::string(i.param.clip.name); });

namespace {

// A carrier of 120 units, period 9.2 px, rounded into the samples of a still
// picture (flat sky, textured ground) in each of the formats a user hands
// `velmora detect`.
struct RankingFormat {
    const char* name;
    bool png;  // RGB PNG, else Y4M mono
    int bits;
    double texture;  // luma units of the ground's texture
    uint64_t seed;
};

class DetectRanking : public ::testing::TestWithParam<RankingFormat> {};

}  // namespace

TEST_P(DetectRanking, StrongestCarrierComesFirst) {
    const RankingFormat& f = GetParam();
    clitest::TempDir dir;
    const double period = 9.2, angle = 30.0 * capture::kPi / 180.0;
    const double hf = 131072.0 / period * std::cos(angle), vf = 131072.0 / period * std::sin(angle);
    const capture::RankingPicture p =
        capture::MakeRankingPicture(720, 480, f.texture, f.seed, hf, vf, 7.5);
    std::string in;
    if (f.png) {
        PngImage image;
        image.width = p.w;
        image.height = p.h;
        image.channels = 3;
        image.bitDepth = f.bits;
        image.samples = capture::RankingRgb(p, f.bits);
        in = dir / "in.png";
        clitest::WriteBytes(in, EncodePng(image));
    } else {
        in = dir / "in.y4m";
        capture::WriteMonoY4m(in, p, f.bits);
    }
    const clitest::RunResult r =
        clitest::Shell(clitest::Velmora() + " detect --json --max 3 " + clitest::Quote(in));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    ASSERT_GE(j["carriers"].size(), 1u) << r.out;
    const auto& first = j["carriers"][0];
    std::printf(
        "| ranking: %s | first: period %.2f px, angle %.1f deg, amplitude %.1f; %zu listed |\n",
        f.name, first["periodPx"].get<double>(), first["angleDeg"].get<double>(),
        first["amplitude"].get<double>(), j["carriers"].size());
    EXPECT_NEAR(first["periodPx"].get<double>(), period, 0.05) << r.out;
    EXPECT_NEAR(first["angleDeg"].get<double>(), 30.0, 0.5) << r.out;
    for (size_t k = 1; k < j["carriers"].size(); ++k) {
        EXPECT_LE(j["carriers"][k]["amplitude"].get<double>(),
                  j["carriers"][k - 1]["amplitude"].get<double>());
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DetectRanking,
                         ::testing::Values(RankingFormat{"rgb_png_8bit", true, 8, 700, 1},
                                           RankingFormat{"rgb_png_16bit", true, 16, 700, 1},
                                           RankingFormat{"y4m_8bit", false, 8, 700, 1},
                                           RankingFormat{"y4m_10bit", false, 10, 700, 1},
                                           RankingFormat{"y4m_12bit", false, 12, 700, 2},
                                           RankingFormat{"y4m_16bit", false, 16, 700, 3}),
                         [](const ::testing::TestParamInfo<RankingFormat>& i) {
                             return std::string(i.param.name);
                         });

namespace {

// Removals that went wrong, which the report has to show: a clean picture
// with a carrier forced on it (at a frequency of its own, and at its
// texture's), and a drifting carrier removed at one fixed frequency. The
// claim stays low, within reach of what the smooth envelope against the clean
// source says was removed, and the frames are marked short.
struct BadRemoval {
    CaptureCase clip;
    const char* flags;
    double claimAtMost;       // dB
    double shortShareAtLeast;  // of the frames
};

class ReportOfBadRemoval : public ::testing::TestWithParam<BadRemoval> {};

}  // namespace

TEST_P(ReportOfBadRemoval, ClaimsLittleAndMarksTheFrames) {
    const BadRemoval& b = GetParam();
    clitest::TempDir dir;
    capture::LumaClip clean, noisy;
    capture::Generate(b.clip, &clean, &noisy);
    capture::WriteY4m(dir / "in.y4m", noisy, b.clip.headerField);
    const clitest::RunResult run = clitest::Shell(
        clitest::Velmora() + " process " + b.flags + " --report " +
        clitest::Quote(dir / "report.json") + " " + clitest::Quote(dir / "in.y4m") + " " +
        clitest::Quote(dir / "out.y4m"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json j = nlohmann::json::parse(clitest::ReadText(dir / "report.json"));
    ASSERT_FALSE(j["summary"].empty());
    const double claim = j["summary"][0]["dbRemoved"].get<double>();
    const size_t shortFrames = j["summary"][0]["shortFrames"].size();
    double measured = 0.0;
    if (b.clip.amplitude > 0.0) {
        const capture::LumaClip out = capture::ReadLuma(dir / "out.y4m", 0);
        const capture::CarrierModel model(b.clip);
        const double vIn = capture::EnvelopeEnergy(noisy, clean, model, b.clip.interlaced);
        const double vOut = capture::EnvelopeEnergy(out, clean, model, b.clip.interlaced);
        measured = 10.0 * std::log10(vIn / std::max(vOut, 1e-12));
        EXPECT_LE(claim, measured + 3.0);
    }
    std::printf("| bad: %s | claim %.1f dB, measured %.1f dB, %zu of %d frames short |\n",
                b.clip.name, claim, measured, shortFrames, b.clip.frames);
    EXPECT_LE(claim, b.claimAtMost);
    EXPECT_GE(static_cast<double>(shortFrames), b.shortShareAtLeast * b.clip.frames);
}

INSTANTIATE_TEST_SUITE_P(
    Bad, ReportOfBadRemoval,
    ::testing::Values(
        // no carrier, one forced at 9 px
        BadRemoval{{"clean_forced", 352, 288, 8, 9.0, 35.0, 0.0, false, 'p', 0, 0, 0, 0, 1, 1, "", 1.5, 31},
                   "--hfreq 11930 --vfreq 8353 --threshold 0", 3.0, 0.9},
        // a texture forced as a carrier: the weave on the cloth
        BadRemoval{{"clean_fabric_forced", 352, 288, 8, 9.0, 35.0, 0.0, false, 'p', 0, 0, 0, 0, 1, 1, "", 1.0, 32, "fabric", 6.0},
                   "--hfreq 20560 --vfreq 0 --threshold 0", 3.0, 0.9},
        // a carrier whose frequency wanders by 600 steps, removed at the one
        // frequency given: the frames far from it keep their carrier
        BadRemoval{{"drift_fixed", 352, 288, 20, 10.0, 25.0, 3.0, false, 'p', 0, 0.5, 600, 0, 1, 1, "", 1.5, 33},
                   "--hfreq 11879 --vfreq 5539", 15.0, 0.3}),
    [](const ::testing::TestParamInfo<BadRemoval>& i) { return std::string(i.param.clip.name); });
