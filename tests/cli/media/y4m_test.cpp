// The Y4M reader and writer against what ffmpeg writes and reads, in every
// format the tool accepts: header fields kept byte for byte, frames read and
// written back identically, and ffmpeg reading the tool's output as it was
// written, with the planes that carry no carrier untouched.
#include <gtest/gtest.h>

#include "tests/cli/cli_test_util.h"

namespace {

using namespace clitest;

// Each row drives both sides of a test: pixFmt and filters go into the ffmpeg command that makes
// the input, and the other fields are what ParseClip must then report.
struct FfmpegFormat {
    const char* pixFmt;  // ffmpeg's name
    const char* cToken;  // what ffmpeg writes after C
    Chroma chroma;
    bool alpha;
    int32_t bitDepth;
    int32_t width;        // odd widths only at 8 bits: ffmpeg 5.1 writes odd-width
    int32_t height;       // chroma rows of 16-bit samples one byte short and cannot read them back
    // Appended directly after the format filter inside -vf, so a value that isn't empty has to
    // begin with a comma.
    const char* filters;  // extra header fields ffmpeg is made to write
};

// gtest prints the test parameter through this operator, so a failure names the pixel format
// instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const FfmpegFormat& f) { return os << f.pixFmt; }

// Odd sizes make the chroma planes round up: 33x17 in 4:2:0 has chroma of 17x9, and 35 columns in
// 4:1:1 give 9 chroma columns. pixFmt must stay unique and free of punctuation because it also
// becomes the test name.
const FfmpegFormat kFormats[] = {
    {"yuv420p", "420jpeg", Chroma::k420, false, 8, 33, 17, ""},
    {"yuvj420p", "420jpeg", Chroma::k420, false, 8, 32, 18, ""},
    {"yuv422p", "422", Chroma::k422, false, 8, 33, 17, ",setfield=tff,setsar=10/11"},
    {"yuv444p", "444", Chroma::k444, false, 8, 31, 15, ",setfield=bff"},
    {"yuv411p", "411", Chroma::k411, false, 8, 35, 12, ""},
    {"yuva444p", "444alpha", Chroma::k444, true, 8, 30, 14, ""},
    {"gray", "mono", Chroma::kMono, false, 8, 33, 17, ""},
    {"yuv420p9le", "420p9", Chroma::k420, false, 9, 34, 18, ""},
    {"yuv420p10le", "420p10", Chroma::k420, false, 10, 34, 18, ",setsar=4/3"},
    {"yuv420p12le", "420p12", Chroma::k420, false, 12, 34, 18, ""},
    {"yuv420p14le", "420p14", Chroma::k420, false, 14, 34, 18, ""},
    {"yuv420p16le", "420p16", Chroma::k420, false, 16, 34, 18, ""},
    {"yuv422p10le", "422p10", Chroma::k422, false, 10, 36, 16, ",setfield=tff"},
    {"yuv422p12le", "422p12", Chroma::k422, false, 12, 34, 18, ""},
    {"yuv444p10le", "444p10", Chroma::k444, false, 10, 34, 18, ""},
    {"yuv444p16le", "444p16", Chroma::k444, false, 16, 34, 18, ""},
    {"gray10le", "mono10", Chroma::kMono, false, 10, 34, 18, ""},
    {"gray12le", "mono12", Chroma::kMono, false, 12, 34, 18, ""},
    {"gray16le", "mono16", Chroma::kMono, false, 16, 34, 18, ""},
};

class FfmpegY4m : public ::testing::TestWithParam<FfmpegFormat> {
  protected:
    // Makes a fresh three-frame input for each test. A fatal failure here keeps the test body from
    // running, so the bodies can rely on bytes_ holding a file ffmpeg wrote.
    void SetUp() override {
        ASSERT_TRUE(HaveFfmpeg()) << "ffmpeg is needed for these tests (apt-get install ffmpeg)";
        const FfmpegFormat& f = GetParam();
        input_ = dir_ / "in.y4m";
        // -strict -1 is needed because ffmpeg refuses to write the less standard Y4M formats, such
        // as those above 8 bits, without it. The rate 30000/1001 checks that the fraction survives
        // as two numbers.
        const std::string cmd =
            "ffmpeg -v error -f lavfi -i testsrc=size=" + std::to_string(f.width) + "x" +
            std::to_string(f.height) + ":rate=30000/1001 -frames:v 3 -vf format=" + f.pixFmt +
            f.filters + " -pix_fmt " + f.pixFmt + " -strict -1 -f yuv4mpegpipe -y " + Quote(input_);
        const RunResult r = Shell(cmd);
        ASSERT_EQ(r.exitCode, 0) << cmd << "\n" << r.err;
        bytes_ = ReadBytes(input_);
    }

    TempDir dir_;
    std::string input_;
    std::vector<uint8_t> bytes_;
};

TEST_P(FfmpegY4m, ReaderSeesTheFormatAndWriterGivesTheSameBytes) {
    const FfmpegFormat& f = GetParam();
    const Clip clip = ParseClip(bytes_);
    EXPECT_EQ(clip.header.format.width, f.width);
    EXPECT_EQ(clip.header.format.height, f.height);
    EXPECT_EQ(clip.header.format.chroma, f.chroma);
    EXPECT_EQ(clip.header.format.alpha, f.alpha);
    EXPECT_EQ(clip.header.format.bitDepth, f.bitDepth);
    EXPECT_EQ(clip.header.rateNum, 30000);
    EXPECT_EQ(clip.header.rateDen, 1001);
    ASSERT_EQ(clip.frames.size(), 3u);
    // The + 1 keeps the newline, because Serialize ends its line with one too.
    const std::string firstLine(bytes_.begin(), std::find(bytes_.begin(), bytes_.end(), '\n') + 1);
    EXPECT_EQ(clip.header.Serialize(), firstLine);
    // The space on each side makes the whole field match. Without the trailing one, the token 422
    // would also be found in a header that says C422p10.
    EXPECT_NE(firstLine.find(std::string(" C") + f.cToken + " "), std::string::npos) << firstLine;
    EXPECT_NE(firstLine.find(" XCOLORRANGE="), std::string::npos) << firstLine;
    // Covers what the field checks above don't: frame markers, every plane, and nothing added or
    // lost at the end.
    EXPECT_TRUE(ClipBytes(clip) == bytes_);
}

TEST_P(FfmpegY4m, FfmpegReadsBackWhatProcessWrote) {
    const FfmpegFormat& f = GetParam();
    const std::string out = dir_ / "out.y4m";
    // A carrier on luma, removed whatever its amplitude (threshold 0).
    const RunResult r =
        Shell(Velmora() + " process --hfreq 9000 --vfreq -7000 --threshold 0 --quiet " +
              Quote(input_) + " " + Quote(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Clip in = ParseClip(bytes_);
    const Clip processed = ReadClip(out);
    EXPECT_EQ(processed.header.Serialize(), in.header.Serialize());
    ASSERT_EQ(processed.frames.size(), in.frames.size());
    bool lumaChanged = false;
    // Luma only has to change in some frame, so the flag gathers over the clip, whereas the other
    // planes must match in each frame. A format with a luma plane alone doesn't enter the inner
    // loop.
    for (size_t k = 0; k < in.frames.size(); ++k) {
        lumaChanged = lumaChanged || PlaneBytes(in, k, 0) != PlaneBytes(processed, k, 0);
        for (int32_t p = 1; p < in.header.format.PlaneCount(); ++p) {
            EXPECT_TRUE(PlaneBytes(in, k, p) == PlaneBytes(processed, k, p))
                << "frame " << k << " plane " << p;
        }
    }
    EXPECT_TRUE(lumaChanged);

    // ffmpeg decodes the file to exactly the samples written.
    const std::string raw = dir_ / "out.raw";
    // Raw video has no header or frame markers, so ffmpeg's output should equal the frame data of
    // the processed clip joined end to end. Asking for the input's own pixel format avoids a
    // conversion that would alter samples.
    const RunResult back = Shell("ffmpeg -v error -i " + Quote(out) + " -f rawvideo -pix_fmt " +
                                 f.pixFmt + " -y " + Quote(raw));
    ASSERT_EQ(back.exitCode, 0) << back.err;
    std::vector<uint8_t> expected;
    for (const Y4mFrame& frame : processed.frames)
        expected.insert(expected.end(), frame.data.begin(), frame.data.end());
    EXPECT_TRUE(ReadBytes(raw) == expected);
}

TEST_P(FfmpegY4m, ChromaCarrierLeavesLumaAndTheOtherPlaneAlone) {
    const FfmpegFormat& f = GetParam();
    if (f.chroma == Chroma::kMono) GTEST_SKIP() << "no chroma planes";
    const std::string out = dir_ / "out.y4m";
    // Output goes to stdout and the shell redirects it, so this also checks that nothing but the
    // clip is printed there.
    const RunResult r = Shell(
        Velmora() + " process --carrier channel=cr,hfreq=20000,vfreq=3000,threshold=0 --quiet " +
        Quote(input_) + " - > " + Quote(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Clip in = ParseClip(bytes_);
    const Clip processed = ReadClip(out);
    ASSERT_EQ(processed.frames.size(), in.frames.size());
    for (size_t k = 0; k < in.frames.size(); ++k) {
        for (int32_t p = 0; p < in.header.format.PlaneCount(); ++p) {
            // Plane 2 is Cr, which the carrier setting names, so it may differ. Luma, Cb and,
            // where there is one, alpha must not.
            if (p == 2) continue;
            EXPECT_TRUE(PlaneBytes(in, k, p) == PlaneBytes(processed, k, p))
                << "frame " << k << " plane " << p;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, FfmpegY4m, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FfmpegFormat>& info) {
                             return std::string(info.param.pixFmt);
                         });

// Frame lines with parameters and headers with fields ffmpeg does not write
// come back as they were.
TEST(Y4mHeaderFields, UnknownFieldsAndFrameParametersAreKept) {
    // The frames are 4x2 in 4:4:4, which is 8 bytes for each of three planes and gives the 24
    // bytes pushed after each marker.
    const std::string header =
        "YUV4MPEG2 W4 H2 F24000:1001 Im A0:0 C444 XVENDOR=abc Zfuture XCOLORRANGE=FULL\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    const std::string frames[] = {"FRAME Itp\n", "FRAME\n", "FRAME Ibb Xkey=1\n"};
    for (const std::string& marker : frames) {
        bytes.insert(bytes.end(), marker.begin(), marker.end());
        for (int i = 0; i < 24; ++i) bytes.push_back(static_cast<uint8_t>(i * 7));
    }
    const Clip clip = ParseClip(bytes);
    EXPECT_EQ(clip.header.interlace, 'm');
    EXPECT_EQ(clip.header.colourRange, "FULL");
    ASSERT_EQ(clip.frames.size(), 3u);
    // params holds what stands between FRAME and the newline with its leading space, so the writer
    // can put it back exactly.
    EXPECT_EQ(clip.frames[0].params, " Itp");
    EXPECT_EQ(clip.frames[2].params, " Ibb Xkey=1");
    EXPECT_TRUE(ClipBytes(clip) == bytes);
}

TEST(Y4mHeaderFields, MissingColourSpaceMeans420AndStaysMissing) {
    // Luma is 5x3 = 15 bytes. Chroma halves and rounds up to 3x2, so two planes add 12 and the
    // frame is 27 bytes.
    const std::string text = "YUV4MPEG2 W5 H3 F25:1\nFRAME\n" + std::string(15 + 2 * 3 * 2, 'a');
    const Clip clip = ParseClip(std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(clip.header.format.chroma, Chroma::k420);
    EXPECT_EQ(clip.header.format.bitDepth, 8);
    EXPECT_EQ(clip.header.format.FrameBytes(), 27u);
    // The reader assumes 4:2:0, but the writer must not add a C field the source didn't have.
    EXPECT_EQ(clip.header.Serialize(), "YUV4MPEG2 W5 H3 F25:1\n");
    ASSERT_EQ(clip.frames.size(), 1u);
}

}  // namespace
