// What a run leaves when it is stopped: nothing. The process starts with fds
// 0-2 valid, and every catchable terminating signal removes the temporary
// outputs still open (files, and the folders numbered pictures are written
// into) before the process ends by that signal.
#pragma once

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
