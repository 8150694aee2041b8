// What goes wrong on the way in or out: each case must end in one message
// naming the problem, a non-zero exit without a crash, and no output left
// behind (no file under the output name, no temporary file beside it).
#include <gtest/gtest.h>
#include <zlib.h>

#include "cli/media/png_io.h"
#include "cli_test_util.h"

namespace {

using namespace clitest;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A 4x4 4:4:4 8-bit stream: header, then the given frame pieces.
std::string Stream444(int frames, const std::string& tail = "") {
    std::string s = "YUV4MPEG2 W4 H4 F25:1 Ip A1:1 C444 XCOLORRANGE=LIMITED\n";
    for (int k = 0; k < frames; ++k) s += "FRAME\n" + std::string(48, static_cast<char>(40 + k));
    return s + tail;
}

uint32_t Crc(const std::vector<uint8_t>& b, size_t from, size_t n) {
    return static_cast<uint32_t>(crc32(0, b.data() + from, static_cast<uInt>(n)));
}

// A valid 8x8 RGB PNG whose header then claims another size (CRC fixed up).
std::vector<uint8_t> LyingPng(uint32_t w, uint32_t h) {
    PngImage image;
    image.width = 8;
    image.height = 8;
    image.channels = 3;
    image.samples.assign(8 * 8 * 3, 77);
    std::vector<uint8_t> png = EncodePng(image);
    // IHDR data starts at 16: width, height big-endian; CRC over type + data.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
        png[20 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
    }
    const uint32_t crc = Crc(png, 12, 17);
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return png;
}

std::vector<uint8_t> SmallPng() { return LyingPng(8, 8); }

struct ErrorCase {
    const char* name;
    std::vector<uint8_t> input;  // written to the input file (empty name: none)
    const char* inputName;       // "in.y4m", "in.png"
    std::string args;            // {in} and {out} are replaced
    const char* outputName;      // file that must not appear
    const char* message;         // part of the message
};

std::ostream& operator<<(std::ostream& os, const ErrorCase& c) { return os << c.name; }

std::string Replace(std::string s, const std::string& key, const std::string& value) {
    for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size())) s.replace(at, key.size(), value);
    return s;
}

const std::string kCarrier = " --hfreq 3000 --vfreq 500 ";

std::vector<ErrorCase> Cases() {
    const std::vector<uint8_t> good = Bytes(Stream444(2));
    const std::vector<uint8_t> mono = Bytes("YUV4MPEG2 W4 H4 F25:1 Cmono\nFRAME\n" + std::string(16, 'a'));
    std::vector<uint8_t> cutPng = SmallPng();
    cutPng.resize(cutPng.size() / 2);
    return {
        // Malformed input streams.
        {"EmptyFile", {}, "in.y4m", "process" + kCarrier + "{in} {out}", "out.y4m", "is empty"},
        {"Garbage", Bytes("RIFF....AVI LIST"), "in.y4m", "process" + kCarrier + "{in} {out}", "out.y4m", "not a YUV4MPEG2 stream"},
        {"NoWidth", Bytes("YUV4MPEG2 H4 F25:1\n"), "in.y4m", "process" + kCarrier + "{in} {out}", "out.y4m", "no width (W field)"},
        {"NoHeight", Bytes("YUV4MPEG2 W4 F25:1\n"), "in.y4m", "process" + kCarrier + "{in} {out}", "out.y4m", "no height (H field)"},
        {"NoFrameRate", Bytes("YUV4MPEG2 W4 H4\n"), "in.y4m", "process" + kCarrier + "{in} {out}", "out.y4m", "no frame rate (F field)"},
        {"ZeroFrameRateDenominator", Bytes("YUV4MPEG2 W4 H4 F25:0 C444\nFRAME\n" + std::string(48, 'a')), "in.y4m", "process" + kCarrier + "{in} {out}", "out.y4m", "gives frame rate 25:0 (F field)"},
        {"ZeroFrameRateNumerator", Bytes("YUV4MPEG2 W4 H4 F0:1 C444\nFRAME\n" + std::string(48, 'a')), "in.y4m", "detect {in}", "", "gives frame rate 0:1 (F field)"},
        {"ZeroWidth", Bytes("YUV4MPEG2 W0 H4 F25:1\n"), "in.y4m", "process" + kCarrier + "{in} {out}", "out.y4m", "width 0, outside 1..32768"},
        {"NegativeHeight", Bytes("YUV4MPEG2 W4 H-3 F25:1\n"), "in.y4m", "process" + kCarrier + "{in} {out}", "out.y4m", "height -3, outside"},
        {"AbsurdWidth", Bytes("YUV4MPEG2 W99999999999 H4 F25:1\n"), "in.y4m", "process" + kCarrier + "{in} {out}", "out.y4m", "width 99999999999"},
        {"AbsurdArea", Bytes("YUV4MPEG2 W30000 H30000 F25:1\nFRAME\n"), "in.y4m", "process" + kCarrier + "{in} {out}", "out.y4m", "too large"},
        {"UnknownColourSpace", Bytes("YUV4MPEG2 W4 H4 F25:1 C420p11\n"), "in.y4m", "process" + kCarrier + "{in} {out}", "out.y4m", "unsupported colour space 'C420p11'"},
        {"HeaderCutOff", Bytes("YUV4MPEG2 W4 H4 F25:1"), "in.y4m", "process" + kCarrier + "{in} {out}", "out.y4m", "cut off"},
        {"FrameMarkerMissing", Bytes("YUV4MPEG2 W4 H4 F25:1 C444\n" + std::string(48, 'x')), "in.y4m", "process" + kCarrier + "{in} {out}", "out.y4m", "expected a FRAME marker"},
        {"FrameMarkerGarbage", Bytes(Stream444(1, "FRAMX\n" + std::string(48, 'x'))), "in.y4m", "process" + kCarrier + "{in} {out}", "out.y4m", "found 'FRAMX'"},
        {"TruncatedLastFrame", Bytes(Stream444(2, "FRAME\n" + std::string(20, 'x'))), "in.y4m", "process" + kCarrier + "{in} {out}", "out.y4m", "truncated: 20 of 48 bytes"},
        {"HeaderDataMismatch", Bytes(Replace(Stream444(3), "W4 H4", "W8 H8")), "in.y4m", "process" + kCarrier + "{in} {out}", "out.y4m", "makes frames of 192 bytes"},
        {"MissingInput", {}, "", "process" + kCarrier + "{in} {out}", "out.y4m", "cannot open input"},
        // PNG.
        {"PngLiesAboutItsSize", LyingPng(64, 64), "in.png", "process" + kCarrier + "{in} {out}", "out.png", "claims 64x64"},
        {"PngClaimsAbsurdSize", LyingPng(4000, 4000), "in.png", "process" + kCarrier + "{in} {out}", "out.png", "more than its"},
        {"PngTruncated", cutPng, "in.png", "process" + kCarrier + "{in} {out}", "out.png", "ends before its image data"},
        {"PngToY4m", SmallPng(), "in.png", "process" + kCarrier + "{in} {out}", "out.y4m", "PNG input needs a .png output"},
        // Flags.
        {"HCoarseOutOfRange", good, "in.y4m", "process --h-coarse 300 {in} {out}", "out.y4m", "--h-coarse 300 is out of range -256..256"},
        {"VFineOutOfRange", good, "in.y4m", "process --v-fine -257 {in} {out}", "out.y4m", "--v-fine -257 is out of range -256..256"},
        {"HFreqOutOfRange", good, "in.y4m", "process --hfreq 70000 {in} {out}", "out.y4m", "--hfreq 70000 is out of range -65792..65792"},
        {"ThresholdOutOfRange", good, "in.y4m", "process" + kCarrier + "--threshold -1 {in} {out}", "out.y4m", "--threshold -1 is out of range 0..256"},
        {"QuadrantOutOfRange", good, "in.y4m", "view spectrum --quadrant 4 {in} {out}", "out.y4m", "--quadrant 4 is out of range 0..3"},
        {"SensitivityOutOfRange", good, "in.y4m", "view spectrum --sensitivity 17 {in} {out}", "out.y4m", "--sensitivity 17 is out of range 0..16"},
        {"ThreadsOutOfRange", good, "in.y4m", "process" + kCarrier + "--threads 1000 {in} {out}", "out.y4m", "--threads 1000 is out of range 0..256"},
        {"UnknownChannel", good, "in.y4m", "process" + kCarrier + "--channel g {in} {out}", "out.y4m", "'g' is not a channel"},
        {"UnknownFlag", good, "in.y4m", "process" + kCarrier + "--frobnicate {in} {out}", "out.y4m", "--frobnicate"},
        {"NotANumber", good, "in.y4m", "process --h-coarse abc {in} {out}", "out.y4m", "abc"},
        {"BothFrequencyForms", good, "in.y4m", "process --hfreq 100 --h-coarse 1 {in} {out}", "out.y4m", "either as --hfreq or as --h-coarse"},
        {"CarrierUnknownKey", good, "in.y4m", "process --carrier hfreq=10,colour=1 {in} {out}", "out.y4m", "unknown key 'colour'"},
        {"CarrierValueOutOfRange", good, "in.y4m", "process --carrier h-fine=999 {in} {out}", "out.y4m", "--carrier h-fine 999 is out of range -256..256"},
        {"NoCarrier", good, "in.y4m", "process {in} {out}", "out.y4m", "no carrier to remove"},
        {"ChromaOfMono", mono, "in.y4m", "process --channel cb" + kCarrier + "{in} {out}", "out.y4m", "channel cb does not exist"},
        {"ReportExtension", good, "in.y4m", "process" + kCarrier + "{in} {out} --report r.txt", "out.y4m", "must end in .json or .csv"},
        {"FrameBeyondTheEnd", good, "in.y4m", "view spectrum --frame 5 {in} {out}", "out.png", "has only 2 frames"},
        {"UnknownView", good, "in.y4m", "view colours {in} {out}", "out.png", "colours"},
        // Output.
        {"OutputFolderMissing", good, "in.y4m", "process" + kCarrier + "{in} {dir}/no/such/folder/out.y4m", "out.y4m", "output folder"},
        {"ReportFolderMissing", good, "in.y4m", "process" + kCarrier + "{in} {out} --report {dir}/no/r.json", "out.y4m", "output folder"},
        {"OutputIsAFolder", good, "in.y4m", "process" + kCarrier + "{in} {dir}", "out.y4m", "is a folder"},
    };
}

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, OneMessageNonZeroExitNoOutput) {
    const ErrorCase& c = GetParam();
    TempDir dir;
    const std::string in = dir / (c.inputName[0] ? c.inputName : "missing.y4m");
    if (c.inputName[0]) WriteBytes(in, c.input);
    std::string args = Replace(c.args, "{in}", Quote(in));
    args = Replace(args, "{out}", Quote(dir / c.outputName));
    args = Replace(args, "{dir}", dir.Path());
    const std::vector<std::string> before = dir.Entries();
    const RunResult r = Shell("cd " + Quote(dir.Path()) + " && " + Velmora() + " " + args);
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_TRUE(r.exitCode == 1 || r.exitCode == 2) << "exit " << r.exitCode << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "stderr: " << r.err;
    EXPECT_EQ(r.err.rfind("velmora: ", 0), 0u) << r.err;
    // The message is the first line; at most a hint on how to get help follows.
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.Entries(), before) << "something was left in the folder";
}

INSTANTIATE_TEST_SUITE_P(Table, Errors, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(ErrorsOnOutput, ReadOnlyFolderIsRefusedBeforeReading) {
    TempDir dir;
    WriteBytes(dir / "in.y4m", Bytes(Stream444(2)));
    std::string folder = "/sys";  // read-only even for root
    TempDir locked;
    if (geteuid() != 0) {
        folder = locked.Path();
        chmod(folder.c_str(), 0555);
    }
    const RunResult r = Shell(Velmora() + " process" + kCarrier + Quote(dir / "in.y4m") + " " + Quote(folder + "/out.y4m"));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write into output folder"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(folder + "/out.y4m"));
}

// On stdout nothing can be taken back: the whole frames before the fault are
// written, the run fails, and the message says how many frames went out.
TEST(ErrorsOnStdout, StopAtTheLastWholeFrame) {
    TempDir dir;
    WriteBytes(dir / "in.y4m", Bytes(Stream444(3, "FRAME\n" + std::string(20, 'x'))));
    const RunResult r = Shell("cat " + Quote(dir / "in.y4m") + " | " + Velmora() + " process --threshold 0" + kCarrier +
                              "--threads 3 - - > " + Quote(dir / "out.y4m"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("after 3 whole frames of stdin: the next frame is truncated"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("3 whole frames were written to stdout"), std::string::npos) << r.err;
    const Clip out = ReadClip(dir / "out.y4m");
    EXPECT_EQ(out.frames.size(), 3u);
    const std::vector<uint8_t> bytes = ReadBytes(dir / "out.y4m");
    EXPECT_EQ(bytes.size(), Stream444(3).size());
}

TEST(ErrorsOnStdout, AClosedPipeIsAnErrorNotACrash) {
    TempDir dir;
    std::string many = Stream444(0);
    for (int k = 0; k < 4000; ++k) many += "FRAME\n" + std::string(48, 'a');
    WriteBytes(dir / "in.y4m", Bytes(many));
    const RunResult r = Shell("bash -c " + Quote("set -o pipefail; " + Velmora() + " process" + kCarrier +
                                                 Quote(dir / "in.y4m") + " - | head -c 100 > /dev/null"));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("the reading side closed the pipe"), std::string::npos) << r.err;
}

}  // namespace

namespace {

using namespace clitest;

// Interrupted while waiting for more input: the temporary output goes too.
TEST(ErrorsOnSignal, InterruptedRunLeavesNoTemporaryFile) {
    TempDir dir;
    WriteBytes(dir / "in.y4m", Bytes(Stream444(1)));
    const std::string out = dir / "out.y4m";
    const RunResult r = Shell("( cat " + Quote(dir / "in.y4m") + "; sleep 1 ) | " + Velmora() +
                              " process --hfreq 3000 - " + Quote(out) + " & pid=$!; sleep 0.4; "
                              "kill -TERM $pid; wait $pid; echo status=$?");
    EXPECT_NE(r.out.find("status=143"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(dir.Entries() == std::vector<std::string>{"in.y4m"});
}

}  // namespace
