// velmora.so inside the editors, driven as a user drives them under a
// virtual X server (xvfb-run) and a D-Bus session of their own:
// - Kdenlive: the clip on the timeline, the effect added as its Effects list
//   adds it, the render script its Render dialog writes, rendered through
//   kdenlive_render (kdenlive_session.sh), against the plug-in's own
//   defaults through melt; a keyed threshold renders as keyed.
// - Shotcut: the filter found by its search, its panel's controls shown, and
//   the project Shotcut saves exported (shotcut_session.sh).
// Kdenlive's description and Shotcut's panel come from the source tree, or
// from VELMORA_TEST_EDITOR_ROOT (an unpacked .deb). With
// VELMORA_SCREENSHOT_DIR set, the panels' screenshots are copied there.
// Each test skips, saying so, where its editor is not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/shell/frei0r/frei0r_clips.h"

namespace {

using clitest::Quote;
using clitest::Shell;
using clitest::TempDir;
using frei0rtest::PluginDir;

// Where the package's editor files are: <root>/usr/share/... of an unpacked
// .deb, or the source tree's packaging/.
std::string KdenliveXml() {
    const char* env = std::getenv("VELMORA_TEST_EDITOR_ROOT");
    if (env != nullptr && *env != '\0') return std::string(env) + "/usr/share/kdenlive/effects/frei0r_velmora.xml";
    return std::string(VELMORA_SOURCE_DIR) + "/packaging/debian/frei0r_velmora.xml";
}
std::string ShotcutPanel() {
    const char* env = std::getenv("VELMORA_TEST_EDITOR_ROOT");
    if (env != nullptr && *env != '\0') return std::string(env) + "/usr/share/shotcut/qml/filters/velmora";
    return std::string(VELMORA_SOURCE_DIR) + "/packaging/shotcut/velmora";
}
std::string Script(const char* name) {
    return std::string(VELMORA_SOURCE_DIR) + "/tests/shell/frei0r/" + name;
}

const char* kX = "dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' ";

bool Have(const std::string& programs) {
    return Shell("for p in " + programs + "; do command -v $p >/dev/null || exit 1; done").exitCode == 0;
}

// A capture clip of 50 frames: interlaced with woven fields, uneven strength.
// name, w, h, frames, period, angle, amplitude, interlaced, field, field phase,
// frame phase, drift, bend, uneven lo/hi, codec, pan, seed
const frei0rtest::CaptureCase kClip{"editor clip", 352, 288, 50, 8.5, 30.0, 3.0, true, 'p', 1.2, 0.6, 0, 0, 0.6, 1.3, "", 1.5, 51};

// in.rgba as lossless FFV1 (BGRA) in.mkv; frames of an FFV1 file as RGBA.
std::string ToMkv(const std::string& dir) {
    return "ffmpeg -nostdin -y -loglevel error -f rawvideo -pix_fmt rgba -s 352x288 -r 25 -i " +
           Quote(dir + "/in.rgba") + " -c:v ffv1 -pix_fmt bgra " + Quote(dir + "/in.mkv");
}
std::vector<uint8_t> Frames(const std::string& dir, const std::string& mkv) {
    if (Shell("ffmpeg -nostdin -y -loglevel error -i " + Quote(mkv) + " -f rawvideo -pix_fmt rgba " +
              Quote(dir + "/frames.rgba")).exitCode != 0)
        return {};
    return clitest::ReadBytes(dir + "/frames.rgba");
}

// The plug-in's own defaults on the clip, through melt.
std::vector<uint8_t> PluginDefaults(const std::string& dir) {
    FILE* f = std::fopen((dir + "/profile").c_str(), "w");
    if (f == nullptr) return {};
    std::fprintf(f, "description=clip\nframe_rate_num=25\nframe_rate_den=1\nwidth=352\nheight=288\n"
                    "progressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=352\n"
                    "display_aspect_den=288\ncolorspace=601\n");
    std::fclose(f);
    const clitest::RunResult r = Shell("melt -quiet -profile " + Quote(dir + "/profile") + " " +
                                       Quote(dir + "/in.mkv") + " -attach frei0r.velmora -consumer avformat:" +
                                       Quote(dir + "/plugin.mkv") + " vcodec=ffv1 pix_fmt=bgra an=1 </dev/null");
    if (r.exitCode != 0) return {};
    return Frames(dir, dir + "/plugin.mkv");
}

std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> b = clitest::ReadBytes(path);
    return std::string(b.begin(), b.end());
}
void WriteText(const std::string& path, const std::string& s) {
    clitest::WriteBytes(path, std::vector<uint8_t>(s.begin(), s.end()));
}

// The render script with its consumer made lossless FFV1 into `out` (the
// Render dialog's preset is MP4/H.264, which would blur the measure); the
// frames rendered (its in and out) stay Kdenlive's.
std::string Lossless(std::string mlt, const std::string& out, int* frames) {
    const size_t a = mlt.find("<consumer ");
    const size_t b = a == std::string::npos ? a : mlt.find("/>", a);
    if (b == std::string::npos) return "";
    const std::string consumer = mlt.substr(a, b - a);
    const size_t o = consumer.find(" out=\"");
    if (o == std::string::npos) return "";
    *frames = std::atoi(consumer.c_str() + o + 6) + 1;
    return mlt.replace(a, b + 2 - a,
                       "<consumer mlt_service=\"avformat\" target=\"" + out +
                           "\" vcodec=\"ffv1\" pix_fmt=\"bgra\" an=\"1\" real_time=\"-1\" in=\"0\" out=\"" +
                           std::to_string(*frames - 1) + "\"/>");
}

// The first n frames of clips.
frei0rtest::Clips FirstFrames(const frei0rtest::Clips& k, int n) {
    frei0rtest::Clips t = k;
    t.clean.luma.resize(static_cast<size_t>(n));
    t.noisy.luma.resize(static_cast<size_t>(n));
    t.rgba.resize(static_cast<size_t>(n) * k.c.w * k.c.h * 4);
    return t;
}

void SaveScreenshot(const std::string& from, const char* name, const char* crop) {
    const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == '\0') return;
    Shell("convert " + Quote(from) + " -crop " + crop + " +repage " + Quote(std::string(dir) + "/" + name));
}

// The clip an editor opens: its frames as in.rgba and as in.mkv in `d`.
void WriteInput(const frei0rtest::Clips& k, const std::string& d) {
    clitest::WriteBytes(d + "/in.rgba", k.rgba);
    ASSERT_EQ(Shell(ToMkv(d)).exitCode, 0);
}

TEST(Frei0rEditors, KdenliveRendersTheEffectAsAdded) {
#if defined(VELMORA_SANITIZED) || defined(VELMORA_TEST_EMULATED)
    GTEST_SKIP() << "Kdenlive loads the build machine's native velmora.so only";
#endif
    if (!Have("kdenlive kdenlive_render melt xvfb-run dbus-run-session xdotool import convert ffmpeg"))
        GTEST_SKIP() << "Kdenlive, Xvfb, xdotool or ImageMagick is not installed (./build.sh installs them)";
    ASSERT_EQ(setenv("FREI0R_PATH", PluginDir().c_str(), 1), 0);
    const frei0rtest::Clips k = frei0rtest::MakeClips(kClip);
    TempDir dir;
    const std::string d = dir.Path();
    ASSERT_NO_FATAL_FAILURE(WriteInput(k, d));

    const clitest::RunResult s = Shell(std::string("timeout 180 ") + kX + Quote(Script("kdenlive_session.sh")) + " " +
                                       Quote(d) + " " + Quote(d + "/in.mkv") + " " + Quote(KdenliveXml()));
    ASSERT_EQ(s.exitCode, 0) << s.err << ReadText(d + "/kdenlive.log");
    const std::string mlt = ReadText(d + "/session.mlt");
    // the effect as Kdenlive added it: the plug-in's raw defaults
    ASSERT_NE(mlt.find("<property name=\"mlt_service\">frei0r.velmora</property>"), std::string::npos) << mlt;
    EXPECT_NE(mlt.find("<property name=\"threshold\">0=0.015625</property>"), std::string::npos);
    EXPECT_NE(mlt.find("<property name=\"auto\">1</property>"), std::string::npos);
    SaveScreenshot(d + "/kdenlive.png", "kdenlive.png", "780x370+0+38");

    int frames = 0;
    auto render = [&](const std::string& script, const std::string& out) {
        WriteText(d + "/render.mlt", Lossless(script, out, &frames));
        const clitest::RunResult r = Shell("QT_QPA_PLATFORM=offscreen kdenlive_render /usr/bin/melt " +
                                           Quote(d + "/render.mlt") + " " + Quote(out) + " </dev/null");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return Frames(d, out);
    };
    const std::vector<uint8_t> kd = render(mlt, d + "/kdenlive.mkv");
    // Kdenlive 22.12 puts the clip on the timeline one frame short.
    ASSERT_GE(frames, kClip.frames - 1);
    ASSERT_LE(frames, kClip.frames);
    const frei0rtest::Clips t = FirstFrames(k, frames);
    std::vector<uint8_t> own = PluginDefaults(d);
    own.resize(t.rgba.size());
    ASSERT_EQ(kd.size(), t.rgba.size());
    const frei0rtest::Verdict vk = frei0rtest::Judge(t, kd), vo = frei0rtest::Judge(t, own);
    std::printf("Kdenlive, effect as added: %.2f dB removed (PSNR %.2f dB vs clean); the plug-in's "
                "defaults through melt: %.2f dB (PSNR %.2f dB)%s\n",
                vk.dbRemoved, vk.psnrClean, vo.dbRemoved, vo.psnrClean, kd == own ? "; identical frames" : "");
    EXPECT_NEAR(vk.dbRemoved, vo.dbRemoved, 0.3);
    EXPECT_GE(vk.dbRemoved, 15.0);

    // A keyed threshold: the default up to frame 24, 256 (nothing this weak
    // removed) from frame 25, as Kdenlive writes a discrete keyframe.
    std::string keyed = mlt;
    const std::string from = "<property name=\"threshold\">0=0.015625</property>";
    const size_t at = keyed.find(from);
    ASSERT_NE(at, std::string::npos);
    keyed.replace(at, from.size(), "<property name=\"threshold\">0|=0.015625;25|=1</property>");
    const std::vector<uint8_t> kk = render(keyed, d + "/keyed.mkv");
    ASSERT_EQ(kk.size(), t.rgba.size());
    const size_t frame = static_cast<size_t>(kClip.w) * kClip.h * 4;
    for (int f = 0; f < frames; ++f) {
        const auto first = kk.begin() + f * frame;
        const std::vector<uint8_t> got(first, first + frame);
        const std::vector<uint8_t>& want = f < 25 ? kd : k.rgba;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + f * frame))
            << "frame " << f << (f < 25 ? " differs from the default's" : " is not left as it came");
    }
}

// Shotcut finds the filter by its search, shows its panel (which sets the
// plug-in's defaults on a new filter), and an export of the project it saves
// removes the carrier.
TEST(Frei0rEditors, ShotcutFindsShowsAndExportsTheFilter) {
#if defined(VELMORA_SANITIZED) || defined(VELMORA_TEST_EMULATED)
    GTEST_SKIP() << "Shotcut loads the build machine's native velmora.so only";
#endif
    if (!Have("shotcut melt xvfb-run dbus-run-session xdotool import convert ffmpeg"))
        GTEST_SKIP() << "Shotcut, Xvfb, xdotool or ImageMagick is not installed (./build.sh installs them)";
    ASSERT_EQ(setenv("FREI0R_PATH", PluginDir().c_str(), 1), 0);
    const frei0rtest::Clips k = frei0rtest::MakeClips(kClip);
    TempDir dir;
    const std::string d = dir.Path();
    ASSERT_NO_FATAL_FAILURE(WriteInput(k, d));
    const clitest::RunResult s = Shell(std::string("timeout 180 ") + kX + Quote(Script("shotcut_session.sh")) + " " +
                                       Quote(d) + " " + Quote(d + "/in.mkv") + " " + Quote(ShotcutPanel()));
    const std::string log = ReadText(d + "/shotcut.log");
    ASSERT_EQ(s.exitCode, 0) << s.err << log;
    EXPECT_NE(log.find("reading filter metadata \"velmora\""), std::string::npos);
    // no QML error from the panel
    EXPECT_EQ(log.find("velmora/ui.qml:"), std::string::npos) << log;
    EXPECT_EQ(log.find("velmora/meta.qml:"), std::string::npos) << log;
    SaveScreenshot(d + "/shotcut_search.png", "shotcut_search.png", "620x140+0+85");
    SaveScreenshot(d + "/shotcut.png", "shotcut.png", "620x300+0+85");
    // the filter with every control's default, raw, as the panel set them
    const std::string mlt = ReadText(d + "/saved.mlt");
    ASSERT_NE(mlt.find("<property name=\"mlt_service\">frei0r.velmora</property>"), std::string::npos) << mlt;
    const std::pair<const char*, const char*> defaults[] = {
        {"0", "1"}, {"1", "0"}, {"4", "0.015625"}, {"5", "0"}, {"6", "0"}, {"7", "0"}, {"8", "0"}, {"9", "0"}, {"10", "0"}};
    for (const auto& p : defaults) {
        EXPECT_NE(mlt.find(std::string("<property name=\"") + p.first + "\">" + p.second + "</property>"),
                  std::string::npos)
            << "parameter " << p.first;
    }
    // the export: the saved project through melt, as Shotcut's export runs it
    const clitest::RunResult r = Shell("melt -quiet " + Quote(d + "/saved.mlt") + " -consumer avformat:" +
                                       Quote(d + "/export.mkv") + " vcodec=ffv1 pix_fmt=bgra an=1 </dev/null");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<uint8_t> out = Frames(d, d + "/export.mkv");
    const frei0rtest::Verdict v = frei0rtest::Judge(k, out);
    ASSERT_TRUE(v.ok) << out.size();
    std::printf("Shotcut export: %.2f dB removed (PSNR %.2f dB vs clean)\n", v.dbRemoved, v.psnrClean);
    EXPECT_GE(v.dbRemoved, 20.0);
}

}  // namespace
