// The real velmora.auf2 under the 64-bit test host (wine64) against the native
// core: the same RGBA pictures and item values through both, compared byte for
// byte; the table and items against a readable list; two instances
// interleaved and on two threads; the 自動検出 button through a fake edit
// section; load/unload cycles with flat memory.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host64/case_file64.h"
#include "analysis/kernel_context.h"
#include "shell/aviutl2/detection.h"
#include "shell/rgba/rgba_filter.h"
#include "support/capture_pictures.h"
#include "support/test_rng.h"

namespace {

// exitCode is -1 when the shell could not be started or did not exit normally, so a check for 0
// covers these as well.
struct HostRun {
    int exitCode;
    std::string output;
};

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string WinPath(const std::string& unixPath) {
    std::string out = "Z:";
    for (char c : std::filesystem::absolute(unixPath).string()) out += c == '/' ? '\\' : c;
    return out;
}

std::string Dll() { return WinPath(std::string(VELMORA_WIN64_DIR) + "/velmora.auf2"); }

// The process id keeps test programs running side by side apart. Within one process the same tag
// gives the same path, so a file has to be finished with before its tag is used again.
std::string TempFile(const std::string& tag) {
    return (std::filesystem::temp_directory_path() /
            ("velmora-auf2-" + tag + "-" + std::to_string(getpid())))
        .string();
}

HostRun RunHost(const std::vector<std::string>& args) {
    const char* prefix = std::getenv("WINEPREFIX");
    const char* loader = std::getenv("VELMORA_WINE64");
    std::string cmd = "WINEPREFIX=" + Quote(prefix != nullptr ? prefix : VELMORA_WINEPREFIX) +
                      " WINEDEBUG=-all LC_ALL=ja_JP.UTF-8 " +
                      Quote(loader != nullptr ? loader : VELMORA_WINE64_DEFAULT) + " " +
                      Quote(std::string(VELMORA_WIN64_DIR) + "/minihost64.exe");
    for (const std::string& a : args) cmd += " " + Quote(a);
    cmd += " 2>&1";
    HostRun run{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return run;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) run.output.append(buf.data(), n);
    const int status = pclose(p);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// --- pictures and values --------------------------------------------------------

struct Values {
    int32_t channel = 0, hCoarse = 0, hFine = 0, vCoarse = 0, vFine = 0;
    int32_t threshold = 4, quadrant = 0, sensitivity = 8;
    bool perBlock = false, showPeriod = false, showFrequency = false, showPhase = false;
    int32_t method = kMethodLeastSquares;
    bool autoTrack = false;

    // The order of this list is the order of the values in the case file, with switches stored as
    // 0 or 1. The copy writes kValueCount doubles, so v must have room for that many.
    void Write(double* v) const {
        const double all[kValueCount] = {double(channel),
                                         double(hCoarse),
                                         double(hFine),
                                         double(vCoarse),
                                         double(vFine),
                                         double(threshold),
                                         double(quadrant),
                                         double(sensitivity),
                                         perBlock ? 1.0 : 0.0,
                                         showPeriod ? 1.0 : 0.0,
                                         showFrequency ? 1.0 : 0.0,
                                         showPhase ? 1.0 : 0.0,
                                         double(method),
                                         autoTrack ? 1.0 : 0.0};
        std::memcpy(v, all, sizeof all);
    }
    RgbaSettings Settings() const {
        RgbaSettings s{};
        // The initialisation goes by position, so this list has to follow the field order of
        // FilterSettings; method and autoTrack lie outside it.
        s.filter =
            FilterSettings{channel,  hCoarse,     hFine,    vCoarse,    vFine,         threshold,
                           quadrant, sensitivity, perBlock, showPeriod, showFrequency, showPhase};
        s.method = method;
        s.autoTrack = autoTrack ? 1 : 0;
        return s;
    }
};

// A picture: shading, texture and noise, a carrier of `amp` sample steps at the
// values' frequency laid on R, G and B (luma) or on B - R (colour), and alpha
// that is mostly opaque with transparent and half-transparent patches.
std::vector<uint8_t> Picture(uint64_t seed, int32_t w, int32_t h, const Values& v, double amp) {
    // The generator is seeded per picture and its draws sit in separate statements, so the same
    // seed, size and values give the same bytes again.
    TestRng rng(seed);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    // One fine step is pi / 65536 radians per pixel and a coarse step is 256 of them. Carrier(20,
    // 37, ...) makes 5157 steps, about 0.247 radians, which is one stripe every 25.4 pixels along
    // x.
    const double step = 3.14159265358979323846 / 65536.0;
    const double wx = (v.hCoarse * 256 + v.hFine) * step, wy = (v.vCoarse * 256 + v.vFine) * step;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            // The shading rises by 150 from the left edge to the right one; the test for w > 1
            // avoids dividing by zero on a picture one pixel wide.
            const double base = 40.0 + 150.0 * x / (w > 1 ? w - 1 : 1) + 30.0 * std::sin(y * 0.05);
            const double c = amp * std::cos(wx * x + wy * y + 0.7);
            const int32_t noise = rng.Range(-6, 6);
            // Channel 0 adds c to R, G and B alike. The other channels add it to B, subtract it
            // from R and leave G alone, which puts the carrier mainly into colour.
            const double r = base + (v.channel == 0 ? c : -c) + noise;
            const double g = base * 0.8 + (v.channel == 0 ? c : 0.0) + rng.Range(-6, 6);
            const double b = base * 0.6 + c + rng.Range(-6, 6);
            const double s[3] = {r, g, b};
            for (int k = 0; k < 3; ++k) {
                // The clamp comes before the cast, because converting a double outside the
                // target's range is undefined behaviour.
                p[k] = static_cast<uint8_t>(s[k] < 0 ? 0 : (s[k] > 255 ? 255 : s[k]));
            }
            // Patches are 13 pixels wide and 7 high, numbered modulo 11: number 0 is transparent,
            // 1 has alpha 128 and the rest are opaque. Pixel (0, 0) is transparent, (13, 0)
            // half-transparent.
            const int32_t patch = ((x / 13) + (y / 7)) % 11;
            p[3] = patch == 0 ? 0 : (patch == 1 ? 128 : 255);
        }
    }
    return px;
}

struct CaseSpec {
    int32_t w, h;
    Values values;
    bool filterObject;
    int32_t instance;
    uint64_t seed;
    int32_t frame = 7;  // the frame's index in its object
};

void WriteCases(const std::string& path, const std::vector<CaseSpec>& specs,
                std::vector<std::vector<uint8_t>>* inputs) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const uint32_t magic = kRgbaCaseMagic, count = static_cast<uint32_t>(specs.size());
    std::fwrite(&magic, 4, 1, f);
    std::fwrite(&count, 4, 1, f);
    for (const CaseSpec& c : specs) {
        RgbaCaseHeader h{};
        c.values.Write(h.values);
        h.w = c.w;
        h.h = c.h;
        h.filterObject = c.filterObject ? 1 : 0;
        h.instance = c.instance;
        h.frame = c.frame;
        // Pictures given by the caller, or made from the seed.
        const size_t k = &c - specs.data();
        if (inputs->size() <= k) {
            inputs->push_back(Picture(c.seed, c.w, c.h, c.values, 1.5 + (c.seed % 5)));
        }
        std::fwrite(&h, sizeof h, 1, f);
        std::fwrite((*inputs)[k].data(), (*inputs)[k].size(), 1, f);
    }
    ASSERT_EQ(std::fclose(f), 0);
}

struct HostResult {
    RgbaResultHeader head;
    std::vector<uint8_t> pixels;
};

// Reading stops at the first incomplete record and the whole ones before it are returned. The
// caller compares their number with the number of cases, so a missing, foreign or short file shows
// there.
std::vector<HostResult> ReadResults(const std::string& path) {
    std::vector<HostResult> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    uint32_t magic = 0, count = 0;
    if (std::fread(&magic, 4, 1, f) == 1 && std::fread(&count, 4, 1, f) == 1 &&
        magic == kRgbaResultMagic) {
        for (uint32_t i = 0; i < count; ++i) {
            HostResult r{};
            if (std::fread(&r.head, sizeof r.head, 1, f) != 1) break;
            r.pixels.resize(static_cast<size_t>(r.head.w) * r.head.h * 4);
            // An empty picture skips the read, since fread with an element size of 0 returns 0 and
            // would look like a failure.
            if (!r.pixels.empty() && std::fread(r.pixels.data(), r.pixels.size(), 1, f) != 1) break;
            out.push_back(std::move(r));
        }
    }
    std::fclose(f);
    return out;
}

std::string Describe(const CaseSpec& c) {
    const Values& v = c.values;
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "%dx%d ch %d freq (%d,%d)/(%d,%d) thr %d block %d period %d freqview %d "
                  "phase %d method %d track %d filterObject %d instance %d",
                  c.w, c.h, v.channel, v.hCoarse, v.hFine, v.vCoarse, v.vFine, v.threshold,
                  v.perBlock, v.showPeriod, v.showFrequency, v.showPhase, v.method, v.autoTrack,
                  c.filterObject, c.instance);
    return buf;
}

// The cases through the host (mode interleaved or threads) and through the
// native core with one RgbaWork per instance, in case order, compared.
// The cases through the host; `inputs` are the pictures (made from the seeds
// where not given). Empty when the host failed (then a failure is recorded).
std::vector<HostResult> RunCases(const std::vector<CaseSpec>& specs, const std::string& mode,
                                 std::vector<std::vector<uint8_t>>* inputs,
                                 std::string* output = nullptr) {
    const std::string cases = TempFile("cases"), results = TempFile("results");
    WriteCases(cases, specs, inputs);
    const HostRun run = RunHost({"run", Dll(), WinPath(cases), WinPath(results), mode});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    if (output != nullptr) *output = run.output;
    std::vector<HostResult> got = ReadResults(results);
    std::filesystem::remove(cases);
    std::filesystem::remove(results);
    EXPECT_EQ(got.size(), specs.size()) << run.output;
    if (got.size() != specs.size()) got.clear();
    return got;
}

void ExpectSameAsNative(const std::vector<CaseSpec>& specs, const std::string& mode) {
    std::vector<std::vector<uint8_t>> inputs;
    const std::vector<HostResult> got = RunCases(specs, mode, &inputs);
    ASSERT_EQ(got.size(), specs.size());

    RgbaWork work[2] = {RgbaWork(DefaultKernelContext()), RgbaWork(DefaultKernelContext())};
    for (size_t i = 0; i < specs.size(); ++i) {
        const CaseSpec& c = specs[i];
        SCOPED_TRACE("case " + std::to_string(i) + ": " + Describe(c));
        std::vector<uint8_t> want = inputs[i];
        const RgbaOutcome out =
            FilterRgba(work[c.instance], c.values.Settings(), want.data(), c.w, c.h, c.frame);
        ASSERT_EQ(out.status, kRgbaDone);
        // Every picture of some size carries a carrier well above the threshold:
        // the comparison is of pictures that the filter really changed.
        // (The plug-in's block mode is left out: its windows rein in steady
        // carriers, often to nothing.)
        if (c.w * c.h >= 64 * 64 && !(c.values.perBlock && c.values.method == kMethodCompatible)) {
            const bool view = c.values.showPeriod || c.values.showFrequency;
            if (!view) EXPECT_EQ(out.removed, 1);
            EXPECT_TRUE(want != inputs[i]) << "the filter left the picture as it was";
        }
        EXPECT_EQ(got[i].head.returned, 1);
        ASSERT_EQ(got[i].head.w, c.w);
        ASSERT_EQ(got[i].head.h, c.h);
        size_t diff = 0, first = 0;
        for (size_t k = 0; k < want.size(); ++k) {
            if (want[k] != got[i].pixels[k] && diff++ == 0) first = k;
        }
        EXPECT_EQ(diff, 0u) << "first differing byte " << first << " (pixel " << first / 4
                            << "): native " << int(want[first]) << ", plug-in "
                            << int(got[i].pixels[first]);
    }
    for (RgbaWork& wk : work) ReleaseRgbaWork(wk);
}

Values Carrier(int32_t hc, int32_t hf, int32_t vc, int32_t vf) {
    Values v;
    v.hCoarse = hc;
    v.hFine = hf;
    v.vCoarse = vc;
    v.vFine = vf;
    return v;
}

// --- tests ------------------------------------------------------------------------

TEST(Auf2Host, ExportsTableAndItemsAsListed) {
    const HostRun run = RunHost({"check", Dll()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("minihost64 check: 0 failure(s)"), std::string::npos) << run.output;
}

TEST(Auf2Host, PluginIs64BitAndImportsOnlySystemDlls) {
    const std::string cmd = "LC_ALL=C x86_64-w64-mingw32-objdump -p " +
                            Quote(std::string(VELMORA_WIN64_DIR) + "/velmora.auf2") + " 2>&1";
    std::string dump;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) dump.append(buf.data(), n);
    pclose(p);
    EXPECT_NE(dump.find("file format pei-x86-64"), std::string::npos);
    size_t at = 0;
    int imports = 0;
    while ((at = dump.find("DLL Name: ", at)) != std::string::npos) {
        // Skips the 10 characters of the tag, so that name starts at the DLL's name and the next
        // search goes on behind it.
        at += 10;
        std::string name = dump.substr(at, dump.find('\n', at) - at);
        // Windows ignores case in DLL names and import tables may use either, so the comparison is
        // made in capitals.
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(name == "KERNEL32.DLL" || name == "MSVCRT.DLL") << "imports " << name;
        ++imports;
    }
    EXPECT_GT(imports, 0);
    for (const char* name : {"GetFilterPluginTable", "InitializePlugin", "UninitializePlugin",
                             "RequiredVersion", "InitializeLogger"}) {
        // The bracket before and the line end after make this match a whole name; an export with a
        // suffix added would not count.
        EXPECT_NE(dump.find(std::string("] ") + name + "\n"), std::string::npos) << name;
    }
}

// Sizes from 1x1 to 3840x2160 (odd ones among them), every path and method,
// as an effect and as a filter object.
TEST(Auf2Host, FramesMatchTheNativeCoreBitForBit) {
    std::vector<CaseSpec> specs;
    const std::array<std::pair<int32_t, int32_t>, 9> sizes = {{{1, 1},
                                                               {2, 3},
                                                               {7, 5},
                                                               {33, 17},
                                                               {64, 64},
                                                               {257, 129},
                                                               {1023, 511},
                                                               {1920, 1080},
                                                               {3840, 2160}}};
    uint64_t seed = 1;
    for (const auto& [w, h] : sizes) {
        const bool big = w * h > 1000000;
        Values plain = Carrier(20, 37, -6, 11);
        Values compat = plain;
        compat.method = kMethodCompatible;
        Values block = Carrier(-9, 3, 14, -100);
        block.perBlock = true;
        block.channel = 1;
        Values blockCompat = block;
        blockCompat.method = kMethodCompatible;
        Values period = Carrier(40, 0, 0, 0);
        period.showPeriod = true;
        period.channel = 2;
        Values spectrum = Carrier(40, 0, 0, 0);
        spectrum.showFrequency = true;
        spectrum.showPhase = true;
        spectrum.showPeriod = true;
        spectrum.quadrant = 2;
        Values track = Carrier(20, 37, -6, 11);
        track.autoTrack = true;
        track.hFine = 1;  // 36 steps off the carrier
        Values trackCompat = track;
        trackCompat.method = kMethodCompatible;
        Values autoFit = plain;
        autoFit.method = kMethodAuto;
        Values localFit = block;
        localFit.perBlock = false;
        localFit.method = kMethodLocal;
        Values trackAuto = track;
        trackAuto.method = kMethodAuto;
        std::vector<Values> list = {plain,  compat,   block, blockCompat, period,
                                    spectrum, track, trackCompat, autoFit, localFit, trackAuto};
        if (big) list = {plain, compat, blockCompat, spectrum, track, autoFit, trackAuto};
        for (const Values& v : list) {
            specs.push_back(CaseSpec{w, h, v, seed % 2 == 0, static_cast<int32_t>(seed % 2), seed});
            ++seed;
        }
    }
    ExpectSameAsNative(specs, "interleaved");
}

// Two instances with different pictures and sizes: interleaved on one thread,
// then on two threads at once (one set of item values, as the host's records
// are shared), each against the instances run one after the other natively.
TEST(Auf2Host, TwoInstancesInterleavedAndOnTwoThreads) {
    for (const bool spectrum : {false, true}) {
        for (const int32_t method : {kMethodLeastSquares, kMethodCompatible, kMethodAuto}) {
            SCOPED_TRACE(std::string(spectrum ? "spectrum view" : "removal") + " method " +
                         std::to_string(method));
            Values v = Carrier(12, -40, 3, 9);
            v.method = method;
            v.perBlock = method == kMethodCompatible;
            v.showFrequency = spectrum;
            std::vector<CaseSpec> specs;
            const std::array<std::pair<int32_t, int32_t>, 4> sizes = {
                {{640, 360}, {321, 243}, {800, 600}, {97, 411}}};
            for (int k = 0; k < 12; ++k) {
                const auto [w, h] = sizes[static_cast<size_t>(k) % sizes.size()];
                specs.push_back(CaseSpec{w + (k % 2) * 3, h, v, k % 3 == 0, k % 2,
                                         static_cast<uint64_t>(100 + k)});
            }
            ExpectSameAsNative(specs, "interleaved");
            ExpectSameAsNative(specs, "threads");
        }
    }
}

// The button: nothing to search before a render; after one, the four sliders
// of the focused object's instance written with what the native search finds
// on the same picture; refused when the effect sits twice on the object.
TEST(Auf2Host, ButtonWritesWhatTheSearchFindsOnTheInstancesPicture) {
    Values v = Carrier(0, 0, 0, 0);
    CaseSpec mine{640, 480, v, false, 0, 7};
    CaseSpec other{320, 240, v, false, 1, 8};
    // The picture of `mine` carries a clear slanted carrier on a natural
    // picture (Picture's shading is itself a sinusoid stronger than it).
    const std::string cases = TempFile("button");
    CaptureCarrier slanted;
    slanted.hFreq = 5157;
    slanted.vFreq = -1525;
    slanted.amplitude = 3.5;
    std::vector<std::vector<uint8_t>> inputs = {
        CapturePicture(CaptureCondition::kSteady, mine.w, mine.h, slanted, 7).input};
    Values carrier = Carrier(20, 37, -6, 11);
    mine.values = carrier;
    WriteCases(cases, {mine, other}, &inputs);
    // The item values the host shows at the press: zero sliders.
    const HostRun run = RunHost({"button", Dll(), WinPath(cases)});
    std::filesystem::remove(cases);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    auto section = [&](const std::string& label) {
        const size_t at = run.output.find("PRESS " + label + "\n");
        if (at == std::string::npos) return std::string();
        return run.output.substr(at, run.output.find("END\n", at) - at);
    };
    if (run.output.find("carrier search not available in this build") != std::string::npos) {
        FAIL() << "this velmora.auf2 has no carrier search built in:\n" << run.output;
    }
    const std::string effect = "SET ビートノイズ低減|";
    // Before any render: only the report, no slider.
    const std::string before = section("before-render");
    EXPECT_EQ(before.find(effect + "H"), std::string::npos) << before;
    EXPECT_NE(before.find(effect + "検出結果|"), std::string::npos) << before;

    bool ok = false;
    const ButtonFinding f = FindStrongestCarrier(inputs[0].data(), mine.w, mine.h, 0, DefaultKernelContext(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(f.found) << "the picture's carrier was not found";
    // 20*256+37, -6*256+11 (or the same stripes with both signs turned).
    const int32_t hf = f.hCoarse * 256 + f.hFine, vf = f.vCoarse * 256 + f.vFine;
    const int32_t sign = hf < 0 ? -1 : 1;
    EXPECT_NEAR(sign * hf, 5157, 40);
    EXPECT_NEAR(sign * vf, -1525, 40);
    char text[160];
    DescribeFinding(f, text, sizeof text);
    const std::string rendered = section("rendered");
    {
        EXPECT_NE(rendered.find(effect + "H粗|" + std::to_string(f.hCoarse) + "\n"),
                  std::string::npos)
            << rendered;
        EXPECT_NE(rendered.find(effect + "H微|" + std::to_string(f.hFine) + "\n"),
                  std::string::npos)
            << rendered;
        EXPECT_NE(rendered.find(effect + "V粗|" + std::to_string(f.vCoarse) + "\n"),
                  std::string::npos)
            << rendered;
        EXPECT_NE(rendered.find(effect + "V微|" + std::to_string(f.vFine) + "\n"),
                  std::string::npos)
            << rendered;
    }
    EXPECT_NE(rendered.find(effect + "検出結果|" + text + "\n"), std::string::npos) << rendered;

    // v2.1.10: callback2 names the copy ":1"; the values go to that copy.
    const std::string named = section("callback2");
    const std::string copy = "SET ビートノイズ低減:1|";
    {
        EXPECT_NE(named.find(copy + "H粗|" + std::to_string(f.hCoarse) + "\n"), std::string::npos)
            << named;
        EXPECT_NE(named.find(copy + "V微|" + std::to_string(f.vFine) + "\n"), std::string::npos)
            << named;
    }
    EXPECT_NE(named.find(copy + "検出結果|" + text + "\n"), std::string::npos) << named;
    EXPECT_EQ(named.find(effect), std::string::npos) << "wrote to the first copy: " << named;

    const std::string twice = section("two-copies");
    EXPECT_EQ(twice.find("SET "), std::string::npos) << twice;
    EXPECT_NE(twice.find("LOG WARN velmora: the effect sits 2 times"), std::string::npos) << twice;
    const std::string none = section("no-focus");
    EXPECT_EQ(none.find("SET "), std::string::npos) << none;
}

// Item values as the host starts them (方式 自動), the sliders at a carrier.
Values DefaultsAt(int32_t hFreq, int32_t vFreq) {
    Values v;
    v.method = kMethodAuto;
    SplitFrequency(hFreq, &v.hCoarse, &v.hFine);
    SplitFrequency(vFreq, &v.vCoarse, &v.vFine);
    return v;
}

// The capture conditions through the plug-in with its defaults and the
// sliders at the carrier, measured against the clean source (the carrier's
// power fitted locally, each field apart): >= 20 dB for steady, interlaced
// woven and uneven carriers, a clean picture given back byte for byte; the
// whole-frame fit on the same pictures for comparison.
TEST(Auf2Host, CaptureConditionsWithDefaultsLoseTwentyDecibels) {
    struct Row {
        CaptureCondition condition;
        int32_t w, h, hFreq, vFreq;
    };
    const Row rows[] = {{CaptureCondition::kClean, 720, 480, 5157, -1525},
                        {CaptureCondition::kSteady, 720, 480, 5157, -1525},
                        {CaptureCondition::kInterlaced, 720, 480, 5157, -1525},
                        {CaptureCondition::kInterlaced, 720, 480, 9000, 4100},
                        {CaptureCondition::kUneven, 720, 480, 5157, -1525},
                        {CaptureCondition::kUneven, 1920, 1080, 13000, 2000},
                        {CaptureCondition::kInterlaced, 1920, 1080, 13000, 2000}};
    std::vector<CaseSpec> specs;
    std::vector<std::vector<uint8_t>> inputs;
    std::vector<CapturePair> pairs;
    std::vector<CaptureCarrier> carriers;
    uint64_t seed = 300;
    for (const Row& r : rows) {
        CaptureCarrier c;
        c.hFreq = r.hFreq;
        c.vFreq = r.vFreq;
        pairs.push_back(CapturePicture(r.condition, r.w, r.h, c, seed));
        carriers.push_back(c);
        for (const int32_t method : {kMethodAuto, kMethodLeastSquares}) {
            Values v = DefaultsAt(r.hFreq, r.vFreq);
            v.method = method;
            specs.push_back(CaseSpec{r.w, r.h, v, seed % 2 == 0, 0, seed});
            inputs.push_back(pairs.back().input);
        }
        ++seed;
    }
    std::string log;
    const std::vector<HostResult> got = RunCases(specs, "interleaved", &inputs, &log);
    ASSERT_EQ(got.size(), specs.size());
    // One log line per change of the settings: the fit 自動 chose and what it
    // took out by its own measure of what is left.
    EXPECT_NE(log.find("(auto: fields, whole, "), std::string::npos) << log;
    EXPECT_NE(log.find("(auto: frame, local "), std::string::npos) << log;
    EXPECT_NE(log.find(" dB removed), removed"), std::string::npos) << log;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const CapturePair& p = pairs[i];
        const std::vector<uint8_t>& out = got[2 * i].pixels;
        const std::vector<uint8_t>& whole = got[2 * i + 1].pixels;
        SCOPED_TRACE(std::string(ConditionName(r.condition)) + " " + std::to_string(r.w) + "x" +
                     std::to_string(r.h));
        ASSERT_EQ(out.size(), p.input.size());
        if (r.condition == CaptureCondition::kClean) {
            EXPECT_TRUE(out == p.input) << "PSNR against the input " << RgbPsnr(out, p.input);
            continue;
        }
        const double db = CarrierDbRemoved(p, out, r.w, r.h, carriers[i]);
        const double dbWhole = CarrierDbRemoved(p, whole, r.w, r.h, carriers[i]);
        std::printf("wine64 %-10s %4dx%-4d 自動 %5.1f dB, 最小二乗 %5.1f dB; PSNR %.1f -> %.1f dB\n",
                    ConditionName(r.condition), r.w, r.h, db, dbWhole, RgbPsnr(p.input, p.clean),
                    RgbPsnr(out, p.clean));
        EXPECT_GE(db, 20.0);
        EXPECT_GT(RgbPsnr(out, p.clean), RgbPsnr(p.input, p.clean) + 6.0);
    }
}

// 自動追従 over frames in order: a carrier drifting 3 steps a frame, the
// sliders 90 steps off it, frames 0..9 and then a seek back to frame 2. Each
// frame loses >= 20 dB; the plug-in gives the native filter's bytes with the
// same frames in the same order; the frame after the seek is what a fresh
// instance makes of it alone.
TEST(Auf2Host, TrackingSmoothsFramesInOrderAndStartsOverAfterASeek) {
    const int32_t w = 480, h = 320;
    const int32_t frames[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 2};
    std::vector<CaseSpec> specs;
    std::vector<std::vector<uint8_t>> inputs;
    std::vector<CapturePair> pairs;
    std::vector<CaptureCarrier> carriers;
    for (const int32_t n : frames) {
        CaptureCarrier c;
        c.hFreq = 7000.0 + 3.0 * n;
        c.vFreq = 2100.0 - 1.5 * n;
        carriers.push_back(c);
        pairs.push_back(CapturePicture(CaptureCondition::kSteady, w, h, c, 500 + n));
        Values v = DefaultsAt(7090, 2100);
        v.autoTrack = true;
        specs.push_back(CaseSpec{w, h, v, false, 0, uint64_t(500 + n), n});
        inputs.push_back(pairs.back().input);
    }
    const std::vector<HostResult> got = RunCases(specs, "interleaved", &inputs);
    ASSERT_EQ(got.size(), specs.size());
    RgbaWork work(DefaultKernelContext());
    for (size_t i = 0; i < specs.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(frames[i]));
        std::vector<uint8_t> want = inputs[i];
        ASSERT_EQ(FilterRgba(work, specs[i].values.Settings(), want.data(), w, h, frames[i]).status,
                  kRgbaDone);
        EXPECT_TRUE(want == got[i].pixels) << "the plug-in differs from the native filter";
        EXPECT_GE(CarrierDbRemoved(pairs[i], got[i].pixels, w, h, carriers[i]), 20.0);
    }
    ReleaseRgbaWork(work);
    RgbaWork fresh(DefaultKernelContext());
    std::vector<uint8_t> alone = inputs.back();
    ASSERT_EQ(FilterRgba(fresh, specs.back().values.Settings(), alone.data(), w, h, 2).status,
              kRgbaDone);
    ReleaseRgbaWork(fresh);
    EXPECT_TRUE(alone == got.back().pixels) << "the seek did not start the smoothing over";
}

// The button on an 8-bit RGB picture with a strong carrier (period 9.2 px,
// 7.5 sample steps) on flat, noiseless content: its quantization harmonics
// (amplitude about one unit) stand out of the empty spectrum around them more
// than the carrier does, but the sliders get the carrier, and the report says
// which fit 自動 would use.
TEST(Auf2Host, ButtonWritesTheStrongestCarrierNotItsHarmonics) {
    const int32_t w = 640, h = 480;
    const double period = 9.2, angle = 0.35;
    const double norm = 131072.0 / period;
    const double hf = norm * std::cos(angle), vf = norm * std::sin(angle);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    const double step = 3.14159265358979323846 / 65536.0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            const double base = 120.0;
            const double c = 7.5 * std::cos(hf * step * x + vf * step * y + 0.3);
            const double rgb[3] = {base + 8.0 + c, base + c, base - 10.0 + c};
            for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(std::floor(rgb[k] + 0.5));
            p[3] = 255;
        }
    }
    const std::string cases = TempFile("ranking");
    std::vector<std::vector<uint8_t>> inputs = {px};
    WriteCases(cases, {CaseSpec{w, h, DefaultsAt(0, 0), false, 0, 1}}, &inputs);
    const HostRun run = RunHost({"button", Dll(), WinPath(cases)});
    std::filesystem::remove(cases);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const size_t at = run.output.find("PRESS rendered\n");
    ASSERT_NE(at, std::string::npos) << run.output;
    const std::string rendered = run.output.substr(at, run.output.find("END\n", at) - at);
    auto slider = [&](const std::string& name) {
        const std::string key = "SET ビートノイズ低減|" + name + "|";
        const size_t k = rendered.find(key);
        return k == std::string::npos ? 9999 : std::atoi(rendered.c_str() + k + key.size());
    };
    const int32_t gotH = slider("H粗") * 256 + slider("H微"),
                  gotV = slider("V粗") * 256 + slider("V微");
    const int32_t sign = gotH < 0 ? -1 : 1;
    EXPECT_NEAR(sign * gotH, hf, 40) << rendered;
    EXPECT_NEAR(sign * gotV, vf, 40) << rendered;
    EXPECT_NE(rendered.find("auto fit: frame, whole"), std::string::npos) << rendered;
    EXPECT_NE(rendered.find("LOG INFO period 9.2"), std::string::npos) << rendered;
}

TEST(Auf2Host, LoadUnloadThousandTimesKeepsMemoryFlat) {
    const HostRun run = RunHost({"soak", Dll(), "1000"});
    // The output is printed on success too, so the log keeps the host's report. Passing takes both
    // exit code 0 and the summary line.
    std::printf("%s", run.output.c_str());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("minihost64 soak: 0 failure(s)"), std::string::npos) << run.output;
}

}  // namespace
