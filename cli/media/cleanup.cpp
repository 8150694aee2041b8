#include "cli/media/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>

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

namespace {

bool IsTemporaryName(const std::string& name) {
    // ".NAME.velmora-XXXXXX", the pattern of OutputFile's temporary files
    const size_t at = name.rfind(".velmora-");
    if (name.size() < 2 || name[0] != '.' || at == std::string::npos || at == 0) return false;
    if (name.size() != at + 9 + 6) return false;
    for (size_t i = at + 9; i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> StaleTemporaries(const std::string& folder, int64_t ageSeconds) {
    std::vector<std::pair<time_t, std::string>> found;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return {};
    const time_t now = std::time(nullptr);
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (!IsTemporaryName(name)) continue;
        struct stat st;
        const std::string path = folder + "/" + name;
        if (lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
            continue;
        if (now - st.st_mtime < ageSeconds) continue;
        // A running velmora holds a lock on its temporary file or folder.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        if (!held) found.emplace_back(st.st_mtime, path);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (const auto& f : found) paths.push_back(f.second);
    return paths;
}

std::string HiddenTempName(const std::string& base, size_t nameMax) {
    constexpr size_t kAround = 1 + 9 + 6;  // "." and ".velmora-XXXXXX"
    std::string kept = base;
    if (nameMax > kAround && kept.size() > nameMax - kAround) {
        size_t cut = nameMax - kAround;
        // not inside a UTF-8 character
        while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) --cut;
        kept.resize(cut);
    }
    return "." + kept + ".velmora-XXXXXX";
}

size_t NameMaxOf(const std::string& folder) {
    const long n = pathconf(folder.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<size_t>(n) : 255;
}

void WarnOfStaleTemporaries(const std::string& folder) {
    // Older than a few seconds: a run that has only just made its file may
    // not hold the lock yet.
    const std::vector<std::string> stale = StaleTemporaries(folder, 10);
    if (stale.empty()) return;
    std::string list;
    for (size_t k = 0; k < stale.size() && k < 5; ++k) list += (k ? ", " : "") + stale[k];
    if (stale.size() > 5) list += ", and " + std::to_string(stale.size() - 5) + " more";
    std::fprintf(stderr,
                 "velmora: warning: temporary output%s of a run that was killed: %s (remove %s)\n",
                 stale.size() == 1 ? "" : "s", list.c_str(), stale.size() == 1 ? "it" : "them");
}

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
