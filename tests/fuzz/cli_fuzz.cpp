// Fuzz target: the `velmora` command line end to end, through VelmoraMain, in
// a private folder that holds a few small inputs (Y4M streams with a carrier,
// a truncated one, PNGs). The input is the argument list, NUL-separated.
// Whatever the arguments, the run must end with exit code 0, 1, 2 or 3, leave no
// temporary output file behind, and after a failure leave no new file that
// could pass for a result. Arguments with a '/' (paths outside the folder) and
// the demo command (slow, writes a folder of pictures) are not run.
#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/app.h"
#include "cli/media/png_io.h"

namespace {

std::map<std::string, std::vector<uint8_t>> gSeeds;
std::string gFolder;

[[noreturn]] void Fail(const char* what, const std::string& detail,
                       const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) line += " '" + a + "'";
    std::fprintf(stderr, "cli fuzz: %s: %s; velmora%s\n", what, detail.c_str(), line.c_str());
    std::abort();
}

std::vector<uint8_t> Y4mStream(int w, int h, int frames, double fx, double fy, size_t cut) {
    std::string head =
        "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip A1:1 C420jpeg\n";
    std::vector<uint8_t> out(head.begin(), head.end());
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int f = 0; f < frames; ++f) {
        const char marker[] = "FRAME\n";
        out.insert(out.end(), marker, marker + 6);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double v = 110 + 8 * ((x * 7 + y * 3 + f) % 5) +
                                 20 * std::cos(2 * M_PI * (fx * x + fy * y));
                out.push_back(static_cast<uint8_t>(v));
            }
        }
        out.insert(out.end(), static_cast<size_t>(2 * cw * ch), 128);
    }
    if (cut != 0) out.resize(out.size() - cut);
    return out;
}

std::vector<uint8_t> Png(int w, int h, int channels) {
    PngImage img;
    img.width = w;
    img.height = h;
    img.channels = channels;
    img.bitDepth = 8;
    img.samples.resize(static_cast<size_t>(w) * h * channels);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                const double v = 120 + 30 * std::cos(2 * M_PI * (0.2 * x + 0.1 * y)) + 10 * c;
                img.Pixel(x, y)[c] = static_cast<uint16_t>(v);
            }
        }
    }
    return EncodePng(img);
}

void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream f(name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

std::set<std::string> Entries() {
    std::set<std::string> names;
    if (DIR* d = opendir(".")) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        closedir(d);
    }
    return names;
}

void Remove(const std::string& name) {
    if (::unlink(name.c_str()) != 0) {
        // A folder (e.g. a --report or output path that named one): remove its files, then it.
        if (DIR* d = opendir(name.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") ::unlink((name + "/" + n).c_str());
            }
            closedir(d);
        }
        ::rmdir(name.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string base = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    std::string dir = base + "/velmora-cli-fuzz.XXXXXX";
    std::vector<char> name(dir.begin(), dir.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr || chdir(name.data()) != 0) {
        std::perror("cli fuzz: private folder");
        std::abort();
    }
    gFolder = name.data();
    std::atexit([] {
        for (const std::string& n : Entries()) Remove(n);
        if (chdir("/") == 0) ::rmdir(gFolder.c_str());
    });
    if (std::freopen("/dev/null", "rb", stdin) == nullptr) std::abort();
    gSeeds["in.y4m"] = Y4mStream(32, 16, 3, 0.25, 0.125, 0);
    gSeeds["odd.y4m"] = Y4mStream(13, 7, 2, 0.3, -0.2, 0);
    gSeeds["cut.y4m"] = Y4mStream(16, 8, 3, 0.25, 0.0, 40);
    gSeeds["in.png"] = Png(24, 12, 3);
    gSeeds["gray.png"] = Png(9, 5, 1);
    gSeeds["not.png"] = std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'};
    for (const auto& [n, bytes] : gSeeds) WriteFile(n, bytes);
    // A Matroska/FFV1 clip (written by the tool itself) and a cut copy of it,
    // for the reader that goes through FFmpeg's libraries.
    {
        std::vector<std::string> make{"velmora", "process", "--hfreq", "3000",
                                      "--quiet", "in.y4m",  "in.mkv"};
        std::vector<char*> argv;
        for (std::string& a : make) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (VelmoraMain(static_cast<int>(make.size()), argv.data()) != 0) std::abort();
        gSeeds["in.mkv"] = ReadFile("in.mkv");
        std::vector<uint8_t> cut = gSeeds["in.mkv"];
        cut.resize(cut.size() * 2 / 3);
        gSeeds["cut.mkv"] = cut;
        WriteFile("cut.mkv", cut);
    }
    // The small files of the hostile corpus (tests/cli/hostile/): damaged
    // pictures, cut containers, a size change, a script naming another file.
    for (const char* name : {"mjpeg_2of3_broken.avi", "cut_45pc.avi", "cut_45pc.mkv",
                             "h264_16_to_4096.h264", "refers_to_another.ffconcat",
                             "y4m_8192_444p16_4k6.y4m", "ffv1_12000.mkv"}) {
        const std::vector<uint8_t> bytes = ReadFile(std::string(VELMORA_HOSTILE_DIR) + "/" + name);
        if (bytes.empty()) std::abort();
        gSeeds[name] = bytes;
        WriteFile(name, bytes);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"velmora"};
    std::string cur;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(data[i]);
        }
    }
    if (!cur.empty()) args.push_back(cur);
    if (args.size() > 24) return -1;
    for (const std::string& a : args) {
        if (a.find('/') != std::string::npos || a == "demo" || a.size() > 64) return -1;
    }

    const std::set<std::string> before = Entries();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = VelmoraMain(static_cast<int>(args.size()), argv.data());

    if (rc < 0 || rc > 3) Fail("exit code", std::to_string(rc), args);
    const std::set<std::string> after = Entries();
    for (const std::string& n : after) {
        // OutputFile's temporary names: "." + the output's name + ".velmora-XXXXXX".
        const bool temporary =
            n[0] == '.' && n.size() > 15 && n.compare(n.size() - 15, 9, ".velmora-") == 0;
        if (temporary) Fail("temporary output left behind", n, args);
        // 3: finished with damaged input, its good frames written.
        if (rc != 0 && rc != 3 && before.count(n) == 0 && gSeeds.count(n) == 0)
            Fail("new file after a failure", n, args);
    }
    // Back to the seeds alone.
    for (const std::string& n : after) {
        if (gSeeds.count(n) == 0) Remove(n);
    }
    for (const auto& [n, bytes] : gSeeds) {
        if (after.count(n) == 0 || ReadFile(n) != bytes) WriteFile(n, bytes);
    }
    return 0;
}
