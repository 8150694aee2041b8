// Bad input and hostile conditions beyond errors_test.cpp: over-long and
// cut-off lines, a full disk (file size limit, a small tmpfs, /dev/full), memory
// exhausted (address-space limit; the engine's allocation hook), a PNG chunk
// that claims 2 GB, and file names that are not UTF-8. Each failure ends in one
// message naming the problem, a non-zero exit, no crash and nothing left behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <zlib.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/app.h"
#include "cli/media/png_io.h"
#include "cli_test_util.h"
#include "engine/alloc.h"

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

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string Stream444(int w, int h, int frames, const std::string& tail = "") {
    std::string s = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip A1:1 C444\n";
    for (int k = 0; k < frames; ++k) s += "FRAME\n" + std::string(static_cast<size_t>(3 * w * h), static_cast<char>(60 + k));
    return s + tail;
}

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

enum class Needs { kNothing, kNoAsan };

struct HostileCase {
    const char* name;
    std::vector<uint8_t> input;
    const char* inputName;
    std::string prefix;  // shell commands before velmora (limits)
    std::string args;    // {in}, {out}, {dir} replaced
    const char* outputName;
    std::vector<const char*> messages;  // each must be in stderr
    Needs needs = Needs::kNothing;
};

std::ostream& operator<<(std::ostream& os, const HostileCase& c) { return os << c.name; }

std::string Replace(std::string s, const std::string& key, const std::string& value) {
    for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size())) {
        s.replace(at, key.size(), value);
    }
    return s;
}

std::vector<HostileCase> Cases() {
    const std::vector<uint8_t> big = Bytes(Stream444(64, 64, 3));  // 36 KB of frames
    const std::string fileLimit = "ulimit -f 16; trap '' XFSZ; ";  // 16 KB, EFBIG instead of a signal
    const std::string memoryLimit = "ulimit -v 300000; ";  // below one 384 MB frame
    return {
        {"HeaderLineTooLong", Bytes("YUV4MPEG2 W4 H4 F25:1 X" + std::string(5000, 'x')), "in.y4m", "",
         "process" + kCarrier + "{in} {out}", "out.y4m", {"longer than 4096 bytes"}},
        {"FrameLineTooLong", Bytes(Stream444(4, 4, 1, "FRAME X" + std::string(3000, 'p'))), "in.y4m", "",
         "process" + kCarrier + "{in} {out}", "out.y4m", {"after 1 whole frame", "FRAME line longer than 1024 bytes"}},
        {"FrameMarkerCutOff", Bytes(Stream444(4, 4, 2, "FRA")), "in.y4m", "", "process" + kCarrier + "{in} {out}",
         "out.y4m", {"after 2 whole frames", "FRAME marker is cut off", "nothing was written"}},
        {"FrameParametersWithoutSpace", Bytes(Stream444(4, 4, 1, "FRAME\tIp\n" + std::string(48, 'x'))), "in.y4m", "",
         "process" + kCarrier + "{in} {out}", "out.y4m", {"after 1 whole frame", "expected a FRAME marker, found 'FRAME\\x09Ip'"}},
        {"FrameLineCutOff", Bytes(Stream444(4, 4, 1, "FRAME Ixy")), "in.y4m", "", "process" + kCarrier + "{in} {out}",
         "out.y4m", {"FRAME line is cut off"}},
        {"InputIsAFolder", {}, "", "", "process" + kCarrier + "{dir} {out}", "out.y4m", {"is a folder, not a file"}},
        {"PngChunkClaims2Gb", PngClaiming2GbChunk(), "in.png", "", "process" + kCarrier + "{in} {out}", "out.png",
         {"cannot read PNG", "ends before its image data"}},
        // A full disk: the file size limit makes write() fail with EFBIG.
        {"FileSizeLimitOnProcess", big, "in.y4m", fileLimit, "process" + kCarrier + "{in} {out}", "out.y4m",
         {"cannot write to", "File too large", "nothing was written"}},
        {"FileSizeLimitOnView", big, "in.y4m", fileLimit, "view period" + kCarrier + "{in} {out}", "out.y4m",
         {"cannot write to", "File too large"}},
        {"FullStdout", big, "in.y4m", "", "process" + kCarrier + "{in} - >/dev/full", "out.y4m",
         {"cannot write to stdout", "No space left on device"}},
        // Memory exhausted: std::bad_alloc, reported as such.
        {"OutOfMemoryOnProcess", Bytes(kHugeStream), "in.y4m", memoryLimit, "process" + kCarrier + "{in} {out}",
         "out.y4m", {"out of memory", "nothing was written"}, Needs::kNoAsan},
        {"OutOfMemoryOnExactProcess", Bytes(kHugeStream), "in.y4m", memoryLimit,
         "process --exact --threads 1" + kCarrier + "{in} {out}", "out.y4m", {"out of memory"}, Needs::kNoAsan},
        {"OutOfMemoryOnView", Bytes(kHugeStream), "in.y4m", memoryLimit, "view spectrum" + kCarrier + "{in} {out}",
         "out.png", {"out of memory"}, Needs::kNoAsan},
        {"OutOfMemoryOnDetect", Bytes(kHugeStream), "in.y4m", memoryLimit, "detect {in}", "out.y4m",
         {"out of memory"}, Needs::kNoAsan},
    };
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, OneMessageNonZeroExitNothingLeft) {
    const HostileCase& c = GetParam();
    if (c.needs == Needs::kNoAsan && kAsan) GTEST_SKIP() << "address-space limits do not work under ASan";
    TempDir dir;
    const std::string in = dir / (c.inputName[0] ? c.inputName : "missing");
    if (c.inputName[0]) WriteBytes(in, c.input);
    std::string args = Replace(c.args, "{in}", Quote(in));
    args = Replace(args, "{out}", Quote(dir / c.outputName));
    args = Replace(args, "{dir}", Quote(dir.Path()));
    const std::vector<std::string> before = dir.Entries();
    const RunResult r = Shell("cd " + Quote(dir.Path()) + " && " + c.prefix + Velmora() + " " + args);
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    for (const char* m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << "no '" << m << "' in: " << r.err;
    EXPECT_EQ(r.err.rfind("velmora: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(dir.Entries(), before) << "something was left in the folder";
}

INSTANTIATE_TEST_SUITE_P(Table, Hostile, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// A real full disk: a 16 KB tmpfs (needs the right to mount; skipped without).
TEST(HostileDisk, NoSpaceLeftOnATinyTmpfs) {
    TempDir dir;
    const std::string mnt = dir / "disk";
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=16k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    WriteBytes(dir / "in.y4m", Bytes(Stream444(64, 64, 3)));
    const RunResult r = Shell(Velmora() + " process" + kCarrier + Quote(dir / "in.y4m") + " " + Quote(mnt + "/out.y4m") +
                              " --report " + Quote(mnt + "/r.json"));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(mnt)) left.push_back(e.path().filename());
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
        const InProcess r = RunInProcess({"process", "--exact", "--threads", "1", "--hfreq", "3000", "--vfreq", "500",
                                          dir / "in.y4m", dir / "out.y4m"});
        SetAllocFailure(0);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("out of memory for the filter's tables of a 16x8 plane"), std::string::npos) << r.err;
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
        const InProcess r = RunInProcess({"view", "spectrum", dir / "in.y4m", dir / "spectrum.png"});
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
    const RunResult r = Shell(Velmora() + " process" + kCarrier + Quote(dir / "in.y4m") + " " + Quote(out) +
                              " --report " + Quote(dir / "r\xe9.json"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Exists(out));
    const std::string text = ReadText(dir / "r\xe9.json");
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(text)) << text;
    EXPECT_NE(j["output"].get<std::string>().find("\xef\xbf\xbd\xef\xbf\xbd-out.y4m"), std::string::npos) << text;
}

}  // namespace
