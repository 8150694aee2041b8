// `velmora process --auto` with the defaults on the conditions of
// tests/cli/condition_sim.h, judged against the clean source by the envelope
// projection on the true carrier patterns, PSNR, and a hand-placed ffmpeg
// fftfilt notch at the true frequencies. Each case prints one row of the
// README's quality table: measured removal, the report's claim beside it,
// PSNR gain and the notch's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/media/png_io.h"
#include "tests/cli/capture_sim.h"
#include "tests/cli/cli_test_util.h"
#include "tests/cli/condition_sim.h"

namespace {

using cond::Carrier;
using cond::Clip;
using cond::Scene;

struct Row {
    const char* name;
    Clip clip;
    double minDb;        // removed at least (0: a clean clip, the output must be identical)
    double notchMargin;  // PSNR gain at least the best notch's minus this
    const char* codec = "";  // "" or "x264"
    // a clean row short of its target: the output may change, but keeps at
    // least this PSNR against the input in every channel (0: must be identical)
    double minPsnrChanged = 0.0;
    // How far each carrier's claim may stand under (uncompressed clips) and
    // over the removal measured by the smooth envelope: 3 dB, the target;
    // more where a row names what stands in the way (README.md).
    double claimUnder = 3.0, claimOver = 3.0;
};

class Conditions : public ::testing::TestWithParam<Row> {};

// The report's claims: summary dbRemoved of every carrier, as "a, b".
std::string Claims(const std::string& reportPath) {
    std::string s;
    try {
        const nlohmann::json j = nlohmann::json::parse(clitest::ReadText(reportPath));
        for (size_t k = 0; k < j["summary"].size(); ++k) {
            char b[32];
            std::snprintf(b, sizeof b, "%s%.1f", s.empty() ? "" : ", ",
                          j["summary"][k]["dbRemoved"].get<double>());
            s += b;
        }
    } catch (...) {
        return "(no report)";
    }
    return s.empty() ? "(none)" : s;
}

// The claim for carrier k: dbRemoved of the report's carrier in k's channel
// nearest its frequency (either sign); NaN when there is none.
double ClaimOf(const std::string& reportPath, const Carrier& k) {
    const nlohmann::json j = nlohmann::json::parse(clitest::ReadText(reportPath));
    const double a = k.angleDeg * cond::kPi / 180.0, n = 131072.0 / k.periodPx;
    const double h = n * std::cos(a), v = n * std::sin(a);
    const char* names[3] = {"y", "cb", "cr"};
    double best = 1e300, claim = std::nan("");
    for (size_t i = 0; i < j["carriers"].size() && i < j["summary"].size(); ++i) {
        if (j["carriers"][i]["channel"] != names[k.channel]) continue;
        const double fh = j["carriers"][i]["hFreq"].get<double>(),
                     fv = j["carriers"][i]["vFreq"].get<double>();
        const double d = std::min(std::hypot(fh - h, fv - v), std::hypot(fh + h, fv + v));
        if (d < best) {
            best = d;
            claim = j["summary"][i]["dbRemoved"].get<double>();
        }
    }
    return best < 0.1 * n ? claim : std::nan("");
}

Clip Base(int32_t w, int32_t h, int32_t frames, Scene s, uint64_t seed, double pan = 1.5) {
    Clip c;
    c.w = w;
    c.h = h;
    c.frames = frames;
    c.scene = s;
    c.seed = seed;
    c.panPx = pan;
    return c;
}

Carrier K(double period, double angle, double amp, int32_t from = 0, int32_t to = 1 << 30,
          int32_t fade = 0, int32_t channel = 0) {
    Carrier k;
    k.periodPx = period;
    k.angleDeg = angle;
    k.amplitude = amp;
    k.from = from;
    k.to = to;
    k.fade = fade;
    k.channel = channel;
    return k;
}

Clip With(Clip c, std::vector<Carrier> ks) {
    c.carriers = std::move(ks);
    return c;
}

}  // namespace

TEST_P(Conditions, AgainstTheCleanSource) {
    ASSERT_TRUE(clitest::HaveFfmpeg());
    const Row& r = GetParam();
    const Clip& c = r.clip;
    clitest::TempDir dir;
    cond::Frames clean, noisy;
    cond::Generate(c, &clean, &noisy);
    cond::WriteY4m(dir / "clean.y4m", clean, c.header);
    cond::WriteY4m(dir / "noisy.y4m", noisy, c.header);
    std::string input = dir / "noisy.y4m";
    if (r.codec[0] != '\0') {
        capture::CaptureCase cc{};
        cc.codec = r.codec;
        cc.interlaced = c.interlaced;
        ASSERT_TRUE(capture::LossyRoundTrip(cc, input, dir / "enc", dir / "decoded.y4m"));
        input = dir / "decoded.y4m";
    }
    if (const char* keep = std::getenv("VELMORA_CAPTURE_KEEP")) {
        clitest::Shell("cp " + clitest::Quote(input) + " " +
                       clitest::Quote(std::string(keep) + "/" + r.name + ".y4m") + " && cp " +
                       clitest::Quote(dir / "clean.y4m") + " " +
                       clitest::Quote(std::string(keep) + "/" + r.name + ".clean.y4m"));
    }
    const cond::Frames given = cond::ReadY4m(input);
    ASSERT_EQ(given.y.size(), clean.y.size());
    const char* extra = std::getenv("VELMORA_CAPTURE_ARGS");
    const clitest::RunResult run = clitest::Shell(
        clitest::Velmora() + " process --auto " + (extra != nullptr ? std::string(extra) : "") +
        " --report " + clitest::Quote(dir / "report.json") + " " + clitest::Quote(input) + " " +
        clitest::Quote(dir / "out.y4m"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const cond::Frames out = cond::ReadY4m(dir / "out.y4m");
    ASSERT_EQ(out.y.size(), clean.y.size());
    const std::string claims = Claims(dir / "report.json");

    if (c.carriers.empty()) {
        const bool same = clitest::ReadBytes(dir / "out.y4m") == clitest::ReadBytes(input);
        double worst = 99.0;
        for (int ch = 0; ch < 3; ++ch) worst = std::min(worst, cond::Psnr(out, given, ch));
        std::printf("| %s | %dx%d, %d | %s | | %s | | | |\n", r.name, c.w, c.h, c.frames,
                    same ? "no carrier, output identical"
                         : ("changed: PSNR " + std::to_string(worst) + " dB against the input").c_str(),
                    claims.c_str());
        if (r.minPsnrChanged > 0.0) {
            EXPECT_GE(worst, r.minPsnrChanged) << run.err;
        } else {
            EXPECT_TRUE(same) << run.err;
        }
        return;
    }
    const double db = cond::DbRemoved(c, given, out, clean);
    const int32_t ch = c.carriers[0].channel;
    const double psnrIn = cond::Psnr(given, clean, ch), psnrOut = cond::Psnr(out, clean, ch);
    double notch = 0.0;
    for (const double sigma : {1.5, 3.0}) {
        ASSERT_TRUE(cond::Notch(c, input, dir / "notch.y4m", sigma));
        notch = std::max(notch, cond::Psnr(cond::ReadY4m(dir / "notch.y4m"), clean, ch));
    }
    std::string each;
    if (c.carriers.size() > 1) {
        for (const Carrier& k : c.carriers) {
            char b[32];
            std::snprintf(b, sizeof b, "%s%.1f", each.empty() ? " (" : ", ",
                          cond::DbRemovedOf(c, k, given, out, clean));
            each += b;
        }
        each += ")";
    }
    // what subtracting the true carriers and rounding takes (8-bit rounding
    // caps a weak carrier's removal there)
    const double exact = cond::DbRemoved(c, given, cond::ExactRemoval(c, given), clean);
    std::printf("| %s | %dx%d, %d | %.1f%s | %.1f | %s | %.2f | %+.2f | %+.2f |\n", r.name, c.w,
                c.h, c.frames, db, each.c_str(), exact, claims.c_str(), psnrIn, psnrOut - psnrIn,
                notch - psnrIn);
    EXPECT_GE(db, std::min(r.minDb, exact - 3.0)) << run.err;
    // the report's claim per carrier beside its removal measured the same way
    for (const Carrier& k : c.carriers) {
        const double measured = cond::DbRemovedOf(c, k, given, out, clean);
        const double claim = ClaimOf(dir / "report.json", k);
        std::printf("| %s: claim, period %.1f px | %.1f | measured %.1f | %+.1f |\n", r.name,
                    k.periodPx, claim, measured, claim - measured);
        if (std::isnan(claim)) continue;  // not found: the removal's own target says so
        EXPECT_LE(claim, measured + r.claimOver) << k.periodPx;
        if (r.codec[0] == '\0') {
            EXPECT_GE(claim, measured - r.claimUnder) << k.periodPx;
        }
    }
    EXPECT_GE(psnrOut - psnrIn, notch - psnrIn - r.notchMargin) << run.err;
    if (c.leadIn > 0) {
        // the frames before the programme come out as they went in
        for (int32_t t = 0; t < c.leadIn; ++t) {
            EXPECT_EQ(out.y[static_cast<size_t>(t)], given.y[static_cast<size_t>(t)]) << t;
            EXPECT_EQ(out.cb[static_cast<size_t>(t)], given.cb[static_cast<size_t>(t)]) << t;
            EXPECT_EQ(out.cr[static_cast<size_t>(t)], given.cr[static_cast<size_t>(t)]) << t;
        }
    }
}

namespace {

Clip Interlaced(Clip c, char header, double fieldPhase) {
    c.interlaced = true;
    c.header = header;
    c.fieldPhase = fieldPhase;
    return c;
}

Clip Noisy(Clip c, double noise) {
    c.noise = noise;
    return c;
}

Clip Jitter(Clip c, double px) {
    c.jitterPx = px;
    return c;
}

Clip Lead(Clip c, Scene lead, int32_t frames) {
    c.lead = lead;
    c.leadIn = frames;
    return c;
}

Clip Cut(Clip c, int32_t at) {
    c.cut = at;
    return c;
}

Clip Scaled(Clip c, double s) {
    c.sceneScale = s;
    return c;
}

}  // namespace

// The thresholds are the targets (20 dB, 15 through a lossy codec, or within
// 3 dB of what subtracting the exact carrier and rounding takes; PSNR gain at
// least the notch's; the claim within 3 dB) except where a row says what
// stands in the way (README.md): a strong carrier removed by 40 dB and more
// is claimed only down to the picture's level (a lower bound); a fit that
// takes wood grain with the carrier, and jitter the measure's straight phase
// cannot follow, are claimed over what left the clean source.
INSTANTIATE_TEST_SUITE_P(
    Judgment, Conditions,
    ::testing::Values(
        // clean charts and repeating textures: nothing to take
        Row{"clean_smpte_bars", Base(720, 480, 4, Scene::kSmpte, 1), 0, 0},
        Row{"clean_smpte_hd_bars", Base(1280, 720, 3, Scene::kSmpteHd, 2), 0, 0},
        Row{"clean_pal75_bars", Base(720, 576, 4, Scene::kPal75, 3), 0, 0},
        Row{"clean_pal100_bars", Base(704, 576, 4, Scene::kPal100, 4), 0, 0},
        Row{"clean_test_card_moving", Base(640, 480, 8, Scene::kTestCard, 5), 0, 0},
        Row{"clean_brick_pan", Base(480, 360, 8, Scene::kBrick, 6, 2.0), 0, 0},
        Row{"clean_digit_grid_pan", Base(448, 336, 8, Scene::kDigits, 7, 1.5), 0, 0},
        Row{"clean_text_pan", Base(400, 304, 8, Scene::kText, 8, 1.0), 0, 0},
        // short of the target: the weave's threads along the pan do not move
        // (README.md)
        Row{"clean_cloth_slow_pan", Base(640, 480, 8, Scene::kCloth, 9, 0.4), 0, 0, "", 25.0},
        Row{"clean_wood_pan", Base(640, 480, 6, Scene::kWood, 10, 1.0), 0, 0},
        // bars as a lead-in before a programme with a carrier
        Row{"bars_lead_in", Lead(With(Base(720, 480, 30, Scene::kNatural, 11), {K(10.0, 30.0, 3.0, 10)}), Scene::kSmpte, 10), 20, 0},
        // late, middle-only and fading carriers
        Row{"late_on_test_card", With(Base(640, 480, 60, Scene::kTestCard, 12), {K(8.5, 40.0, 3.0, 30)}), 20, 0},
        Row{"frames_10_to_40", With(Base(352, 288, 60, Scene::kNatural, 13), {K(9.0, -35.0, 3.0, 10, 40)}), 20, 0},
        Row{"fading_in_and_out", With(Base(352, 288, 40, Scene::kNatural, 14), {K(11.0, 60.0, 3.5, 4, 36, 12)}), 20, 0},
        // two and three carriers of different strengths, a scene cut with a new one
        Row{"two_carriers", With(Base(400, 300, 12, Scene::kNatural, 15), {K(9.5, 25.0, 5.0), K(13.0, -50.0, 3.0)}), 20, 0, "", 0.0, 8.5, 3.0},
        Row{"three_carriers", With(Base(480, 360, 12, Scene::kNatural, 16), {K(8.0, 10.0, 4.0), K(12.5, 70.0, 3.0), K(17.0, -30.0, 2.0)}), 20, 0, "", 0.0, 12.0, 3.0},
        Row{"scene_cut_new_carrier", Cut(With(Base(352, 288, 24, Scene::kNatural, 17), {K(9.0, 20.0, 3.0, 0, 12), K(14.0, -60.0, 3.0, 12)}), 12), 20, 0},
        // weak carriers under noise of a level
        Row{"weak_0p6_under_noise", Noisy(With(Base(480, 360, 12, Scene::kNatural, 18), {K(7.7, 35.0, 0.6)}), 1.0), 20, 0},
        // under half a level, 8-bit rounding of the output leaves it: neither
        // the removal nor the notch changes PSNR by more than a few hundredths
        Row{"weak_0p5_under_noise", Noisy(With(Base(352, 288, 16, Scene::kNatural, 19), {K(10.5, -15.0, 0.5)}), 1.0), 20, 0.05},
        // coarse carriers on dense texture
        // short of the target (README.md): the frequency the texture pulls,
        // 96 and 128 px not found
        Row{"coarse_grass_p64", With(Base(720, 480, 20, Scene::kGrass, 20, 0.8), {K(64.0, 35.0, 3.0)}), 13, 0},
        Row{"coarse_grass_p96", With(Base(720, 480, 20, Scene::kGrass, 21, 0.8), {K(96.0, -70.0, 3.0)}), 0, 0.5},
        Row{"coarse_grass_p128", With(Base(720, 480, 20, Scene::kGrass, 22, 0.8), {K(128.0, 15.0, 3.0)}), 0, 0.5},
        Row{"coarse_grass_hd_p256", With(Base(1920, 1080, 4, Scene::kGrass, 23, 1.0), {K(256.0, 55.0, 3.0)}), 11, 0},
        // wood grain under a carrier
        Row{"wood_grain_carrier", With(Scaled(Base(640, 480, 8, Scene::kWood, 24, 1.0), 1.3), {K(10.0, 45.0, 3.0)}), 20, 0, "", 0.0, 3.0, 7.5},
        // time-base jitter: each line shifted after the carrier
        Row{"vhs_jitter", Jitter(With(Base(352, 288, 8, Scene::kNatural, 25), {K(9.0, 30.0, 3.0)}), 1.0), 20, 0, "", 0.0, 3.0, 7.0},
        // carriers along one axis
        Row{"rows_only_p9p7", With(Base(352, 288, 8, Scene::kNatural, 26), {K(9.7, 90.0, 3.0)}), 20, 0},
        Row{"columns_only_p7p3", With(Base(400, 300, 8, Scene::kNatural, 27), {K(7.3, 0.0, 3.0)}), 20, 0},
        // a field step on a clip flagged progressive
        Row{"field_step_flagged_p", Interlaced(With(Base(352, 288, 8, Scene::kNatural, 28), {K(8.0, 25.0, 3.0)}), 'p', 0.3), 20, 0},
        // two carriers through x264
        Row{"two_carriers_x264", With(Base(400, 300, 10, Scene::kNatural, 29), {K(9.5, 25.0, 5.0), K(13.0, -50.0, 3.0)}), 15, 0, "x264"}),
    [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// `detect` on an interlaced capture: the carrier's field alias is part of the
// carrier (one entry, "found in the fields"), and the one command line it
// prints takes the comb off.
TEST(DetectFields, FieldAliasIsPartOfItsCarrierWithOneCommandLine) {
    clitest::TempDir dir;
    Clip c = Interlaced(With(Base(720, 576, 4, Scene::kNatural, 31, 2.0), {K(12.0, 60.0, 3.0)}), 't', 2.2);
    c.carriers[0].framePhase = 0.9;
    cond::Frames clean, noisy;
    cond::Generate(c, &clean, &noisy);
    cond::WriteY4m(dir / "in.y4m", noisy, c.header);
    const clitest::RunResult r = clitest::Shell(clitest::Velmora() + " detect " + clitest::Quote(dir / "in.y4m"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("1 carrier in"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("found in the fields"), std::string::npos) << r.out;
    const size_t at = r.out.find("     --channel");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string line = r.out.substr(at + 5, r.out.find('\n', at) - at - 5);
    EXPECT_NE(line.find("--carrier"), std::string::npos) << line;
    const clitest::RunResult p = clitest::Shell(clitest::Velmora() + " process -q " + line + " " +
                                                clitest::Quote(dir / "in.y4m") + " " +
                                                clitest::Quote(dir / "out.y4m"));
    ASSERT_EQ(p.exitCode, 0) << p.err;
    const double db = cond::DbRemoved(c, noisy, cond::ReadY4m(dir / "out.y4m"), clean);
    std::printf("| detect on 576i, its command line | %.1f dB removed |\n", db);
    EXPECT_GE(db, 20.0);
}

// An RGB PNG whose picture holds a coarse pattern of its own (the veins of a
// leaf, dark lines about 95 px apart over part of the picture) beside a real
// carrier: the carrier is ranked first and removed, the veins are left.
TEST(RgbCoarsePicturePattern, CarrierRankedFirstAndRemoved) {
    clitest::TempDir dir;
    const int32_t w = 720, h = 480;
    PictureStyle st;
    st.texture = 30.0;
    st.gaussNoise = 2.0;
    const std::vector<double> pic = NaturalPicture(w, h, 61, st);
    const double period = 9.3, angle = -25.0 * cond::kPi / 180.0, amp = 3.0;
    const double vein = 95.0, va = 70.0 * cond::kPi / 180.0;
    PngImage clean, noisy;
    for (PngImage* im : {&clean, &noisy}) {
        im->width = w;
        im->height = h;
        im->channels = 3;
        im->bitDepth = 8;
        im->samples.resize(static_cast<size_t>(w) * h * 3);
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            double g = pic[i] / 16.0;
            // the leaf: an ellipse over the right of the picture with veins
            const double ex = (x - 0.62 * w) / (0.3 * w), ey = (y - 0.5 * h) / (0.42 * h);
            if (ex * ex + ey * ey < 1.0) {
                const double u = std::fmod(std::cos(va) * x + std::sin(va) * y + 1000.0 * vein, vein);
                g += 25.0 - 60.0 * std::exp(-0.5 * (u - 10.0) * (u - 10.0) / 4.0);
            }
            const double c = amp * std::cos(2.0 * cond::kPi / period * (std::cos(angle) * x + std::sin(angle) * y) + 0.7);
            const double rgb[3] = {g * 0.8 + 10.0, g, g * 0.6 + 20.0};
            for (int k = 0; k < 3; ++k) {
                clean.samples[3 * i + k] = cond::To8(rgb[k]);
                noisy.samples[3 * i + k] = cond::To8(rgb[k] + c);
            }
        }
    }
    clitest::WriteBytes(dir / "in.png", EncodePng(noisy));
    const clitest::RunResult d = clitest::Shell(clitest::Velmora() + " detect --json " + clitest::Quote(dir / "in.png"));
    ASSERT_EQ(d.exitCode, 0) << d.err;
    const nlohmann::json j = nlohmann::json::parse(d.out);
    ASSERT_GE(j["carriers"].size(), 1u) << d.out;
    EXPECT_NEAR(j["carriers"][0]["periodPx"].get<double>(), period, 0.1) << d.out;
    const clitest::RunResult p = clitest::Shell(clitest::Velmora() + " process --auto " +
                                                clitest::Quote(dir / "in.png") + " " +
                                                clitest::Quote(dir / "out.png"));
    ASSERT_EQ(p.exitCode, 0) << p.err;
    const PngImage out = ReadPng(dir / "out.png");
    // the green samples as a one-frame clip, measured at the carrier
    Clip c = With(Base(w, h, 1, Scene::kNatural, 61, 0.0), {K(period, -25.0, amp)});
    c.carriers[0].framePhase = 0.0;
    auto green = [&](const PngImage& im) {
        cond::Frames f;
        f.w = w;
        f.h = h;
        std::vector<uint8_t> g(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint8_t>(im.samples[3 * i + 1]);
        f.y.push_back(g);
        f.cb.push_back({});
        f.cr.push_back({});
        return f;
    };
    const cond::Frames gc = green(clean), gn = green(noisy), go = green(out);
    const double db = cond::DbRemoved(c, gn, go, gc);
    const double gain = cond::Psnr(go, gc, 0) - cond::Psnr(gn, gc, 0);
    std::printf("| RGB PNG, veins 95 px beside a 9.3 px carrier | first: %.2f px | %.1f dB removed, PSNR %+.2f |\n",
                j["carriers"][0]["periodPx"].get<double>(), db, gain);
    EXPECT_GE(db, 20.0) << p.err;
    EXPECT_GT(gain, 5.0) << p.err;
}

// `velmora help fit` says what --auto leaves alone, and why.
TEST(HelpFit, SaysWhatAutoLeavesAlone) {
    const clitest::RunResult r = clitest::Shell(clitest::Velmora() + " help fit");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* s : {"What --auto leaves alone", "harmonic series", "flat areas",
                          "follows the picture's motion", "6 dB", "--keep-texture"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
}
