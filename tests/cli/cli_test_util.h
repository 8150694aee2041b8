// Helpers of the command-line tests: running the built `velmora` (and
// ffmpeg) through the shell, temporary folders, Y4M clips in memory, and
// carriers laid on pictures.
#pragma once
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/fitting/carrier_fit.h"
#include "analysis/kernel_context.h"
#include "cli/media/io.h"
#include "cli/media/y4m.h"
#include "engine/buffers.h"
#include "common/intops.h"

namespace clitest {

struct RunResult {
    int exitCode = -1;     // -1 when the process did not exit normally
    bool crashed = false;  // killed by a signal
    std::string out;
    std::string err;
};

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string Velmora() { return Quote(VELMORA_BIN); }

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f),
                                std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        char name[] = "/tmp/velmora-cli-test-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }
    // Names of the entries, for "nothing left behind" checks.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            names.push_back(e.path().filename());
        return names;
    }

  private:
    std::string path_;
};

// Runs `command` with /bin/sh; stdout and stderr are captured.
inline RunResult Shell(const std::string& command) {
    TempDir capture;
    const std::string full =
        "( " + command + " ) >" + Quote(capture / "out") + " 2>" + Quote(capture / "err");
    const int status = std::system(full.c_str());
    RunResult r;
    if (status != -1 && WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
        // The shell reports a child killed by a signal as 128 + signal.
        r.crashed = r.exitCode > 128;
    } else {
        r.crashed = true;
    }
    r.out = ReadText(capture / "out");
    r.err = ReadText(capture / "err");
    return r;
}

// ffmpeg must be there: the tests that need it fail without it.
inline bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

struct Clip {
    Y4mHeader header;
    std::vector<Y4mFrame> frames;
};

inline Clip ParseClip(std::vector<uint8_t> bytes, const std::string& name = "clip") {
    std::unique_ptr<InputStream> in = InputStream::FromBytes(std::move(bytes), name);
    Y4mReader reader(*in);
    Clip clip;
    clip.header = reader.Header();
    Y4mFrame frame;
    while (reader.ReadFrame(frame)) clip.frames.push_back(frame);
    return clip;
}

inline Clip ReadClip(const std::string& path) { return ParseClip(ReadBytes(path), path); }

inline std::vector<uint8_t> ClipBytes(const Clip& clip) {
    std::unique_ptr<OutputFile> out = OutputFile::ToMemory("clip");
    Y4mWriter writer(*out, clip.header);
    for (const Y4mFrame& f : clip.frames) writer.WriteFrame(f);
    return out->Bytes();
}

// Bytes of plane p of frame f.
inline std::vector<uint8_t> PlaneBytes(const Clip& clip, size_t f, int32_t p) {
    const PictureFormat& fmt = clip.header.format;
    const uint8_t* base = clip.frames[f].data.data() + fmt.PlaneOffset(p);
    return std::vector<uint8_t>(base, base + fmt.PlaneBytes(p));
}

// a*cos(theta) + phase on an 8-bit plane of w x h, theta in steps of pi/65536.
inline double CarrierAt(int32_t x, int32_t y, int32_t hFreq, int32_t vFreq, double amplitude,
                        double phase) {
    return amplitude *
           std::cos((hFreq * static_cast<double>(x) + vFreq * static_cast<double>(y)) * kFreqStep +
                    phase);
}

// Least-squares amplitude (units) at (hFreq, vFreq) of the 8-bit luma
// difference a - b of two w x h planes.
inline double ResidualAmplitude(const uint8_t* a, const uint8_t* b, int32_t w, int32_t h,
                                int32_t hFreq, int32_t vFreq) {
    const int32_t stride = PaddedWidth(w);
    std::vector<int16_t> d(static_cast<size_t>(stride) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            d[static_cast<size_t>(y) * stride + x] = static_cast<int16_t>((a[i] - b[i]) * 16);
        }
    }
    return FitCarrier(PlaneRef{d.data(), w, h, stride}, CarrierFreq{hFreq, vFreq},
                      DefaultKernelContext().analysis)
        .amplitude;
}

}  // namespace clitest
