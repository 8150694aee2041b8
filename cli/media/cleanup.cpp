#include "cli/media/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The signals that end a process by default and can be caught. SIGPIPE is
// ignored by the tool (a closed pipe is a write error with a message);
// SIGXFSZ is ignored so that the file-size limit is a write error too.
constexpr int kTerminating[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR};

constexpr int kSlots = 32;
std::atomic<const char*> gFiles[kSlots];
std::atomic<const char*> gFolders[kSlots];
std::atomic<int> gHeld{0};
std::atomic<int> gPending{0};
bool gWasClosed[3] = {false, false, false};

bool Remember(std::atomic<const char*>* slots, const char* path) {
    for (int k = 0; k < kSlots; ++k) {
        const char* expected = nullptr;
        if (slots[k].compare_exchange_strong(expected, path)) return true;
    }
    return false;
}

// Only system calls from here to the end of the handler: it may run in the
// middle of anything.
struct Dirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

void EmptyAndRemoveFolder(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buf[8192];
        // entries removed while reading may hide others: read again until a
        // pass finds nothing to remove
        for (int pass = 0; pass < 1000; ++pass) {
            bool removed = false;
            (void)::lseek(fd, 0, SEEK_SET);
            while (true) {
                const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
                if (n <= 0) break;
                for (long at = 0; at < n;) {
                    const Dirent64* d = reinterpret_cast<const Dirent64*>(buf + at);
                    at += d->reclen;
                    const char* name = d->name;
                    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                        continue;
                    if (::unlinkat(fd, name, 0) == 0) removed = true;
                }
            }
            if (!removed) break;
        }
        ::close(fd);
    }
    ::rmdir(path);
}

void RemoveAllTemps() {
    for (std::atomic<const char*>& slot : gFiles) {
        const char* path = slot.exchange(nullptr);
        if (path != nullptr) ::unlink(path);
    }
    for (std::atomic<const char*>& slot : gFolders) {
        const char* path = slot.exchange(nullptr);
        if (path != nullptr) EmptyAndRemoveFolder(path);
    }
}

void EndBy(int sig) {
    RemoveAllTemps();
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // delivered with the default action once the handler (or the held
    // section) returns
    ::raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

extern "C" void OnTerminatingSignal(int sig) {
    if (gHeld.load() > 0) {
        gPending.store(sig);
        return;
    }
    EndBy(sig);
}

}  // namespace

void InstallCleanupHandlers() {
    static const bool installed = [] {
        for (const int sig : kTerminating) {
            struct sigaction old = {};
            if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
            struct sigaction sa = {};
            sa.sa_handler = OnTerminatingSignal;
            sigemptyset(&sa.sa_mask);
            for (const int other : kTerminating) sigaddset(&sa.sa_mask, other);
            sa.sa_flags = SA_RESTART;
            ::sigaction(sig, &sa, nullptr);
        }
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)installed;
}

void PrepareProcess() {
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        gWasClosed[fd] = true;
        // the lowest free descriptor: this one
        const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got != fd) std::_Exit(1);  // nowhere safe to write, not even a message
    }
    InstallCleanupHandlers();
}

bool StandardFdWasClosed(int fd) { return fd >= 0 && fd < 3 && gWasClosed[fd]; }

void RememberTempFile(const char* path) {
    InstallCleanupHandlers();
    (void)Remember(gFiles, path);
}

void RememberTempFolder(const char* path) {
    InstallCleanupHandlers();
    (void)Remember(gFolders, path);
}

void ForgetTemp(const char* path) {
    for (std::atomic<const char*>* slots : {gFiles, gFolders}) {
        for (int k = 0; k < kSlots; ++k) {
            const char* expected = path;
            if (slots[k].compare_exchange_strong(expected, nullptr)) return;
        }
    }
}

SignalsHeld::SignalsHeld() { gHeld.fetch_add(1); }

SignalsHeld::~SignalsHeld() {
    if (gHeld.fetch_sub(1) != 1) return;
    const int sig = gPending.exchange(0);
    if (sig != 0) EndBy(sig);
}
