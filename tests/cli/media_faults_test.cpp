// What the readers and containers do with the files a capture archive
// meets: streams that never became complete, exact frame counts, a pipe
// that turns to zeros, pictures of another size, lists of other files,
// reproducible container bytes, AVI round trips and a timecode track.
#include <gtest/gtest.h>

#include "cli_test_util.h"

namespace {

using namespace clitest;

// Runs the tool as a child process on media files that ffmpeg makes on the spot, and judges it by
// exit code, stderr text and the files it leaves. The main part is a table: a row's setup commands
// and its tool command are joined into one shell line, the placeholders are filled in, and an
// optional check runs afterwards in the same temporary directory. The setup strings end in && so
// that the tool starts only when its input was made. Separate tests then compare container bytes
// between runs, decode AVI outputs against references and measure peak memory.
struct FaultCase {
    const char* name;
    std::string make;     // shell commands that make the inputs in {dir}
    std::string command;  // velmora's arguments, or a line with {velmora}; {dir} replaced
    // In the rows below, 3 goes with damaged input or something left out of the output, 1 with an
    // input that is refused or an output that stops taking bytes, and 0 with a full run, even one
    // that notes what the container cannot hold.
    int exitCode;
    std::vector<std::string> says;      // in stderr
    std::vector<std::string> saysNot;   // not in stderr
    // Only {dir} is replaced here, so a check cannot call the tool through {velmora}. An empty
    // string means no check.
    std::string check = "";             // a shell check that must succeed afterwards
};

std::string Replace(std::string s, const std::string& key, const std::string& value) {
    // The search goes on behind the inserted value, so a value that contains the key is not
    // replaced again. The key must not be empty: an empty key is found at every position and the
    // loop would not end.
    for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
        s.replace(at, key.size(), value);
    return s;
}

// -nostdin keeps ffmpeg from reading the standard input of the test, and -y lets it overwrite a
// file without asking.
const std::string kQuiet = "ffmpeg -nostdin -v error -y ";
// The frequencies are given, not searched for, so these rows depend on reading and writing and not
// on whether a carrier is found in a test picture.
const std::string kRemove = "-y process -q --hfreq 3000 --vfreq 500 ";

// A frame count of the video of {dir}/NAME.
std::string FramesAre(const std::string& name, int n) {
    // -count_frames makes ffprobe decode the stream and count, so the number is what can really be
    // read and not what a header claims. The {dir} stays in the text and is filled in by the test
    // just before the check runs.
    return "test \"$(ffprobe -v error -count_frames -select_streams v:0 -show_entries "
           "stream=nb_read_frames -of csv=p=0 {dir}/" +
           name + ")\" = " + std::to_string(n);
}

// An MPEG-TS whose sound starts late (its first packets come after the
// picture data), cut before the sound's parameters appear.
const std::string kCutTs =
    kQuiet + "-f lavfi -i testsrc=s=720x576:r=25:d=2 -f lavfi -i sine=d=2 -c:v mpeg2video "
             "-b:v 20M -c:a aac -muxdelay 0 -max_interleave_delta 0 {dir}/full.ts && head -c 6500 "
             "{dir}/full.ts > "
             "{dir}/cut.ts && ";

std::string Clip(const std::string& codec, int frames, const std::string& name) {
    // The result ends in && because the test puts the tool's command straight behind it.
    // Clip("prores", 11, "in.mov") gives 11 frames of 320x240, the number that FramesAre then
    // expects of the output.
    return kQuiet + "-f lavfi -i testsrc=s=320x240:r=25 -frames:v " + std::to_string(frames) +
           " -c:v " + codec + " {dir}/" + name + " && ";
}

std::vector<FaultCase> Cases() {
    // The counts follow from how the inputs are joined. The Y4M row with another size holds 5 + 3
    // + 5 pictures, and without the 3 small ones 10 remain. An NTSC DV frame takes 120000 bytes,
    // so the cut at 480000 puts the PAL frame behind 4 frames; 6 NTSC frames follow it, of which
    // the row expects 5, which makes 9. The rows that feed /dev/zero never reach an end of input,
    // so timeout turns a tool that reads on forever into a wrong exit code.
    return {
        // Streams whose parameters never became complete are left out.
        {"CutTsSoundLeftOutOfMkv", kCutTs, kRemove + "{dir}/cut.ts {dir}/out.mkv", 3,
         {"stream #0:1 (aac audio) never showed its parameters", "is left out"},
         {"Invalid argument"},
         "test \"$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 {dir}/out.mkv)\" "
         "= video"},
        {"CutTsSoundLeftOutOfMov", kCutTs, kRemove + "{dir}/cut.ts {dir}/out.mov", 3,
         {"never showed its parameters"}, {"Invalid argument", "cannot write"}},
        // A frame count is held against an exact count, at the end only.
        {"HuffyuvAviDetect", Clip("huffyuv", 12, "in.avi"), "detect {dir}/in.avi", 0, {},
         {"damaged", "announces"}},
        {"UtVideoAviDetect", Clip("utvideo", 13, "in.avi"), "detect {dir}/in.avi", 0, {},
         {"damaged", "announces"}},
        {"H264Mp4Detect", Clip("libx264", 14, "in.mp4"), "detect --frames 5 {dir}/in.mp4", 0, {},
         {"damaged", "announces"}},
        {"ProResMovDetect", Clip("prores", 16, "in.mov"), "detect {dir}/in.mov", 0, {},
         {"damaged", "announces"}},
        {"ProResMovProcessed", Clip("prores", 11, "in.mov"), kRemove + "{dir}/in.mov {dir}/o.mkv",
         0, {}, {"damaged"}, FramesAre("o.mkv", 11)},
        // A pipe with no decodable data after a bound ends as damage.
        {"MkvHeadThenZeros",
         kQuiet + "-f lavfi -i testsrc=s=64x48:r=25:d=1 -c:v ffv1 {dir}/in.mkv && ",
         "(cat {dir}/in.mkv; cat /dev/zero) | timeout 120 {velmora} " + kRemove + "- {dir}/out.y4m",
         3, {"no picture could be decoded from the last 64 MB", "the 25 frames before it"}, {},
         FramesAre("out.y4m", 25)},
        {"TsHeadThenZeros",
         kQuiet + "-f lavfi -i testsrc=s=64x48:r=25:d=1 -c:v mpeg2video {dir}/in.ts && ",
         "(cat {dir}/in.ts; cat /dev/zero) | timeout 120 {velmora} " + kRemove +
             "- {dir}/out.mkv",
         3, {"damaged input stdin"}, {}},
        // One policy for a size change: pictures of another size are left
        // out, counted, and the reading goes on.
        {"Y4mSecondHeaderOtherSize",
         kQuiet + "-f lavfi -i testsrc=s=64x48:r=25 -frames:v 5 -pix_fmt yuv420p {dir}/a.y4m && " +
             kQuiet + "-f lavfi -i testsrc=s=32x24:r=25 -frames:v 3 -pix_fmt yuv420p {dir}/b.y4m && "
                      "cat {dir}/a.y4m {dir}/b.y4m {dir}/a.y4m > {dir}/in.y4m && ",
         kRemove + "{dir}/in.y4m {dir}/out.mkv", 3,
         {"3 pictures of another size (32x24 C420jpeg from frame 5)",
          "all 10 frames that could be read (5 before the damage, 5 from it on)"},
         {}, FramesAre("out.mkv", 10)},
        {"Y4mSecondHeaderSameSize",
         kQuiet + "-f lavfi -i testsrc=s=64x48:r=25 -frames:v 5 -pix_fmt yuv420p {dir}/a.y4m && "
                  "cat {dir}/a.y4m {dir}/a.y4m > {dir}/in.y4m && ",
         kRemove + "{dir}/in.y4m {dir}/out.y4m", 0, {}, {"damage"}, FramesAre("out.y4m", 10)},
        {"DvSplicedPalBlock",
         kQuiet + "-f lavfi -i testsrc=s=720x480:r=30000/1001 -frames:v 10 -target ntsc-dv "
                  "{dir}/n.dv && " +
             kQuiet + "-f lavfi -i testsrc=s=720x576:r=25 -frames:v 1 -target pal-dv {dir}/p.dv && "
                      "head -c 480000 {dir}/n.dv > {dir}/in.dv && cat {dir}/p.dv >> {dir}/in.dv && "
                      "tail -c +480001 {dir}/n.dv >> {dir}/in.dv && ",
         kRemove + "{dir}/in.dv {dir}/out.mkv", 3,
         {"1 picture of another size (720x576 from frame 4)", "4 before the damage, 5 from it on"},
         {"nothing was written"}, FramesAre("out.mkv", 9)},
        {"PngSequenceOtherSize",
         kQuiet + "-f lavfi -i testsrc=s=32x24:r=25 -frames:v 5 {dir}/f%04d.png && " + kQuiet +
             "-f lavfi -i testsrc=s=16x16:r=25 -frames:v 1 {dir}/x%04d.png && mv {dir}/x0001.png "
             "{dir}/f0003.png && ",
         kRemove + "{dir}/f%04d.png {dir}/out.mkv", 3, {"1 picture of another size (16x16"}, {},
         FramesAre("out.mkv", 4)},
        // Messages that say what happened.
        {"M3u8IsAList",
         "printf '#EXTM3U\\n#EXT-X-TARGETDURATION:10\\n#EXTINF:10.0,\\nseg0.ts\\n#EXT-X-ENDLIST\\n' "
         "> {dir}/in.m3u8 && ",
         kRemove + "{dir}/in.m3u8 {dir}/out.mkv", 1, {"is a list of other files"},
         {"Cannot allocate memory"}},
        {"FfconcatWithoutFileLine", "printf 'ffconcat version 1.0\\n' > {dir}/in.ffconcat && ",
         kRemove + "{dir}/in.ffconcat {dir}/out.mkv", 1, {"is a list of other files"},
         {"Operation not permitted", "Invalid data"}},
        {"CutMkvSaysWhatWasWritten",
         kQuiet + "-f lavfi -i testsrc=s=320x240:r=25:d=2 -c:v ffv1 {dir}/full.mkv && head -c "
                  "$(( $(stat -c%s {dir}/full.mkv) * 45 / 100 )) {dir}/full.mkv > {dir}/in.mkv && ",
         kRemove + "{dir}/in.mkv {dir}/out.mkv", 3, {"good frames", "frames before it were written"},
         {"Input/output error", "read before the end"}},
        {"FifoReaderQuits",
         kQuiet + "-f lavfi -i testsrc=s=320x240:r=25:d=1 -c:v ffv1 {dir}/in.mkv && mkfifo "
                  "{dir}/fifo && (head -c 1024 {dir}/fifo > /dev/null &) && ",
         kRemove + "{dir}/in.mkv {dir}/fifo", 1, {"written to", "bytes went out"},
         {"nothing was written"}},
        {"MovTimecodeBecomesTag",
         kQuiet + "-f lavfi -i testsrc=s=64x48:r=25:d=0.4 -c:v ffv1 -timecode 01:00:00:00 "
                  "{dir}/in.mov && ",
         kRemove + "{dir}/in.mov {dir}/out.mkv", 0,
         {"(timecode 01:00:00:00): Matroska has no timecode track"}, {}},
        {"AviSaysColourTagsAreLost",
         kQuiet + "-f lavfi -i testsrc=s=64x48:r=25:d=0.4 -c:v ffv1 -pix_fmt yuv420p -color_range pc "
                  "-colorspace bt709 -color_primaries bt709 -color_trc bt709 {dir}/in.mkv && ",
         kRemove + "{dir}/in.mkv {dir}/out.avi", 0,
         {"AVI cannot mark full range, the colour tags (bt709)"}, {}},
        {"AviNamesWhatItCannotHold",
         kQuiet + "-f lavfi -i testsrc=s=64x48:r=25:d=0.4 -f lavfi -i sine=d=0.4 -f srt -i "
                  "<(printf '1\\n00:00:00,000 --> 00:00:00,300\\nhello\\n') -map 0 -map 1 -map 2 "
                  "-c:v ffv1 -c:a pcm_s16le -c:s srt {dir}/in.mkv && ",
         kRemove + "{dir}/in.mkv {dir}/out.avi", 0, {"(subrip subtitle) cannot go into AVI"}, {}},
    };
}

class MediaFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(MediaFaults, ExitMessagesAndFrames) {
    // A machine without ffmpeg fails the test instead of skipping it, so the whole table cannot
    // drop out unnoticed.
    if (!HaveFfmpeg()) GTEST_FAIL() << "ffmpeg is needed";
    const FaultCase& c = GetParam();
    TempDir dir;
    // A row that names {velmora} itself needs the program in the middle of a line, such as behind
    // a pipe and timeout. The other rows hold arguments only and get the program put in front.
    const std::string command = c.command.find("{velmora}") == std::string::npos
                                    ? "{velmora} " + c.command
                                    : c.command;
    // bash is named because a row uses <( ) process substitution, which a plain sh does not have.
    // The directory goes into the line without quotes around it, so its path must not hold spaces
    // or other characters special to the shell.
    const RunResult r = Shell("bash -c " + Quote(Replace(Replace(c.make + command, "{velmora}",
                                                                 Velmora()),
                                                         "{dir}", dir.Path())));
    EXPECT_FALSE(r.crashed) << r.err;
    // A setup command that fails also ends the line with an exit code of its own, and its messages
    // land in the same stderr. Rows that expect 1 therefore list texts the tool must print, which
    // tells a refusal from a failed setup.
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    for (const std::string& s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    // These are mostly raw library errors, such as "Invalid argument", which the tool should
    // replace by a message of its own, or claims that would be false for the row, such as "nothing
    // was written".
    for (const std::string& s : c.saysNot) EXPECT_EQ(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    if (!c.check.empty()) {
        // The directory still exists here because dir lives to the end of the test, so the check
        // can open the output the tool has just written.
        const RunResult k = Shell(Replace(c.check, "{dir}", dir.Path()));
        EXPECT_EQ(k.exitCode, 0) << c.check << "\n" << k.err;
    }
}

// Each row's name becomes the end of its test name, so names must be unique and hold only letters,
// digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Table, MediaFaults, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return i.param.name; });

// The same input and options give the same container bytes: in every run,
// with any number of threads, on one CPU or all of them.
TEST(ContainerBytes, SameWhateverTheRunAndTheCpus) {
    if (!HaveFfmpeg()) GTEST_FAIL() << "ffmpeg is needed";
    TempDir dir;
    ASSERT_EQ(Shell(kQuiet + "-f lavfi -i testsrc=s=320x240:r=25:d=1 -f lavfi -i sine=d=1 -c:v "
                             "ffv1 -c:a pcm_s16le " + Quote(dir / "in.mkv"))
                  .exitCode,
              0);
    // Each container is compared only with itself: four runs give four byte vectors, and outs
    // starts empty for the next extension.
    for (const char* ext : {"mkv", "mp4", "mov", "avi"}) {
        std::vector<std::vector<uint8_t>> outs;
        // The first two entries are the same on purpose: a time stamp or random number written
        // into the file would already differ between two equal runs. The third ties the process to
        // CPU 0 and the fourth sets the thread count.
        for (const std::string& how : {std::string(""), std::string(""), std::string("taskset -c 0 "),
                                       std::string("--threads 3")}) {
            // An entry that starts with -- is an option and goes behind the command's other
            // options, while anything else is a prefix that must stand before the program.
            // "--threads 3" gives true, "taskset -c 0 " gives false.
            const bool threads = how.rfind("--", 0) == 0;
            // All four runs write to the same path, so a file name stored in the container could
            // not make them differ. Each result must be read before the next run overwrites it,
            // which the -y in kRemove permits.
            const std::string out = dir / ("out." + std::string(ext));
            const RunResult r = Shell((threads ? "" : how) + Velmora() + " " + kRemove +
                                      (threads ? how + " " : "") + Quote(dir / "in.mkv") + " " +
                                      Quote(out));
            ASSERT_EQ(r.exitCode, 0) << r.err;
            outs.push_back(ReadBytes(out));
        }
        // EXPECT_TRUE on the comparison keeps a failure to one line, where EXPECT_EQ would print
        // parts of both byte vectors.
        for (size_t k = 1; k < outs.size(); ++k)
            EXPECT_TRUE(outs[k] == outs[0]) << ext << ": run " << k << " differs";
    }
}

// An AVI output: the sound sample for sample, the video as lossless as a
// Matroska output of the same run, in the codec the input had.
TEST(AviOutput, RoundTrips) {
    if (!HaveFfmpeg()) GTEST_FAIL() << "ffmpeg is needed";
    struct Input {
        const char* video;  // ffmpeg's video options
        const char* codec;  // what the output holds
        const char* pix;    // the layout compared
    };
    // The huffyuv and ffv1 inputs must come out in their own codec. The mjpeg input is the
    // exception and is expected as ffv1. RGB from huffyuv is compared as gbrp, and the full-range
    // yuvj422p as yuv422p.
    for (const Input& i : {Input{"-c:v huffyuv -pix_fmt yuv422p", "huffyuv", "yuv422p"},
                           Input{"-c:v huffyuv -pix_fmt rgb24", "huffyuv", "gbrp"},
                           Input{"-c:v ffv1 -pix_fmt yuv420p10le", "ffv1", "yuv420p10le"},
                           Input{"-c:v mjpeg -pix_fmt yuvj422p", "ffv1", "yuv422p"}}) {
        TempDir dir;
        const std::string in = Quote(dir / "in.avi");
        ASSERT_EQ(Shell(kQuiet + "-f lavfi -i testsrc=s=96x64:r=25:d=0.6 -f lavfi -i "
                                 "sine=d=0.6:sample_rate=48000 -ac 2 " + i.video +
                        " -c:a pcm_s16le " + in)
                      .exitCode,
                  0);
        // Both outputs come from the same input with the same options, and && makes the exit code
        // 0 only when both runs succeeded. The Matroska file is the reference because the filter
        // may change the picture, so the input itself cannot serve.
        const RunResult r =
            Shell(Velmora() + " " + kRemove + in + " " + Quote(dir / "out.avi") + " && " +
                  Velmora() + " " + kRemove + in + " " + Quote(dir / "ref.mkv"));
        ASSERT_EQ(r.exitCode, 0) << i.video << r.err;
        // ffmpeg decodes the stream, converts it to the row's layout and prints one hash of the
        // raw frames. Two files in different codecs or containers thus agree exactly when their
        // decoded pictures do.
        auto md5 = [&](const std::string& file, const std::string& map) {
            return Shell("ffmpeg -v error -i " + Quote(file) + " -map " + map + " -pix_fmt " +
                         i.pix + " -f md5 -")
                .out;
        };
        auto audio = [&](const std::string& file) {
            return Shell("ffmpeg -v error -i " + Quote(file) + " -map 0:a -f md5 -").out;
        };
        EXPECT_EQ(Shell("ffprobe -v error -select_streams v -show_entries stream=codec_name -of "
                        "csv=p=0 " + Quote(dir / "out.avi"))
                      .out,
                  std::string(i.codec) + "\n")
            << i.video;
        EXPECT_EQ(md5(dir / "out.avi", "0:v"), md5(dir / "ref.mkv", "0:v")) << i.video;
        // The sound is compared with the input and not with the reference, since removing a
        // carrier from the picture must leave the samples as they were.
        EXPECT_EQ(audio(dir / "out.avi"), audio(dir / "in.avi")) << i.video;
        // Two decodes that both fail would print nothing and count as equal, so an empty hash has
        // to be ruled out.
        EXPECT_NE(audio(dir / "out.avi"), "") << i.video;
    }
}

}  // namespace

namespace {

// `detect --frames` holds one frame at a time and a window of each: 96
// frames of 3840x2160 (1.2 GB of frames) stay well under what holding them
// would take (2.07 GB before).
TEST(DetectMemory, OneFrameAtATime) {
    if (!HaveFfmpeg()) GTEST_FAIL() << "ffmpeg is needed";
    TempDir dir;
    // A flat gray picture compresses to a small file, yet each decoded frame still takes 3840 *
    // 2160 * 1.5 = 12441600 bytes, and 96 of them about 1.19 GB.
    ASSERT_EQ(Shell(kQuiet + "-f lavfi -i color=gray:s=3840x2160:r=25 -frames:v 96 -c:v ffv1 "
                             "-pix_fmt yuv420p " + Quote(dir / "in.mkv"))
                  .exitCode,
              0);
    // GNU time prints the largest resident size in kilobytes to stderr once the program has ended,
    // and passes on the program's exit code.
    const RunResult r = Shell("/usr/bin/time -f 'peak %M' " + Velmora() + " detect --frames 96 " +
                              Quote(dir / "in.mkv"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The search runs from the end because the line from time comes after whatever the tool itself
    // printed to stderr.
    const size_t at = r.err.rfind("peak ");
    ASSERT_NE(at, std::string::npos) << r.err;
    // The 5 skips "peak " with its space, and stol stops at the line end behind the digits.
    const long kb = std::stol(r.err.substr(at + 5));
    // The limit is 1400 MB written in kilobytes, 1433600, to match the unit that time reports.
    EXPECT_LT(kb, 1400L * 1024) << "peak " << kb / 1024 << " MB";
}

}  // namespace
