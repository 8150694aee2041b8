// The command line's error contract: whatever goes wrong on the way in or out
// (malformed streams and pictures, bad flags, missing folders, a full disk,
// exhausted memory) ends in one message naming the problem on stderr, a
// non-zero exit without a crash, nothing on stdout and nothing left behind (no
// file under the output name, no temporary file beside it).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <zlib.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/app.h"
#include "cli/media/png_io.h"
#include "cli_test_util.h"
#include "common/alloc.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_TEST_ASAN 1
#endif

namespace {

using namespace clitest;

#ifdef VELMORA_TEST_ASAN
constexpr bool kAsan = true;  // an address-space limit would stop the sanitizer itself
#else
constexpr bool kAsan = false;
#endif
#ifdef VELMORA_TEST_EMULATED
constexpr bool kEmulated = true;  // an address-space limit would bind the emulator, not the binary
#else
constexpr bool kEmulated = false;
#endif

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A w x h 4:4:4 8-bit stream: header, then the given frame pieces.
std::string Stream444(int w, int h, int frames, const std::string& tail = "") {
    std::string s = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) +
                    " F25:1 Ip A1:1 C444 XCOLORRANGE=LIMITED\n";
    for (int k = 0; k < frames; ++k) {
        s += "FRAME\n" + std::string(static_cast<size_t>(3 * w * h), static_cast<char>(40 + k));
    }
    return s + tail;
}

std::string Stream444(int frames, const std::string& tail = "") {
    return Stream444(4, 4, frames, tail);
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

// A valid 8x8 gray PNG with an sPLT chunk after IHDR whose length field claims
// 0x73737373 bytes; the file ends a few bytes into it (found by the fuzzer:
// libpng allocated the claimed size before reading).
std::vector<uint8_t> PngClaiming2GbChunk() {
    PngImage image;
    image.width = 8;
    image.height = 8;
    image.channels = 1;
    image.samples.assign(64, 90);
    std::vector<uint8_t> png = EncodePng(image);
    const uint8_t chunk[] = {0x73, 0x73, 0x73, 0x73, 's', 'P', 'L', 'T', 'p', 'a', 'l', 0, 8};
    png.insert(png.begin() + 33, chunk, chunk + sizeof chunk);
    png.resize(33 + sizeof chunk);
    return png;
}

// Frames of 2^26 pixels at 16 bits in 4:4:4 (384 MB each): accepted by the
// header checks, too large for the address-space limit the case runs under.
const std::string kHugeStream = "YUV4MPEG2 W32768 H2048 F25:1 C444p16\nFRAME\n0123456789";

const std::string kCarrier = " --hfreq 3000 --vfreq 500 ";
const std::string kProcess = "process" + kCarrier + "{in} {out}";
// Limits set by the shell before the run.
const std::string kFileLimit = "ulimit -f 16; trap '' XFSZ; ";  // 16 KB, EFBIG instead of a signal
const std::string kMemoryLimit = "ulimit -v 300000; ";          // below one 384 MB frame

// Exit 1: the run failed, the message is the only line. Exit 2: the command
// line could not be parsed, and a line on how to get help follows.
constexpr int kFailed = 1;
constexpr int kUsage = 2;
const std::string kHelpHint =
    "Run 'velmora --help' or 'velmora <command> --help' for the options.\n";

struct ErrorCase {
    const char* name;
    std::vector<uint8_t> input;          // written to the input file
    std::vector<const char*> messages;   // each must be in the message
    std::string args = kProcess;         // {in}, {out} and {dir} are replaced
    const char* inputName = "in.y4m";    // "": no input file
    const char* outputName = "out.y4m";  // must not appear
    int exitCode = kFailed;
    std::string limits = "";  // shell commands before velmora
    bool needsAddressSpaceLimit = false;
};

std::ostream& operator<<(std::ostream& os, const ErrorCase& c) { return os << c.name; }

std::string Replace(std::string s, const std::string& key, const std::string& value) {
    for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size())) {
        s.replace(at, key.size(), value);
    }
    return s;
}

std::vector<ErrorCase> Cases() {
    const std::vector<uint8_t> good = Bytes(Stream444(2));
    const std::vector<uint8_t> big = Bytes(Stream444(64, 64, 3));  // 36 KB of frames
    const std::vector<uint8_t> mono =
        Bytes("YUV4MPEG2 W4 H4 F25:1 Cmono\nFRAME\n" + std::string(16, 'a'));
    const std::vector<uint8_t> huge = Bytes(kHugeStream);
    std::vector<uint8_t> cutPng = SmallPng();
    cutPng.resize(cutPng.size() / 2);
    return {
        // Malformed streams.
        {"EmptyFile", {}, {"is empty"}},
        {"Garbage", Bytes("RIFF....AVI LIST"), {"not a YUV4MPEG2 stream"}},
        {"NoWidth", Bytes("YUV4MPEG2 H4 F25:1\n"), {"no width (W field)"}},
        {"NoHeight", Bytes("YUV4MPEG2 W4 F25:1\n"), {"no height (H field)"}},
        {"NoFrameRate", Bytes("YUV4MPEG2 W4 H4\n"), {"no frame rate (F field)"}},
        {"ZeroFrameRateDenominator", Bytes("YUV4MPEG2 W4 H4 F25:0 C444\nFRAME\n" + std::string(48, 'a')),
         {"gives frame rate 25:0 (F field)"}},
        {"ZeroFrameRateNumerator", Bytes("YUV4MPEG2 W4 H4 F0:1 C444\nFRAME\n" + std::string(48, 'a')),
         {"gives frame rate 0:1 (F field)"}, "detect {in}"},
        {"ZeroWidth", Bytes("YUV4MPEG2 W0 H4 F25:1\n"), {"width 0, outside 1..32768"}},
        {"NegativeHeight", Bytes("YUV4MPEG2 W4 H-3 F25:1\n"), {"height -3, outside"}},
        {"AbsurdWidth", Bytes("YUV4MPEG2 W99999999999 H4 F25:1\n"), {"width 99999999999"}},
        {"AbsurdArea", Bytes("YUV4MPEG2 W30000 H30000 F25:1\nFRAME\n"), {"too large"}},
        {"UnknownColourSpace",
         Bytes("YUV4MPEG2 W4 H4 F25:1 C420p11\n"),
         {"unsupported colour space 'C420p11'"}},
        {"HeaderCutOff", Bytes("YUV4MPEG2 W4 H4 F25:1"), {"cut off"}},
        {"HeaderLineTooLong",
         Bytes("YUV4MPEG2 W4 H4 F25:1 X" + std::string(5000, 'x')),
         {"longer than 4096 bytes"}},
        {"FrameMarkerMissing",
         Bytes("YUV4MPEG2 W4 H4 F25:1 C444\n" + std::string(48, 'x')),
         {"expected a FRAME marker"}},
        {"FrameMarkerGarbage",
         Bytes(Stream444(1, "FRAMX\n" + std::string(48, 'x'))),
         {"found 'FRAMX'"}},
        {"FrameMarkerCutOff",
         Bytes(Stream444(2, "FRA")),
         {"after 2 whole frames", "FRAME marker is cut off", "nothing was written"}},
        {"FrameParametersWithoutSpace",
         Bytes(Stream444(1, "FRAME\tIp\n" + std::string(48, 'x'))),
         {"after 1 whole frame", "expected a FRAME marker, found 'FRAME\\x09Ip'"}},
        {"FrameLineTooLong",
         Bytes(Stream444(1, "FRAME X" + std::string(3000, 'p'))),
         {"after 1 whole frame", "FRAME line longer than 1024 bytes"}},
        {"FrameLineCutOff", Bytes(Stream444(1, "FRAME Ixy")), {"FRAME line is cut off"}},
        {"TruncatedLastFrame",
         Bytes(Stream444(2, "FRAME\n" + std::string(20, 'x'))),
         {"truncated: 20 of 48 bytes"}},
        {"HeaderDataMismatch",
         Bytes(Replace(Stream444(3), "W4 H4", "W8 H8")),
         {"makes frames of 192 bytes"}},
        {"MissingInput", {}, {"cannot open input"}, kProcess, ""},
        {"InputIsAFolder",
         {},
         {"is a folder, not a file"},
         "process" + kCarrier + "{dir} {out}",
         ""},
        // PNG.
        {"PngLiesAboutItsSize", LyingPng(64, 64), {"claims 64x64"}, kProcess, "in.png", "out.png"},
        {"PngClaimsAbsurdSize",
         LyingPng(4000, 4000),
         {"more than its"},
         kProcess,
         "in.png",
         "out.png"},
        {"PngTruncated", cutPng, {"ends before its image data"}, kProcess, "in.png", "out.png"},
        {"PngChunkClaims2Gb",
         PngClaiming2GbChunk(),
         {"cannot read PNG", "ends before its image data"},
         kProcess,
         "in.png",
         "out.png"},
        {"PngToY4m", SmallPng(), {"PNG input needs a .png output"}, kProcess, "in.png"},
        // Flags.
        {"HCoarseOutOfRange",
         good,
         {"--h-coarse 300 is out of range -256..256"},
         "process --h-coarse 300 {in} {out}"},
        {"VFineOutOfRange",
         good,
         {"--v-fine -257 is out of range -256..256"},
         "process --v-fine -257 {in} {out}"},
        {"HFreqOutOfRange",
         good,
         {"--hfreq 70000 is out of range -65792..65792"},
         "process --hfreq 70000 {in} {out}"},
        {"ThresholdOutOfRange",
         good,
         {"--threshold -1 is out of range 0..256"},
         "process" + kCarrier + "--threshold -1 {in} {out}"},
        {"QuadrantOutOfRange",
         good,
         {"--quadrant 4 is out of range 0..3"},
         "view spectrum --quadrant 4 {in} {out}"},
        {"SensitivityOutOfRange",
         good,
         {"--sensitivity 17 is out of range 0..16"},
         "view spectrum --sensitivity 17 {in} {out}"},
        {"ThreadsOutOfRange",
         good,
         {"--threads 1000 is out of range 0..256"},
         "process" + kCarrier + "--threads 1000 {in} {out}"},
        {"UnknownChannel",
         good,
         {"'g' is not a channel"},
         "process" + kCarrier + "--channel g {in} {out}"},
        {"UnknownFlag",
         good,
         {"--frobnicate"},
         "process" + kCarrier + "--frobnicate {in} {out}",
         "in.y4m",
         "out.y4m",
         kUsage},
        {"NotANumber",
         good,
         {"abc"},
         "process --h-coarse abc {in} {out}",
         "in.y4m",
         "out.y4m",
         kUsage},
        {"BothFrequencyForms",
         good,
         {"either as --hfreq or as --h-coarse"},
         "process --hfreq 100 --h-coarse 1 {in} {out}"},
        {"CarrierUnknownKey",
         good,
         {"unknown key 'colour'"},
         "process --carrier hfreq=10,colour=1 {in} {out}"},
        {"CarrierValueOutOfRange",
         good,
         {"--carrier h-fine 999 is out of range -256..256"},
         "process --carrier h-fine=999 {in} {out}"},
        {"NoCarrier", good, {"no carrier to remove"}, "process {in} {out}"},
        {"ChromaOfMono",
         mono,
         {"channel cb does not exist"},
         "process --channel cb" + kCarrier + "{in} {out}"},
        {"ReportExtension",
         good,
         {"must end in .json, .csv or .svg"},
         kProcess + " --report r.txt"},
        {"FrameBeyondTheEnd",
         good,
         {"has only 2 frames"},
         "view spectrum --frame 5 {in} {out}",
         "in.y4m",
         "out.png"},
        {"UnknownView", good, {"colours"}, "view colours {in} {out}", "in.y4m", "out.png", kUsage},
        // Output.
        {"OutputFolderMissing",
         good,
         {"output folder"},
         "process" + kCarrier + "{in} {dir}/no/such/folder/out.y4m"},
        {"ReportFolderMissing", good, {"output folder"}, kProcess + " --report {dir}/no/r.json"},
        {"OutputIsAFolder", good, {"is a folder"}, "process" + kCarrier + "{in} {dir}"},
        // A full disk: the file size limit makes write() fail with EFBIG.
        {"FileSizeLimitOnProcess",
         big,
         {"cannot write to", "File too large", "nothing was written"},
         kProcess,
         "in.y4m",
         "out.y4m",
         kFailed,
         kFileLimit},
        {"FileSizeLimitOnView",
         big,
         {"cannot write to", "File too large"},
         "view period" + kCarrier + "{in} {out}",
         "in.y4m",
         "out.y4m",
         kFailed,
         kFileLimit},
        {"FullStdout",
         big,
         {"cannot write to stdout", "No space left on device"},
         "process" + kCarrier + "{in} - >/dev/full"},
        // Memory exhausted: std::bad_alloc, reported as such.
        {"OutOfMemoryOnProcess",
         huge,
         {"out of memory", "nothing was written"},
         kProcess,
         "in.y4m",
         "out.y4m",
         kFailed,
         kMemoryLimit,
         true},
        {"OutOfMemoryOnExactProcess",
         huge,
         {"out of memory"},
         "process --exact --threads 1" + kCarrier + "{in} {out}",
         "in.y4m",
         "out.y4m",
         kFailed,
         kMemoryLimit,
         true},
        {"OutOfMemoryOnView",
         huge,
         {"out of memory"},
         "view spectrum" + kCarrier + "{in} {out}",
         "in.y4m",
         "out.png",
         kFailed,
         kMemoryLimit,
         true},
        {"OutOfMemoryOnDetect",
         huge,
         {"out of memory"},
         "detect {in}",
         "in.y4m",
         "out.y4m",
         kFailed,
         kMemoryLimit,
         true},
    };
}

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, OneMessageNonZeroExitNothingLeft) {
    const ErrorCase& c = GetParam();
    if (c.needsAddressSpaceLimit && kAsan)
        GTEST_SKIP() << "address-space limits do not work under ASan";
    if (c.needsAddressSpaceLimit && kEmulated)
        GTEST_SKIP() << "address-space limits bind the emulator the binary runs under";
    TempDir dir;
    const std::string in = dir / (c.inputName[0] ? c.inputName : "missing.y4m");
    if (c.inputName[0]) WriteBytes(in, c.input);
    std::string args = Replace(c.args, "{in}", Quote(in));
    args = Replace(args, "{out}", Quote(dir / c.outputName));
    args = Replace(args, "{dir}", Quote(dir.Path()));
    const std::vector<std::string> before = dir.Entries();
    const RunResult r =
        Shell("cd " + Quote(dir.Path()) + " && " + c.limits + Velmora() + " " + args);
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    for (const char* m : c.messages) {
        EXPECT_NE(r.err.find(m), std::string::npos) << "no '" << m << "' in: " << r.err;
    }
    EXPECT_EQ(r.err.rfind("velmora: ", 0), 0u) << r.err;
    const size_t firstLine = r.err.find('\n') + 1;
    EXPECT_EQ(r.err.substr(firstLine), c.exitCode == kUsage ? kHelpHint : "") << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.Entries(), before) << "something was left in the folder";
}

INSTANTIATE_TEST_SUITE_P(Table, Errors, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ErrorsOnOutput, ReadOnlyFolderIsRefusedBeforeReading) {
    TempDir dir;
    WriteBytes(dir / "in.y4m", Bytes(Stream444(2)));
    std::string folder = "/sys";  // read-only even for root
    TempDir locked;
    if (geteuid() != 0) {
        folder = locked.Path();
        chmod(folder.c_str(), 0555);
    }
    const RunResult r = Shell(Velmora() + " process" + kCarrier + Quote(dir / "in.y4m") + " " +
                              Quote(folder + "/out.y4m"));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write into output folder"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(folder + "/out.y4m"));
}

// On stdout nothing can be taken back: the whole frames before the fault are
// written, the run fails, and the message says how many frames went out.
TEST(ErrorsOnStdout, StopAtTheLastWholeFrame) {
    TempDir dir;
    WriteBytes(dir / "in.y4m", Bytes(Stream444(3, "FRAME\n" + std::string(20, 'x'))));
    const RunResult r =
        Shell("cat " + Quote(dir / "in.y4m") + " | " + Velmora() + " process --threshold 0" +
              kCarrier + "--threads 3 - - > " + Quote(dir / "out.y4m"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("after 3 whole frames of stdin: the next frame is truncated"),
              std::string::npos)
        << r.err;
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
    const RunResult r =
        Shell("bash -c " + Quote("set -o pipefail; " + Velmora() + " process" + kCarrier +
                                 Quote(dir / "in.y4m") + " - | head -c 100 > /dev/null"));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("the reading side closed the pipe"), std::string::npos) << r.err;
}

// Interrupted while waiting for more input: the temporary output goes too.
TEST(ErrorsOnSignal, InterruptedRunLeavesNoTemporaryFile) {
    TempDir dir;
    WriteBytes(dir / "in.y4m", Bytes(Stream444(1)));
    const std::string out = dir / "out.y4m";
    const RunResult r = Shell("( cat " + Quote(dir / "in.y4m") + "; sleep 1 ) | " + Velmora() +
                              " process --hfreq 3000 - " + Quote(out) +
                              " & pid=$!; sleep 0.4; "
                              "kill -TERM $pid; wait $pid; echo status=$?");
    EXPECT_NE(r.out.find("status=143"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(dir.Entries() == std::vector<std::string>{"in.y4m"});
}

// A real full disk: a 16 KB tmpfs (needs the right to mount; skipped without).
TEST(HostileDisk, NoSpaceLeftOnATinyTmpfs) {
    TempDir dir;
    const std::string mnt = dir / "disk";
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    WriteBytes(dir / "in.y4m", Bytes(Stream444(64, 64, 3)));
    const RunResult r = Shell(Velmora() + " process" + kCarrier + Quote(dir / "in.y4m") + " " +
                              Quote(mnt + "/out.y4m") + " --report " + Quote(mnt + "/r.json"));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(mnt))
        left.push_back(e.path().filename());
    umount(mnt.c_str());
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    EXPECT_TRUE(left.empty()) << "left on the disk: " << left.front();
}

// In-process runs of the command line, for the engine's allocation hook.
struct InProcess {
    int exitCode;
    std::string err;
};

InProcess RunInProcess(std::vector<std::string> args) {
    args.insert(args.begin(), "velmora");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::testing::internal::CaptureStderr();
    const int code = VelmoraMain(static_cast<int>(args.size()), argv.data());
    return InProcess{code, ::testing::internal::GetCapturedStderr()};
}

// The engine's work buffers cannot be had (the n-th allocation fails): the
// plug-in would return 0 and leave the frame; the tool stops with a message.
TEST(HostileMemory, EngineBuffersUnavailable) {
    TempDir dir;
    WriteBytes(dir / "in.y4m", Bytes(Stream444(16, 8, 3)));
    const long live = LiveAllocations();
    for (long n = 1; n <= 3; ++n) {
        SCOPED_TRACE("request " + std::to_string(n));
        SetAllocFailure(n);
        const InProcess r = RunInProcess({"process", "--exact", "--threads", "1", "--hfreq", "3000",
                                          "--vfreq", "500", dir / "in.y4m", dir / "out.y4m"});
        SetAllocFailure(0);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("out of memory for the filter's tables of a 16x8 plane"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.y4m"});
        EXPECT_EQ(LiveAllocations(), live);
    }
}

// ShowSpectrum cannot get its matrix or the transform's tables: the
// plug-in would still count the frame as handled, but the tool must not write
// the untransformed picture as if it were a spectrum.
TEST(HostileMemory, SpectrumMemoryUnavailable) {
    TempDir dir;
    WriteBytes(dir / "in.y4m", Bytes(Stream444(16, 8, 1)));
    const long live = LiveAllocations();
    for (long n = 4; n <= 7; ++n) {  // after the three work buffers: matrix, column buffer, tables
        SCOPED_TRACE("request " + std::to_string(n));
        SetAllocFailure(n);
        const InProcess r =
            RunInProcess({"view", "spectrum", dir / "in.y4m", dir / "spectrum.png"});
        SetAllocFailure(0);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.y4m"});
        EXPECT_EQ(LiveAllocations(), live);
    }
}

// Output and report names that are not UTF-8 (any bytes but '/' and NUL are
// a Linux file name): the JSON report replaces them, the run succeeds. Found
// by the command-line fuzzer: the report used to throw after the output was
// written.
TEST(HostileNames, ReportOfNonUtf8NamesIsValidJson) {
    TempDir dir;
    WriteBytes(dir / "in.y4m", Bytes(Stream444(8, 8, 2)));
    const std::string out = dir / "\xff\xfe-out.y4m";
    const RunResult r = Shell(Velmora() + " process" + kCarrier + Quote(dir / "in.y4m") + " " +
                              Quote(out) + " --report " + Quote(dir / "r\xe9.json"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Exists(out));
    const std::string text = ReadText(dir / "r\xe9.json");
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(text)) << text;
    EXPECT_NE(j["output"].get<std::string>().find("\xef\xbf\xbd\xef\xbf\xbd-out.y4m"),
              std::string::npos)
        << text;
}

}  // namespace
