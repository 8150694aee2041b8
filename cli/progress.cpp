/*
 * Shows run progress on one stderr line that is redrawn in place. Update derives the average rate
 * since construction and, when the total is known, the time left; Finish wipes the line if one was
 * ever drawn. Redraws are held to one per 250 ms, so Update may be called for every frame.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

ProgressLine::ProgressLine(bool enabled, int64_t total)
    : enabled_(enabled), total_(total), start_(std::chrono::steady_clock::now()), last_(start_) {}

void ProgressLine::Update(int64_t frames) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    shown_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double fps = seconds > 0 ? static_cast<double>(frames) / seconds : 0.0;
    char eta[32] = "";
    if (total_ > 0 && fps > 0 && frames <= total_) {
        // Rounded to the nearest second: 300 frames left at 24 fps is 12.5 s, shown as 0:13.
        const long left = static_cast<long>(static_cast<double>(total_ - frames) / fps + 0.5);
        std::snprintf(eta, sizeof eta, "  ETA %ld:%02ld", left / 60, left % 60);
    }
    if (total_ > 0) {
        std::fprintf(stderr, "\rvelmora: frame %lld/%lld  %.1f fps%s\033[K",
                     static_cast<long long>(frames), static_cast<long long>(total_), fps, eta);
    } else {
        std::fprintf(stderr, "\rvelmora: frame %lld  %.1f fps\033[K",
                     static_cast<long long>(frames), fps);
    }
    std::fflush(stderr);
}

void ProgressLine::Finish() {
    if (enabled_ && shown_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
}
