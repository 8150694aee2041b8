// How an output comes into being: whole, under its name, only at the end of a
// run that succeeded, and never over a file it was not told to replace. Files
// that appear during the run, numbered pictures, terminating signals, a full
// disk and the file-size limit, closed standard descriptors, names at the
// file system's limit, and stdout opened on the input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "cli/media/cleanup.h"
#include "cli_test_util.h"

namespace {

using namespace clitest;

const std::string kRemove = " process --hfreq 3000 ";

// A w x h 4:4:4 stream of `frames` frames; noisy pictures do not compress
// (PNG pictures as large as the frames).
std::string Stream(int frames, int w = 16, int h = 16, bool noisy = false) {
    std::string s = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) +
                    " F25:1 Ip A1:1 C444\n";
    std::mt19937 noise(7);
    for (int k = 0; k < frames; ++k) {
        std::string frame(static_cast<size_t>(3 * w * h), static_cast<char>(40 + k));
        if (noisy) {
            for (char& c : frame) c = static_cast<char>(noise() & 0xff);
        }
        s += "FRAME\n" + frame;
    }
    return s;
}

void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool IsPng(const std::string& path) { return ReadText(path).compare(0, 4, "\x89PNG") == 0; }
bool IsY4m(const std::string& path) { return ReadText(path).compare(0, 9, "YUV4MPEG2") == 0; }

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Runs a velmora as on a file system without O_TMPFILE (vfat, exFAT, some
// network file systems), where outputs take hidden names: a preloaded open()
// refuses the flag. Not under an emulator, which would take the preload.
#ifdef VELMORA_TEST_EMULATED
constexpr bool kCanPreload = false;
#else
constexpr bool kCanPreload = true;
#endif
const char kPreload[] = VELMORA_NO_TMPFILE_SHIM;

std::string Launch(bool named) {
    if (!named) return Velmora();
    return std::string("env LD_PRELOAD=") + Quote(kPreload) +
           " ASAN_OPTIONS=\"verify_asan_link_order=0:$ASAN_OPTIONS\" " + Velmora();
}

std::string List(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& e : v) s += "'" + e + "' ";
    return s;
}

// ---------------------------------------------------------------------------
// A file that appears during the run: replaced only with -y. The run waits
// for the rest of its input while another program writes the name.

struct AppearCase {
    const char* name;
    const char* flags;
    const char* output;    // in the test's folder
    const char* appears;   // the file another program writes meanwhile
    int exitCode;
    bool replaced;         // the run's output is there in the end, not the other file
    bool named = false;    // the output under a hidden name, not anonymous
};

class Appears : public ::testing::TestWithParam<AppearCase> {};

TEST_P(Appears, OnlyMinusYReplacesIt) {
    const AppearCase& c = GetParam();
    if (c.named && !kCanPreload) GTEST_SKIP() << "no preload under the emulator";
    TempDir dir;
    WriteText(dir / "in.y4m", Stream(3));
    // the other file is written once the run holds its output open (an
    // anonymous file shows as FOLDER/#INODE, the pictures' hidden folder as
    // FOLDER/.NAME)
    const RunResult r = Shell(
        "cd " + Quote(dir.Path()) + "; ( cat in.y4m; sleep 3 ) | " + Launch(c.named) + kRemove +
        c.flags + " - '" + c.output + "' 2>err & pid=$!; n=0; until ls -l /proc/$pid/fd " +
        "2>/dev/null | grep -q " + Quote(dir.Path() + "/[#.]") + " || [ $n -gt 200 ]; do n=$((n+1)); " +
        "sleep 0.05; done; echo other > " + Quote(dir / c.appears) + "; wait $pid; echo $? > " +
        "status; cat status err");
    EXPECT_EQ(std::atoi(r.out.c_str()), c.exitCode) << r.out;
    const std::string appeared = dir / c.appears;
    if (c.replaced) {
        EXPECT_TRUE(IsY4m(appeared) || IsPng(appeared)) << ReadText(appeared);
    } else {
        EXPECT_EQ(ReadText(appeared), "other\n");
        EXPECT_NE(r.out.find("appeared while this run was writing"), std::string::npos) << r.out;
        // nothing of the failed run is left
        EXPECT_EQ(Sorted(dir.Entries()), Sorted({"in.y4m", c.appears, "status", "err"}))
            << List(dir.Entries());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Appears,
    ::testing::Values(AppearCase{"NoFlag", "", "o.y4m", "o.y4m", 1, false},
                      AppearCase{"MinusN", "-n", "o.y4m", "o.y4m", 1, false},
                      AppearCase{"MinusY", "-y", "o.y4m", "o.y4m", 0, true},
                      AppearCase{"MinusNPicture", "-n", "f%04d.png", "f0002.png", 1, false},
                      AppearCase{"NoFlagPicture", "", "f%04d.png", "f0003.png", 1, false},
                      AppearCase{"MinusYPicture", "-y", "f%04d.png", "f0002.png", 0, true},
                      AppearCase{"NoFlagNamed", "", "o.y4m", "o.y4m", 1, false, true},
                      AppearCase{"MinusNNamed", "-n", "o.y4m", "o.y4m", 1, false, true},
                      AppearCase{"MinusYNamed", "-y", "o.y4m", "o.y4m", 0, true, true}),
    [](const ::testing::TestParamInfo<AppearCase>& info) { return std::string(info.param.name); });

// Two -n runs onto one name: one wins, the other says so; neither replaces
// the other silently.
TEST(AppearsTwice, TwoMinusNRunsOntoOneName) {
    TempDir dir;
    WriteText(dir / "a.y4m", Stream(3));
    WriteText(dir / "b.y4m", Stream(2));
    const std::string run = Velmora() + kRemove + "-n - o.y4m";
    const RunResult r = Shell("cd " + Quote(dir.Path()) + "; { ( cat a.y4m; sleep 2 ) | " +
                              run + " 2>a.err; echo $? > a.st; } & { ( cat b.y4m; sleep 2 ) | " +
                              run + " 2>b.err; echo $? > b.st; } & wait; cat a.st b.st a.err b.err");
    int a = -1, b = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d", &a, &b), 2) << r.out;
    EXPECT_EQ(std::min(a, b), 0) << r.out;
    EXPECT_EQ(std::max(a, b), 1) << r.out;
    EXPECT_NE(r.out.find("appeared while this run was writing"), std::string::npos) << r.out;
    // the winner's frames, whole
    const Clip out = ReadClip(dir / "o.y4m");
    EXPECT_EQ(out.frames.size(), a == 0 ? 3u : 2u);
}

// ---------------------------------------------------------------------------
// Closed standard descriptors: nothing the tool opens becomes stderr, so no
// warning lands in an output. A stale temporary file beside the output makes
// the tool warn right after it opens the output.

struct ClosedCase {
    const char* name;
    const char* command;  // {v}: velmora, in the test's folder
    const char* check;    // the file that must be whole
    int exitCode;
    const char* message;  // in the output of `command`, or ""
};

class ClosedFds : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedFds, NothingWritesIntoAnOutput) {
    const ClosedCase& c = GetParam();
    TempDir dir;
    WriteText(dir / "in.y4m", Stream(3));
    for (const char* stale : {".o.y4m.velmora-Ab12Cd", ".r.json.velmora-Ab12Cd"})
        WriteText(dir / stale, "stale");
    std::string command = c.command;
    command.replace(command.find("{v}"), 3, Velmora());
    const RunResult r = Shell("cd " + Quote(dir.Path()) +
                              " && touch -d '2 days ago' .*.velmora-Ab12Cd && " + command);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    if (std::string(c.check) == "o.y4m") {
        EXPECT_TRUE(IsY4m(dir / "o.y4m")) << ReadText(dir / "o.y4m").substr(0, 80);
        EXPECT_EQ(ReadClip(dir / "o.y4m").frames.size(), 3u);
    } else if (std::string(c.check) == "r.json") {
        EXPECT_NO_THROW((void)nlohmann::json::parse(ReadText(dir / "r.json")))
            << ReadText(dir / "r.json").substr(0, 80);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClosedFds,
    ::testing::Values(
        ClosedCase{"StderrClosedFileOutput",
                   "cat in.y4m | {v} process --hfreq 3000 - o.y4m 2>&-", "o.y4m", 0, ""},
        ClosedCase{"StderrClosedReport",
                   "cat in.y4m | {v} process --hfreq 3000 - - --report r.json 2>&- >/dev/null",
                   "r.json", 0, ""},
        ClosedCase{"StdoutClosedFileOutput", "{v} process --hfreq 3000 in.y4m o.y4m >&-", "o.y4m",
                   0, "of a run that was killed"},
        ClosedCase{"StdoutClosedIsNoOutput", "{v} process --hfreq 3000 in.y4m - >&-", "", 1,
                   "stdout is closed"}),
    [](const ::testing::TestParamInfo<ClosedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Numbered pictures are one output: all of them in place, or none.

struct SequenceCase {
    const char* name;
    const char* flags;
    int oldPictures;     // f0001.png ... holding "old N" before the run
    int onlyOld;         // or one old picture with this number (0: none)
    int frames;          // of the input
    const char* limit;   // shell prefix (a file-size limit), or ""
    bool tinyDisk;       // the folder is a 160 KB tmpfs
    int exitCode;
    const char* message;
    int newPictures;     // pictures of this run in the end
};

class Sequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Sequence, AllOrNothing) {
    const SequenceCase& c = GetParam();
    TempDir dir;
    std::string folder = dir / "out";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    if (c.tinyDisk && mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=160k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const bool noisy = c.tinyDisk || c.limit[0] != 0;
    WriteText(dir / "in.y4m", noisy ? Stream(c.frames, 128, 128, true) : Stream(c.frames));
    std::vector<std::string> before;
    for (int k = 1; k <= c.oldPictures; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.png", k);
        WriteText(folder + "/" + name, "old " + std::to_string(k));
        before.push_back(name);
    }
    if (c.onlyOld > 0) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.png", c.onlyOld);
        WriteText(folder + "/" + name, "old " + std::to_string(c.onlyOld));
        before.push_back(name);
    }
    const RunResult r = Shell(std::string(c.limit) + Velmora() + kRemove + c.flags + " " +
                              Quote(dir / "in.y4m") + " " + Quote(folder + "/f%04d.png"));
    std::vector<std::string> after;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        after.push_back(e.path().filename());
    int fresh = 0, old = 0;
    for (const std::string& name : after) {
        const std::string text = ReadText(folder + "/" + name);
        if (IsPng(folder + "/" + name)) {
            ++fresh;
        } else if (text == "old " + std::to_string(std::atoi(name.c_str() + 1))) {
            ++old;
        }
    }
    if (c.tinyDisk) umount(folder.c_str());
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(fresh, c.newPictures) << List(after);
    if (c.newPictures == 0) {
        // what was there stays, and nothing else (no hidden folder either)
        EXPECT_EQ(Sorted(after), Sorted(before)) << List(after);
        EXPECT_EQ(old, static_cast<int>(before.size()));
    } else {
        EXPECT_EQ(static_cast<int>(after.size()), c.newPictures) << List(after);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Sequence,
    ::testing::Values(
        SequenceCase{"MinusNOneMemberThere", "-n", 0, 4, 6, "", false, 1, "already exist", 0},
        SequenceCase{"NoFlagOneMemberThere", "", 0, 4, 6, "", false, 1, "give -y", 0},
        SequenceCase{"MinusNMemberPastTheEnd", "-n", 0, 9, 3, "", false, 1, "f0009.png", 0},
        SequenceCase{"MinusYReplacesTheWholeSequence", "-y", 8, 0, 5, "", false, 0, "", 5},
        SequenceCase{"NothingThere", "-n", 0, 0, 4, "", false, 0, "", 4},
        SequenceCase{"FullDiskLeavesNoPicture", "", 0, 0, 12, "", true, 1,
                     "No space left on device", 0},
        SequenceCase{"FullDiskKeepsTheOldSequence", "-y", 3, 0, 12, "", true, 1,
                     "No space left on device", 0},
        SequenceCase{"FileSizeLimitKeepsTheOldSequence", "-y", 3, 0, 4, "ulimit -f 16; ", false,
                     1, "file size limit", 0}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) {
        return std::string(info.param.name);
    });

// ---------------------------------------------------------------------------
// Terminating signals: the run ends by the signal and leaves what was there
// as it was, and nothing of its own.

// A velmora run on frames fed through a pipe, started with every signal at
// its default (a shell's background job would ignore SIGINT and SIGQUIT).
struct Spawned {
    pid_t pid = -1;
    int input = -1;  // write end of its stdin
};

Spawned Spawn(const std::vector<std::string>& args, const std::string& errPath,
              bool named = false) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (named) {
            setenv("LD_PRELOAD", kPreload, 1);
            const char* asan = getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS",
                   (std::string("verify_asan_link_order=0:") + (asan ? asan : "")).c_str(), 1);
        }
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::vector<char*> argv;
        std::vector<std::string> all = args;
        all.insert(all.begin(), VELMORA_BIN);
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(VELMORA_BIN, argv.data());
        _exit(127);
    }
    close(fds[0]);
    return Spawned{pid, fds[1]};
}

void Feed(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) return;
        done += static_cast<size_t>(put);
    }
}

// Hidden files in `folder` (a run's output under its hidden name).
int HiddenFiles(const std::string& folder) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        n += e.path().filename().string()[0] == '.' && e.is_regular_file();
    return n;
}

// Files in the hidden folders of `folder` (the pictures a run has written so far).
int HiddenPictures(const std::string& folder) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().filename().string()[0] != '.' || !e.is_directory()) continue;
        for (const auto& f : std::filesystem::directory_iterator(e.path())) {
            (void)f;
            ++n;
        }
    }
    return n;
}

struct SignalCase {
    int sig;
    const char* output;  // "o.y4m" or "f%04d.png"
    bool existing;       // an old output is there (-y replaces it)
    bool named = false;  // the output under a hidden name, not anonymous
};

class Signals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Signals, LeaveWhatWasThereAndNothingElse) {
    const SignalCase& c = GetParam();
    if (c.named && !kCanPreload) GTEST_SKIP() << "no preload under the emulator";
    TempDir dir;
    const std::string folder = dir / "out";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const bool numbered = std::string(c.output).find('%') != std::string::npos;
    std::vector<std::string> before;
    if (c.existing) {
        for (int k = 1; k <= (numbered ? 10 : 1); ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "f%04d.png", k);
            const std::string n = numbered ? name : c.output;
            WriteText(folder + "/" + n, "old " + n);
            before.push_back(n);
        }
    }
    const std::string stream = Stream(40);
    const size_t frame = (stream.size() - stream.find('\n') - 1) / 40;
    Spawned run = Spawn({"process", "--hfreq", "3000", "-y", "-", folder + "/" + c.output},
                        dir / "err", c.named);
    ASSERT_GT(run.pid, 0);
    // the header and 6 frames; the run waits for the rest
    Feed(run.input, stream.substr(0, stream.find('\n') + 1 + 6 * frame));
    for (int wait = 0; wait < 200; ++wait) {
        if (numbered ? HiddenPictures(folder) >= 4 : HiddenFiles(folder) >= (c.named ? 1 : 0) &&
                                                         wait >= 4)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (numbered) ASSERT_GE(HiddenPictures(folder), 4) << ReadText(dir / "err");
    kill(run.pid, c.sig);
    int status = 0;
    waitpid(run.pid, &status, 0);
    close(run.input);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig)
        << "status " << status << ": " << ReadText(dir / "err");
    std::vector<std::string> after;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        after.push_back(e.path().filename());
    EXPECT_EQ(Sorted(after), Sorted(before)) << List(after);
    for (const std::string& n : before) EXPECT_EQ(ReadText(folder + "/" + n), "old " + n);
}

std::vector<SignalCase> SignalCases() {
    std::vector<SignalCase> cases;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
        cases.push_back({sig, "o.y4m", false});
        cases.push_back({sig, "o.y4m", true});
        cases.push_back({sig, "f%04d.png", true});
        cases.push_back({sig, "o.y4m", false, true});
        cases.push_back({sig, "o.y4m", true, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, Signals, ::testing::ValuesIn(SignalCases()),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             std::string name = sigabbrev_np(info.param.sig);
                             name += std::string(info.param.output)[0] == 'o' ? "_File" : "_Pictures";
                             name += info.param.existing ? "_OverOld" : "_New";
                             return name + (info.param.named ? "_Named" : "");
                         });

// SIGKILL cannot be caught: an anonymous file output leaves nothing; one
// under a hidden name leaves it, numbered pictures their hidden folder. The
// next run in that folder names them at once (no run holds them any more).
TEST(SignalKill, LeavesOnlyHiddenNamesTheNextRunNames) {
    TempDir dir;
    const std::string stream = Stream(40);
    const size_t frame = (stream.size() - stream.find('\n') - 1) / 40;
    struct Output {
        const char* name;
        bool named;
        const char* leaves;  // the start of what it leaves, or ""
    };
    std::vector<Output> outputs = {{"o.y4m", false, ""}, {"f%04d.png", false, ".f%04d.png.velmora-"}};
    if (kCanPreload) outputs.push_back({"h.y4m", true, ".h.y4m.velmora-"});
    for (const Output& o : outputs) {
        Spawned run = Spawn({"process", "--hfreq", "3000", "-", dir / o.name}, dir / "err", o.named);
        ASSERT_GT(run.pid, 0);
        Feed(run.input, stream.substr(0, stream.find('\n') + 1 + 6 * frame));
        const bool numbered = o.name[0] == 'f';
        for (int wait = 0; wait < 100; ++wait) {
            if (numbered ? HiddenPictures(dir.Path()) >= 4
                         : wait >= 4 && HiddenFiles(dir.Path()) >= (o.named ? 1 : 0))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(run.pid, SIGKILL);
        int status = 0;
        waitpid(run.pid, &status, 0);
        close(run.input);
    }
    std::vector<std::string> left;
    for (const std::string& e : dir.Entries())
        if (e != "err") left.push_back(e);
    std::vector<std::string> expected;
    for (const Output& o : outputs) {
        if (o.leaves[0] == 0) continue;
        const auto it = std::find_if(left.begin(), left.end(), [&](const std::string& e) {
            return e.rfind(o.leaves, 0) == 0;
        });
        EXPECT_NE(it, left.end()) << o.leaves << " in " << List(left);
    }
    EXPECT_EQ(left.size(), outputs.size() - 1) << List(left);
    // a minute later, the next run there names them
    for (const std::string& e : left)
        ASSERT_EQ(std::system(("touch -d '1 minute ago' " + Quote(dir / e)).c_str()), 0);
    WriteText(dir / "in.y4m", Stream(2));
    const RunResult r =
        Shell(Velmora() + kRemove + Quote(dir / "in.y4m") + " " + Quote(dir / "n.y4m"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("of a run that was killed: "), std::string::npos) << r.err;
    for (const std::string& e : left) EXPECT_NE(r.err.find(dir / e), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// Names at the file system's limit (255 bytes): the temporary names fit.

std::string Japanese(int characters) {
    std::string s;
    for (int k = 0; k < characters; ++k) s += "\xE6\x98\xA0";  // one 3-byte character
    return s;
}

struct NameCase {
    const char* name;
    std::string output;
    const char* flags;
    bool existing;
    bool named = false;  // under a hidden name, not anonymous
};

class LongNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(LongNames, AreWritten) {
    const NameCase& c = GetParam();
    if (c.named && !kCanPreload) GTEST_SKIP() << "no preload under the emulator";
    TempDir dir;
    WriteText(dir / "in.y4m", Stream(3));
    const bool numbered = c.output.find('%') != std::string::npos;
    const std::string first = numbered ? c.output.substr(0, c.output.find('%')) + "0001.png"
                                        : c.output;
    ASSERT_LE(first.size(), 255u);
    if (c.existing) WriteText(dir / first, "old");
    const RunResult r = Shell(Launch(c.named) + kRemove + c.flags + " " + Quote(dir / "in.y4m") +
                              " " + Quote(dir / c.output));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(numbered ? IsPng(dir / first) : IsY4m(dir / first));
    EXPECT_EQ(dir.Entries().size(), numbered ? 4u : 2u) << List(dir.Entries());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LongNames,
    ::testing::Values(NameCase{"Bytes250", std::string(246, 'a') + ".y4m", "", false},
                      NameCase{"Bytes255OverOld", std::string(251, 'b') + ".y4m", "-y", true},
                      NameCase{"Japanese80", Japanese(80) + ".y4m", "", false},
                      NameCase{"Japanese80OverOld", Japanese(80) + ".y4m", "-y", true},
                      NameCase{"Japanese80Pictures", Japanese(80) + "%04d.png", "", false},
                      NameCase{"Bytes251Pictures", std::string(243, 'c') + "%04d.png", "-y", true},
                      NameCase{"Bytes255Named", std::string(251, 'd') + ".y4m", "", false, true},
                      NameCase{"Japanese80Named", Japanese(80) + ".y4m", "", false, true},
                      NameCase{"Japanese80OverOldNamed", Japanese(80) + ".y4m", "-y", true, true}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// The hidden name is cut at a character, never inside one.
TEST(LongNameTemporaries, HiddenNameFitsAndStaysUtf8) {
    for (const std::string base : {Japanese(85), std::string(255, 'a'), std::string("o.y4m")}) {
        const std::string hidden = HiddenTempName(base, 255);
        EXPECT_LE(hidden.size(), 255u);
        EXPECT_EQ(hidden.front(), '.');
        EXPECT_EQ(hidden.substr(hidden.size() - 15), ".velmora-XXXXXX");
        const std::string kept = hidden.substr(1, hidden.size() - 16);
        EXPECT_EQ(base.compare(0, kept.size(), kept), 0);
        if (base[0] != 'a' && base.size() > 200) EXPECT_EQ(kept.size() % 3, 0u) << kept.size();
    }
}

// ---------------------------------------------------------------------------
// stdout opened on the input (also through a link) is refused, the input
// left as it was.

class StdoutOnInput : public ::testing::TestWithParam<const char*> {};

TEST_P(StdoutOnInput, IsRefused) {
    TempDir dir;
    const std::string stream = Stream(3);
    WriteText(dir / "in.y4m", stream);
    const RunResult r = Shell("cd " + Quote(dir.Path()) +
                              " && ln in.y4m hard.y4m && ln -s in.y4m soft.y4m && " + Velmora() +
                              kRemove + "in.y4m - " + GetParam());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("stdout is the input 'in.y4m'"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(dir / "in.y4m"), stream);
}

INSTANTIATE_TEST_SUITE_P(Table, StdoutOnInput,
                         ::testing::Values("1<>in.y4m", ">>in.y4m", "1<>hard.y4m", "1<>soft.y4m"));

}  // namespace
