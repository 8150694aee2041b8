// Byte streams for files and pipes: large reads and writes, raised pipe
// buffers, and output that only appears under its final name when complete.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Sequential reader over a file or stdin ("-"), with an internal buffer for
// the small header reads and direct reads into the caller's memory for frame
// data.
class InputStream {
  public:
    // Opens `path` ("-" for stdin). Throws CliError naming the path and the
    // reason when it cannot be opened or is a directory.
    static std::unique_ptr<InputStream> Open(const std::string& path);
    // Wraps an in-memory buffer (tests, the demo).
    static std::unique_ptr<InputStream> FromBytes(std::vector<uint8_t> bytes, std::string name);
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // Reads up to n bytes, fewer only at the end of the stream. Throws CliError
    // on a read error.
    size_t Read(void* dst, size_t n);
    // The next byte without consuming it, or -1 at the end.
    int Peek();
    // Reads bytes up to and including '\n' into `line` (without the '\n').
    // Returns false when the stream ends first (the bytes read so far are in
    // `line`) or when maxLen bytes came without a newline (then `line` holds
    // maxLen bytes and `tooLong` is set).
    bool ReadLine(std::string& line, size_t maxLen, bool* tooLong);

    // Name for messages: the path, or "stdin".
    const std::string& Name() const { return name_; }
    // Size in bytes when the input is a regular file, else -1.
    int64_t FileSize() const { return fileSize_; }
    uint64_t Offset() const { return offset_; }
    // Bytes left before the end of a regular file (or memory), else -1.
    int64_t Remaining() const {
        return fileSize_ < 0 ? -1 : std::max<int64_t>(0, fileSize_ - static_cast<int64_t>(offset_));
    }
    // Moves the read position of a regular file or memory (lseek's whence;
    // SEEK_END from FileSize()); -1 for pipes and devices, and out of range.
    int64_t Seek(int64_t offset, int whence);
    bool Seekable() const { return fileSize_ >= 0; }

  private:
    InputStream() = default;
    bool Fill();

    int fd_ = -1;
    bool ownsFd_ = false;
    std::string name_;
    int64_t fileSize_ = -1;
    uint64_t offset_ = 0;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
    size_t len_ = 0;
    bool eof_ = false;
    bool memory_ = false;
};

// What happens to an output file that exists already: kAsk asks on a
// terminal (stdin and stderr ttys, stdin not an input) and refuses elsewhere;
// kYes replaces it (-y), keeping its owner and mode; kNo never does (-n).
enum class Overwrite { kAsk, kYes, kNo };
void SetOverwritePolicy(Overwrite policy);
// Forgets the inputs and outputs of a run (one process may hold several).
void ResetRunFiles();
Overwrite OverwritePolicy();
// The name of the run's input that `st` is (the same st_dev/st_ino), or "".
std::string InputNamed(const struct stat& st);

// Output to a file or stdout ("-"). A regular file comes into being whole,
// under its name, only at Commit(), and never over a file it did not mean to
// replace: it is written as an anonymous file in the target's folder
// (O_TMPFILE; where the file system has none, under a hidden name
// ".NAME.velmora-XXXXXX" shortened to fit the name limit) and linked under its
// name at the end without replacing anything. A file that was there when the
// output was opened is replaced only as -y (or the terminal's answer) allowed,
// keeping its owner and mode; one that appeared during the run is replaced
// only with -y, else Commit() fails and the output is removed. Destroying an
// uncommitted OutputFile leaves nothing behind. A symbolic link is followed
// and its target replaced; a device, FIFO or socket is opened and written
// straight through (never replaced); stdout is refused when it is a terminal,
// was closed at start-up, or is an input of the run. No output may be an
// input of the run (the same st_dev/st_ino, so also through hard and symbolic
// links) or another output of it.
class OutputFile {
  public:
    // Throws CliError when the folder is missing or not writable, the output
    // is an input, exists and may not be replaced, or is a terminal.
    static std::unique_ptr<OutputFile> Open(const std::string& path);
    // A new file at `path` written in place (inside a folder a numbered
    // output keeps hidden until it commits); removed unless committed.
    static std::unique_ptr<OutputFile> Staged(const std::string& path);
    // Collects into memory (tests, the demo); Bytes() gives the result.
    static std::unique_ptr<OutputFile> ToMemory(std::string name);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes everything or throws CliError (broken pipe, disk full, the file
    // size limit).
    void Write(const void* data, size_t n);
    // Two pieces in one system call where possible (frame header + data).
    void Write2(const void* a, size_t na, const void* b, size_t nb);
    // Moves the write position of a file output (lseek's whence); -1 for
    // stdout, pipes and memory, which only append.
    int64_t Seek(int64_t offset, int whence);
    // Makes the output final: flush, close and put it in place under its
    // name. Throws CliError when that fails or when a file appeared under
    // the name that may not be replaced.
    void Commit();

    const std::string& Name() const { return name_; }
    bool IsStdout() const { return isStdout_; }
    // Written straight through (stdout, a FIFO, a device): what went out
    // stays out when the run fails.
    bool WrittenThrough() const { return isStdout_ || direct_; }
    uint64_t BytesWritten() const { return written_; }
    const std::vector<uint8_t>& Bytes() const { return memory_; }

  private:
    OutputFile() = default;
    static std::unique_ptr<OutputFile> OpenStdout();
    static std::unique_ptr<OutputFile> OpenDirect(const std::string& path,
                                                  const std::string& target);
    static void CheckTarget(const std::string& path, const std::string& target,
                            const struct stat* st);
    static std::string UsableFolder(const std::string& path, const std::string& target);
    void OpenTemporary(const std::string& folder);
    void LinkIntoPlace();

    int fd_ = -1;
    std::string name_;
    std::string target_;    // the file replaced: name_ with symbolic links followed
    std::string tempPath_;  // the hidden name, when the file system has no anonymous files
    bool anonymous_ = false;  // O_TMPFILE: linked under target_ by Commit()
    bool replace_ = false;    // may replace a file under target_ (-y, or asked)
    bool isStdout_ = false;
    bool direct_ = false;   // a device, FIFO or socket: written through, not seekable
    bool staged_ = false;   // written in place under a hidden folder
    bool toMemory_ = false;
    bool committed_ = false;
    uint64_t written_ = 0;
    std::vector<uint8_t> memory_;
};

// Throws the CliError of the overwrite policy when the existing `path` may
// not be replaced (-n; without -y where no terminal can be asked, or the
// answer is no); `shown` names it (or them, `several`) in the message.
void PermitReplacing(const std::string& path, const std::string& shown, bool several = false);
// Moves `from` onto `to` in one step: over a file there when `replace`, else
// failing with errno EEXIST when `to` exists (renameat2 RENAME_NOREPLACE, or
// a hard link where the file system lacks the flag).
bool MoveIntoPlace(const std::string& from, const std::string& to, bool replace);
// Raises the kernel buffer of a pipe on `fd` towards `bytes` (as far as the
// system allows); nothing for other kinds of file.
void RaisePipeBuffer(int fd, int bytes);

// Whole file into memory (PNG input). Throws CliError naming the path.
std::vector<uint8_t> ReadWholeFile(const std::string& path, size_t maxBytes);

// The folder of a path ("." for a bare name) and its last part.
std::string ParentFolder(const std::string& path);
std::string BaseName(const std::string& path);

// Lower-case extension of a path including the dot (".png"), or "".
std::string PathExtension(const std::string& path);
