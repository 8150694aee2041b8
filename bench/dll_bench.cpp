// The 32-bit plug-in's frame paths, timed under wine by the minimal host
// (minihost bench): each figure beside the memcpy that restores the frame in
// the same loop, on the same picture and carrier as the native frame paths,
// so both sets of figures come from one run of velmora_bench. Needs the cross
// build (velmora.auf, minihost.exe) and wine; skipped with a message without.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_util.h"
#include "common/cpu.h"

namespace {

struct DllRun {
    bool ok = false;
    double frameSeconds = 0;
    double memcpySeconds = 0;
    std::string output;
};

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string WinPath(const std::string& unixPath) {
    std::string out = "Z:";
    for (char c : unixPath) out += c == '/' ? '\\' : c;
    return out;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string Env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' ? v : fallback;
}

// One run of `minihost bench` (the environment, VELMORA_CPU included, is
// handed on to the plug-in).
DllRun RunMinihostBench(const char* path, int w, int h, int frames) {
    const std::string dir = VELMORA_WIN32_DIR;
    const std::string cmd =
        "WINEPREFIX=" + Quote(Env("WINEPREFIX", VELMORA_WINEPREFIX)) +
        " WINEDEBUG=-all LC_ALL=ja_JP.UTF-8 " + Quote(Env("VELMORA_WINE", VELMORA_WINE)) + " " +
        Quote(dir + "/minihost.exe") + " bench " + Quote(WinPath(dir + "/velmora.auf")) + " " +
        path + " " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(frames) +
        " 2>&1";
    DllRun run;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return run;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
    const int status = pclose(p);
    const size_t at = run.output.find("minihost bench ");
    double frameNs = 0, memcpyNs = 0;
    int done = 0;
    if (status == 0 && at != std::string::npos) {
        const size_t colon = run.output.find(": ", at);
        if (colon != std::string::npos &&
            std::sscanf(run.output.c_str() + colon, ": %d frames, %lf ns per frame, memcpy %lf ns",
                        &done, &frameNs, &memcpyNs) == 3) {
            run.ok = done == frames && frameNs > 0 && memcpyNs > 0;
        }
    }
    run.frameSeconds = frameNs * 1e-9;
    run.memcpySeconds = memcpyNs * 1e-9;
    return run;
}

struct DllPath {
    const char* name;      // benchmark name
    const char* minihost;  // path argument of minihost bench
    int frames;            // per run
};

// One repetition = one minihost run of `frames` frames; the time reported is
// the mean per frame.
void DllBenchmark(benchmark::State& state, DllPath path, int w, int h) {
    const std::string dir = VELMORA_WIN32_DIR;
    if (dir.empty() || !Exists(dir + "/velmora.auf") || !Exists(dir + "/minihost.exe")) {
        state.SkipWithError("no cross build: build the win32 preset (./build.sh bench does)");
        for (auto _ : state) {
        }
        return;
    }
    DllRun run;
    DllRun textbook;
    const bool spectrum = std::string(path.minihost) == "spectrum";
    for (auto _ : state) {
        run = RunMinihostBench(path.minihost, w, h, path.frames);
        if (!run.ok) break;
        state.SetIterationTime(run.frameSeconds);
        // The frequency view beside the plain textbook transform of the
        // same P x Q in the same 32-bit build, measured right after.
        if (spectrum) textbook = RunMinihostBench("textbook", w, h, 2);
    }
    if (!run.ok) {
        state.SkipWithError(("minihost bench failed: " + run.output).c_str());
        return;
    }
    state.counters["ns_per_px"] = run.frameSeconds * 1e9 / (static_cast<double>(w) * h);
    state.counters["x_memcpy"] = run.frameSeconds / run.memcpySeconds;
    if (spectrum && textbook.ok)
        state.counters["x_textbook"] = run.frameSeconds / textbook.frameSeconds;
    state.SetLabel(std::string("dll under wine, kernels=") + EffectiveCpuSetName());
}

const bool kRegistered = [] {
    const DllPath paths[] = {
        {"dll/frame/whole/cached", "whole", 60},
        {"dll/frame/block/cached", "block", 30},
        {"dll/view/spectrum", "spectrum", 4},
        {"dll/view/textbook2d", "textbook", 2},
    };
    for (const DllPath& p : paths) {
        benchmark::RegisterBenchmark((std::string(p.name) + "/1920x1080").c_str(), DllBenchmark, p,
                                     1920, 1080)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(p.frames < 10 ? benchmark::kMillisecond : benchmark::kNanosecond);
    }
    return true;
}();

}  // namespace
