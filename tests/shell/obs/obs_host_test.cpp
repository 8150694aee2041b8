// velmora-obs.so in OBS Studio itself: OBS runs headless (Xvfb, its own HOME
// with a profile and a scene collection written here), a media source plays a
// lossless clip with the filter at its defaults, OBS records it losslessly
// (FFV1, 4:4:4) and quits. The recording is matched to the source frame by
// frame and the carrier left in each frame is measured against the clean
// source. Skipped, with a message, where OBS is not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/cli/capture_sim.h"

namespace {

using capture::CaptureCase;
using capture::LumaClip;

constexpr int32_t kFps = 25;
constexpr const char* kNoObs =
    "OBS Studio is not installed (obs, xvfb-run, dbus-run-session) or velmora-obs.so was not "
    "built (libobs-dev): the in-OBS tests are skipped";  // the clips' rate (WriteY4m) and OBS's

bool HaveObs() {
    if (std::string(VELMORA_OBS_SO).empty()) return false;  // built without libobs-dev
    return std::system("command -v obs >/dev/null 2>&1 && command -v xvfb-run >/dev/null 2>&1 && "
                       "command -v dbus-run-session >/dev/null 2>&1") == 0;
}

void WriteText(const std::string& path, const std::string& text) {
    clitest::WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string GlobalIni() {
    return "[General]\nFirstRun=true\nEnableAutoUpdates=false\nConfirmOnExit=false\n"
           "[Basic]\nProfile=Velmora\nProfileDir=Velmora\nSceneCollection=Velmora\n"
           "SceneCollectionFile=Velmora\nConfigOnNewProfile=false\n";
}

// Canvas and output at the clip's size; recording through FFmpeg to FFV1 in
// 4:4:4, BT.709 limited range as the clips are tagged.
std::string ProfileIni(int32_t w, int32_t h, const std::string& out) {
    const std::string W = std::to_string(w), H = std::to_string(h);
    return "[General]\nName=Velmora\n[Video]\nBaseCX=" + W + "\nBaseCY=" + H + "\nOutputCX=" + W +
           "\nOutputCY=" + H + "\nFPSType=1\nFPSInt=" + std::to_string(kFps) +
           "\nColorFormat=I444\nColorSpace=709\nColorRange=Partial\n"
           "[Audio]\nSampleRate=48000\nChannelSetup=Stereo\n"
           "[Output]\nMode=Advanced\n[AdvOut]\nRecType=FFmpeg\nFFOutputToFile=true\nFFFilePath=" +
           out +
           "\nFFExtension=mkv\nFFFormat=matroska\nFFFormatMimeType=video/x-matroska\n"
           "FFVEncoderId=33\nFFVEncoder=ffv1\nFFVBitrate=0\nFFVGOPSize=1\nFFUseRescale=false\n"
           "FFIgnoreCompat=true\nFFAEncoderId=65536\nFFAEncoder=pcm_s16le\nFFABitrate=0\n"
           "FFAudioMixes=1\n";
}

// One scene holding one media source playing `clip` once, with the filter at
// its defaults (no settings saved) when `filter`.
std::string SceneJson(const std::string& clip, bool filter) {
    const std::string filters =
        filter ? "[{\"id\": \"velmora_beat_noise_filter\", \"versioned_id\": "
                 "\"velmora_beat_noise_filter\", \"name\": \"Velmora\", \"settings\": {}}]"
               : "[]";
    return R"({"current_scene": "Scene", "current_program_scene": "Scene",
 "scene_order": [{"name": "Scene"}], "name": "Velmora", "current_transition": "Cut",
 "transition_duration": 0, "transitions": [], "groups": [], "quick_transitions": [],
 "saved_projectors": [], "modules": {},
 "sources": [
  {"id": "scene", "versioned_id": "scene", "name": "Scene",
   "uuid": "11111111-1111-4111-8111-111111111111",
   "settings": {"id_counter": 1, "custom_size": false, "items": [
    {"name": "Clip", "source_uuid": "22222222-2222-4222-8222-222222222222", "visible": true,
     "locked": false, "rot": 0.0, "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0},
     "align": 5, "bounds_type": 0, "bounds_align": 0, "bounds": {"x": 0.0, "y": 0.0},
     "crop_left": 0, "crop_top": 0, "crop_right": 0, "crop_bottom": 0, "id": 1,
     "scale_filter": "disable", "blend_method": "default", "blend_type": "normal"}]}},
  {"id": "ffmpeg_source", "versioned_id": "ffmpeg_source", "name": "Clip",
   "uuid": "22222222-2222-4222-8222-222222222222",
   "settings": {"local_file": ")" +
           clip + R"(", "is_local_file": true, "looping": false,
    "restart_on_activate": true, "close_when_inactive": false, "clear_on_media_end": false,
    "hw_decode": false},
   "filters": )" +
           filters + "}]}\n";
}

// The README's commands that install the module for one user (the block
// after "for one user:"), empty when they are not found.
std::string ReadmeInstallCommands() {
    const std::string readme = clitest::ReadText(std::string(VELMORA_OBS_README));
    const size_t at = readme.find("for one user:\n\n```\n");
    if (at == std::string::npos) return "";
    const size_t from = at + std::string("for one user:\n\n```\n").size();
    const size_t to = readme.find("```", from);
    return to == std::string::npos ? "" : readme.substr(from, to - from);
}

struct ObsRun {
    bool ok = false;
    std::string why;
    std::string log;
    LumaClip recorded;
};

ObsRun RunObs(const std::string& home, const std::string& clip, int32_t w, int32_t h,
              int32_t frames, bool filter) {
    namespace fs = std::filesystem;
    ObsRun run;
    const std::string cfg = home + "/.config/obs-studio";
    const std::string plugin = cfg + "/plugins/velmora-obs";
    fs::create_directories(cfg + "/basic/profiles/Velmora");
    fs::create_directories(cfg + "/basic/scenes");
    fs::create_directories(home + "/out");
    // The module goes in as the README tells a user to put it there, by its
    // own commands, run in the source tree (when this is that build).
    const std::string commands = ReadmeInstallCommands();
    const std::string source = fs::path(VELMORA_OBS_DATA).parent_path().parent_path().parent_path();
    if (!commands.empty() && fs::equivalent(VELMORA_OBS_SO, source + "/build/native/obs-plugins/velmora-obs.so")) {
        const clitest::RunResult r = clitest::Shell("cd " + clitest::Quote(source) + " && HOME=" +
                                                    clitest::Quote(home) + " sh -e -c " + clitest::Quote(commands));
        if (r.exitCode != 0) {
            run.why = "the README's install commands failed: " + r.err;
            return run;
        }
    } else {
        fs::create_directories(plugin + "/bin/64bit");
        fs::copy_file(VELMORA_OBS_SO, plugin + "/bin/64bit/velmora-obs.so");
        fs::copy(VELMORA_OBS_DATA, plugin + "/data", fs::copy_options::recursive);
    }
    if (!fs::exists(plugin + "/bin/64bit/velmora-obs.so") || !fs::exists(plugin + "/data/locale/en-US.ini")) {
        run.why = "the module is not where OBS looks for a user's modules";
        return run;
    }
    WriteText(cfg + "/global.ini", GlobalIni());
    WriteText(cfg + "/basic/profiles/Velmora/basic.ini", ProfileIni(w, h, home + "/out"));
    WriteText(cfg + "/basic/scenes/Velmora.json", SceneJson(clip, filter));
    const int seconds = frames / kFps + 4;
    const clitest::RunResult r = clitest::Shell(clitest::Quote(VELMORA_OBS_RUN) + " " +
                                                clitest::Quote(home) + " " + std::to_string(seconds));
    for (const auto& e : fs::directory_iterator(cfg + "/logs")) run.log += clitest::ReadText(e.path());
    std::string recording;
    for (const auto& e : fs::directory_iterator(home + "/out")) recording = e.path();
    if (recording.empty()) {
        run.why = "no recording; OBS said: " + r.err + clitest::ReadText(home + "/obs.out");
        return run;
    }
    const std::string y4m = home + "/recorded.y4m";
    if (clitest::Shell("ffmpeg -nostdin -y -loglevel error -i " + clitest::Quote(recording) +
                       " -pix_fmt yuv444p -f yuv4mpegpipe " + clitest::Quote(y4m))
            .exitCode != 0) {
        run.why = "the recording does not decode";
        return run;
    }
    run.recorded = capture::ReadLuma(y4m);
    run.ok = !run.recorded.luma.empty();
    if (!run.ok) run.why = "the recording has no frames";
    return run;
}

// Mean absolute difference over every third pixel each way.
double Mad(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t w, int32_t h) {
    double s = 0.0;
    size_t n = 0;
    for (int32_t y = 0; y < h; y += 3) {
        for (int32_t x = 0; x < w; x += 3) {
            const size_t i = static_cast<size_t>(y) * w + x;
            s += std::abs(static_cast<int>(a[i]) - b[i]);
            ++n;
        }
    }
    return s / static_cast<double>(n);
}

// For each source frame, the first recorded frame that shows it (-1: none).
// OBS records at the clip's rate, so recorded frame r shows source frame
// r - offset for one offset over the recording, give or take a frame where
// OBS repeats or drops one: the offset is the one that matches best over the
// whole recording, and each recorded frame then shows the source frame it is
// nearest to within two of there (cleaned or not), if clearly nearer than to
// the others.
std::vector<int32_t> Align(const LumaClip& rec, const LumaClip& clean, const LumaClip& noisy) {
    const int32_t frames = static_cast<int32_t>(clean.luma.size());
    const int32_t recorded = static_cast<int32_t>(rec.luma.size());
    std::vector<int32_t> at(static_cast<size_t>(frames), -1);
    if (rec.w != clean.w || rec.h != clean.h || frames == 0) return at;
    std::vector<double> d(static_cast<size_t>(recorded) * frames);
    for (int32_t r = 0; r < recorded; ++r) {
        for (int32_t t = 0; t < frames; ++t) {
            d[static_cast<size_t>(r) * frames + t] =
                std::min(Mad(rec.luma[r], clean.luma[t], clean.w, clean.h),
                         Mad(rec.luma[r], noisy.luma[t], clean.w, clean.h));
        }
    }
    int32_t offset = 0;
    double bestScore = 1e18;
    for (int32_t o = -frames + 1; o < recorded; ++o) {
        double s = 0.0;
        int32_t n = 0;
        for (int32_t t = 0; t < frames; ++t) {
            if (t + o < 0 || t + o >= recorded) continue;
            s += d[static_cast<size_t>(t + o) * frames + t];
            ++n;
        }
        if (n >= frames / 2 && s / n < bestScore) {
            bestScore = s / n;
            offset = o;
        }
    }
    for (int32_t r = 0; r < recorded; ++r) {
        double best = 1e18, second = 1e18;
        int32_t bestT = -1;
        for (int32_t t = r - offset - 2; t <= r - offset + 2; ++t) {
            if (t < 0 || t >= frames) continue;
            const double v = d[static_cast<size_t>(r) * frames + t];
            if (v < best) {
                second = best;
                best = v;
                bestT = t;
            } else if (v < second) {
                second = v;
            }
        }
        if (bestT >= 0 && best < 4.0 && best < 0.95 * second && at[bestT] < 0) at[bestT] = r;
    }
    return at;
}

double Number(const std::string& log, const std::string& pattern, double otherwise) {
    std::smatch m;
    if (std::regex_search(log, m, std::regex(pattern))) return std::atof(m[1].str().c_str());
    return otherwise;
}

struct HostCase {
    CaptureCase c;
    const char* format;  // what OBS is handed: ffmpeg's pixel format of the clip
    const char* codec;   // and how it is stored losslessly
    const char* ext;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.c.name; }

struct Measured {
    double dbFromSecond = 0.0;  // carrier removed over the frames from the first second on
    int32_t firstCleaned = -1;  // first source frame with 20 dB or more removed
    int32_t matched = 0;
    double slowestMs = -1.0, meanMs = -1.0, changed = -1.0;
    double foundAt = -1.0;  // the filter's frame the carrier was found on (its log)
    double lagged = 0.0, skipped = 0.0, output = -1.0;  // OBS: frames lagged, skipped, recorded
};

// The clip made, played through OBS, measured.
Measured PlayThroughObs(const HostCase& hc, const clitest::TempDir& dir, const std::string& name,
                        LumaClip* clean, LumaClip* noisy, ObsRun* run, bool filter = true,
                        bool playClean = false) {
    Measured m;
    capture::Generate(hc.c, clean, noisy);
    const std::string y4m = dir / (name + ".y4m");
    capture::WriteY4m(y4m, playClean ? *clean : *noisy, hc.c.headerField);
    const std::string clip = dir / (name + "." + hc.ext);
    const std::string field = hc.c.interlaced ? " -field_order tt" : "";
    EXPECT_EQ(clitest::Shell("ffmpeg -nostdin -y -loglevel error -i " + clitest::Quote(y4m) +
                             " -pix_fmt " + hc.format + " -c:v " + hc.codec + field +
                             " -color_range tv -colorspace bt709 -color_primaries bt709 "
                             "-color_trc bt709 " +
                             clitest::Quote(clip))
                  .exitCode,
              0);
    *run = RunObs(dir / (name + "-home"), clip, hc.c.w, hc.c.h, hc.c.frames, filter);
    if (!run->ok) return m;
    const std::string& log = run->log;
    m.changed = Number(log, R"(\[velmora\] 'Velmora': \d+ frames, (\d+) changed)", -1.0);
    m.foundAt = Number(log, R"(\[velmora\] 'Velmora': frame (\d+): Carrier)", -1.0);
    m.meanMs = Number(log, R"(per frame ([0-9.]+) ms on average)", -1.0);
    m.slowestMs = Number(log, R"(([0-9.]+) ms at most)", -1.0);
    m.lagged = Number(log, R"(lagged frames due to rendering lag/stalls: (\d+))", 0.0);
    m.output = Number(log, R"(Total frames output: (\d+))", -1.0);
    m.skipped = Number(log, R"(skipped frames due to encoding lag: (\d+))", 0.0);
    if (playClean) return m;
    const std::vector<int32_t> at = Align(run->recorded, *clean, *noisy);
    const capture::CarrierModel model(hc.c);
    double before = 0.0, after = 0.0;
    for (int32_t t = 0; t < hc.c.frames; ++t) {
        if (at[t] < 0) continue;
        ++m.matched;
        const double b = capture::FrameCarrierEnergy(noisy->luma[t], clean->luma[t], hc.c.w, hc.c.h,
                                                     model, t, 32);
        const double a = capture::FrameCarrierEnergy(run->recorded.luma[at[t]], clean->luma[t],
                                                     hc.c.w, hc.c.h, model, t, 32);
        const double db = 10.0 * std::log10(b / std::max(a, 1e-12));
        if (m.firstCleaned < 0 && db >= 20.0) m.firstCleaned = t;
        if (t >= kFps) {
            before += b;
            after += a;
        }
    }
    m.dbFromSecond = 10.0 * std::log10(before / std::max(after, 1e-12));
    return m;
}

void Report(const std::string& name, const Measured& m) {
    std::printf("[obs] %s: %.1f dB removed from the first second on, first cleaned frame %d "
                "(found on the filter's frame %.0f), "
                "%d frames matched; filter %.3f ms per frame on average, %.3f ms at most, "
                "%.0f frames changed; OBS: %.0f frames recorded, %.0f lagged, %.0f skipped\n",
                name.c_str(), m.dbFromSecond, m.firstCleaned, m.foundAt, m.matched, m.meanMs, m.slowestMs,
                m.changed, m.output, m.lagged, m.skipped);
}

// The three captures: progressive 4:2:0, packed 4:2:2 (YUY2) and interlaced,
// each with its own picture, carrier and drift.
const HostCase kCases[] = {
    {{"progressive", 640, 480, 100, 7.5, 28.0, 4.0, false, 'p', 0.0, 0.9, 30.0, 0.0, 1.0, 1.0, "",
      1.0, 41},
     "yuv420p", "ffv1", "mkv"},
    {{"yuy2", 640, 480, 100, 11.0, -40.0, 3.0, false, 'p', 0.0, -1.3, 20.0, 0.0, 1.0, 1.0, "", 2.0,
      42},
     "yuyv422", "rawvideo", "nut"},
    {{"interlaced", 720, 480, 100, 9.0, 62.0, 5.0, true, 't', 1.9, 0.6, 25.0, 0.0, 1.0, 1.0, "", 0.8,
      43},
     "yuv420p", "ffv1", "mkv"},
};

class ObsHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(ObsHost, RemovesTheCarrierFromTheFirstSecondOn) {
    if (!HaveObs()) GTEST_SKIP() << kNoObs;
    const HostCase& hc = GetParam();
    clitest::TempDir dir;
    LumaClip clean, noisy;
    ObsRun run;
    const Measured m = PlayThroughObs(hc, dir, hc.c.name, &clean, &noisy, &run);
    ASSERT_TRUE(run.ok) << run.why;
    Report(hc.c.name, m);
    // On a loaded machine OBS itself lags and drops frames (llvmpipe draws,
    // FFV1 encodes on the same cores): the frames it did record are measured.
    EXPECT_GE(m.matched, hc.c.frames / 3) << "the recording does not show the clip";
    EXPECT_GE(m.dbFromSecond, 20.0);
    EXPECT_GE(m.firstCleaned, 0);
    EXPECT_LT(m.firstCleaned, kFps);
    // The filter never holds a frame up for a frame's time.
    EXPECT_GE(m.slowestMs, 0.0) << "the filter did not report in OBS's log";
    EXPECT_LT(m.slowestMs, 1000.0 / kFps);
    EXPECT_EQ(run.log.find("passed through"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Captures, ObsHost, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostCase>& i) { return std::string(i.param.c.name); });

// A clean capture comes out as OBS shows it without the filter: the same
// bytes, frame by frame, and the filter reports that it changed nothing.
TEST(ObsHostClean, CleanClipIsUntouched) {
    if (!HaveObs()) GTEST_SKIP() << kNoObs;
    clitest::TempDir dir;
    const HostCase& hc = kCases[0];
    LumaClip clean, noisy;
    ObsRun with, without;
    const Measured m = PlayThroughObs(hc, dir, "clean", &clean, &noisy, &with, true, true);
    ASSERT_TRUE(with.ok) << with.why;
    const Measured plain = PlayThroughObs(hc, dir, "plain", &clean, &noisy, &without, false, true);
    ASSERT_TRUE(without.ok) << without.why;
    std::printf("[obs] clean: %.0f frames changed; OBS lagged %.0f with the filter, %.0f without\n",
                m.changed, m.lagged, plain.lagged);
    EXPECT_EQ(m.changed, 0.0);
    const std::vector<int32_t> a = Align(with.recorded, clean, clean);
    const std::vector<int32_t> b = Align(without.recorded, clean, clean);
    int32_t compared = 0;
    for (size_t t = 0; t < a.size(); ++t) {
        if (a[t] < 0 || b[t] < 0) continue;
        ++compared;
        EXPECT_EQ(with.recorded.luma[a[t]], without.recorded.luma[b[t]]) << "source frame " << t;
    }
    EXPECT_GE(compared, hc.c.frames / 3);
}

}  // namespace
