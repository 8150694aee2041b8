/*
 * Moves bytes in and out of the tool: buffered reading from files, pipes or memory, and outputs
 * that show up under their name only when complete. A shared, locked record of the run's inputs
 * and outputs lets an output be refused when it is an input or is named twice, so inputs have to
 * be opened first for that to work. An ordinary output is written to an anonymous or hidden
 * temporary file, and Commit gives it its real name; destroyed without Commit, it leaves nothing
 * under that name. Devices, FIFOs and stdout are written straight through.
 */
#include "cli/media/io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include "cli/media/cleanup.h"
#include "cli/media/errors.h"

std::string ErrnoText(int err) {
    char buf[256];
    // GNU strerror_r returns the text (possibly not in buf).
    const char* text = strerror_r(err, buf, sizeof buf);
    return text;
}

// The folder part as text, without asking the file system: "a/b.mkv" gives "a", "/b.mkv" gives
// "/", and a bare "b.mkv" gives ".", so the result can always be opened.
std::string ParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

constexpr size_t kReadBuffer = size_t{1} << 20;
constexpr int kPipeBytes = 1 << 20;

// The mask can only be read by setting another, so it is set to 0 and put straight back. The
// static keeps the result, so this happens once; files that another thread made between the two
// calls would get no mask.
mode_t CurrentUmask() {
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

// What the run reads and writes, so that no output replaces an input or
// another output: inputs by st_dev/st_ino, outputs by the path replaced.
struct RunFiles {
    std::mutex lock;
    // Runs parallel to inputNames: entry k of both is the same input, so they are added to and
    // cleared together under the lock.
    std::vector<std::pair<dev_t, ino_t>> inputs;
    std::vector<std::string> inputNames;
    std::vector<std::string> outputs;
    bool stdinIsInput = false;
    Overwrite policy = Overwrite::kAsk;
};

RunFiles& Files() {
    static RunFiles files;
    return files;
}

void RememberInput(const struct stat& st, const std::string& name) {
    RunFiles& f = Files();
    std::lock_guard<std::mutex> hold(f.lock);
    f.inputs.emplace_back(st.st_dev, st.st_ino);
    f.inputNames.push_back(name);
}


// `path` with symbolic links followed as far as they go (the last one may
// name a file that does not exist yet).
std::string FollowLinks(const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        // On some file systems st_size is 0 for a link, hence the 255. readlink adds no
        // terminator, so the text is cut by the count it returns.
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = readlink(at.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return at;
        const std::string link(buf.data(), static_cast<size_t>(n));
        // A relative link counts from the folder the link is in, not from the working folder:
        // "out/a.mkv" pointing to "../b.mkv" becomes "out/../b.mkv".
        at = link[0] == '/' ? link : ParentFolder(at) + "/" + link;
    }
    throw CliError("output '" + path + "': too many levels of symbolic links");
}

// Asks on the terminal whether `path` may be replaced; false when no one
// can be asked.
bool AskToOverwrite(const std::string& path) {
    {
        // When stdin carries the input, reading an answer would swallow bytes of the video. The
        // inner block lets go of the lock before the wait for the user.
        RunFiles& f = Files();
        std::lock_guard<std::mutex> hold(f.lock);
        if (f.stdinIsInput) return false;
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) return false;
    std::fprintf(stderr, "File '%s' already exists. Overwrite? [y/N] ", path.c_str());
    std::fflush(stderr);
    char answer[64] = {};
    // End of input, an empty line and anything else not starting with y or Y count as no.
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
    return answer[0] == 'y' || answer[0] == 'Y';
}

}  // namespace

// Compares device and inode, so a hard link or another spelling of the path is still recognised as
// the same file. Returns an empty string when no input matches.
std::string InputNamed(const struct stat& st) {
    RunFiles& f = Files();
    std::lock_guard<std::mutex> hold(f.lock);
    for (size_t k = 0; k < f.inputs.size(); ++k) {
        if (f.inputs[k].first == st.st_dev && f.inputs[k].second == st.st_ino)
            return f.inputNames[k];
    }
    return "";
}

void SetOverwritePolicy(Overwrite policy) {
    RunFiles& f = Files();
    std::lock_guard<std::mutex> hold(f.lock);
    f.policy = policy;
}

// Puts the record back to how a fresh process has it. Without this, a second run in the same
// process would find its output already listed by the first, and CheckTarget would refuse it as
// named twice.
void ResetRunFiles() {
    RunFiles& f = Files();
    std::lock_guard<std::mutex> hold(f.lock);
    f.inputs.clear();
    f.inputNames.clear();
    f.outputs.clear();
    f.stdinIsInput = false;
    f.policy = Overwrite::kAsk;
}

Overwrite OverwritePolicy() {
    RunFiles& f = Files();
    std::lock_guard<std::mutex> hold(f.lock);
    return f.policy;
}

// Returns only when replacing is allowed; otherwise it throws. `path` goes into the question on
// the terminal, while `shown` is the start of the error text, and `several` only picks the plural
// wording.
void PermitReplacing(const std::string& path, const std::string& shown, bool several) {
    const Overwrite policy = OverwritePolicy();
    if (policy == Overwrite::kYes) return;
    const std::string exists = several ? " already exist" : " already exists";
    if (policy == Overwrite::kNo) throw CliError(shown + exists + "; not overwritten (-n)");
    if (!AskToOverwrite(path)) {
        throw CliError(shown + exists + "; give -y to overwrite " + (several ? "them" : "it") +
                       " (-n: never overwrite)");
    }
}

// Best effort: nothing here is reported, since a small pipe is merely slower. Descriptors that are
// not pipes are left alone.
void RaisePipeBuffer(int fd, int bytes) {
#ifdef F_SETPIPE_SZ
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    int want = bytes;
    if (FILE* f = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
        int maxSize = 0;
        // Asking above the system's maximum is refused to unprivileged processes, so the request
        // is lowered to it first. When /proc cannot be read, the full amount is tried.
        if (std::fscanf(f, "%d", &maxSize) == 1 && maxSize > 0) want = std::min(want, maxSize);
        std::fclose(f);
    }
    const int current = fcntl(fd, F_GETPIPE_SZ);
    // Never shrinks a pipe that is already as large as wanted.
    if (current >= want) return;
    // Unprivileged processes may be refused above their quota; then keep what is there.
    if (fcntl(fd, F_SETPIPE_SZ, want) < 0) (void)fcntl(fd, F_SETPIPE_SZ, 256 * 1024);
#else
    (void)fd;
    (void)bytes;
#endif
}

// The extension comes with its dot and in lower case: "clip.MKV" gives ".mkv". Going through
// BaseName keeps a dot in a folder name out of it, so "v1.2/clip" gives "", and so does a hidden
// file such as ".clip".
std::string PathExtension(const std::string& path) {
    const std::string base = BaseName(path);
    const size_t dot = base.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = base.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// --- InputStream -----------------------------------------------------------

std::unique_ptr<InputStream> InputStream::Open(const std::string& path) {
    std::unique_ptr<InputStream> in(new InputStream());
    if (path == "-") {
        in->fd_ = STDIN_FILENO;
        in->name_ = "stdin";
        RaisePipeBuffer(in->fd_, kPipeBytes);
        // The guard ends with this branch. It must, because RememberInput below takes the same
        // mutex, which is not recursive.
        RunFiles& f = Files();
        std::lock_guard<std::mutex> hold(f.lock);
        f.stdinIsInput = true;
    } else {
        in->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in->fd_ < 0) {
            // Saved before the message is built, as the allocations for the text may change errno.
            const int err = errno;
            throw CliError("cannot open input '" + path + "': " + ErrnoText(err));
        }
        in->ownsFd_ = true;
        in->name_ = path;
    }
    struct stat st;
    // Opening a folder for reading succeeds and only read() would fail, so it is caught here. Only
    // a regular file gets a size, and Seek refuses streams whose size is negative.
    if (fstat(in->fd_, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw CliError("input '" + in->name_ + "' is a folder, not a file");
        if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) RememberInput(st, in->name_);
        if (S_ISREG(st.st_mode)) {
            in->fileSize_ = static_cast<int64_t>(st.st_size);
#ifdef POSIX_FADV_SEQUENTIAL
            (void)posix_fadvise(in->fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
        }
    }
    in->buf_.resize(kReadBuffer);
    return in;
}

// The whole content becomes the buffer, and eof_ is set from the start so that Fill never turns to
// a descriptor. The sizes are taken before the vector is moved from.
std::unique_ptr<InputStream> InputStream::FromBytes(std::vector<uint8_t> bytes, std::string name) {
    std::unique_ptr<InputStream> in(new InputStream());
    in->memory_ = true;
    in->name_ = std::move(name);
    in->fileSize_ = static_cast<int64_t>(bytes.size());
    in->len_ = bytes.size();
    in->buf_ = std::move(bytes);
    in->eof_ = true;
    return in;
}

InputStream::~InputStream() {
    if (ownsFd_ && fd_ >= 0) ::close(fd_);
}

// Adds at least one byte to the buffer, or returns false at the end. Callers come here only when
// the buffer is used up: with a full one read() would be asked for 0 bytes, and its 0 would be
// taken for the end.
bool InputStream::Fill() {
    if (eof_) return false;
    if (pos_ == len_) pos_ = len_ = 0;
    while (true) {
        const ssize_t got = ::read(fd_, buf_.data() + len_, buf_.size() - len_);
        if (got > 0) {
            len_ += static_cast<size_t>(got);
            return true;
        }
        if (got == 0) {
            eof_ = true;
            return false;
        }
        if (errno == EINTR) continue;
        const int err = errno;
        throw CliError("cannot read " + name_ + ": " + ErrnoText(err));
    }
}

// Returns fewer than `n` bytes only at the end of the input; short reads from a pipe are continued
// until `n` is reached.
size_t InputStream::Read(void* dst, size_t n) {
    uint8_t* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    // Buffered bytes first.
    const size_t have = std::min(n, len_ - pos_);
    if (have > 0) {
        std::memcpy(out, buf_.data() + pos_, have);
        pos_ += have;
        done = have;
    }
    // Large remainders go straight into the destination (the buffer is
    // empty then, so Seek's view of it stays true).
    if (pos_ == len_ && done < n && n - done >= buf_.size() / 2) pos_ = len_ = 0;
    // With the 1 MiB buffer, remainders from 524288 bytes up skip the extra copy. A request for
    // 622080 bytes with nothing buffered starts here; if the first read brings 200000, the
    // remaining 422080 go through the buffer below.
    while (done < n && !eof_ && n - done >= buf_.size() / 2) {
        const ssize_t got = ::read(fd_, out + done, n - done);
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got == 0) {
            eof_ = true;
        } else if (errno != EINTR) {
            const int err = errno;
            throw CliError("cannot read " + name_ + ": " + ErrnoText(err));
        }
    }
    while (done < n) {
        if (pos_ == len_ && !Fill()) break;
        const size_t take = std::min(n - done, len_ - pos_);
        std::memcpy(out + done, buf_.data() + pos_, take);
        pos_ += take;
        done += take;
    }
    // Moved on only once all bytes are delivered, so offset_ is the position of the caller, not
    // that of the descriptor, which is ahead by what is still buffered.
    offset_ += done;
    return done;
}

// Returns the new position, or -1 when the stream has no known size, the target is negative or
// `whence` is not one of the three. Other flags in `whence` are therefore refused too.
int64_t InputStream::Seek(int64_t offset, int whence) {
    if (fileSize_ < 0) return -1;
    int64_t to = offset;
    if (whence == SEEK_CUR) to = static_cast<int64_t>(offset_) + offset;
    if (whence == SEEK_END) to = fileSize_ + offset;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    if (to < 0) return -1;
    if (memory_) {
        if (to > static_cast<int64_t>(len_)) return -1;
        pos_ = static_cast<size_t>(to);
        offset_ = static_cast<uint64_t>(to);
        return to;
    }
    // Within the buffer: no system call.
    const int64_t bufStart = static_cast<int64_t>(offset_) - static_cast<int64_t>(pos_);
    // The buffer starts pos_ bytes before the caller's position. With offset_ 5000, pos_ 1000 and
    // len_ 4096 it covers 4000 to 8096, so going to 4500 just sets pos_ to 500. The descriptor
    // stays at the buffer's end, where the next Fill goes on.
    if (to >= bufStart && to <= bufStart + static_cast<int64_t>(len_)) {
        pos_ = static_cast<size_t>(to - bufStart);
        offset_ = static_cast<uint64_t>(to);
        // At the very end of the buffer eof_ keeps its value, because whether more follows has not
        // changed.
        if (pos_ < len_) eof_ = false;
        return to;
    }
    if (::lseek(fd_, static_cast<off_t>(to), SEEK_SET) < 0) return -1;
    // The buffered bytes belong to the old position and must be dropped, and an end met there says
    // nothing about the new one.
    pos_ = len_ = 0;
    eof_ = false;
    offset_ = static_cast<uint64_t>(to);
    return to;
}

// The next byte as 0 to 255 without consuming it, or -1 at the end. It may block on a pipe, since
// it reads when the buffer is empty.
int InputStream::Peek() {
    if (pos_ == len_ && !Fill()) return -1;
    return buf_[pos_];
}

// Reads up to a newline, which is consumed but not put into `line`. Returns false when the input
// ends first, with the unfinished text left in `line`, or when the line exceeds `maxLen`; only the
// second sets *tooLong.
bool InputStream::ReadLine(std::string& line, size_t maxLen, bool* tooLong) {
    line.clear();
    if (tooLong != nullptr) *tooLong = false;
    while (true) {
        if (pos_ == len_ && !Fill()) return false;
        const uint8_t* start = buf_.data() + pos_;
        const size_t avail = len_ - pos_;
        const void* nl = std::memchr(start, '\n', avail);
        const size_t upto =
            nl != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nl) - start) : avail;
        const size_t room = maxLen - line.size();
        // With maxLen 80 and the newline after 100 bytes, 80 bytes are taken and the other 20 stay
        // unread. A line of exactly 80 still succeeds, as its newline does not count.
        if (upto > room) {
            line.append(reinterpret_cast<const char*>(start), room);
            pos_ += room;
            offset_ += room;
            if (tooLong != nullptr) *tooLong = true;
            return false;
        }
        line.append(reinterpret_cast<const char*>(start), upto);
        if (nl != nullptr) {
            pos_ += upto + 1;
            offset_ += upto + 1;
            return true;
        }
        // No newline in the buffer: all of it is consumed before the loop refills, as Fill
        // expects.
        pos_ += upto;
        offset_ += upto;
    }
}

std::vector<uint8_t> ReadWholeFile(const std::string& path, size_t maxBytes) {
    std::unique_ptr<InputStream> in = InputStream::Open(path);
    std::vector<uint8_t> bytes;
    // A size of 0 takes the slower way below as well, since files under /proc report 0 and still
    // have content.
    if (in->FileSize() > 0) {
        if (static_cast<uint64_t>(in->FileSize()) > maxBytes) {
            throw CliError("input '" + path + "' is too large (" + std::to_string(in->FileSize()) +
                           " bytes)");
        }
        bytes.resize(static_cast<size_t>(in->FileSize()));
        // Cut to what was really read, in case the file became shorter after its size was taken.
        bytes.resize(in->Read(bytes.data(), bytes.size()));
        return bytes;
    }
    // Pipes and special files: grow as data comes.
    std::vector<uint8_t> chunk(kReadBuffer);
    while (true) {
        const size_t got = in->Read(chunk.data(), chunk.size());
        if (got == 0) break;
        // Checked before the bytes are added, so the result never grows past maxBytes even when a
        // pipe does not end.
        if (bytes.size() + got > maxBytes)
            throw CliError("input '" + in->Name() + "' is too large");
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(got));
    }
    return bytes;
}

// --- OutputFile ------------------------------------------------------------

namespace {

[[noreturn]] void ThrowAppeared(const std::string& name) {
    throw CliError("output '" + name +
                   "' appeared while this run was writing it (another program made it); it is "
                   "left as it is, and this run's output is removed (-y replaces it)");
}

// A name in `folder` like `pattern` ("...XXXXXX") that no file has, made by
// `make` (which fails with EEXIST when the name is taken).
template <typename Make>
std::string MakeUniqueName(const std::string& pattern, Make make, int* err) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = pattern;
        // Overwrites the last six characters, so the pattern must have at least that many.
        for (size_t i = name.size() - 6; i < name.size(); ++i) name[i] = kChars[pick() % 62];
        if (make(name)) return name;
        // Only a taken name is worth another try; any other error would come back with each name.
        // `make` must therefore leave its reason in errno.
        if (errno != EEXIST) break;
    }
    *err = errno;
    return "";
}

// Gives the anonymous file on `fd` the name `to`; fails (EEXIST) when `to`
// exists. Through /proc first (no privilege needed), then AT_EMPTY_PATH.
bool LinkAnonymous(int fd, const std::string& to) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    // The entry under /proc/self/fd is a symbolic link, so it has to be followed to reach the file
    // itself.
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    const int first = errno;
    if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return true;
    // Callers branch on EEXIST, so that one is passed on from the second attempt; otherwise the
    // first attempt's error is put back.
    if (errno != EEXIST) errno = first;
    return false;
}

// Moves `from` onto `to` only when `to` does not exist (EEXIST otherwise).
bool MoveNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only an unsupported flag leads on to the hard link. Every other failure, EEXIST included, is
    // the answer and stays in errno for the caller.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link does not replace either.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    return false;
}

}  // namespace

// Both ways leave the reason in errno when they return false; Commit reads it to tell a file that
// appeared from other failures.
bool MoveIntoPlace(const std::string& from, const std::string& to, bool replace) {
    if (replace) return ::rename(from.c_str(), to.c_str()) == 0;
    return MoveNoReplace(from, to);
}

std::unique_ptr<OutputFile> OutputFile::OpenStdout() {
    // Has to be asked first: a closed stdout was opened on /dev/null at the start, so the checks
    // below would pass and the output would vanish without a word.
    if (StandardFdWasClosed(STDOUT_FILENO))
        throw CliError("stdout is closed: give an output file, or open stdout (> file, | program)");
    if (isatty(STDOUT_FILENO)) {
        throw CliError(
            "stdout is a terminal: refusing to write binary data to it; redirect it "
            "(> file, | program) or give an output file");
    }
    struct stat st;
    // Catches a redirection such as "< a > a", where both ends are one file.
    if (fstat(STDOUT_FILENO, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
        const std::string input = InputNamed(st);
        if (!input.empty()) {
            throw CliError("stdout is the input '" + input +
                           "' (the same file): writing would overwrite what is being read; give "
                           "another output");
        }
    }
    std::unique_ptr<OutputFile> out(new OutputFile());
    out->fd_ = STDOUT_FILENO;
    out->name_ = "stdout";
    out->isStdout_ = true;
    RaisePipeBuffer(out->fd_, kPipeBytes);
    return out;
}

std::unique_ptr<OutputFile> OutputFile::OpenDirect(const std::string& path,
                                                   const std::string& target) {
    // A device, FIFO or socket: written straight through, never replaced (a
    // FIFO waits here for its reader, as with ffmpeg).
    std::unique_ptr<OutputFile> out(new OutputFile());
    out->name_ = path;
    out->target_ = target;
    while (true) {
        // O_NOCTTY keeps a terminal named as output from becoming the controlling one before
        // isatty below refuses it. The loop is there because waiting for a FIFO's reader can be
        // interrupted by a signal.
        out->fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (out->fd_ >= 0 || errno != EINTR) break;
    }
    if (out->fd_ < 0) {
        const int err = errno;
        throw CliError("cannot open output '" + path + "': " + ErrnoText(err));
    }
    if (isatty(out->fd_))
        throw CliError("output '" + path + "' is a terminal: refusing to write binary data to it");
    out->direct_ = true;
    RaisePipeBuffer(out->fd_, kPipeBytes);
    return out;
}

// `st` is null when the target does not exist yet, and then only the list of outputs can refuse
// it. A target that passes is added to that list, so this is to be called once for each output.
void OutputFile::CheckTarget(const std::string& path, const std::string& target,
                             const struct stat* st) {
    if (st != nullptr && S_ISDIR(st->st_mode))
        throw CliError("output '" + path + "' is a folder; give a file name");
    if (st != nullptr && (S_ISREG(st->st_mode) || S_ISFIFO(st->st_mode))) {
        const std::string input = InputNamed(*st);
        if (!input.empty()) {
            throw CliError("output '" + path + "' is the input" +
                           (input != path ? " '" + input + "'" : std::string()) +
                           " (the same file); give another output name");
        }
    }
    // Taken only now because InputNamed above locks the same mutex.
    RunFiles& f = Files();
    std::lock_guard<std::mutex> hold(f.lock);
    for (const std::string& o : f.outputs) {
        if (o == target)
            throw CliError("output '" + path + "' is named twice; give each output its own name");
    }
    f.outputs.push_back(target);
}

std::string OutputFile::UsableFolder(const std::string& path, const std::string& target) {
    const std::string folder = ParentFolder(target);
    struct stat folderSt;
    if (stat(folder.c_str(), &folderSt) != 0) {
        const int err = errno;
        throw CliError("output folder '" + folder + "' for '" + path +
                       "' is not usable: " + ErrnoText(err));
    }
    if (!S_ISDIR(folderSt.st_mode))
        throw CliError("'" + folder + "' (folder of the output) is not a folder");
    return folder;
}

void OutputFile::OpenTemporary(const std::string& folder) {
    const mode_t mode = 0666 & ~CurrentUmask();
    // Anonymous where the file system can: nothing to clean up, ever. It
    // gets its name through /proc/self/fd, or AT_EMPTY_PATH, which needs a
    // privilege; without either it could not be named at the end.
    static const bool canLink = ::access("/proc/self/fd", X_OK) == 0 || geteuid() == 0;
    // A failure for whatever reason, such as a file system without O_TMPFILE, leaves a negative
    // fd_ and leads on to the named file.
    fd_ = canLink ? ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode) : -1;
    if (fd_ >= 0) {
        anonymous_ = true;
        return;
    }
    // A hidden name beside the target, locked while this run holds it.
    const std::string pattern =
        folder + "/" + HiddenTempName(BaseName(target_), NameMaxOf(folder));
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemp writes the chosen letters into its argument, hence the copy that can be changed. It
    // creates the file readable by its owner only; Open sets the final mode.
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        const int err = errno;
        throw CliError("cannot write into output folder '" + folder + "': " + ErrnoText(err));
    }
    tempPath_ = name.data();
    // The signal handler keeps this bare pointer, so tempPath_ must not be changed from here until
    // ForgetTemp.
    RememberTempFile(tempPath_.data());
    (void)flock(fd_, LOCK_EX | LOCK_NB);
}

std::unique_ptr<OutputFile> OutputFile::Open(const std::string& path) {
    if (path == "-") return OpenStdout();
    if (path.empty()) throw CliError("empty output path");
    // Resolved first, so that the file behind a symbolic link is replaced and the link itself
    // stays.
    const std::string target = FollowLinks(path);
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    CheckTarget(path, target, exists ? &st : nullptr);
    if (exists && !S_ISREG(st.st_mode)) return OpenDirect(path, target);
    const std::string folder = UsableFolder(path, target);
    // Asked now, before anything is read; a file that appears later is not
    // replaced unless -y said so.
    if (exists) PermitReplacing(path, "output '" + path + "'");
    std::unique_ptr<OutputFile> out(new OutputFile());
    out->name_ = path;
    out->target_ = target;
    // True when the file was there and replacing it has been permitted, or with -y. Otherwise a
    // file that turns up before Commit makes Commit fail instead of being lost.
    out->replace_ = exists || OverwritePolicy() == Overwrite::kYes;
    out->OpenTemporary(folder);
    // Owner before mode: changing the owner can clear the set-user-ID and set-group-ID bits, which
    // the later fchmod puts back.
    if (exists) {
        // The replacement keeps the owner and mode of the file it replaces.
        if ((st.st_uid != geteuid() || st.st_gid != getegid()) &&
            fchown(out->fd_, st.st_uid, st.st_gid) != 0) {
            std::fprintf(stderr,
                         "velmora: warning: '%s' gets a new owner (cannot give the replacement "
                         "its owner %u:%u)\n",
                         path.c_str(), static_cast<unsigned>(st.st_uid),
                         static_cast<unsigned>(st.st_gid));
        }
        (void)fchmod(out->fd_, st.st_mode & 07777);
    } else {
        (void)fchmod(out->fd_, 0666 & ~CurrentUmask());
    }
    WarnOfStaleTemporaries(folder);
    return out;
}

// Writes under the given path from the start, and O_EXCL makes it fail if anything has that name.
// Commit only closes the file; without Commit the destructor removes it.
std::unique_ptr<OutputFile> OutputFile::Staged(const std::string& path) {
    std::unique_ptr<OutputFile> out(new OutputFile());
    out->name_ = path;
    out->target_ = path;
    out->fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666 & ~CurrentUmask());
    if (out->fd_ < 0) {
        const int err = errno;
        throw CliError("cannot write '" + path + "': " + ErrnoText(err));
    }
    out->staged_ = true;
    return out;
}

std::unique_ptr<OutputFile> OutputFile::ToMemory(std::string name) {
    std::unique_ptr<OutputFile> out(new OutputFile());
    out->toMemory_ = true;
    out->name_ = std::move(name);
    return out;
}

// An output not committed is removed here, which is how an exception anywhere in a run leaves no
// partial file. An anonymous file has no name to remove and disappears when closed.
OutputFile::~OutputFile() {
    if (toMemory_ || isStdout_) return;
    if (fd_ >= 0) ::close(fd_);
    // The handler's pointer must be withdrawn before tempPath_ is destroyed.
    if (!tempPath_.empty()) ForgetTemp(tempPath_.data());
    if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
    if (!committed_ && staged_) ::unlink(name_.c_str());
}

namespace {

[[noreturn]] void ThrowWriteError(const std::string& name, int err) {
    if (err == EPIPE)
        throw CliError("cannot write to " + name + ": the reading side closed the pipe");
    // EFBIG can also come from the file system's own limit, so ulimit is named only when this
    // process really has one.
    if (err == EFBIG) {
        struct rlimit limit;
        if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            throw CliError("cannot write to " + name + ": the file size limit of this process (" +
                           std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) +
                           " bytes, ulimit -f) is reached");
        }
    }
    throw CliError("cannot write to " + name + ": " + ErrnoText(err));
}

}  // namespace

void OutputFile::Write(const void* data, size_t n) {
    if (toMemory_) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        memory_.insert(memory_.end(), p, p + n);
        written_ += n;
        return;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        // write() may take only part of the data, above all on a pipe, so the loop goes on with
        // the rest.
        const ssize_t put = ::write(fd_, p, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            ThrowWriteError(name_, errno);
        }
        p += put;
        n -= static_cast<size_t>(put);
        written_ += static_cast<uint64_t>(put);
    }
}

// Writes `a` and then `b` as if they were one block, without copying them together, and carries on
// after a partial write wherever it stopped.
void OutputFile::Write2(const void* a, size_t na, const void* b, size_t nb) {
    if (toMemory_) {
        Write(a, na);
        Write(b, nb);
        return;
    }
    iovec v[2] = {{const_cast<void*>(a), na}, {const_cast<void*>(b), nb}};
    while (na + nb > 0) {
        const int count = na > 0 ? 2 : 1;
        iovec* first = na > 0 ? &v[0] : &v[1];
        const ssize_t put = ::writev(fd_, first, count);
        if (put < 0) {
            if (errno == EINTR) continue;
            ThrowWriteError(name_, errno);
        }
        size_t left = static_cast<size_t>(put);
        written_ += left;
        // What was taken counts against `a` first, the rest against `b`. With 100 and 1000 bytes
        // and 300 written, `a` is done, `b` has 800 left, and the next round passes v[1] alone.
        const size_t fromA = std::min(left, na);
        na -= fromA;
        left -= fromA;
        v[0].iov_base = static_cast<uint8_t*>(v[0].iov_base) + fromA;
        v[0].iov_len = na;
        nb -= left;
        v[1].iov_base = static_cast<uint8_t*>(v[1].iov_base) + left;
        v[1].iov_len = nb;
    }
}

int64_t OutputFile::Seek(int64_t offset, int whence) {
    // Only files that can still be rewritten may be moved in. written_ is not touched by seeking:
    // it counts bytes passed to Write, so a header written twice counts twice.
    if (toMemory_ || isStdout_ || direct_ || fd_ < 0) return -1;
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
    return at < 0 ? -1 : static_cast<int64_t>(at);
}

void OutputFile::LinkIntoPlace() {
    // Linking never replaces, so success here means the name was free. This needs the descriptor
    // still open, as it is the only way to reach the file.
    if (LinkAnonymous(fd_, target_)) return;
    if (errno != EEXIST) {
        const int err = errno;
        throw CliError("cannot put the output in place as '" + name_ + "': " + ErrnoText(err));
    }
    if (!replace_) ThrowAppeared(name_);
    // -y: a hidden name first, then renamed over the file there.
    const std::string folder = ParentFolder(target_);
    int err = 0;
    const std::string hidden = MakeUniqueName(
        folder + "/" + HiddenTempName(BaseName(target_), NameMaxOf(folder)),
        [this](const std::string& name) { return LinkAnonymous(fd_, name); }, &err);
    if (hidden.empty())
        throw CliError("cannot put the output in place as '" + name_ + "': " + ErrnoText(err));
    // The rename swaps the new file in as one step, so the name never goes missing for other
    // programs.
    if (::rename(hidden.c_str(), target_.c_str()) != 0) {
        err = errno;
        ::unlink(hidden.c_str());
        throw CliError("cannot put the output in place as '" + name_ + "': " + ErrnoText(err));
    }
}

// Calling it again does nothing. When it throws, committed_ stays false, and the destructor then
// removes a temporary or staged file.
void OutputFile::Commit() {
    if (toMemory_ || isStdout_ || committed_) {
        committed_ = true;
        return;
    }
    // A named temporary is closed before it is moved, because close() can still report a failed
    // write, and the old file must not have been replaced by then. An anonymous one has to stay
    // open until it is linked.
    if (direct_ || staged_ || !anonymous_) {
        const int closed = ::close(fd_);
        // Set even when close() failed, so that the destructor does not close a number that may by
        // then belong to another file.
        fd_ = -1;
        if (closed != 0) {
            const int err = errno;
            throw CliError("cannot finish writing '" + name_ + "': " + ErrnoText(err));
        }
    }
    if (direct_ || staged_) {
        committed_ = true;
        return;
    }
    // A signal arriving now waits until the output is in place.
    const SignalsHeld held;
    if (anonymous_) {
        LinkIntoPlace();
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0) {
            const int err = errno;
            ::unlink(target_.c_str());
            throw CliError("cannot finish writing '" + name_ + "': " + ErrnoText(err));
        }
    } else if (!MoveIntoPlace(tempPath_, target_, replace_)) {
        if (errno == EEXIST) ThrowAppeared(name_);
        const int err = errno;
        throw CliError("cannot put the output in place as '" + name_ + "': " + ErrnoText(err));
    }
    // Still inside the held section: a waiting signal takes effect only after the output has its
    // name and the temporary path is forgotten.
    committed_ = true;
    if (!tempPath_.empty()) ForgetTemp(tempPath_.data());
}
