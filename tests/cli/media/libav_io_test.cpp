// Video files read through FFmpeg's libraries and FFV1 Matroska written by
// them: the frames the tool decodes are the ones ffmpeg decodes, the stream's
// properties (rate, field order, aspect, colour tags) come through, and a file
// the libraries cannot open ends in one message naming it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/cli/cli_test_util.h"

namespace {

using namespace clitest;

struct ContainerCase {
    const char* name;
    const char* file;    // made by ffmpeg from the test source
    const char* encode;  // ffmpeg output options
    const char* filter;  // -vf of the source
    bool lossless;       // decoded frames equal ffmpeg's decode byte for byte
    const char* header;  // tokens the tool's Y4M header must hold
};

class Containers : public ::testing::TestWithParam<ContainerCase> {};

std::string Source(const char* filter, int w, int h) {
    return "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=" + std::to_string(w) +
           "x" + std::to_string(h) +
           ":rate=25 -frames:v 6 -vf "
           "\"geq=lum='p(X,Y)+10*cos(0.9*X+0.4*Y)':cb='p(X,Y)':cr='p(X,Y)'," +
           filter + "\" ";
}

}  // namespace

TEST_P(Containers, DecodedFramesAndPropertiesComeThrough) {
    ASSERT_TRUE(HaveFfmpeg());
    const ContainerCase& c = GetParam();
    TempDir dir;
    const std::string in = dir / c.file;
    const int w = std::string(c.name) == "DvPal" ? 720 : 320,
              h = std::string(c.name) == "DvPal" ? 576 : 240;
    ASSERT_EQ(Shell(Source(c.filter, w, h) + c.encode + " " + Quote(in)).exitCode, 0);

    // the tool's decode, passed through unchanged (a carrier far below the threshold)
    RunResult r = Shell(Velmora() + " process --hfreq 30000 --vfreq 0 --threshold 256 --quiet " +
                        Quote(in) + " " + Quote(dir / "out.y4m"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Clip ours = ReadClip(dir / "out.y4m");
    EXPECT_EQ(ours.frames.size(), 6u);
    const std::string head = ours.header.Serialize();
    for (const std::string& tok : {std::string(c.header)}) {
        size_t at = 0;
        while (at < tok.size()) {
            const size_t end = std::min(tok.find(' ', at), tok.size());
            const std::string one = tok.substr(at, end - at);
            EXPECT_NE(head.find(" " + one), std::string::npos) << one << " missing in " << head;
            at = end + 1;
        }
    }
    if (c.lossless) {
        ASSERT_EQ(Shell("ffmpeg -nostdin -y -loglevel error -i " + Quote(in) +
                        " -f yuv4mpegpipe -strict -1 " + Quote(dir / "ref.y4m"))
                      .exitCode,
                  0);
        const Clip ref = ReadClip(dir / "ref.y4m");
        ASSERT_EQ(ref.frames.size(), ours.frames.size());
        for (size_t f = 0; f < ref.frames.size(); ++f)
            EXPECT_EQ(ref.frames[f].data, ours.frames[f].data) << f;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Containers,
    ::testing::Values(ContainerCase{"Mpeg2TsInterlaced", "in.ts",
                                    "-c:v mpeg2video -b:v 4M -flags +ildct+ilme", "setfield=tff",
                                    false, "W320 H240 F25:1 It C420mpeg2"},
                      ContainerCase{"X264Mp4", "in.mp4", "-c:v libx264 -preset veryfast -crf 18",
                                    "setsar=10/11", false, "F25:1 Ip A10:11 C420"},
                      ContainerCase{"HuffyuvAvi422", "in.avi", "-c:v huffyuv -pix_fmt yuv422p",
                                    "setfield=bff", true, "C422"},
                      ContainerCase{"UtVideoAvi", "in.avi", "-c:v utvideo -pix_fmt yuv420p", "null",
                                    true, "C420"},
                      ContainerCase{"DvPal", "in.avi", "-c:v dvvideo -pix_fmt yuv420p",
                                    "setfield=bff", false, "W720 H576 Ib C420"},
                      ContainerCase{"Ffv1Mkv10Bit", "in.mkv",
                                    "-c:v ffv1 -pix_fmt yuv422p10le -color_range pc", "null", true,
                                    "C422p10 XCOLORRANGE=FULL"}),
    [](const ::testing::TestParamInfo<ContainerCase>& i) { return std::string(i.param.name); });

// Y4M in, FFV1 Matroska out: ffmpeg decodes it back to the frames the Y4M
// output holds, with the rate, field order, aspect and range of the input.
TEST(MatroskaOutput, LosslessWithTheStreamPropertiesKept) {
    ASSERT_TRUE(HaveFfmpeg());
    TempDir dir;
    ASSERT_EQ(Shell(Source("setfield=tff,setsar=16/15", 352, 288) +
                    "-r 30000/1001 -color_range tv -f yuv4mpegpipe " + Quote(dir / "in.y4m"))
                  .exitCode,
              0);
    const std::string carrier = " --hfreq 18670 --vfreq 8318 --quiet ";
    ASSERT_EQ(Shell(Velmora() + " process" + carrier + Quote(dir / "in.y4m") + " " +
                    Quote(dir / "out.y4m"))
                  .exitCode,
              0);
    const RunResult r = Shell(Velmora() + " process" + carrier + Quote(dir / "in.y4m") + " " +
                              Quote(dir / "out.mkv"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const RunResult probe = Shell(
        "ffprobe -v error -select_streams v -show_entries "
        "stream=codec_name,field_order,sample_aspect_ratio,color_range,r_frame_rate -of "
        "default=nw=1 " +
        Quote(dir / "out.mkv"));
    for (const char* want : {"codec_name=ffv1", "field_order=tt", "sample_aspect_ratio=16:15",
                             "color_range=tv", "r_frame_rate=30000/1001"}) {
        EXPECT_NE(probe.out.find(want), std::string::npos) << want << " in\n" << probe.out;
    }
    ASSERT_EQ(Shell("ffmpeg -nostdin -y -loglevel error -i " + Quote(dir / "out.mkv") +
                    " -f yuv4mpegpipe " + Quote(dir / "back.y4m"))
                  .exitCode,
              0);
    const Clip y4m = ReadClip(dir / "out.y4m"), back = ReadClip(dir / "back.y4m");
    ASSERT_EQ(y4m.frames.size(), 6u);
    ASSERT_EQ(back.frames.size(), y4m.frames.size());
    for (size_t f = 0; f < y4m.frames.size(); ++f)
        EXPECT_EQ(back.frames[f].data, y4m.frames[f].data) << f;

    // and the tool reads its own file back to the same frames and header fields
    ASSERT_EQ(Shell(Velmora() + " process --hfreq 30000 --threshold 256 --quiet " +
                    Quote(dir / "out.mkv") + " " + Quote(dir / "again.y4m"))
                  .exitCode,
              0);
    const Clip again = ReadClip(dir / "again.y4m");
    ASSERT_EQ(again.frames.size(), y4m.frames.size());
    for (size_t f = 0; f < y4m.frames.size(); ++f)
        EXPECT_EQ(again.frames[f].data, y4m.frames[f].data) << f;
    EXPECT_EQ(again.header.interlace, 't');
    EXPECT_EQ(again.header.rateNum, 30000);
    EXPECT_EQ(again.header.rateDen, 1001);
    EXPECT_EQ(again.header.aspectNum, 16);
    EXPECT_EQ(again.header.aspectDen, 15);
}

// Files the libraries cannot read: one message naming the file and why,
// nothing left behind, also from a pipe.
TEST(LibavInput, UnreadableFilesAreNamedWithTheReason) {
    ASSERT_TRUE(HaveFfmpeg());
    TempDir dir;
    WriteBytes(dir / "garbage.avi", std::vector<uint8_t>(4000, 0x17));
    ASSERT_EQ(
        Shell("ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=d=1 " + Quote(dir / "sound.mka"))
            .exitCode,
        0);
    ASSERT_EQ(
        Shell(Source("null", 320, 240) + "-c:v mpeg2video " + Quote(dir / "full.ts")).exitCode, 0);
    std::vector<uint8_t> cut = ReadBytes(dir / "full.ts");
    cut.resize(600);  // not even a whole picture
    WriteBytes(dir / "cut.ts", cut);
    const struct {
        std::string command, message;
    } cases[] = {
        {"process --auto {d}/garbage.avi {d}/out.y4m",
         "'" + dir / "garbage.avi" + "' is not a YUV4MPEG2 stream"},
        {"process --auto - {d}/out.y4m < {d}/garbage.avi", "'stdin' is not a YUV4MPEG2 stream"},
        {"process --auto {d}/sound.mka {d}/out.y4m", "holds no video stream"},
        {"process --auto {d}/cut.ts {d}/out.mkv", "holds no picture"},
        {"detect {d}/garbage.avi", "FFmpeg's libraries can open"},
    };
    for (const auto& c : cases) {
        std::string cmd = c.command;
        for (size_t at = cmd.find("{d}"); at != std::string::npos; at = cmd.find("{d}"))
            cmd.replace(at, 3, Quote(dir.Path()));
        const RunResult r = Shell(Velmora() + " " + cmd);
        EXPECT_EQ(r.exitCode, 1) << cmd << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(Exists(dir / "out.y4m"));
        EXPECT_FALSE(Exists(dir / "out.mkv"));
    }
    EXPECT_EQ(dir.Entries().size(), 4u);  // the inputs only
}

// Colour tags a container holds as free integers (Matroska's colour elements)
// reach the tool as numbers outside FFmpeg's enumerations: they are read as
// no tag (not as an enumeration value, which is undefined), the file is
// processed, and no output carries them on.
TEST(LibavInput, ColourTagsOutsideTheEnumerationsAreNone) {
    ASSERT_TRUE(HaveFfmpeg());
    TempDir dir;
    ASSERT_EQ(Shell(Source("null", 64, 48) +
                    "-c:v ffv1 -colorspace bt709 -color_primaries bt709 -color_trc bt709 " +
                    Quote(dir / "tagged.mkv"))
                  .exitCode,
              0);
    // MatrixCoefficients, TransferCharacteristics, Primaries: 1 (BT.709) -> 251
    std::vector<uint8_t> bytes = ReadBytes(dir / "tagged.mkv");
    const auto find = [](auto& b, std::vector<uint8_t> what) {
        return std::search(b.begin(), b.end(), what.begin(), what.end());
    };
    for (const uint8_t id : {0xB1, 0xBA, 0xBB}) {
        const auto at = find(bytes, {0x55, id, 0x81, 0x01});
        ASSERT_NE(at, bytes.end()) << std::hex << int{id};
        at[3] = 251;
    }
    WriteBytes(dir / "in.mkv", bytes);
    for (const char* out : {"out.y4m", "out.mkv", "out.mp4"}) {
        const RunResult r =
            Shell(Velmora() + " process --hfreq 30000 --vfreq 0 --threshold 256 --quiet " +
                  Quote(dir / "in.mkv") + " " + Quote(dir / out));
        ASSERT_EQ(r.exitCode, 0) << out << "\n" << r.err;
    }
    EXPECT_EQ(ReadClip(dir / "out.y4m").frames.size(), 6u);
    const std::vector<uint8_t> mkv = ReadBytes(dir / "out.mkv");
    for (const uint8_t id : {0xB1, 0xBA, 0xBB})
        EXPECT_EQ(find(mkv, {0x55, id, 0x81, 251}), mkv.end()) << std::hex << int{id};
    // an MP4 colour box, when written, holds known values (below 64)
    const std::vector<uint8_t> mp4 = ReadBytes(dir / "out.mp4");
    const auto colr = find(mp4, {'n', 'c', 'l', 'x'});
    if (colr != mp4.end()) {
        ASSERT_GE(mp4.end() - colr, 10);
        for (int k = 0; k < 3; ++k) EXPECT_LT(colr[5 + 2 * k], 64) << k;
    }
}
