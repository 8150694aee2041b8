// velmora.so in the real hosts that load frei0r plug-ins: ffmpeg's frei0r
// filter, MLT's melt and GStreamer's frei0r element, each with the plug-in's
// defaults on the capture clips (steady, interlaced, uneven strength, clean).
// The plug-in folder is given by FREI0R_PATH (VELMORA_FREI0R_DIR, or the
// environment's FREI0R_PATH when set: the package test points it at an
// unpacked .deb). Frames go in and out as raw RGBA, so only the host's own
// conversions stand between the plug-in and the measure.
#include <gtest/gtest.h>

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

std::string Size(const frei0rtest::CaptureCase& c) {
    return std::to_string(c.w) + "x" + std::to_string(c.h);
}

struct Host {
    const char* name;
    const char* probe;  // the host's presence
    double minDb;
    bool yuv;           // frames go in and out as Y4M 4:2:0, converted by the host
    // Runs the host on in.rgba in `dir`, leaving out.rgba; the command line.
    // `filter` false: the same run without velmora (the host's conversions
    // alone; used where the host converts).
    std::string (*command)(const frei0rtest::CaptureCase& c, const std::string& dir, bool filter);
};

std::string FfmpegCommand(const frei0rtest::CaptureCase& c, const std::string& dir, bool) {
    return "ffmpeg -nostdin -y -loglevel error -f rawvideo -pix_fmt rgba -s " + Size(c) +
           " -r 25 -i " + Quote(dir + "/in.rgba") +
           " -vf frei0r=filter_name=velmora -f rawvideo -pix_fmt rgba " + Quote(dir + "/out.rgba");
}

// melt reads and writes FFV1 in BGRA (lossless), in a profile of the clip's size.
std::string MeltCommand(const frei0rtest::CaptureCase& c, const std::string& dir, bool) {
    FILE* f = std::fopen((dir + "/profile").c_str(), "w");
    if (f != nullptr) {
        std::fprintf(f,
                     "description=velmora test\nframe_rate_num=25\nframe_rate_den=1\nwidth=%d\n"
                     "height=%d\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                     "display_aspect_num=%d\ndisplay_aspect_den=%d\ncolorspace=601\n",
                     c.w, c.h, c.w, c.h);
        std::fclose(f);
    }
    const std::string in = Quote(dir + "/in.mkv"), out = Quote(dir + "/out.mkv");
    return "ffmpeg -nostdin -y -loglevel error -f rawvideo -pix_fmt rgba -s " + Size(c) +
           " -r 25 -i " + Quote(dir + "/in.rgba") + " -c:v ffv1 -pix_fmt bgra " + in +
           " && melt -quiet -profile " + Quote(dir + "/profile") + " " + in +
           " -attach frei0r.velmora -consumer avformat:" + out +
           " vcodec=ffv1 pix_fmt=bgra an=1 </dev/null && ffmpeg -nostdin -y -loglevel error -i " +
           out + " -f rawvideo -pix_fmt rgba " + Quote(dir + "/out.rgba");
}

// GStreamer's registry goes to the test's folder, so the plug-in folder given
// here is the one scanned.
std::string GstCommand(const frei0rtest::CaptureCase& c, const std::string& dir, bool) {
    return "GST_REGISTRY=" + Quote(dir + "/registry.bin") +
           " gst-launch-1.0 -q filesrc location=" + Quote(dir + "/in.rgba") +
           " ! rawvideoparse width=" + std::to_string(c.w) + " height=" + std::to_string(c.h) +
           " format=rgba framerate=25/1 ! frei0r-filter-velmora ! filesink location=" +
           Quote(dir + "/out.rgba");
}

// The same hosts as users run them on a capture: 4:2:0 in and out, so the host
// converts to RGBA for the filter and back (limited-range BT.601 and chroma
// resampling on each side). in.y4m from in.rgba, out.rgba from out.y4m.
std::string ToY4m(const frei0rtest::CaptureCase& c, const std::string& dir) {
    return "ffmpeg -nostdin -y -loglevel error -f rawvideo -pix_fmt rgba -s " + Size(c) +
           " -r 25 -i " + Quote(dir + "/in.rgba") + " -pix_fmt yuv420p -f yuv4mpegpipe " +
           Quote(dir + "/in.y4m") + " && ";
}
std::string FromFile(const std::string& dir, const char* name) {
    return " && ffmpeg -nostdin -y -loglevel error -i " + Quote(dir + "/" + name) +
           " -f rawvideo -pix_fmt rgba " + Quote(dir + "/out.rgba");
}

// ffmpeg converts to RGBA for the filter only; without it, a null filter on
// RGBA makes the same conversions.
std::string FfmpegYuvCommand(const frei0rtest::CaptureCase& c, const std::string& dir, bool filter) {
    return ToY4m(c, dir) + "ffmpeg -nostdin -y -loglevel error -i " + Quote(dir + "/in.y4m") +
           (filter ? " -vf frei0r=filter_name=velmora" : " -vf format=rgba,null") +
           " -pix_fmt yuv420p -f yuv4mpegpipe " + Quote(dir + "/out.y4m") + FromFile(dir, "out.y4m");
}

// melt writes FFV1 in 4:2:0 (lossless) here.
std::string MeltYuvCommand(const frei0rtest::CaptureCase& c, const std::string& dir, bool filter) {
    // the profile file MeltCommand writes
    (void)MeltCommand(c, dir, filter);
    return ToY4m(c, dir) + "melt -quiet -profile " + Quote(dir + "/profile") + " " +
           Quote(dir + "/in.y4m") + (filter ? " -attach frei0r.velmora" : "") +
           " -consumer avformat:" + Quote(dir + "/out.mkv") +
           " vcodec=ffv1 pix_fmt=yuv420p an=1 </dev/null" + FromFile(dir, "out.mkv");
}

// videoconvert to RGBA and back; without the filter, the same caps.
std::string GstYuvCommand(const frei0rtest::CaptureCase& c, const std::string& dir, bool filter) {
    return ToY4m(c, dir) + "GST_REGISTRY=" + Quote(dir + "/registry.bin") +
           " gst-launch-1.0 -q filesrc location=" + Quote(dir + "/in.y4m") +
           " ! y4mdec ! videoconvert ! " +
           (filter ? "frei0r-filter-velmora" : "video/x-raw,format=RGBA ! identity") +
           " ! videoconvert ! video/x-raw,format=I420 ! y4menc ! filesink location=" +
           Quote(dir + "/out.y4m") + FromFile(dir, "out.y4m");
}

const Host kHosts[] = {
    {"ffmpeg", "ffmpeg -hide_banner -filters 2>/dev/null | grep -q frei0r", 20.0, false, FfmpegCommand},
    {"melt", "melt -version", 15.0, false, MeltCommand},
    {"gstreamer", "gst-inspect-1.0 frei0r", 20.0, false, GstCommand},
    {"ffmpeg_yuv420p", "ffmpeg -hide_banner -filters 2>/dev/null | grep -q frei0r", 20.0, true, FfmpegYuvCommand},
    {"melt_yuv420p", "melt -version", 15.0, true, MeltYuvCommand},
    {"gstreamer_yuv420p", "gst-inspect-1.0 y4mdec", 20.0, true, GstYuvCommand},
};

class Frei0rHost : public ::testing::TestWithParam<Host> {};

TEST_P(Frei0rHost, DefaultsRemoveTheCarrierAndLeaveCleanClips) {
#ifdef VELMORA_SANITIZED
    GTEST_SKIP() << "the hosts cannot load the sanitizer build's velmora.so";
#endif
#ifdef VELMORA_TEST_EMULATED
    GTEST_SKIP() << "the hosts (ffmpeg, melt, GStreamer) are the build machine's, not the emulated architecture's";
#endif
    const Host& host = GetParam();
    ASSERT_EQ(Shell(host.probe).exitCode, 0) << host.name << " is missing (./build.sh installs it)";
    ASSERT_EQ(setenv("FREI0R_PATH", PluginDir().c_str(), 1), 0);
    for (const frei0rtest::HostCase& hc : frei0rtest::HostCases()) {
        SCOPED_TRACE(hc.clip.name);
        const frei0rtest::Clips k = frei0rtest::MakeClips(hc.clip);
        TempDir dir;
        clitest::WriteBytes(dir / "in.rgba", k.rgba);
        std::vector<uint8_t> input;
        if (host.yuv) {
            // the frames as the host delivers them without the filter
            const clitest::RunResult pass = Shell(host.command(hc.clip, dir.Path(), false));
            ASSERT_EQ(pass.exitCode, 0) << pass.err;
            input = clitest::ReadBytes(dir / "out.rgba");
        }
        const clitest::RunResult r = Shell(host.command(hc.clip, dir.Path(), true));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const frei0rtest::Verdict v = frei0rtest::Judge(k, clitest::ReadBytes(dir / "out.rgba"), input);
        ASSERT_TRUE(v.ok) << "no frames, or frames of another size, came out";
        std::printf("%s, %s: %.1f dB removed, PSNR %.2f dB vs clean, %.2f vs %s%s, alpha changed "
                    "on %zu pixels\n",
                    host.name, hc.clip.name, v.dbRemoved, v.psnrClean, v.psnrInput,
                    host.yuv ? "the host without the filter" : "input",
                    v.identical ? " (identical)" : "", v.alphaChanged);
        if (!host.yuv) {
            EXPECT_EQ(v.alphaChanged, 0u);
        }
        if (hc.clip.amplitude > 0.0) {
            EXPECT_GE(v.dbRemoved, host.minDb);
        } else {
            EXPECT_TRUE(v.identical || v.psnrInput >= 48.0) << v.psnrInput;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, Frei0rHost, ::testing::ValuesIn(kHosts),
                         [](const ::testing::TestParamInfo<Host>& i) { return std::string(i.param.name); });

// Parallel rendering gives the serial frames: melt with real_time=-4 (four
// threads, an instance each, frames handed out as the threads come free),
// twice, against melt in one thread, and GStreamer's frames against the same.
TEST(Frei0rHostOrder, ParallelRenderingGivesTheSerialFrames) {
#ifdef VELMORA_SANITIZED
    GTEST_SKIP() << "the hosts cannot load the sanitizer build's velmora.so";
#endif
#ifdef VELMORA_TEST_EMULATED
    GTEST_SKIP() << "the hosts are the build machine's, not the emulated architecture's";
#endif
    ASSERT_EQ(Shell("melt -version").exitCode, 0) << "melt is missing (./build.sh installs it)";
    ASSERT_EQ(Shell("gst-inspect-1.0 frei0r").exitCode, 0) << "GStreamer's frei0r is missing";
    ASSERT_EQ(setenv("FREI0R_PATH", PluginDir().c_str(), 1), 0);
    // name, w, h, frames, period, angle, amplitude, interlaced, field, field phase,
    // frame phase, drift, bend, uneven lo/hi, codec, pan, seed
    const frei0rtest::CaptureCase cases[] = {
        {"drifting", 192, 144, 24, 8.0, 30.0, 3.0, false, 'p', 0, 0.4, 150, 0, 1, 1, "", 1.5, 41},
        {"interlaced uneven", 176, 144, 24, 7.0, -25.0, 3.0, true, 'p', 1.2, 0.6, 0, 0, 0.4, 1.3, "", 1.5, 42},
    };
    for (const frei0rtest::CaptureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const frei0rtest::Clips k = frei0rtest::MakeClips(c);
        TempDir dir;
        clitest::WriteBytes(dir / "in.rgba", k.rgba);
        const std::string melt = MeltCommand(c, dir.Path(), true);
        auto run = [&](const std::string& cmd) {
            const clitest::RunResult r = Shell(cmd);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            return clitest::ReadBytes(dir / "out.rgba");
        };
        std::string one = melt;
        one.insert(one.find(" an=1"), " real_time=1");
        const std::vector<uint8_t> serial = run(one);
        ASSERT_EQ(serial.size(), k.rgba.size());
        EXPECT_GE(frei0rtest::Judge(k, serial).dbRemoved, 15.0);
        const std::string parallel = melt;
        const size_t at = parallel.find(" an=1");
        ASSERT_NE(at, std::string::npos);
        for (int rep = 0; rep < 2; ++rep) {
            std::string cmd = parallel;
            cmd.insert(at, " real_time=-4");
            EXPECT_TRUE(run(cmd) == serial) << "melt real_time=-4, run " << rep + 1;
        }
        EXPECT_TRUE(run(GstCommand(c, dir.Path(), true)) == serial) << "GStreamer";
    }
}

}  // namespace
