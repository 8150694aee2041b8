// What a run leaves when it is stopped: nothing. The process starts with fds
// 0-2 valid, and every catchable terminating signal removes the temporary
// outputs still open (files, and the folders numbered pictures are written
// into) before the process ends by that signal. What SIGKILL leaves (hidden
// names no running velmora holds) the next run names in a warning.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Makes fds 0, 1 and 2 valid (opened on /dev/null where closed), so that no
// file the run opens becomes stderr and takes its warnings, and installs the
// signal handlers. Signals ignored on entry (nohup, a background job) stay
// ignored. A file-size limit (ulimit -f) makes a write fail with EFBIG, which
// the writer reports, instead of ending the process. Called first in main().
void PrepareProcess();
// Whether fd `fd` (0..2) was closed when the process started.
bool StandardFdWasClosed(int fd);

// The signal handlers alone (PrepareProcess installs them; an output installs
// them too when the process did not start through main()).
void InstallCleanupHandlers();

// Temporary outputs removed on a signal. The path's characters must stay in
// place until it is forgotten. A folder is removed with the files in it.
void RememberTempFile(const char* path);
void RememberTempFolder(const char* path);
void ForgetTemp(const char* path);

// While one is alive, a terminating signal waits: outputs are put in place
// whole, then the signal takes effect as it would have (committing several
// names must not stop half way).
class SignalsHeld {
  public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// Temporary outputs (".NAME.velmora-XXXXXX", files and the folders of
// numbered outputs) in `folder` older than `ageSeconds` that no running
// velmora holds (each run keeps a lock on its own), oldest first.
std::vector<std::string> StaleTemporaries(const std::string& folder, int64_t ageSeconds);

// The hidden temporary name (".BASE.velmora-XXXXXX") for an output named
// `base`, BASE shortened (at a character boundary) so that the name fits in
// `nameMax` bytes.
std::string HiddenTempName(const std::string& base, size_t nameMax);
// The longest file name `folder` takes (NAME_MAX, 255 where not told).
size_t NameMaxOf(const std::string& folder);
// The warning on temporary outputs left in `folder` by runs that were
// killed (SIGKILL, a crash, a power cut).
void WarnOfStaleTemporaries(const std::string& folder);
