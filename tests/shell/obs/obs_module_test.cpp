// velmora-obs.so through its entry points, as OBS loads it, with the stand-in
// libobs (fake_obs.cpp) loaded first: every layout OBS hands an asynchronous
// filter, at odd sizes and with padded rows; the layouts it passes through;
// memory that runs out; two instances on two threads.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <obs-module.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Allocations of at least gFailFrom bytes fail while it is nonzero (the
// module's own and the core's, whose malloc this is).
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_ASAN 1
#endif
#endif
extern "C" void* __libc_malloc(size_t);
std::atomic<size_t> gFailFrom{0};
#if !defined(VELMORA_ASAN)
extern "C" void* malloc(size_t n) {
    const size_t from = gFailFrom.load(std::memory_order_relaxed);
    if (from != 0 && n >= from) return nullptr;
    return __libc_malloc(n);
}
#endif

namespace {

struct Fake {
    void* lib = nullptr;
    void* module = nullptr;
    const obs_source_info* (*info)() = nullptr;
    obs_data_t* (*dataCreate)() = nullptr;
    void (*dataDestroy)(obs_data_t*) = nullptr;
    void (*dataSet)(obs_data_t*, const char*, double) = nullptr;
    double (*dataDefault)(obs_data_t*, const char*) = nullptr;
    const char* (*propsText)(obs_properties_t*) = nullptr;
    void (*propsDestroy)(obs_properties_t*) = nullptr;
    const char* (*log)() = nullptr;
    bool (*load)() = nullptr;
    uint32_t (*ver)() = nullptr;
    void (*setPointer)(obs_module_t*) = nullptr;
    void (*setLocale)(const char*) = nullptr;
    const char* (*name)() = nullptr;
};

template <typename T>
void Sym(void* lib, const char* name, T* out) {
    *out = reinterpret_cast<T>(dlsym(lib, name));
}

// Loaded once for the whole run, as OBS keeps a module loaded.
const Fake& Obs() {
    static Fake f = [] {
        Fake x;
        x.lib = dlopen(VELMORA_FAKE_OBS, RTLD_NOW | RTLD_GLOBAL);
        if (x.lib == nullptr) return x;
        Sym(x.lib, "fake_obs_source_info", &x.info);
        Sym(x.lib, "fake_obs_data_create", &x.dataCreate);
        Sym(x.lib, "fake_obs_data_destroy", &x.dataDestroy);
        Sym(x.lib, "fake_obs_data_set", &x.dataSet);
        Sym(x.lib, "fake_obs_data_default", &x.dataDefault);
        Sym(x.lib, "fake_obs_properties_text", &x.propsText);
        Sym(x.lib, "fake_obs_properties_destroy", &x.propsDestroy);
        Sym(x.lib, "fake_obs_log", &x.log);
        x.module = dlopen(VELMORA_OBS_SO, RTLD_NOW | RTLD_LOCAL);
        if (x.module == nullptr) return x;
        Sym(x.module, "obs_module_load", &x.load);
        Sym(x.module, "obs_module_ver", &x.ver);
        Sym(x.module, "obs_module_set_pointer", &x.setPointer);
        Sym(x.module, "obs_module_set_locale", &x.setLocale);
        Sym(x.module, "obs_module_name", &x.name);
        if (x.setPointer) x.setPointer(nullptr);
        if (x.setLocale) x.setLocale("ja-JP");
        if (x.load) x.load();
        return x;
    }();
    return f;
}

const obs_source_info& Info() { return *Obs().info(); }

// --- test pictures: a smooth picture with some grain, a carrier in luma ---

struct Carrier {
    double period, angleDeg, amplitude;
    int channel = 0;  // 0: in luma; 1: in Cb, in the Cb plane's own pixels
};

// Shading with an edge and a bright patch, and grain: nothing periodic.
double CleanY(int x, int y) {
    const uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    const double dx = x - 120.0, dy = y - 70.0;
    return 105.0 + 35.0 * std::tanh((x - 0.6 * y - 90.0) / 40.0) +
           40.0 * std::exp(-(dx * dx + dy * dy) / 5000.0) + static_cast<double>(h % 7) - 3.0;
}

double Stripes(int x, int y, int t, const Carrier& c) {
    const double a = c.angleDeg * M_PI / 180.0;
    const double p = 2.0 * M_PI * (x * std::cos(a) + y * std::sin(a)) / c.period + 0.4 * t;
    return c.amplitude * std::cos(p);
}

double NoisyY(int x, int y, int t, const Carrier& c) {
    return CleanY(x, y) + (c.channel == 0 ? Stripes(x, y, t, c) : 0.0);
}

uint8_t To8(double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); }

struct Layout {
    const char* name;
    enum video_format format;
    int planes;        // planes with samples
    bool rgb;          // R, G, B (and alpha or x) packed
    int pixelBytes;    // packed layouts
};

const Layout kLayouts[] = {
    {"I420", VIDEO_FORMAT_I420, 3, false, 1}, {"I40A", VIDEO_FORMAT_I40A, 4, false, 1},
    {"NV12", VIDEO_FORMAT_NV12, 2, false, 1}, {"YVYU", VIDEO_FORMAT_YVYU, 1, false, 2},
    {"YUY2", VIDEO_FORMAT_YUY2, 1, false, 2}, {"UYVY", VIDEO_FORMAT_UYVY, 1, false, 2},
    {"I422", VIDEO_FORMAT_I422, 3, false, 1}, {"I42A", VIDEO_FORMAT_I42A, 4, false, 1},
    {"I444", VIDEO_FORMAT_I444, 3, false, 1}, {"YUVA", VIDEO_FORMAT_YUVA, 4, false, 1},
    {"Y800", VIDEO_FORMAT_Y800, 1, false, 1}, {"RGBA", VIDEO_FORMAT_RGBA, 1, true, 4},
    {"BGRA", VIDEO_FORMAT_BGRA, 1, true, 4},  {"BGRX", VIDEO_FORMAT_BGRX, 1, true, 4},
    {"BGR3", VIDEO_FORMAT_BGR3, 1, true, 3},
};

// A frame in one layout, rows padded; where each luma sample sits.
struct TestFrame {
    std::vector<uint8_t> bytes[4];
    obs_source_frame frame{};
    std::vector<size_t> lumaAt;  // offsets in plane 0 of luma (RGB: of G)
    std::vector<size_t> rgbAt;   // RGB: offsets of R and B too (they move with G)
    int cbPlane = 0;
    std::vector<size_t> cbAt;    // YUV: offsets of Cb in plane cbPlane
};

constexpr uint32_t kPad = 12;

int Half(int n) { return (n + 1) / 2; }

TestFrame MakeFrame(const Layout& L, int w, int h, int t, const Carrier& c, bool clean) {
    TestFrame f;
    f.frame.format = L.format;
    f.frame.width = static_cast<uint32_t>(w);
    f.frame.height = static_cast<uint32_t>(h);
    f.frame.timestamp = 1000000000ull + static_cast<uint64_t>(t) * 40000000ull;
    const bool sub420 = L.format == VIDEO_FORMAT_I420 || L.format == VIDEO_FORMAT_I40A || L.format == VIDEO_FORMAT_NV12;
    const bool sub422 = L.format == VIDEO_FORMAT_I422 || L.format == VIDEO_FORMAT_I42A;
    const int cw = sub420 || sub422 ? Half(w) : w, ch = sub420 ? Half(h) : h;
    auto Y = [&](int x, int y) { return To8(clean ? CleanY(x, y) : NoisyY(x, y, t, c)); };
    // colour: shading and grain, nothing periodic
    auto grain = [](int x, int y) { return static_cast<double>((static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u) % 5) - 2.0; };
    auto U = [&](int x, int y) {
        const double stripes = !clean && c.channel == 1 ? Stripes(x, y, t, c) : 0.0;
        return To8(128.0 + 12.0 * std::tanh((x - 50.0) / 30.0) + grain(x, y) + stripes);
    };
    auto V = [&](int x, int y) { return To8(128.0 - 10.0 * std::tanh((y - 35.0) / 25.0) + grain(y, x)); };
    auto plane = [&](int k, uint32_t rowBytes, int rows) {
        f.frame.linesize[k] = rowBytes + kPad;
        f.bytes[k].assign(static_cast<size_t>(rowBytes + kPad) * rows, 0xA5);
        return f.frame.linesize[k];
    };
    if (L.rgb) {
        const uint32_t ls = plane(0, static_cast<uint32_t>(w * L.pixelBytes), h);
        const bool bgr = L.format != VIDEO_FORMAT_RGBA;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &f.bytes[0][y * ls + x * L.pixelBytes];
                p[0] = p[1] = p[2] = Y(x, y);
                if (L.pixelBytes == 4) p[3] = static_cast<uint8_t>(200 + (x + y) % 50);  // alpha, or x
                f.lumaAt.push_back(y * ls + x * L.pixelBytes + 1);
                f.rgbAt.push_back(y * ls + x * L.pixelBytes + (bgr ? 2 : 0));
                f.rgbAt.push_back(y * ls + x * L.pixelBytes + (bgr ? 0 : 2));
            }
        }
    } else if (L.pixelBytes == 2) {
        const uint32_t ls = plane(0, static_cast<uint32_t>(Half(w) * 4), h);
        // byte of Y0, Y1, U, V in a pair of pixels
        int y0 = 0, y1 = 2, u = 1, v = 3;
        if (L.format == VIDEO_FORMAT_YVYU) u = 3, v = 1;
        if (L.format == VIDEO_FORMAT_UYVY) y0 = 1, y1 = 3, u = 0, v = 2;
        for (int y = 0; y < h; ++y) {
            for (int x2 = 0; x2 < Half(w); ++x2) {
                uint8_t* p = &f.bytes[0][y * ls + x2 * 4];
                p[y0] = Y(2 * x2, y);
                p[y1] = 2 * x2 + 1 < w ? Y(2 * x2 + 1, y) : 16;
                p[u] = U(x2, y);
                f.cbAt.push_back(y * ls + x2 * 4 + u);
                p[v] = V(x2, y);
                f.lumaAt.push_back(y * ls + x2 * 4 + y0);
                if (2 * x2 + 1 < w) f.lumaAt.push_back(y * ls + x2 * 4 + y1);
            }
        }
    } else {
        const uint32_t ls = plane(0, static_cast<uint32_t>(w), h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                f.bytes[0][y * ls + x] = Y(x, y);
                f.lumaAt.push_back(y * ls + x);
            }
        }
        if (L.format == VIDEO_FORMAT_NV12) {
            const uint32_t cs = plane(1, static_cast<uint32_t>(cw * 2), ch);
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    f.bytes[1][y * cs + 2 * x] = U(x, y);
                    f.cbAt.push_back(y * cs + 2 * x);
                    f.cbPlane = 1;
                    f.bytes[1][y * cs + 2 * x + 1] = V(x, y);
                }
        } else if (L.planes >= 3) {
            for (int k = 1; k <= 2; ++k) {
                const uint32_t cs = plane(k, static_cast<uint32_t>(cw), ch);
                for (int y = 0; y < ch; ++y)
                    for (int x = 0; x < cw; ++x) {
                        f.bytes[k][y * cs + x] = k == 1 ? U(x, y) : V(x, y);
                        if (k == 1) f.cbAt.push_back(y * cs + x);
                    }
                f.cbPlane = 1;
            }
            if (L.planes == 4) {
                const uint32_t as = plane(3, static_cast<uint32_t>(w), h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) f.bytes[3][y * as + x] = static_cast<uint8_t>(x * 3 + y);
            }
        }
    }
    for (int k = 0; k < 4; ++k) f.frame.data[k] = f.bytes[k].empty() ? nullptr : f.bytes[k].data();
    return f;
}

// Mean squared luma error of a frame against the clean picture.
double LumaError(const TestFrame& f, const TestFrame& clean) {
    double s = 0.0;
    for (size_t i = 0; i < f.lumaAt.size(); ++i) {
        const double d = static_cast<double>(f.bytes[0][f.lumaAt[i]]) - clean.bytes[0][clean.lumaAt[i]];
        s += d * d;
    }
    return s / static_cast<double>(f.lumaAt.size());
}

// Every byte that is not a luma sample (R, G, B for RGB layouts) is as it came.
void ExpectOnlyLumaChanged(const TestFrame& out, const TestFrame& in, const std::string& what) {
    std::vector<bool> luma(in.bytes[0].size(), false);
    for (size_t i : in.lumaAt) luma[i] = true;
    for (size_t i : in.rgbAt) luma[i] = true;
    size_t changed = 0;
    for (int k = 0; k < 4; ++k) {
        for (size_t i = 0; i < in.bytes[k].size(); ++i) {
            if (k == 0 && luma[i]) continue;
            if (out.bytes[k][i] != in.bytes[k][i]) ++changed;
        }
    }
    EXPECT_EQ(changed, 0u) << what << ": bytes beside the luma changed";
    for (size_t i = 0; i < in.rgbAt.size(); ++i) {
        // grey stays grey: R and B move with G
        EXPECT_EQ(out.bytes[0][in.rgbAt[i]], out.bytes[0][in.lumaAt[i / 2]]) << what;
        if (::testing::Test::HasFailure()) break;
    }
}

struct Filter {
    obs_data_t* settings = nullptr;
    void* data = nullptr;
    explicit Filter(const char* name = "test") {
        settings = Obs().dataCreate();
        Info().get_defaults(settings);
        data = Info().create(settings, reinterpret_cast<obs_source_t*>(const_cast<char*>(name)));
    }
    ~Filter() {
        if (data != nullptr) Info().destroy(data);
        Obs().dataDestroy(settings);
    }
    obs_source_frame* Run(TestFrame& f) { return Info().filter_video(data, &f.frame); }
};

// Frames through the filter until one comes out clean (the search runs on
// the worker meanwhile), at most `limit` of them; the last frame's error.
struct Outcome {
    int frames = 0;
    double before = 0.0, after = 0.0;
    bool same = true;  // the last frame came out as it went in
};

// failFrom: allocations of that many bytes or more fail while the filter
// runs (0: none do).
Outcome RunUntilClean(Filter& filter, const Layout& L, int w, int h, const Carrier& c, int limit,
                      const std::string& what, size_t failFrom = 0) {
    Outcome o;
    const TestFrame clean = MakeFrame(L, w, h, 0, c, true);
    for (int t = 0; t < limit; ++t) {
        TestFrame in = MakeFrame(L, w, h, t, c, false);
        TestFrame out = in;
        for (int k = 0; k < 4; ++k) out.frame.data[k] = out.bytes[k].empty() ? nullptr : out.bytes[k].data();
        gFailFrom = failFrom;
        obs_source_frame* back = filter.Run(out);
        gFailFrom = 0;
        EXPECT_EQ(back, &out.frame);
        o.frames = t + 1;
        o.before = LumaError(in, clean);
        o.after = LumaError(out, clean);
        o.same = true;
        for (int k = 0; k < 4; ++k) o.same = o.same && out.bytes[k] == in.bytes[k];
        ExpectOnlyLumaChanged(out, in, what);
        if (o.after < 0.1 * o.before) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return o;
}

TEST(ObsModule, EntryPoints) {
    const Fake& f = Obs();
    ASSERT_NE(f.lib, nullptr) << dlerror();
    ASSERT_NE(f.module, nullptr) << dlerror();
    ASSERT_NE(f.load, nullptr);
    ASSERT_NE(f.info(), nullptr) << "obs_module_load registered no source";
    EXPECT_EQ(f.ver(), static_cast<uint32_t>(LIBOBS_API_VER));
    EXPECT_STREQ(f.name(), "velmora-obs");
    const obs_source_info& info = Info();
    EXPECT_EQ(info.type, OBS_SOURCE_TYPE_FILTER);
    EXPECT_EQ(info.output_flags, static_cast<uint32_t>(OBS_SOURCE_ASYNC_VIDEO));
    EXPECT_NE(info.filter_video, nullptr);
    EXPECT_EQ(info.video_render, nullptr) << "an asynchronous filter draws nothing itself";
    // The defaults, and every property the user sets (saved under these names).
    obs_data_t* d = f.dataCreate();
    info.get_defaults(d);
    EXPECT_EQ(f.dataDefault(d, "auto"), 1.0);
    EXPECT_EQ(f.dataDefault(d, "channel"), 0.0);
    EXPECT_EQ(f.dataDefault(d, "period"), 0.0);
    EXPECT_EQ(f.dataDefault(d, "threshold"), 4.0);
    EXPECT_EQ(f.dataDefault(d, "method"), 0.0);
    void* filter = info.create(d, reinterpret_cast<obs_source_t*>(const_cast<char*>("props")));
    obs_properties_t* props = info.get_properties(filter);
    const std::string text = std::string("\n") + f.propsText(props);
    for (const char* name : {"auto=", "channel=", "period=", "angle=", "threshold=", "method=",
                             "find_now=", "status="})
        EXPECT_NE(text.find(std::string("\n") + name), std::string::npos) << name << " in\n" << text;
    f.propsDestroy(props);
    info.destroy(filter);
    f.dataDestroy(d);
}

// Every layout at an odd size with padded rows: the carrier is gone from the
// luma within the first frames, nothing else is written.
TEST(ObsModule, EveryLayoutAtOddSizes) {
    ASSERT_NE(Obs().module, nullptr);
    const Carrier c{7.3, 33.0, 5.0};
    for (const Layout& L : kLayouts) {
        for (const auto& size : {std::pair<int, int>{203, 151}, {318, 97}}) {
            const std::string what = std::string(L.name) + " " + std::to_string(size.first) + "x" +
                                     std::to_string(size.second);
            Filter filter;
            const Outcome o = RunUntilClean(filter, L, size.first, size.second, c, 200, what);
            EXPECT_LT(o.after, 0.1 * o.before) << what << " after " << o.frames << " frames";
            EXPECT_LT(o.frames, 50) << what;
        }
    }
}

// Settings as OBS hands them (create, then update on a change): a carrier set
// by hand is removed without a search; a channel without one is left alone.
TEST(ObsModule, SettingsByHandAndChannel) {
    ASSERT_NE(Obs().module, nullptr);
    const Carrier c{7.3, 33.0, 5.0};
    const Layout& i420 = kLayouts[0];
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, double>> set;
        bool cleaned;
    };
    const Case cases[] = {
        {"by hand", {{"auto", 0.0}, {"period", 7.3}, {"angle", 33.0}}, true},
        {"by hand, followed", {{"period", 7.25}, {"angle", 33.5}}, true},
        {"local windows", {{"method", 2.0}}, true},
        {"whole frame", {{"method", 1.0}}, true},
        {"Cb", {{"channel", 1.0}}, false},
        {"a threshold above the carrier", {{"threshold", 200.0}}, false},
    };
    for (const Case& k : cases) {
        Filter filter;
        for (const auto& v : k.set) Obs().dataSet(filter.settings, v.first, v.second);
        Info().update(filter.data, filter.settings);
        const Outcome o = RunUntilClean(filter, i420, 203, 151, c, k.cleaned ? 50 : 20, k.what);
        if (k.cleaned) {
            EXPECT_LT(o.after, 0.1 * o.before) << k.what;
        } else {
            EXPECT_TRUE(o.same) << k.what;
        }
    }
}

// A carrier in Cb, in each layout's own chroma plane (subsampled or not,
// planar, interleaved or packed): the channel set to Cb removes it there and
// leaves luma and Cr alone.
TEST(ObsModule, ChromaCarrierInItsOwnPlane) {
    ASSERT_NE(Obs().module, nullptr);
    Carrier c{6.5, -35.0, 6.0};
    c.channel = 1;
    for (const Layout& L : kLayouts) {
        if (L.rgb || L.format == VIDEO_FORMAT_Y800) continue;
        Filter filter;
        Obs().dataSet(filter.settings, "channel", 1.0);
        Info().update(filter.data, filter.settings);
        const TestFrame clean = MakeFrame(L, 203, 151, 0, c, true);
        double before = 0.0, after = 0.0;
        bool lumaSame = true;
        for (int t = 0; t < 60; ++t) {
            TestFrame in = MakeFrame(L, 203, 151, t, c, false);
            TestFrame out = in;
            for (int k = 0; k < 4; ++k) out.frame.data[k] = out.bytes[k].empty() ? nullptr : out.bytes[k].data();
            filter.Run(out);
            before = after = 0.0;
            for (size_t i = 0; i < in.cbAt.size(); ++i) {
                const double b = double(in.bytes[in.cbPlane][in.cbAt[i]]) - clean.bytes[clean.cbPlane][clean.cbAt[i]];
                const double a = double(out.bytes[out.cbPlane][out.cbAt[i]]) - clean.bytes[clean.cbPlane][clean.cbAt[i]];
                before += b * b;
                after += a * a;
            }
            lumaSame = true;
            for (size_t i : in.lumaAt) lumaSame = lumaSame && out.bytes[0][i] == in.bytes[0][i];
            if (after < 0.1 * before) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(clean.cbAt.empty()) << L.name;
        EXPECT_LT(after, 0.1 * before) << L.name;
        EXPECT_TRUE(lumaSame) << L.name;
    }
}

// Pictures too small to hold a carrier, and larger than 4K, go out as they
// came; 4K itself is cleaned.
TEST(ObsModule, SizesFromTinyTo4K) {
    ASSERT_NE(Obs().module, nullptr);
    const Carrier c{9.0, -20.0, 4.0};
    const Layout& nv12 = kLayouts[2];
    for (const auto& size : {std::pair<int, int>{1, 1}, {2, 3}, {5, 4}, {4104, 64}}) {
        Filter filter;
        const Outcome o = RunUntilClean(filter, nv12, size.first, size.second, c, 3, "tiny");
        EXPECT_TRUE(o.same) << size.first << "x" << size.second;
    }
    Filter filter;
    const Outcome o = RunUntilClean(filter, nv12, 3840, 2160, c, 400, "4K");
    EXPECT_LT(o.after, 0.1 * o.before) << "after " << o.frames << " frames";
}

// Layouts the core cannot take go out as they came, with a note in the log.
TEST(ObsModule, OtherLayoutsPassThroughWithANote) {
    ASSERT_NE(Obs().module, nullptr);
    for (enum video_format fmt : {VIDEO_FORMAT_I010, VIDEO_FORMAT_P010, VIDEO_FORMAT_AYUV, VIDEO_FORMAT_NONE}) {
        Filter filter("other");
        std::vector<uint8_t> plane(64 * 48 * 8, 0x5A);
        std::vector<uint8_t> before = plane;
        obs_source_frame frame{};
        frame.format = fmt;
        frame.width = 64;
        frame.height = 48;
        for (int k = 0; k < 3; ++k) {
            frame.data[k] = plane.data();
            frame.linesize[k] = 64 * 4;
        }
        for (int t = 0; t < 3; ++t) {
            frame.timestamp = static_cast<uint64_t>(t) * 40000000ull;
            EXPECT_EQ(Info().filter_video(filter.data, &frame), &frame);
        }
        EXPECT_EQ(plane, before);
        const std::string name = get_video_format_name(fmt) != nullptr ? get_video_format_name(fmt) : "";
        EXPECT_NE(std::string(Obs().log()).find("64x48 " + name + " are passed through"), std::string::npos)
            << Obs().log();
    }
}

// Memory that runs out: the frame goes out as it came, and the filter
// recovers once memory is there again.
TEST(ObsModule, FailedAllocationLeavesTheFrame) {
#if defined(VELMORA_ASAN)
    GTEST_SKIP() << "malloc is the sanitizer's here";
#endif
    ASSERT_NE(Obs().module, nullptr);
    const Carrier c{8.0, 15.0, 5.0};
    const Layout& yuy2 = kLayouts[4];
    Filter filter;
    // Before the plane is had: nothing is found or removed.
    Outcome o = RunUntilClean(filter, yuy2, 240, 180, c, 5, "no memory", 32 * 1024);
    EXPECT_TRUE(o.same);
    o = RunUntilClean(filter, yuy2, 240, 180, c, 200, "memory back");
    EXPECT_LT(o.after, 0.1 * o.before);
    // While following: the frames pass unchanged, then cleaning resumes.
    const Outcome starved = RunUntilClean(filter, yuy2, 240, 180, c, 3, "starved", 1024);
    EXPECT_TRUE(starved.same);
    o = RunUntilClean(filter, yuy2, 240, 180, c, 200, "recovered");
    EXPECT_LT(o.after, 0.1 * o.before);
}

// Two instances on two threads, each with its own layout, size and carrier.
TEST(ObsModule, TwoInstancesOnTwoThreads) {
    ASSERT_NE(Obs().module, nullptr);
    Outcome a, b;
    std::thread ta([&] {
        Filter f("a");
        for (int round = 0; round < 3; ++round) a = RunUntilClean(f, kLayouts[2], 320, 240, Carrier{8.0, 40.0, 5.0}, 200, "a");
    });
    std::thread tb([&] {
        Filter f("b");
        for (int round = 0; round < 3; ++round) b = RunUntilClean(f, kLayouts[4], 251, 181, Carrier{13.0, -25.0, 4.0}, 200, "b");
    });
    ta.join();
    tb.join();
    EXPECT_LT(a.after, 0.1 * a.before);
    EXPECT_LT(b.after, 0.1 * b.before);
}

// The locale files: every string the module asks for is in both, and both
// hold the same keys.
std::map<std::string, std::string> ReadIni(const std::string& path) {
    std::map<std::string, std::string> m;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

TEST(ObsModule, LocaleFilesHoldEveryString) {
    const auto en = ReadIni(std::string(VELMORA_OBS_DATA) + "/locale/en-US.ini");
    const auto ja = ReadIni(std::string(VELMORA_OBS_DATA) + "/locale/ja-JP.ini");
    std::ifstream src(VELMORA_OBS_PLUGIN_CPP);
    const std::string code((std::istreambuf_iterator<char>(src)), std::istreambuf_iterator<char>());
    const std::regex use(R"re(obs_module_text\("([^"]+)"\))re");
    int used = 0;
    for (std::sregex_iterator i(code.begin(), code.end(), use), end; i != end; ++i, ++used) {
        EXPECT_EQ(en.count((*i)[1]), 1u) << (*i)[1] << " in en-US.ini";
        EXPECT_EQ(ja.count((*i)[1]), 1u) << (*i)[1] << " in ja-JP.ini";
    }
    EXPECT_GT(used, 10);
    for (const auto& e : en) EXPECT_EQ(ja.count(e.first), 1u) << e.first << " only in en-US.ini";
    for (const auto& e : ja) EXPECT_EQ(en.count(e.first), 1u) << e.first << " only in ja-JP.ini";
}

}  // namespace
