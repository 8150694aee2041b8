// The progress line of long runs: frames, frames per second and the time
// left, rewritten in place on stderr, only when stderr is a terminal.
#pragma once
#include <chrono>
#include <cstdint>

class ProgressLine {
  public:
    // total < 0: unknown (no ETA).
    ProgressLine(bool enabled, int64_t total);
    void Update(int64_t frames);
    // Clears the line.
    void Finish();

  private:
    bool enabled_;
    int64_t total_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    bool shown_ = false;
};

// stderr is a terminal.
bool StderrIsTerminal();
