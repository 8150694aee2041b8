// The command line's error contract: whatever goes wrong on the way in or out
// (malformed streams and pictures, bad flags, missing folders, a full disk,
// exhausted memory) ends in one message naming the problem on stderr, a
// non-zero exit without a crash, nothing on stdout and nothing left behind (no
// file under the output name, no temporary file beside it).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/app.h"
#include "cli/media/png_io.h"
#include "cli_test_util.h"
#include "common/alloc.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The two tests stay nested: a compiler without __has_feature could not parse
// __has_feature(address_sanitizer) inside a combined condition. GCC announces the sanitizer
// through __SANITIZE_ADDRESS__ instead, handled below with the same token, so a compiler that
// offers both only repeats an identical definition.
#define VELMORA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_TEST_ASAN 1
#endif

namespace {

using namespace clitest;

#ifdef VELMORA_TEST_ASAN
// A constant rather than more #ifdefs, so that both branches of the tests that read it are still
// compiled in every build. Errors skips its address-space cases when it is set, while Hostile
// still runs every case and drops only the peak-memory check.
constexpr bool kAsan = true;  // an address-space limit would stop the sanitizer itself
#else
constexpr bool kAsan = false;
#endif
#ifdef VELMORA_TEST_EMULATED
constexpr bool kEmulated = true;  // an address-space limit would bind the emulator, not the binary
#else
constexpr bool kEmulated = false;
#endif

// Copies by length, so NUL bytes inside the string survive. A literal with NULs in it would
// already be cut while it becomes the std::string argument, which is why binary filler is built
// with std::string(n, c) instead.
std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A w x h 4:4:4 8-bit stream: header, then the given frame pieces.
std::string Stream444(int w, int h, int frames, const std::string& tail = "") {
    // The header is spelled out exactly because cases depend on its text: HeaderDataMismatch looks
    // for "W4 H4" in it, and StopAtTheLastWholeFrame compares the size of an output file with a
    // stream built here.
    std::string s = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) +
                    " F25:1 Ip A1:1 C444 XCOLORRANGE=LIMITED\n";
    for (int k = 0; k < frames; ++k) {
        // 4:4:4 has three planes of w * h bytes, so a 4x4 frame is 48 bytes of data after a 6-byte
        // marker, and a 64x64 frame is 12288. Each frame is flat, but at 40 + k, so neighbouring
        // frames differ.
        s += "FRAME\n" + std::string(static_cast<size_t>(3 * w * h), static_cast<char>(40 + k));
    }
    return s + tail;
}

// Shorthand for the 4x4 stream most cases use. The tail is appended as it is, after the last whole
// frame, which is how the tests make cut frames and broken markers: Stream444(2, "FRA") is two
// good frames and half a marker.
std::string Stream444(int frames, const std::string& tail = "") {
    return Stream444(4, 4, frames, tail);
}

// Zero is zlib's starting value for a fresh CRC-32, the same checksum PNG stores after each chunk.
// The range from..from + n must lie inside b; nothing here checks it.
uint32_t Crc(const std::vector<uint8_t>& b, size_t from, size_t n) {
    return static_cast<uint32_t>(crc32(0, b.data() + from, static_cast<uInt>(n)));
}

// A valid 8x8 RGB PNG whose header then claims another size (CRC fixed up).
std::vector<uint8_t> LyingPng(uint32_t w, uint32_t h) {
    // The picture is really encoded at 8x8 and only the header is patched afterwards, so the
    // compressed data holds far fewer rows than a larger claim needs. With the claim 8x8 the patch
    // writes back the same values and the file is an ordinary valid PNG.
    PngImage image;
    image.width = 8;
    image.height = 8;
    image.channels = 3;
    image.samples.assign(8 * 8 * 3, 77);
    std::vector<uint8_t> png = EncodePng(image);
    // IHDR data starts at 16: width, height big-endian; CRC over type + data.
    for (int i = 0; i < 4; ++i) {
        // Most significant byte first: 4000 is 0x0FA0, so the four width bytes become 0, 0, 15,
        // 160. The height takes the next four bytes, at 20 to 23.
        png[16 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
        png[20 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
    }
    // The 17 bytes are the 4 of the chunk type at offset 12 and the 13 of IHDR data. The CRC has
    // to be taken after the size is patched; with the old one a decoder would reject the file for
    // its checksum and the size claim would never be reached.
    const uint32_t crc = Crc(png, 12, 17);
    // IHDR data ends at 16 + 13 = 29, so its CRC sits at 29 to 32 and the next chunk starts at 33.
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return png;
}

// Goes through LyingPng with the true size, so the header it rewrites says what the data holds.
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
    // Offset 33 is the first byte after IHDR: 8 of signature, 4 of length, 4 of type, 13 of data
    // and 4 of CRC. IHDR itself must stay first and intact, or the file would be refused before
    // the sPLT chunk is looked at.
    png.insert(png.begin() + 33, chunk, chunk + sizeof chunk);
    // Drops the image data and everything else behind the inserted bytes. The file is 33 + 13 = 46
    // bytes long, and only five of the claimed 1936946035 bytes of chunk data are there.
    png.resize(33 + sizeof chunk);
    return png;
}

// Frames of 2^26 pixels at 16 bits in 4:4:4 (384 MB each): accepted by the
// header checks, too large for the address-space limit the case runs under.
const std::string kHugeStream = "YUV4MPEG2 W32768 H2048 F25:1 C444p16\nFRAME\n0123456789";

// The spaces at both ends are part of the value: rows glue it between a command and its operands,
// as in "process" + kCarrier + "{in} {out}".
const std::string kCarrier = " --hfreq 3000 --vfreq 500 ";
const std::string kProcess = "process" + kCarrier + "{in} {out}";
// Limits set by the shell before the run.
// 16 KB; the tool takes EFBIG instead of SIGXFSZ by itself
const std::string kFileLimit = "ulimit -f 16; ";
// The shell counts this limit in units of 1024 bytes. One frame of kHugeStream is 32768 * 2048 * 3
// * 2 = 402653184 bytes, or 393216 of those units, so it cannot be mapped under a limit of 300000
// whatever else the process holds.
const std::string kMemoryLimit = "ulimit -v 300000; ";          // below one 384 MB frame

// Exit 1: the run failed, the message is the only line. Exit 2: the command
// line could not be parsed, and a line on how to get help follows.
constexpr int kFailed = 1;
// With this status the Errors test expects kHelpHint, byte for byte, as the rest of stderr after
// the first line; with kFailed it expects nothing there.
constexpr int kUsage = 2;
const std::string kHelpHint =
    "Run 'velmora --help' or 'velmora <command> --help' for the options.\n";

// One row of the table in Cases(). Rows are filled by position, so the order of the fields is part
// of every row: a new field belongs at the end, with a default, or the values of existing rows
// move to the wrong field.
struct ErrorCase {
    const char* name;
    std::vector<uint8_t> input;          // written to the input file
    std::vector<const char*> messages;   // each must be in the message
    // Paths are put in already quoted for the shell, so a row must not add quotes of its own. Text
    // directly after a placeholder joins the same word, as in {dir}/no/r.json. The string may also
    // hold redirections such as >/dev/full, since the shell reads it.
    std::string args = kProcess;         // {in}, {out} and {dir} are replaced
    // With an empty name {in} still becomes a path, that of a missing.y4m which is never created;
    // MissingInput relies on this.
    const char* inputName = "in.y4m";    // "": no input file
    const char* outputName = "out.y4m";  // must not appear
    int exitCode = kFailed;
    // Pasted directly in front of the binary's path, so it has to end in its own separator. It is
    // either a command closed by "; " or the left side of a pipe closed by "| ", which then feeds
    // the tool's stdin.
    std::string limits = "";  // shell commands before velmora
    bool needsAddressSpaceLimit = false;
};

// Lets GoogleTest print a failing parameter by its name instead of dumping the bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const ErrorCase& c) { return os << c.name; }

// Works on its own copy and returns it, so the rows, which are const, can be filled in repeatedly.
// The key must not be empty, since an empty key is found at every position.
std::string Replace(std::string s, const std::string& key, const std::string& value) {
    // The search goes on behind the inserted value, so a value that contains the key is not
    // expanded again and the loop ends.
    for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size())) {
        s.replace(at, key.size(), value);
    }
    return s;
}

std::vector<ErrorCase> Cases() {
    // Two whole 4x4 frames. FrameBeyondTheEnd expects the message to name exactly this count, so
    // the number of frames cannot be changed on its own.
    const std::vector<uint8_t> good = Bytes(Stream444(2));
    // Must stay larger than what kFileLimit lets a file grow to, or the cases that wait for a
    // failed write would succeed: three frames of 12288 bytes are 36864 bytes plus headers.
    const std::vector<uint8_t> big = Bytes(Stream444(64, 64, 3));  // 36 KB of frames
    // A single 4x4 plane of 16 bytes, without chroma. ChromaOfMono needs it, because asking for cb
    // is only wrong once the stream is known to have none; that case therefore ends with kFailed
    // and not kUsage.
    const std::vector<uint8_t> mono =
        Bytes("YUV4MPEG2 W4 H4 F25:1 Cmono\nFRAME\n" + std::string(16, 'a'));
    const std::vector<uint8_t> huge = Bytes(kHugeStream);
    std::vector<uint8_t> cutPng = SmallPng();
    // Cut by half from a valid file, so the signature and header are intact and only what follows
    // is missing.
    cutPng.resize(cutPng.size() / 2);
    // Rows stop at the last field they need and take defaults for the rest. In HeaderDataMismatch
    // the header of three 48-byte frames is changed to 8x8, which makes frames of 192 bytes;
    // behind the first marker there are only 48 + 54 + 54 = 156 bytes, so not even one frame is
    // complete. Rows with kFailed have a command line that parses and fail on what it refers to;
    // rows with kUsage are refused for the command line itself.
    return {
        // Malformed streams.
        {"EmptyFile", {}, {"is empty"}},
        {"Garbage", Bytes("RIFF....AVI LIST"), {"not a YUV4MPEG2 stream"}},
        {"NoWidth", Bytes("YUV4MPEG2 H4 F25:1\n"), {"no width (W field)"}},
        {"NoHeight", Bytes("YUV4MPEG2 W4 F25:1\n"), {"no height (H field)"}},
        {"NoFrameRate", Bytes("YUV4MPEG2 W4 H4\n"), {"no frame rate (F field)"}},
        {"ZeroFrameRateDenominator",
         Bytes("YUV4MPEG2 W4 H4 F25:0 C444\nFRAME\n" + std::string(48, 'a')),
         {"gives frame rate 25:0 (F field)"}},
        {"ZeroFrameRateNumerator",
         Bytes("YUV4MPEG2 W4 H4 F0:1 C444\nFRAME\n" + std::string(48, 'a')),
         {"gives frame rate 0:1 (F field)"},
         "detect {in}"},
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
         "process --h-coarse 300 {in} {out}",
         "in.y4m",
         "out.y4m",
         kUsage},
        {"VFineOutOfRange",
         good,
         {"--v-fine -257 is out of range -256..256"},
         "process --v-fine -257 {in} {out}",
         "in.y4m",
         "out.y4m",
         kUsage},
        {"HFreqOutOfRange",
         good,
         {"--hfreq 70000 is out of range -65792..65792"},
         "process --hfreq 70000 {in} {out}",
         "in.y4m",
         "out.y4m",
         kUsage},
        {"ThresholdOutOfRange",
         good,
         {"--threshold -1 is out of range 0..256"},
         "process" + kCarrier + "--threshold -1 {in} {out}",
         "in.y4m",
         "out.y4m",
         kUsage},
        {"QuadrantOutOfRange",
         good,
         {"--quadrant 4 is out of range 0..3"},
         "view spectrum --quadrant 4 {in} {out}",
         "in.y4m",
         "out.y4m",
         kUsage},
        {"SensitivityOutOfRange",
         good,
         {"--sensitivity 17 is out of range 0..16"},
         "view spectrum --sensitivity 17 {in} {out}",
         "in.y4m",
         "out.y4m",
         kUsage},
        {"ThreadsOutOfRange",
         good,
         {"--threads 1000 is out of range 0..256"},
         "process" + kCarrier + "--threads 1000 {in} {out}",
         "in.y4m",
         "out.y4m",
         kUsage},
        {"UnknownChannel",
         good,
         {"'g' is not a channel"},
         "process" + kCarrier + "--channel g {in} {out}",
         "in.y4m",
         "out.y4m",
         kUsage},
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
         "process --hfreq 100 --h-coarse 1 {in} {out}",
         "in.y4m",
         "out.y4m",
         kUsage},
        {"CarrierUnknownKey",
         good,
         {"unknown key 'colour'"},
         "process --carrier hfreq=10,colour=1 {in} {out}",
         "in.y4m",
         "out.y4m",
         kUsage},
        {"CarrierValueOutOfRange",
         good,
         {"--carrier h-fine 999 is out of range -256..256"},
         "process --carrier h-fine=999 {in} {out}",
         "in.y4m",
         "out.y4m",
         kUsage},
        {"NoCarrier",
         good,
         {"no carrier to remove"},
         "process {in} {out}",
         "in.y4m",
         "out.y4m",
         kUsage},
        {"ChromaOfMono",
         mono,
         {"channel cb does not exist"},
         "process --channel cb" + kCarrier + "{in} {out}"},
        {"ReportExtension",
         good,
         {"must end in .json, .csv or .svg"},
         kProcess + " --report r.txt",
         "in.y4m",
         "out.y4m",
         kUsage},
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
         {"cannot write to", "file size limit", "ulimit -f", "nothing was written"},
         kProcess,
         "in.y4m",
         "out.y4m",
         kFailed,
         kFileLimit},
        {"FileSizeLimitOnView",
         big,
         {"cannot write to", "file size limit"},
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
        // The frame's 384 MB do come, through a pipe: memory runs out while
        // it grows.
        {"OutOfMemoryOnDetectFromPipe",
         {},
         {"out of memory"},
         "detect -",
         "",
         "out.y4m",
         kFailed,
         kMemoryLimit +
             "(printf 'YUV4MPEG2 W32768 H2048 F25:1 C444p16\\nFRAME\\n'; head -c 402653184 "
             "/dev/zero 2>/dev/null) | ",
         true},
        // The frame workers are fewer on such pictures (their planes within
        // the budget), so memory runs out on the frame itself, from a pipe.
        {"OutOfMemoryOnProcess",
         {},
         {"out of memory", "nothing was written"},
         "process" + kCarrier + "- {out}",
         "",
         "out.y4m",
         kFailed,
         kMemoryLimit +
             "(printf 'YUV4MPEG2 W32768 H2048 F25:1 C444p16\\nFRAME\\n'; head -c 402653184 "
             "/dev/zero 2>/dev/null) | ",
         true},
        // The header asks for 384 MB frames and 10 bytes follow: refused as
        // truncated before a frame is allocated, under a 300 MB limit.
        {"HugeHeaderNoDataOnExactProcess",
         huge,
         {"truncated: 10 of 402653184 bytes"},
         "process --exact --threads 1" + kCarrier + "{in} {out}",
         "in.y4m",
         "out.y4m",
         kFailed,
         kMemoryLimit,
         true},
        {"HugeHeaderNoDataOnView",
         huge,
         {"the frequency view is drawn for planes of up to"},
         "view spectrum" + kCarrier + "{in} {out}",
         "in.y4m",
         "out.png",
         kFailed,
         kMemoryLimit,
         true},
        {"HugeHeaderNoDataOnDetect",
         huge,
         {"truncated: 10 of 402653184 bytes"},
         "detect {in}",
         "in.y4m",
         "out.y4m",
         kFailed,
         kMemoryLimit,
         true},
    };
}

// Holds no state: each case gets its own folder inside the test body, so cases can run in any
// order or alone.
class Errors : public ::testing::TestWithParam<ErrorCase> {};

// Fills in one row, runs it through the shell in a fresh folder and checks all parts of the
// contract. The checks are EXPECTs, so one run reports every part that is broken, not just the
// first.
TEST_P(Errors, OneMessageNonZeroExitNothingLeft) {
    const ErrorCase& c = GetParam();
    // Skips come before the folder is made and before anything is started, because under the
    // sanitizer the limit would hit its own address-space reservations and say nothing about the
    // tool.
    if (c.needsAddressSpaceLimit && kAsan)
        GTEST_SKIP() << "address-space limits do not work under ASan";
    if (c.needsAddressSpaceLimit && kEmulated)
        GTEST_SKIP() << "address-space limits bind the emulator the binary runs under";
    TempDir dir;
    const std::string in = dir / (c.inputName[0] ? c.inputName : "missing.y4m");
    // Written before the listing is taken below, so the input itself does not count as something
    // left behind.
    if (c.inputName[0]) WriteBytes(in, c.input);
    std::string args = Replace(c.args, "{in}", Quote(in));
    args = Replace(args, "{out}", Quote(dir / c.outputName));
    args = Replace(args, "{dir}", Quote(dir.Path()));
    // The whole folder is compared before and after instead of looking for one output name. That
    // also catches temporary files, whose names the test cannot know in advance, and reports.
    const std::vector<std::string> before = dir.Entries();
    // Running inside the folder means that a file written under a relative name shows up in the
    // listing too. A limit set by c.limits holds for this shell and what it starts, not for the
    // test process.
    const RunResult r =
        Shell("cd " + Quote(dir.Path()) + " && " + c.limits + Velmora() + " " + args);
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    for (const char* m : c.messages) {
        EXPECT_NE(r.err.find(m), std::string::npos) << "no '" << m << "' in: " << r.err;
    }
    // rfind with position 0 can match only at the start, so this is a "begins with" test that does
    // not search the rest of the text.
    EXPECT_EQ(r.err.rfind("velmora: ", 0), 0u) << r.err;
    // If stderr holds no newline, find gives npos and adding 1 wraps to 0, so the next check
    // compares the whole text and fails on a message without a line end. Empty stderr passes that
    // check for kFailed but has already failed the prefix check above.
    const size_t firstLine = r.err.find('\n') + 1;
    EXPECT_EQ(r.err.substr(firstLine), c.exitCode == kUsage ? kHelpHint : "") << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.Entries(), before) << "something was left in the folder";
}

INSTANTIATE_TEST_SUITE_P(Table, Errors, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // wants every name once, so the name field of a row has to follow
                             // that too.
                             return std::string(info.param.name);
                         });

TEST(ErrorsOnOutput, ReadOnlyFolderIsRefusedBeforeReading) {
    TempDir dir;
    WriteBytes(dir / "in.y4m", Bytes(Stream444(2)));
    // Permission bits do not hold root back, so a folder with mode 0555 would prove nothing when
    // the tests run as root; sysfs refuses new files to root as well.
    std::string folder = "/sys";  // read-only even for root
    TempDir locked;
    if (geteuid() != 0) {
        folder = locked.Path();
        // Read and search stay allowed and only writing is taken away, so the folder exists and
        // can be entered and the refusal can only be about writing into it.
        chmod(folder.c_str(), 0555);
    }
    const RunResult r = Shell(Velmora() + " process" + kCarrier + Quote(dir / "in.y4m") + " " +
                              Quote(folder + "/out.y4m"));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write into output folder"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(folder + "/out.y4m"));
}

// A stream cut in a frame: the whole frames before it are written, the run
// ends with the damaged-input status and a warning that says how many went out.
TEST(ErrorsOnStdout, StopAtTheLastWholeFrame) {
    TempDir dir;
    // The fourth frame has a good marker but 20 of its 48 bytes, so the stream ends inside frame
    // data and not between frames.
    WriteBytes(dir / "in.y4m", Bytes(Stream444(3, "FRAME\n" + std::string(20, 'x'))));
    // Input arrives through a pipe, so its size is not known in advance and the cut is found only
    // when it is reached. The tool is the last command of the pipeline, so its status is the one
    // the shell returns.
    const RunResult r =
        Shell("cat " + Quote(dir / "in.y4m") + " | " + Velmora() + " process --threshold 0" +
              kCarrier + "--threads 3 - - > " + Quote(dir / "out.y4m"));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("after 3 whole frames of stdin: the next frame is truncated"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("the 3 frames before it were written"), std::string::npos)
        << r.err;
    const Clip out = ReadClip(dir / "out.y4m");
    EXPECT_EQ(out.frames.size(), 3u);
    const std::vector<uint8_t> bytes = ReadBytes(dir / "out.y4m");
    // Checks that no part of the fourth frame was written: a 55-byte header and three frames of 54
    // bytes make 217 bytes. A stray marker or partial frame at the end would not have to show in
    // the frame count above, but it does change the size. The output header must have the same
    // length as the input's for this to hold.
    EXPECT_EQ(bytes.size(), Stream444(3).size());
}

TEST(ErrorsOnStdout, AClosedPipeIsAnErrorNotACrash) {
    TempDir dir;
    std::string many = Stream444(0);
    // 4000 frames of 54 bytes are 216000 bytes, well above the 64 KB a Linux pipe holds by
    // default. The tool therefore cannot put everything into the pipe and finish before head has
    // gone.
    for (int k = 0; k < 4000; ++k) many += "FRAME\n" + std::string(48, 'a');
    WriteBytes(dir / "in.y4m", Bytes(many));
    // bash is named because pipefail is needed: without it the pipeline would return the status of
    // head, which is 0. A tool killed by SIGPIPE would show up as 141, so the expected 1 also
    // proves that the error was handled.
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
    // In a background pipeline $! is the process of the last command, here the tool, so the signal
    // goes to it and not to cat. The sleep keeps the writing end open after the single frame, so
    // the tool is still waiting for input when the signal comes. The 0.4 s must be long enough for
    // it to start and shorter than that 1 s sleep, or it would end normally before the signal.
    const RunResult r = Shell("( cat " + Quote(dir / "in.y4m") + "; sleep 1 ) | " + Velmora() +
                              " process --hfreq 3000 - " + Quote(out) +
                              " & pid=$!; sleep 0.4; "
                              "kill -TERM $pid; wait $pid; echo status=$?");
    // 143 is 128 + 15, the shell's way to report death by SIGTERM. It is read from the echoed text
    // because the shell's own status is that of echo.
    EXPECT_NE(r.out.find("status=143"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(dir.Entries() == std::vector<std::string>{"in.y4m"});
}

// A real full disk: a 16 KB tmpfs (needs the right to mount; skipped without).
TEST(HostileDisk, NoSpaceLeftOnATinyTmpfs) {
    TempDir dir;
    const std::string mnt = dir / "disk";
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    // Only the output goes to the small disk. The input is written to the folder around it, since
    // its 36 KB would not fit on 16 KB either.
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    WriteBytes(dir / "in.y4m", Bytes(Stream444(64, 64, 3)));
    const RunResult r = Shell(Velmora() + " process" + kCarrier + Quote(dir / "in.y4m") + " " +
                              Quote(mnt + "/out.y4m") + " --report " + Quote(mnt + "/r.json"));
    std::vector<std::string> left;
    // Listed while the disk is still mounted, because its contents are gone once it is unmounted.
    // The checks come after the unmount, so that no later failure can leave the mount behind in
    // the test's folder.
    for (const auto& e : std::filesystem::directory_iterator(mnt))
        left.push_back(e.path().filename());
    umount(mnt.c_str());
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    // left.front() is evaluated only when the check fails, and then the list is not empty. The
    // list covers the output, the report and temporary files of both.
    EXPECT_TRUE(left.empty()) << "left on the disk: " << left.front();
}

// In-process runs of the command line, for the engine's allocation hook.
struct InProcess {
    int exitCode;
    std::string err;
};

// Calls the entry point directly instead of starting the binary, because SetAllocFailure and
// LiveAllocations act on this process; a child process would not see the armed failure. Takes the
// arguments by value, since the program name is added and argv needs writable characters.
InProcess RunInProcess(std::vector<std::string> args) {
    args.insert(args.begin(), "velmora");
    std::vector<char*> argv;
    // The pointers refer into the strings of args, so they are collected after the insert, and
    // args must not change until the call is over. The closing null pointer is not counted in
    // argc, as for a real main.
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
    // The baseline for the leak check in each round. It is taken once, so a block lost in the
    // first round is reported in the later ones too.
    const long live = LiveAllocations();
    for (long n = 1; n <= 3; ++n) {
        SCOPED_TRACE("request " + std::to_string(n));
        SetAllocFailure(n);
        // One worker thread, so that the order of allocations, and with it the buffer that the
        // n-th request stands for, does not depend on scheduling.
        const InProcess r = RunInProcess({"process", "--exact", "--threads", "1", "--hfreq", "3000",
                                          "--vfreq", "500", dir / "in.y4m", dir / "out.y4m"});
        // Reset straight after the run, before the checks and the next round, so that the setting
        // does not outlast the run it was meant for.
        SetAllocFailure(0);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("out of memory for the filter's tables of a 16x8 plane"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.y4m"});
        // With n = 2 or 3 some buffers were already granted when the failure came, so this checks
        // that those are given back on the error path.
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
        // The default threads are used here, and the input has a single frame of 16x8. The folder
        // still holds only the input after every round, so all four rounds start from the same
        // state and can use the same output name.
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
    // A hex escape takes as many hex digits as follow it. The '-' here and the '.' in the report
    // name below end it; a name going on with a letter from a to f would need the literal split in
    // two.
    const std::string out = dir / "\xff\xfe-out.y4m";
    const RunResult r = Shell(Velmora() + " process" + kCarrier + Quote(dir / "in.y4m") + " " +
                              Quote(out) + " --report " + Quote(dir / "r\xe9.json"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Exists(out));
    const std::string text = ReadText(dir / "r\xe9.json");
    nlohmann::json j;
    // Stops the test on failure, since the lookup below needs a parsed object. The parser rejects
    // strings that are not valid UTF-8, so raw name bytes copied into the report would fail here.
    ASSERT_NO_THROW(j = nlohmann::json::parse(text)) << text;
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. It is expected twice, once
    // for each of the two invalid bytes. find is used because the folder's path may stand in front
    // of the name.
    EXPECT_NE(j["output"].get<std::string>().find("\xef\xbf\xbd\xef\xbf\xbd-out.y4m"),
              std::string::npos)
        << text;
}

// --- the hostile corpus -------------------------------------------------------
//
// Inputs that once cost memory by what their header claims, lost frames
// without a word, read other files than the one named, or replaced what they
// should not have. Each case runs the built tool on one file of
// tests/cli/hostile/ (or a few bytes made here) and checks the exit status,
// the messages, the frames of the output and the peak memory of the run.

constexpr int kDamaged = 3;

struct Measured {
    RunResult run;
    // The peak of the largest single process, not a sum: with "cat {in} | velmora" it is the
    // larger of the two.
    long peakKb = 0;  // largest resident set of the shell and what it waited for
};

// Runs `command` with /bin/sh and its peak memory (wait4 reports the largest
// resident set among the shell and the children it waited for).
Measured RunMeasured(const std::string& command) {
    // A folder of its own, so the capture files do not appear among the entries of the folder the
    // case checks for leftovers.
    TempDir capture;
    // The parentheses make the redirections apply to the whole command, including a leading cd,
    // set-up commands and all sides of a pipe. A redirection inside the command, such as ">
    // {out}", still wins for its own part.
    const std::string full =
        "( " + command + " ) >" + Quote(capture / "out") + " 2>" + Quote(capture / "err");
    Measured m;
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char*>(nullptr));
        // Reached only when the shell could not be started. _exit ends the child without running
        // the exit handlers or flushing the buffers it inherited from the test process, which
        // would print pending test output twice.
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // Waits for exactly this child and returns its resource usage with the status, which is why
    // the command is not run through Shell here. Linux gives ru_maxrss in KB.
    wait4(pid, &status, 0, &usage);
    m.peakKb = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        m.run.exitCode = WEXITSTATUS(status);
        // A shell reports a command killed by a signal as 128 plus the signal number, for example
        // 139 for a segmentation fault (11), so such a status counts as a crash even though the
        // shell itself exited normally.
        m.run.crashed = m.run.exitCode > 128;
    } else {
        m.run.crashed = true;
    }
    m.run.out = ReadText(capture / "out");
    m.run.err = ReadText(capture / "err");
    return m;
}

// Frames of a video file by ffprobe's count, -1 when it cannot be read.
int64_t CountFrames(const std::string& path) {
    // -count_frames decodes the whole stream instead of trusting a count stored in the container,
    // and csv=p=0 leaves only the bare number on the line.
    const RunResult r = Shell(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames -of csv=p=0 " +
        Quote(path));
    if (r.exitCode != 0 || r.out.empty()) return -1;
    // Parsing stops at the line end. Text that does not begin with a number gives 0, so a file
    // that can be opened but has no countable frames gives 0 and not -1; the ZeroFrames rows with
    // an output expect 0.
    return std::atoll(r.out.c_str());
}

// One row of HostileCases(), again filled by position and with a different order than ErrorCase:
// the exit status comes before the messages, and success is the default.
struct HostileCase {
    const char* name;
    const char* corpus;  // a file of tests/cli/hostile/, copied to {in}; "" for `bytes`
    std::vector<uint8_t> bytes = {};
    std::string args = "";  // {in}, {out}, {dir}, {corpus} replaced; after `velmora `
    int exitCode = 0;
    std::vector<const char*> messages = {};  // each must be on stderr
    const char* inputName = "in";
    const char* outputName = "out.mkv";
    // Zero is a real expectation: the output must exist and be readable, but empty. Only a
    // negative value turns the count off, and a failed run is then checked for having left no
    // output.
    int64_t outFrames = -1;                // the output holds that many frames (-1: no output)
    long maxPeakMb = 0;                    // peak memory of the run at most this (0: not checked)
    // Joined to the tool's path with nothing in between, so it has to end in "; ", "| " or a
    // space. It can therefore also be a prefix such as "timeout 20 ", which keeps a run on a FIFO
    // from hanging for good.
    std::string before = "";               // shell commands before the run (same replacements)
    // Runs in the case's folder through a shell of its own, after the peak has been measured, so
    // the memory of ffmpeg and the like is not counted. Several steps are joined with && so that
    // the first one to fail decides the status.
    std::string after = "";                // a shell check after the run, must succeed
    std::vector<const char*> absent = {};  // must not be on stderr
};

std::ostream& operator<<(std::ostream& os, const HostileCase& c) { return os << c.name; }

// Builds a stream in any colour space the tool can name, taking the frame size from the tool's own
// format code, unlike Stream444, which is fixed to 8-bit 4:4:4. The name c must be one
// ParseColourSpace knows, since its result is not looked at here.
std::string Y4m(int w, int h, const std::string& c, int frames, const std::string& tail = "") {
    std::string s =
        "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 C" + c + "\n";
    PictureFormat f;
    f.width = w;
    f.height = h;
    bool alpha = false;
    int32_t depth = 8;
    ParseColourSpace(c, &f.chroma, &alpha, &depth);
    f.alpha = alpha;
    f.bitDepth = depth;
    for (int k = 0; k < frames; ++k) {
        std::string data(f.FrameBytes(), '\0');
        // The condition reads (depth > 8 && i % 2): in deep formats odd offsets are the high bytes
        // of little-endian samples and are kept at 0 to 15. The largest sample is then 15 * 256 +
        // 250 = 4090, which fits the 14 bits of mono14. All other bytes follow (i * 13 + k) % 251,
        // so byte 2 of frame 1 is 27 and the content changes along the frame and from frame to
        // frame.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(depth > 8 && i % 2 ? (i / 7) % 16 : (i * 13 + k) % 251);
        s += "FRAME\n" + data;
    }
    return s + tail;
}

// Ends in a space so that operands can follow directly. Rows put global flags in front of it ("-y
// " + kRemove) or command flags behind it (kRemove + "-n ...").
const std::string kRemove = "process -q --hfreq 3000 --vfreq 500 ";

// A small picture removed to .mkv: its frames decode to the same samples as
// the Y4M output of the same run.
HostileCase MkvKeepsSamples(const char* name, int w, int h, const char* chroma) {
    // The check runs the same removal again with a Y4M output, decodes both files to raw samples
    // with ffmpeg and compares them byte by byte. Raw data has no headers, so only samples and
    // their order count. The odd sizes passed in make the chroma planes round up: a 5x7 picture in
    // 4:2:2 has chroma rows of 3 samples.
    return {name,
            "",
            Bytes(Y4m(w, h, chroma, 2)),
            kRemove + "{in} {out}",
            0,
            {},
            "in.y4m",
            "out.mkv",
            2,
            0,
            "",
            "{velmora} " + kRemove +
                "{in} {dir}/ref.y4m && ffmpeg -v error -i {dir}/ref.y4m -f rawvideo {dir}/a.raw && "
                "ffmpeg -v error -i {out} -f rawvideo {dir}/b.raw && cmp {dir}/a.raw {dir}/b.raw"};
}

std::vector<HostileCase> HostileCases() {
    // Three 4:2:0 frames of 16 * 16 + 2 * 8 * 8 = 384 bytes, for rows where the picture does not
    // matter. Rows that check the output of a complete run expect 3 frames because of it.
    const std::string small = Y4m(16, 16, "420jpeg", 3);
    // The memory bounds lie below what the claimed picture would need: 8192x8192 in 16-bit 4:4:4
    // is 402653184 bytes, or 384 MB, against 300, and 8000x8000 RGB is about 183 MB against 100.
    // On damaged input, kDamaged goes with whole frames that could still be used, and kFailed with
    // none: a stream cut in its third frame ends with 3 and two frames written, while one cut in
    // its first ends with 1 and no output.
    return {
        // Memory bounded by the data: 4.6 KB, 17 KB, 34 KB and 65 KB that
        // claim 8192x8192 (or more) pictures.
        {"Y4mHugeHeaderDetect",
         "y4m_8192_444p16_4k6.y4m",
         {},
         "detect {in}",
         kFailed,
         {"truncated: 4608 of 402653184 bytes"},
         "in.y4m",
         "",
         -1,
         300},
        {"Y4mHugeHeaderFromPipe",
         "y4m_8192_444p16_4k6.y4m",
         {},
         "detect - < {in}",
         kFailed,
         {"truncated: 4608 of 402653184 bytes"},
         "in.y4m",
         "",
         -1,
         300},
        {"Y4mHugeHeaderThroughCat",
         "y4m_8192_444p16_4k6.y4m",
         {},
         kRemove + "- {out}",
         kFailed,
         {"truncated: 4608 of 402653184 bytes"},
         "in.y4m",
         "out.y4m",
         -1,
         300,
         "cat {in} | "},
        {"Y4mHugeHeaderSpectrum",
         "y4m_8192_444p16_4k6.y4m",
         {},
         "view spectrum {in} {out}",
         kFailed,
         {"frequency view is drawn for planes of up to 9437184 samples"},
         "in.y4m",
         "out.png",
         -1,
         300},
        {"Ffv1HugeFlatFrameDetect",
         "ffv1_8192.mkv",
         {},
         "detect {in}",
         0,
         {},
         "in.mkv",
         "",
         -1,
         300,
         "",
         "",
         {"warning"}},
        {"Ffv1HugeFlatFrameSpectrum",
         "ffv1_8192.mkv",
         {},
         "view spectrum {in} {out}",
         kFailed,
         {"8192x8192 (crop it first"},
         "in.mkv",
         "out.png",
         -1,
         300},
        {"Ffv1TooLargeRefusedBeforeDecoding",
         "ffv1_12000.mkv",
         {},
         "detect {in}",
         kFailed,
         {"states pictures of 12000x12000"},
         "in.mkv",
         "",
         -1,
         100},
        {"PngHugeGreyDetect", "png_8192_gray.png", {}, "detect {in}", 0, {}, "in.png", "", -1, 300},
        {"PngHugeGreyFromPipe",
         "png_8192_gray.png",
         {},
         "detect -",
         0,
         {},
         "in.png",
         "",
         -1,
         300,
         "cat {in} | "},
        {"PngHugeGreySpectrum",
         "png_8192_gray.png",
         {},
         "view spectrum {in} {out}",
         kFailed,
         {"crop it first"},
         "in.png",
         "out.png",
         -1,
         300},
        // --auto analyses the centred window of such pictures (one channel
        // after another) and holds one sample frame; the frame itself is
        // held by the decoder and by the reader (2 x 96 MiB here).
        {"Ffv1HugeFlatFrameAuto",
         "ffv1_8192.mkv",
         {},
         "process --auto {in} {out}",
         0,
         {"searched channels y, cb, cr on frame 0 (1 of 1)", "found no carrier"},
         "in.mkv",
         "out.y4m",
         1,
         330},
        {"PngHugeGreyAuto",
         "png_8192_gray.png",
         {},
         "process --auto {in} {out}",
         0,
         {"searched channel y on the picture", "found no carrier"},
         "in.png",
         "out.png",
         -1,
         300,
         "",
         "test \"$(ffmpeg -v error -i {in} -f md5 -)\" = \"$(ffmpeg -v error -i {out} -f md5 -)\""},
        {"PngLyingHeaderFromPipe",
         "",
         LyingPng(8000, 8000),
         "detect -",
         kFailed,
         {"cannot read PNG stdin", "claims 8000x8000"},
         "in.png",
         "",
         -1,
         100,
         "cat {in} | "},
        // No frame vanishes or changes size without a word.
        {"MjpegTwoOfThreeBroken",
         "mjpeg_2of3_broken.avi",
         {},
         kRemove + "{in} {out}",
         kDamaged,
         {"velmora: warning: damaged input", "damage begins at the first frame",
          "2 pictures could not be decoded"},
         "in.avi",
         "out.mkv",
         1},
        {"MjpegLibavQuietUnlessVerbose",
         "mjpeg_2of3_broken.avi",
         {},
         kRemove + "{in} {out}",
         kDamaged,
         {},
         "in.avi",
         "out.mkv",
         1,
         0,
         "",
         "",
         {"[mjpeg @", "libav:"}},
        {"MjpegLibavSpeaksWithV",
         "mjpeg_2of3_broken.avi",
         {},
         "-v " + kRemove + "{in} {out}",
         kDamaged,
         {"velmora: libav: ", "No JPEG data"},
         "in.avi",
         "out.mkv",
         1},
        {"H264SizeChangeLeftOut",
         "h264_16_to_4096.h264",
         {},
         kRemove + "{in} {out}",
         kDamaged,
         {"damage begins after 2 good frames", "1 picture of another size (4096x2160 from frame 2)",
          "the 2 frames before it were written"},
         "in.h264",
         "out.mkv",
         2},
        {"TruncatedAvi",
         "cut_45pc.avi",
         {},
         kRemove + "{in} {out}",
         kDamaged,
         {"damaged input", "damage begins after 8 good frames", "the container announces 25 frames"},
         "in.avi",
         "out.mkv",
         8},
        {"TruncatedMkv",
         "cut_45pc.mkv",
         {},
         kRemove + "{in} {out}",
         kDamaged,
         {"damaged input", "ended prematurely"},
         "in.mkv",
         "out.mkv",
         10},
        {"TruncatedMkvDetect",
         "cut_45pc.mkv",
         {},
         "detect --frames 100 {in}",
         kDamaged,
         {"were analysed"},
         "in.mkv",
         ""},
        {"TruncatedY4mFrame",
         "",
         Bytes(Stream444(2, "FRAME\n" + std::string(20, 'x'))),
         kRemove + "{in} {out}",
         kDamaged,
         {"damage begins after 2 good frames", "truncated: 20 of 48 bytes", "the 2 frames before it"},
         "in.y4m",
         "out.y4m",
         2},
        {"TruncatedY4mToMkv",
         "",
         Bytes(Stream444(2, "FRAME\n" + std::string(20, 'x'))),
         kRemove + "{in} {out}",
         kDamaged,
         {"damage begins after 2 good frames"},
         "in.y4m",
         "out.mkv",
         2},
        {"TruncatedY4mToStdout",
         "",
         Bytes(Stream444(3, "FRAME\n" + std::string(20, 'x'))),
         kRemove + "{in} - > {out}",
         kDamaged,
         {"damage begins after 3 good frames"},
         "in.y4m",
         "out.y4m",
         3},
        {"Y4mMarkerGarbage",
         "",
         Bytes(Stream444(1, "FRAMX\n" + std::string(48, 'x'))),
         kRemove + "{in} {out}",
         kDamaged,
         {"found 'FRAMX'"},
         "in.y4m",
         "out.y4m",
         1},
        {"Y4mMarkerCutOff",
         "",
         Bytes(Stream444(2, "FRA")),
         kRemove + "{in} {out}",
         kDamaged,
         {"after 2 whole frames", "FRAME marker is cut off"},
         "in.y4m",
         "out.y4m",
         2},
        {"Y4mFrameParametersWithoutSpace",
         "",
         Bytes(Stream444(1, "FRAME\tIp\n" + std::string(48, 'x'))),
         kRemove + "{in} {out}",
         kDamaged,
         {"expected a FRAME marker, found 'FRAME\\x09Ip'"},
         "in.y4m",
         "out.y4m",
         1},
        {"Y4mFrameLineTooLong",
         "",
         Bytes(Stream444(1, "FRAME X" + std::string(3000, 'p'))),
         kRemove + "{in} {out}",
         kDamaged,
         {"FRAME line longer than 1024 bytes"},
         "in.y4m",
         "out.y4m",
         1},
        {"Y4mFrameLineCutOff",
         "",
         Bytes(Stream444(1, "FRAME Ixy")),
         kRemove + "{in} {out}",
         kDamaged,
         {"FRAME line is cut off"},
         "in.y4m",
         "out.y4m",
         1},
        {"Y4mDamagedViewToY4m",
         "",
         Bytes(Stream444(2, "FRA")),
         "view period --hfreq 3000 {in} {out}",
         kDamaged,
         {"damage begins after 2 good frames"},
         "in.y4m",
         "out.y4m",
         2},
        {"PngSequenceDamagedPicture",
         "",
         Bytes(small),
         kRemove + "{dir}/f%04d.png {out}",
         kDamaged,
         {"damage begins after 1 good frame", "1 picture could not be decoded",
          "all 4 frames that could be read (1 before the damage, 3 from it on)"},
         "in.y4m",
         "out.mkv",
         4,
         0,
         "ffmpeg -v error -f lavfi -i testsrc=s=32x24:d=0.2 {dir}/f%04d.png && head -c 100 "
         "{dir}/f0002.png > {dir}/x && mv {dir}/x {dir}/f0002.png && "},
        {"AutoOnTruncatedFirstFrame",
         "",
         Bytes(Stream444(0, "FRAME\n" + std::string(20, 'x'))),
         "process --auto {in} {out}",
         kFailed,
         {"truncated: 20 of 48 bytes"},
         "in.y4m",
         "out.y4m",
         -1,
         0,
         "",
         "",
         {"no carrier found", "unchanged"}},
        {"ZeroFramesProcess",
         "",
         Bytes(Stream444(0)),
         kRemove + "{in} {out}",
         0,
         {"velmora: warning:", "holds no frames"},
         "in.y4m",
         "out.y4m",
         0},
        {"ZeroFramesDetect",
         "",
         Bytes(Stream444(0)),
         "detect {in}",
         0,
         {"holds no frames"},
         "in.y4m",
         ""},
        {"ZeroFramesView",
         "",
         Bytes(Stream444(0)),
         "view spectrum {in} {out}",
         0,
         {"holds no frames"},
         "in.y4m",
         "out.y4m",
         0},
        // A name is a file; FIFOs and process substitution are read like stdin.
        {"NameLikeAConcatUrl",
         "cut_45pc.mkv",
         {},
         "detect --frames 100 {in}",
         kDamaged,
         {"damaged input ", "concat:cut_45pc.mkv|cut_45pc.mkv"},
         "concat:cut_45pc.mkv|cut_45pc.mkv",
         ""},
        {"NameLikeASubfileUrl",
         "",
         Bytes("not a video at all"),
         "detect {in}",
         kFailed,
         {"subfile,,start,0,end,4,,:x.mkv' is not a YUV4MPEG2 stream"},
         "subfile,,start,0,end,4,,:x.mkv",
         ""},
        {"ConcatScriptRefused",
         "refers_to_another.ffconcat",
         {},
         "detect {in}",
         kFailed,
         {"refers to other files"},
         "in.ffconcat",
         ""},
        {"MkvFromAFifo",
         "cut_45pc.mkv",
         {},
         "detect --frames 100 {dir}/fifo",
         kDamaged,
         {"were analysed"},
         "in.mkv",
         "",
         -1,
         0,
         "mkfifo {dir}/fifo; (cat {in} > {dir}/fifo &); timeout 20 "},
        {"AviFromProcessSubstitution",
         "cut_45pc.avi",
         {},
         "detect --frames 100 <(cat {in})",
         kDamaged,
         {"/dev/fd/"},
         "in.avi",
         "",
         -1,
         0,
         "exec bash -c \"timeout 20 ",
         "",
         {}},
        {"EmptyMkv",
         "",
         {},
         "detect {in}",
         kFailed,
         {"is empty (0 bytes)"},
         "in.mkv",
         "",
         -1,
         0,
         "",
         "",
         {"Y4M"}},
        // Small and odd pictures to .mkv: the same samples come back.
        MkvKeepsSamples("Mkv4x3", 4, 3, "420jpeg"),
        MkvKeepsSamples("Mkv3x8", 3, 8, "420jpeg"),
        MkvKeepsSamples("Mkv4x7", 4, 7, "420jpeg"),
        MkvKeepsSamples("Mkv5x7", 5, 7, "422"),
        {"Mkv1x8Refused",
         "",
         Bytes(Y4m(1, 8, "444", 2)),
         kRemove + "{in} {out}",
         kFailed,
         {"FFV1 does not keep pictures 1x8"},
         "in.y4m",
         "out.mkv"},
        {"MkvMono14Refused",
         "",
         Bytes(Y4m(16, 16, "mono14", 2)),
         kRemove + "{in} {out}",
         kFailed,
         {"FFV1 has no", "gray14", "write a Y4M output"},
         "in.y4m",
         "out.mkv"},
        // stdout errors count.
        {"DetectToFullStdout",
         "",
         Bytes(small),
         "detect {in} > /dev/full",
         kFailed,
         {"cannot write to stdout"},
         "in.y4m",
         ""},
        {"DetectJsonToFullStdout",
         "",
         Bytes(small),
         "detect --json {in} > /dev/full",
         kFailed,
         {"cannot write to stdout"},
         "in.y4m",
         ""},
        {"HelpToFullStdout",
         "",
         Bytes(small),
         "--help > /dev/full",
         kFailed,
         {"cannot write to stdout"},
         "in.y4m",
         ""},
        {"VersionToFullStdout",
         "",
         Bytes(small),
         "--version > /dev/full",
         kFailed,
         {"cannot write to stdout"},
         "in.y4m",
         ""},
        // Output safety.
        {"OutputIsTheInput",
         "",
         Bytes(small),
         kRemove + "{in} {in}",
         kFailed,
         {"is the input", "the same file"},
         "in.y4m",
         "",
         -1,
         0,
         "",
         "cmp {in} {in}.data"},
        {"OutputIsAHardLinkToTheInput",
         "",
         Bytes(small),
         kRemove + "{in} {dir}/link.y4m",
         kFailed,
         {"is the input"},
         "in.y4m",
         "",
         -1,
         0,
         "ln {in} {dir}/link.y4m; ",
         "cmp {in} {in}.data"},
        {"OutputIsASymlinkToTheInput",
         "",
         Bytes(small),
         "-y " + kRemove + "{in} {dir}/link.y4m",
         kFailed,
         {"is the input"},
         "in.y4m",
         "",
         -1,
         0,
         "ln -s in.y4m {dir}/link.y4m; ",
         "cmp {in} {in}.data"},
        {"ExistingOutputKept",
         "",
         Bytes(small),
         kRemove + "{in} {out}",
         kFailed,
         {"already exists; give -y to overwrite it"},
         "in.y4m",
         "out.y4m",
         -1,
         0,
         "echo keep > {out}; ",
         "test \"$(cat {out})\" = keep"},
        {"ExistingOutputKeptWithN",
         "",
         Bytes(small),
         "-n -y " + kRemove + "{in} {out}",
         kUsage,
         {"-y and -n do not go together"},
         "in.y4m",
         "out.y4m",
         -1,
         0,
         "echo keep > {out}; ",
         "test \"$(cat {out})\" = keep"},
        {"ExistingOutputNeverWithN",
         "",
         Bytes(small),
         kRemove + "-n {in} {out}",
         kFailed,
         {"not overwritten (-n)"},
         "in.y4m",
         "out.y4m",
         -1,
         0,
         "echo keep > {out}; ",
         "test \"$(cat {out})\" = keep"},
        {"ReadOnlyOutputReplacedWithY",
         "",
         Bytes(small),
         kRemove + "-y {in} {out}",
         0,
         {},
         "in.y4m",
         "out.y4m",
         3,
         0,
         "echo old > {out}; chmod 0440 {out}; ",
         "test \"$(stat -c %a {out})\" = 440"},
        {"DeviceWrittenThrough",
         "",
         Bytes(small),
         kRemove + "{in} /dev/null",
         0,
         {},
         "in.y4m",
         "",
         -1,
         0,
         "",
         "test -c /dev/null"},
        {"FullDeviceIsAnErrorAndStays",
         "",
         Bytes(small),
         kRemove + "{in} /dev/full",
         kFailed,
         {"No space left on device"},
         "in.y4m",
         "",
         -1,
         0,
         "",
         "test -c /dev/full"},
        {"FifoWrittenThrough",
         "",
         Bytes(small),
         kRemove + "{in} {dir}/fifo",
         0,
         {},
         "in.y4m",
         "",
         -1,
         0,
         "mkfifo {dir}/fifo; (cat {dir}/fifo > {dir}/got.y4m &); timeout 20 ",
         "sleep 0.2; test -p {dir}/fifo && test $(wc -c < {dir}/got.y4m) -gt 0"},
        {"SymlinkOutputWritesItsTarget",
         "",
         Bytes(small),
         kRemove + "{in} {dir}/link.y4m",
         0,
         {},
         "in.y4m",
         "target.y4m",
         3,
         0,
         "ln -s target.y4m {dir}/link.y4m; ",
         "test -L {dir}/link.y4m"},
        {"StaleTemporaryNamed",
         "",
         Bytes(small),
         kRemove + "{in} {out}",
         0,
         {"velmora: warning: temporary output of a run that was killed", ".out.y4m.velmora-Ab12Cd"},
         "in.y4m",
         "out.y4m",
         3,
         0,
         "touch -d '2 days ago' {dir}/.out.y4m.velmora-Ab12Cd; "},
        {"BinaryToATerminalRefused",
         "",
         Bytes(small),
         kRemove + "{in} - ",
         kFailed,
         {"stdout is a terminal"},
         "in.y4m",
         "",
         -1,
         0,
         "command -v script >/dev/null || exit 1; exec script -qec \"",
         "",
         {}},
        // The command line.
        {"UnknownCommand",
         "",
         Bytes(small),
         "foo {in}",
         kUsage,
         {"unknown command 'foo'"},
         "in.y4m",
         ""},
        {"NoCommand", "", Bytes(small), "", kUsage, {"a command is needed"}, "in.y4m", ""},
        {"DuplicateCarrierKey",
         "",
         Bytes(small),
         "process --carrier hfreq=3,vfreq=4,hfreq=5 {in} {out}",
         kUsage,
         {"hfreq is given twice"},
         "in.y4m",
         "out.y4m"},
        {"HelpTopicUnknown",
         "",
         Bytes(small),
         "help colours",
         kUsage,
         {"no topic 'colours'"},
         "in.y4m",
         ""},
    };
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

// Sets up the input, builds one shell command from before, the tool and args, and measures it.
// Then it checks status, messages, output frames, the row's own shell check, leftovers and peak
// memory, in that order.
TEST_P(Hostile, ExitMessagesFramesAndMemory) {
    const HostileCase& c = GetParam();
    // Fails instead of skipping: without ffmpeg and ffprobe the frame counts and sample
    // comparisons could not be made, and a skipped corpus would be easy to overlook.
    if (!HaveFfmpeg()) GTEST_FAIL() << "ffmpeg is needed";
    TempDir dir;
    const std::string in = dir / c.inputName;
    if (c.corpus[0] != '\0') {
        // The run gets a copy under the name the row asks for. The name matters to some rows (one
        // looks like a concat URL), and a run that overwrote its input would not touch the corpus.
        WriteBytes(in, ReadBytes(std::string(VELMORA_HOSTILE_DIR) + "/" + c.corpus));
        // A missing or empty corpus file is reported as such here; otherwise the tool would be run
        // on an empty file and the case would fail with a misleading message. Rows with inline
        // bytes skip this check, since EmptyMkv wants an empty file.
        ASSERT_FALSE(ReadBytes(in).empty()) << "corpus file " << c.corpus;
    } else {
        WriteBytes(in, c.bytes);
    }
    // An untouched copy beside the input, which rows use as {in}.data to show that a refused run
    // did not change its input. It is made before the command runs, so links made by the row to
    // {in} do not lead to it.
    WriteBytes(in + ".data", ReadBytes(in));
    const std::string out = dir / (c.outputName[0] ? c.outputName : "none");
    // Used for before, args and after alike, so all three name the same files. {velmora} is for
    // checks that run the tool a second time; the main run adds the tool's path itself.
    auto fill = [&](std::string t) {
        t = Replace(t, "{in}", Quote(in));
        t = Replace(t, "{out}", Quote(out));
        t = Replace(t, "{dir}", Quote(dir.Path()));
        t = Replace(t, "{velmora}", Velmora());
        return t;
    };
    std::string command = fill(c.before) + Velmora() + " " + fill(c.args);
    // These rows open a double quote in before, to hand the tool and its arguments as one string
    // to bash (process substitution is not part of plain sh) or to script (which runs it on a
    // pseudo-terminal). The quote has to be closed after the arguments, which only this place can
    // do. script also needs a file for its record of the session, hence /dev/null.
    if (c.before.find("exec bash -c \"") != std::string::npos ||
        c.before.find("script -qec \"") != std::string::npos) {
        command += "\"";
        if (c.before.find("script") != std::string::npos) command += " /dev/null";
    }
    const Measured m = RunMeasured("cd " + Quote(dir.Path()) + " && " + command);
    const RunResult& r = m.run;
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << command << "\n" << r.err;
    // Both streams are searched because under script the tool's stderr is the pseudo-terminal, and
    // script copies what arrives there to its own stdout. Texts in absent are looked for on stderr
    // alone.
    for (const char* text : c.messages)
        EXPECT_NE((r.err + r.out).find(text), std::string::npos)
            << "no '" << text << "' in: " << r.err << r.out;
    for (const char* text : c.absent)
        EXPECT_EQ(r.err.find(text), std::string::npos) << "'" << text << "' in: " << r.err;
    if (c.outFrames >= 0) {
        EXPECT_EQ(CountFrames(out), c.outFrames) << r.err;
    } else if (c.outputName[0] != '\0' && c.exitCode != 0) {
        // An output file is allowed to remain after a failure only when before mentions {out},
        // that is, when the row put a file there itself; after then checks that its contents were
        // kept. Runs that succeed with outFrames at -1 are not checked here.
        EXPECT_FALSE(Exists(out) && c.before.find("{out}") == std::string::npos)
            << "a failed run left " << c.outputName;
    }
    if (!c.after.empty()) {
        // Kept with its placeholders for the failure message, which is easier to match with the
        // table than the filled-in command.
        std::string check = c.after;
        const RunResult a = Shell("cd " + Quote(dir.Path()) + " && " + fill(check));
        EXPECT_EQ(a.exitCode, 0) << "after the run: " << check << "\n" << a.out << a.err << r.err;
    }
    for (const std::string& e : dir.Entries()) {
        // The one exception is the file that StaleTemporaryNamed plants before its run: the tool
        // is expected to name it in a warning, and finding it still there is not a leftover of
        // this run.
        EXPECT_TRUE(e.find(".velmora-") == std::string::npos || e == ".out.y4m.velmora-Ab12Cd")
            << "temporary file left: " << e;
    }
    // Printed for every case, with or without a bound and also under the sanitizer, so the log
    // shows how near a run came to its limit.
    std::printf("[ memory   ] %s: peak %ld MB\n", c.name, m.peakKb / 1024);
    // (Under an emulator the peak is the emulator's, translation cache included.)
    if (c.maxPeakMb > 0 && !kAsan && !kEmulated) {
        // The division drops the remainder, so a peak of 300.9 MB still meets a bound of 300.
        // Sanitizer builds are left out because shadow memory and delayed frees raise the resident
        // set far beyond what the tool itself uses.
        EXPECT_LE(m.peakKb / 1024, c.maxPeakMb) << "peak memory of " << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, Hostile, ::testing::ValuesIn(HostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
