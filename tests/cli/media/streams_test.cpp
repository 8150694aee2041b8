// What an output carries beside the cleaned video, and in which layout: the
// capture formats made by ffmpeg, run through `velmora process` with nothing
// removed, and checked with ffprobe and ffmpeg against the input: every
// audio stream's decoded samples, the streams' start times, the video's
// timestamps and decoded pictures, the layout (pix_fmt) of the video, the
// other streams, metadata and chapters; and the output names the tool
// refuses or writes for real.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_test_util.h"

namespace {

using namespace clitest;

const char kQuietFfmpeg[] = "ffmpeg -nostdin -y -loglevel error ";
// A carrier far below the threshold: nothing is removed.
const char kNothing[] = " -y process --hfreq 30000 --vfreq 0 --threshold 256 -q ";

// ffmpeg quietly, overwriting: true when it succeeded.
bool Ffmpeg(const std::string& args) { return Shell(kQuietFfmpeg + args).exitCode == 0; }

std::string Out(const std::string& command) {
    const RunResult r = Shell(command);
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.err;
    return r.out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// "codec_name,codec_type" per stream, in order.
std::vector<std::string> StreamList(const std::string& file) {
    return Lines(Out("ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 " +
                     Quote(file)));
}

double StartTime(const std::string& file, const std::string& stream) {
    const std::string s = Out("ffprobe -v error -select_streams " + stream +
                              " -show_entries stream=start_time -of csv=p=0 " + Quote(file));
    return std::atof(s.c_str());
}

// Presentation times of the video's frames in ms, in order.
std::vector<long> VideoTimes(const std::string& file, const std::string& stream = "v:0") {
    std::vector<long> t;
    for (const std::string& l :
         Lines(Out("ffprobe -v error -select_streams " + stream +
                   " -show_entries packet=pts_time -of csv=p=0 " + Quote(file)))) {
        t.push_back(std::lround(std::atof(l.c_str()) * 1000.0));
    }
    std::sort(t.begin(), t.end());
    return t;
}

// The decoded samples of one audio stream, as raw bytes of its own format.
std::string Samples(const std::string& file, const std::string& map) {
    return Out("ffmpeg -v error -i " + Quote(file) + " -map " + map +
               " -f s16le -ac 2 - | md5sum");
}

// The decoded pictures of the first video stream in one layout.
std::string Pictures(const std::string& file, const std::string& pixFmt,
                     const std::string& map = "0:v:0") {
    return Out("ffmpeg -v error -i " + Quote(file) + " -map " + map +
               " -fps_mode passthrough -f rawvideo -pix_fmt " +
               pixFmt + " - | md5sum");
}

std::string PixFmt(const std::string& file, const std::string& stream = "v:0") {
    const std::vector<std::string> l = Lines(Out("ffprobe -v error -select_streams " + stream +
                                                 " -show_entries stream=pix_fmt -of csv=p=0 " +
                                                 Quote(file)));
    return l.empty() ? "" : l[0];
}

struct StreamCase {
    const char* name;
    const char* make;     // ffmpeg options that make `input` from lavfi sources
    const char* input;
    const char* output;
    const char* options;  // of velmora (--map ...)
    const char* pixFmt;   // decoded layout compared
    int audioStreams;     // compared sample for sample (0:a:N in both)
    // Samples the output decodes in front of the input's (an AAC priming
    // that Matroska cannot mark), bytes of s16le stereo; they are skipped.
    int primingBytes;
    const char* streams;  // expected "type,codec;..." of the output
    const char* warning;  // in stderr ("" for none)
    bool exactDecode = true;  // every build of the libraries decodes it alike
};

class Streams : public ::testing::TestWithParam<StreamCase> {};

std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + ";";
    return s;
}

}  // namespace

TEST_P(Streams, AudioTimestampsAndPicturesComeThrough) {
    ASSERT_TRUE(HaveFfmpeg());
    const StreamCase& c = GetParam();
    TempDir dir;
    const std::string in = dir / c.input, out = dir / c.output;
    const std::string srt = "1\n00:00:00,000 --> 00:00:00,300\nhello\n", font = "font data\n";
    WriteBytes(dir / "s.srt", std::vector<uint8_t>(srt.begin(), srt.end()));
    WriteBytes(dir / "f.ttf", std::vector<uint8_t>(font.begin(), font.end()));
    ASSERT_EQ(Shell("cd " + Quote(dir.Path()) + " && " + kQuietFfmpeg + c.make + " " + Quote(in))
                  .exitCode,
              0);
    const RunResult r =
        Shell(Velmora() + kNothing + c.options + " " + Quote(in) + " " + Quote(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (*c.warning != 0) {
        EXPECT_NE(r.err.find(std::string("velmora: warning: ") + c.warning), std::string::npos)
            << r.err;
    } else {
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Joined(StreamList(out)), c.streams);
    if (c.exactDecode) {
        EXPECT_EQ(Pictures(out, c.pixFmt), Pictures(in, c.pixFmt));
    } else {
        // DV and MPEG-2 decode a little differently from one build of the
        // libraries to another (their inverse DCT): the output must hold the
        // pictures this build decodes, as its Y4M output shows them.
        const std::string y4m = dir / "decoded.y4m";
        ASSERT_EQ(Shell(Velmora() + kNothing + Quote(in) + " " + Quote(y4m)).exitCode, 0);
        EXPECT_EQ(Pictures(out, c.pixFmt), Pictures(y4m, c.pixFmt));
    }
    // every frame at its time, to Matroska's precision of 1 ms
    const std::vector<long> tOut = VideoTimes(out), tIn = VideoTimes(in);
    ASSERT_EQ(tOut.size(), tIn.size());
    for (size_t k = 0; k < tIn.size(); ++k) EXPECT_LE(std::labs(tOut[k] - tIn[k]), 1) << k;
    EXPECT_NEAR(StartTime(out, "v:0"), StartTime(in, "v:0"), 0.001);
    for (int a = 0; a < c.audioStreams; ++a) {
        const std::string map = "0:a:" + std::to_string(a);
        if (c.primingBytes == 0) {
            EXPECT_EQ(Samples(out, map), Samples(in, map)) << map;
            EXPECT_NEAR(StartTime(out, "a:" + std::to_string(a)),
                        StartTime(in, "a:" + std::to_string(a)), 0.001);
        } else {
            // the priming decodes in front; everything after it is the input's
            const std::string skip = " | tail -c +" + std::to_string(c.primingBytes + 1);
            EXPECT_EQ(Out("ffmpeg -v error -i " + Quote(out) + " -map " + map +
                          " -f s16le -ac 2 -" + skip + " | md5sum"),
                      Samples(in, map));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Captures, Streams,
    ::testing::Values(
        StreamCase{"HuffyuvPcmAvi",
                   "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                   "sine=f=440:r=48000 -t 1 -c:v huffyuv -pix_fmt yuv422p -c:a pcm_s16le",
                   "in.avi", "out.mkv", "", "yuv422p", 1, 0, "ffv1,video;pcm_s16le,audio;", ""},
        StreamCase{"DvPal",
                   "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=r=48000 -t 0.6 "
                   "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv",
                   "in.dv", "out.mkv", "", "yuv420p", 1, 0, "ffv1,video;pcm_s16le,audio;", "", false},
        StreamCase{"DvNtsc411",
                   "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -f lavfi -i sine=r=48000 "
                   "-t 0.6 -c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -ac 2 -f dv",
                   "in.dv", "out.mkv", "", "yuv411p", 1, 0, "ffv1,video;pcm_s16le,audio;", "", false},
        StreamCase{"Mpeg2TsMp2WithStartOffset",
                   "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=r=48000 -t 1 "
                   "-c:v mpeg2video -q:v 4 -c:a mp2 -output_ts_offset 10",
                   "in.ts", "out.mkv", "", "yuv420p", 1, 0, "ffv1,video;mp2,audio;", "", false},
        StreamCase{"VfrMp4AacToMov",
                   "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=r=44100 -t 1 "
                   "-vf \"setpts='N/25/TB+if(gt(N,10),0.3/TB,0)'\" -fps_mode vfr -c:v "
                   "libx264 -preset veryfast -c:a aac",
                   "in.mp4", "out.mov", "", "yuv420p", 1, 0, "ffv1,video;aac,audio;", ""},
        StreamCase{"VfrMp4AacToMp4",
                   "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=r=44100 -t 1 "
                   "-vf \"setpts='N/25/TB+if(gt(N,10),0.3/TB,0)'\" -fps_mode vfr -c:v "
                   "libx264 -preset veryfast -c:a aac",
                   "in.mp4", "out.mp4", "", "yuv420p", 1, 0, "h264,video;aac,audio;", ""},
        StreamCase{"VfrMp4AacToMkv",
                   "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=r=44100 -t 1 "
                   "-vf \"setpts='N/25/TB+if(gt(N,10),0.3/TB,0)'\" -fps_mode vfr -c:v "
                   "libx264 -preset veryfast -c:a aac",
                   "in.mp4", "out.mkv", "", "yuv420p", 1, 1024 * 4, "ffv1,video;aac,audio;",
                   "stream #0:1 (aac audio): Matroska cannot mark its first 1024 samples"},
        // two videos, two audios, subtitles, an attachment, metadata, chapters
        StreamCase{"EveryStreamOfAMatroska",
                   "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                   "testsrc=size=96x64:rate=25 -f lavfi -i sine=f=300:r=48000 -f lavfi -i "
                   "sine=f=500:r=44100 -i s.srt -t 0.4 -map 0 -map 1 -map 2 -map 3 -map 4 -c:v "
                   "ffv1 -c:a flac -c:s srt -attach f.ttf -metadata:s:t mimetype=font/ttf",
                   "in.mkv", "out.mkv", "", "yuv420p", 2, 0,
                   "ffv1,video;ffv1,video;flac,audio;flac,audio;subrip,subtitle;unknown,attachment;",
                   ""},
        StreamCase{"MapTheSecondVideoAndAudio",
                   "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                   "testsrc=size=96x64:rate=25 -f lavfi -i sine=f=300:r=48000 -f lavfi -i "
                   "sine=f=500:r=44100 -t 0.4 -map 0 -map 1 -map 2 -map 3 -c:v ffv1 -c:a flac",
                   "in.mkv", "out.mkv", "--map 0:v:0 --map 0:a --map -0:a:1", "yuv420p", 1, 0,
                   "ffv1,video;flac,audio;", ""}),
    [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// The second video stream cleaned, the first left out.
TEST(StreamMap, PicksTheVideoToClean) {
    ASSERT_TRUE(HaveFfmpeg());
    TempDir dir;
    const std::string in = dir / "in.mkv", out = dir / "out.mkv";
    ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                                   "testsrc=size=96x64:rate=25 -f lavfi -i sine -t 0.4 -map 0 -map "
                                   "1 -map 2 -c:v ffv1 -c:a flac ") +
                       Quote(in)));
    RunResult r = Shell(Velmora() + kNothing + "--map 0:v:1 --map 0:a " + Quote(in) + " " +
                        Quote(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Joined(StreamList(out)), "ffv1,video;flac,audio;");
    EXPECT_EQ(Pictures(out, "yuv420p"), Pictures(in, "yuv420p", "0:v:1"));
    // a map that names nothing, or a syntax it does not take: refused, nothing written
    for (const char* bad : {"0:a:3", "1:v", "0:x", "0:v:one"}) {
        r = Shell(Velmora() + kNothing + "--map " + bad + " " + Quote(in) + " " +
                  Quote(dir / "bad.mkv"));
        EXPECT_NE(r.exitCode, 0) << bad;
        EXPECT_NE(r.err.find("--map"), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(dir / "bad.mkv")) << bad;
    }
    r = Shell(Velmora() + kNothing + "--map 0:a " + Quote(in) + " " + Quote(dir / "bad.mkv"));
    EXPECT_NE(r.err.find("no video stream"), std::string::npos) << r.err;
}

TEST(StreamMap, MetadataAndChaptersComeThrough) {
    ASSERT_TRUE(HaveFfmpeg());
    TempDir dir;
    const std::string meta =
        ";FFMETADATA1\ntitle=Tape 7\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=200\ntitle=One\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=200\nEND=400\ntitle=Two\n";
    WriteBytes(dir / "meta.txt", std::vector<uint8_t>(meta.begin(), meta.end()));
    const std::string in = dir / "in.mkv";
    ASSERT_TRUE(
        Ffmpeg(std::string("-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine -i ") +
               Quote(dir / "meta.txt") +
               " -t 0.4 -map 0 -map 1 -map_metadata 2 -map_chapters 2 -c:v ffv1 -c:a pcm_s16le "
               "-metadata:s:a:0 language=jpn " +
               Quote(in)));
    for (const char* name : {"out.mkv", "out.mov"}) {
        const std::string out = dir / name;
        const RunResult r = Shell(Velmora() + kNothing + Quote(in) + " " + Quote(out));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string probe = Out("ffprobe -v error -show_entries format_tags=title:stream_tags="
                                      "language -show_chapters -of csv " +
                                      Quote(out));
        EXPECT_NE(probe.find("Tape 7"), std::string::npos) << name << probe;
        EXPECT_NE(probe.find("jpn"), std::string::npos) << name << probe;
        EXPECT_NE(probe.find(",One"), std::string::npos) << name << probe;
        EXPECT_NE(probe.find(",Two"), std::string::npos) << name << probe;
    }
}

namespace {

struct LayoutCase {
    const char* name;
    const char* make;     // ffmpeg output options for the input
    const char* input;
    const char* compare;  // layout the decoded pictures are compared in
    const char* kept;     // the output's pix_fmt
};

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

}  // namespace

// Nothing removed: every layout comes out as it went in, bit for bit.
TEST_P(Layouts, KeptBitForBitWhereNothingIsRemoved) {
    ASSERT_TRUE(HaveFfmpeg());
    const LayoutCase& c = GetParam();
    TempDir dir;
    const std::string in = dir / c.input, out = dir / "out.mkv";
    ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i testsrc2=size=160x120:rate=25 -t 0.2 ") + c.make +
                       " " + Quote(in)));
    const RunResult r = Shell(Velmora() + kNothing + Quote(in) + " " + Quote(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_EQ(PixFmt(out), c.kept);
    EXPECT_EQ(Pictures(out, c.compare), Pictures(in, c.compare));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Layouts,
    ::testing::Values(
        LayoutCase{"HuffyuvRgb24", "-c:v huffyuv -pix_fmt rgb24", "in.avi", "rgb24", "bgr0"},
        LayoutCase{"HuffyuvBgra", "-c:v huffyuv -pix_fmt bgra", "in.avi", "bgra", "bgra"},
        LayoutCase{"Ffv1Gbr10", "-c:v ffv1 -pix_fmt gbrp10le", "in.mkv", "gbrp10le",
                   "gbrp10le"},
        LayoutCase{"Ffv1Gbr16", "-c:v ffv1 -pix_fmt gbrp16le", "in.mkv", "gbrp16le",
                   "gbrp16le"},
        LayoutCase{"Pal8", "-c:v rawvideo -pix_fmt pal8", "in.nut", "rgb24", "bgr0"},
        LayoutCase{"Yuv440", "-c:v ffv1 -pix_fmt yuv440p", "in.mkv", "yuv440p", "yuv440p"},
        LayoutCase{"Yuv410", "-c:v ffv1 -pix_fmt yuv410p", "in.mkv", "yuv410p", "yuv410p"},
        LayoutCase{"Yuv411", "-c:v ffv1 -pix_fmt yuv411p", "in.mkv", "yuv411p", "yuv411p"},
        LayoutCase{"Yuv422p10", "-c:v ffv1 -pix_fmt yuv422p10le", "in.mkv", "yuv422p10le",
                   "yuv422p10le"},
        LayoutCase{"Yuv444p12", "-c:v ffv1 -pix_fmt yuv444p12le", "in.mkv", "yuv444p12le",
                   "yuv444p12le"},
        LayoutCase{"Gray16", "-c:v ffv1 -pix_fmt gray16le", "in.mkv", "gray16le", "gray16le"}),
    [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

// A carrier removed from RGB: the output stays RGB of the same depth, and the
// stripes are gone from every colour (the same matrix as an RGB PNG).
TEST(Layouts, RgbRemovalStaysRgb) {
    ASSERT_TRUE(HaveFfmpeg());
    TempDir dir;
    const std::string in = dir / "in.mkv", out = dir / "out.mkv";
    ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i testsrc2=size=256x128:rate=25 -t 0.2 -vf "
                                   "\"format=gbrp10le,geq=g='p(X,Y)+40*cos(0.5*X+0.3*Y)':b='p(X,Y)"
                                   "+40*cos(0.5*X+0.3*Y)':r='p(X,Y)+40*cos(0.5*X+0.3*Y)'\" -c:v "
                                   "ffv1 ") +
                       Quote(in)));
    const RunResult r = Shell(Velmora() + " -y process --auto -q " + Quote(in) + " " + Quote(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(PixFmt(out), "gbrp10le");
    EXPECT_NE(Pictures(out, "gbrp10le"), Pictures(in, "gbrp10le"));
}

namespace {

struct NameCase {
    const char* name;
    const char* output;
    bool refused;
    const char* probe;  // "codec_name,pix_fmt" of the output's video (written cases)
};

class OutputNames : public ::testing::TestWithParam<NameCase> {};

}  // namespace

// The name decides the format, or the output is refused before anything is
// written; never Y4M bytes under another name.
TEST_P(OutputNames, FormatFromTheNameOrRefused) {
    ASSERT_TRUE(HaveFfmpeg());
    const NameCase& c = GetParam();
    TempDir dir;
    const std::string in = dir / "in.avi";
    ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i testsrc2=size=160x120:rate=25 -t 0.2 -c:v huffyuv "
                                   "-pix_fmt yuv422p ") +
                       Quote(in)));
    const std::string out = dir / c.output;
    for (const char* command : {"process", "view"}) {
        const std::string args = std::string(command) == "process"
                                     ? std::string(kNothing)
                                     : " -y view removed --hfreq 30000 --vfreq 0 -q ";
        const RunResult r = Shell(Velmora() + args + Quote(in) + " " + Quote(out));
        if (c.refused) {
            EXPECT_NE(r.exitCode, 0) << command;
            EXPECT_NE(r.err.find("cannot tell the output format"), std::string::npos) << r.err;
            EXPECT_EQ(dir.Entries().size(), 1u) << command << ": something was written";
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << command << ": " << r.err;
        const std::string probe = Out("ffprobe -v error -select_streams v:0 -show_entries "
                                      "stream=codec_name -of csv=p=0 " +
                                      Quote(out));
        // A view is a picture of its own: in an AVI it is FFV1, not the input's HuffYUV.
        const bool view = std::string(command) == "view";
        EXPECT_EQ(Lines(probe).at(0), view && std::string(c.probe) == "huffyuv" ? "ffv1" : c.probe) << command;
        if (std::string(command) == "process") {
            EXPECT_EQ(Pictures(out, "yuv422p"), Pictures(in, "yuv422p")) << command;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, OutputNames,
    ::testing::Values(NameCase{"NoExtension", "out", true, ""},
                      NameCase{"Mpg", "out.mpg", true, ""},
                      NameCase{"Matroska", "out.mkv", false, "ffv1"},
                      NameCase{"QuickTime", "out.mov", false, "ffv1"},
                      NameCase{"Mp4", "out.mp4", false, "h264"},
                      NameCase{"Avi", "out.avi", false, "huffyuv"},
                      NameCase{"Y4m", "out.y4m", false, "rawvideo"}),
    [](const ::testing::TestParamInfo<NameCase>& i) { return std::string(i.param.name); });

// Y4M holds only video: the audio is named in a warning.
TEST(OutputNames, Y4mSaysWhatItLeavesOut) {
    ASSERT_TRUE(HaveFfmpeg());
    TempDir dir;
    const std::string in = dir / "in.avi";
    ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine -t "
                                   "0.2 -c:v huffyuv -pix_fmt rgb24 -c:a pcm_s16le ") +
                       Quote(in)));
    const RunResult r = Shell(Velmora() + kNothing + Quote(in) + " " + Quote(dir / "out.y4m"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("velmora: warning: Y4M holds only the video: #0:1 (pcm_s16le audio) is "
                         "left out"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("velmora: warning: Y4M cannot hold gbrp"), std::string::npos) << r.err;
}

// Numbered pictures in and out: an RGB sequence read and written back bit for
// bit, as ffmpeg reads and writes them.
TEST(ImageSequences, NumberedPngInAndOut) {
    ASSERT_TRUE(HaveFfmpeg());
    TempDir dir;
    ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 5 -pix_fmt "
                                   "rgb24 ") +
                       Quote(dir / "in%03d.png")));
    RunResult r = Shell(Velmora() + kNothing + Quote(dir / "in%03d.png") + " " +
                        Quote(dir / "out.mkv"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Out("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of "
                  "csv=p=0 " +
                  Quote(dir / "out.mkv")),
              "5\n");
    EXPECT_EQ(Pictures(dir / "out.mkv", "rgb24"), Pictures(dir / "in%03d.png", "rgb24"));
    r = Shell(Velmora() + kNothing + Quote(dir / "out.mkv") + " " + Quote(dir / "out%04d.png"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (int n = 1; n <= 5; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "out%04d.png", n);
        EXPECT_TRUE(Exists(dir / name)) << name;
    }
    EXPECT_FALSE(Exists(dir / "out0006.png"));
    EXPECT_EQ(Pictures(dir / "out%04d.png", "rgb24"), Pictures(dir / "in%03d.png", "rgb24"));
}

// A QuickTime timecode track comes through as the video's timecode: as a tag
// in Matroska (a warning says it is only a tag), as a timecode track again in
// QuickTime.
TEST(StreamMap, TimecodeComesThrough) {
    ASSERT_TRUE(HaveFfmpeg());
    TempDir dir;
    const std::string in = dir / "in.mov";
    ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i testsrc2=size=160x120:rate=25 -t 0.4 -timecode "
                                   "01:02:03:04 -c:v ffv1 ") +
                       Quote(in)));
    for (const char* name : {"out.mkv", "out.mov"}) {
        const std::string out = dir / name;
        const RunResult r = Shell(Velmora() + kNothing + Quote(in) + " " + Quote(out));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const bool tag = std::string(name) == "out.mkv";
        EXPECT_EQ(r.err.find("warning") != std::string::npos, tag) << r.err;
        if (tag) {
            EXPECT_NE(r.err.find("kept only as the video's TIMECODE tag"), std::string::npos);
        }
        const std::string probe = Out(
            "ffprobe -v error -select_streams v:0 -show_entries stream_tags=timecode -of csv=p=0 " +
            Quote(out));
        EXPECT_EQ(probe, "01:02:03:04\n") << name;
    }
}
