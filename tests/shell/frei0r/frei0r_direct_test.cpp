// velmora.so through its entry points, as a frei0r host calls them: loaded
// with dlopen, parameters read and written, frames of the capture clips in
// time order, two instances on two threads, sizes that are not multiples of
// 8, alpha, and a frame that runs out of memory.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "tests/shell/frei0r/frei0r_clips.h"

namespace {

struct Plugin {
    void* handle = nullptr;
    int (*init)();
    void (*deinit)();
    void (*info)(f0r_plugin_info_t*);
    void (*paramInfo)(f0r_param_info_t*, int);
    f0r_instance_t (*construct)(unsigned, unsigned);
    void (*destruct)(f0r_instance_t);
    void (*set)(f0r_instance_t, f0r_param_t, int);
    void (*get)(f0r_instance_t, f0r_param_t, int);
    void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*);

    Plugin() {
        handle = dlopen(VELMORA_FREI0R_SO, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        init = reinterpret_cast<int (*)()>(dlsym(handle, "f0r_init"));
        deinit = reinterpret_cast<void (*)()>(dlsym(handle, "f0r_deinit"));
        info = reinterpret_cast<void (*)(f0r_plugin_info_t*)>(dlsym(handle, "f0r_get_plugin_info"));
        paramInfo = reinterpret_cast<void (*)(f0r_param_info_t*, int)>(dlsym(handle, "f0r_get_param_info"));
        construct = reinterpret_cast<f0r_instance_t (*)(unsigned, unsigned)>(dlsym(handle, "f0r_construct"));
        destruct = reinterpret_cast<void (*)(f0r_instance_t)>(dlsym(handle, "f0r_destruct"));
        set = reinterpret_cast<void (*)(f0r_instance_t, f0r_param_t, int)>(dlsym(handle, "f0r_set_param_value"));
        get = reinterpret_cast<void (*)(f0r_instance_t, f0r_param_t, int)>(dlsym(handle, "f0r_get_param_value"));
        update = reinterpret_cast<void (*)(f0r_instance_t, double, const uint32_t*, uint32_t*)>(
            dlsym(handle, "f0r_update"));
        if (init != nullptr) init();
    }
    ~Plugin() {
        if (handle == nullptr) return;
        if (deinit != nullptr) deinit();
        dlclose(handle);
    }
    bool Ok() const {
        return handle != nullptr && init && deinit && info && paramInfo && construct && destruct &&
               set && get && update;
    }
    double Get(f0r_instance_t i, int index) const {
        double v = -1.0;
        get(i, &v, index);
        return v;
    }
    void Set(f0r_instance_t i, int index, double v) const { set(i, &v, index); }
};

Plugin& P() {
    static Plugin p;
    return p;
}

// Frames of a clip through one instance, time in seconds at 25 fps; frame
// buffers aligned as frei0r asks.
std::vector<uint8_t> RunClip(f0r_instance_t inst, const std::vector<uint8_t>& rgba, int32_t w,
                             int32_t h, bool inPlace = false) {
    const size_t frame = static_cast<size_t>(w) * h * 4;
    std::vector<uint32_t> in(frame / 4 + 1), out(frame / 4 + 1);
    std::vector<uint8_t> result(rgba.size());
    for (size_t f = 0; f * frame < rgba.size(); ++f) {
        std::memcpy(in.data(), rgba.data() + f * frame, frame);
        if (inPlace) {
            P().update(inst, static_cast<double>(f) / 25.0, in.data(), in.data());
            std::memcpy(result.data() + f * frame, in.data(), frame);
        } else {
            P().update(inst, static_cast<double>(f) / 25.0, in.data(), out.data());
            std::memcpy(result.data() + f * frame, out.data(), frame);
        }
    }
    return result;
}

TEST(Frei0rEntryPoints, DescribeAFilterWithNamedParameters) {
    ASSERT_TRUE(P().Ok()) << dlerror();
    f0r_plugin_info_t info{};
    P().info(&info);
    EXPECT_STREQ(info.name, "velmora");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    ASSERT_EQ(info.num_params, 11);
    const char* names[] = {"auto",      "channel", "horizontal_frequency", "vertical_frequency",
                           "threshold", "method",  "block_mode",           "period_view",
                           "frequency_view", "period", "angle"};
    const int types[] = {F0R_PARAM_BOOL,   F0R_PARAM_DOUBLE, F0R_PARAM_DOUBLE, F0R_PARAM_DOUBLE,
                         F0R_PARAM_DOUBLE, F0R_PARAM_DOUBLE, F0R_PARAM_BOOL,   F0R_PARAM_BOOL,
                         F0R_PARAM_BOOL,   F0R_PARAM_DOUBLE, F0R_PARAM_DOUBLE};
    const double initial[] = {1.0, 0.0, 0.5, 0.5, 4.0 / 256.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    f0r_instance_t inst = P().construct(64, 48);
    ASSERT_NE(inst, nullptr);
    for (int k = 0; k < info.num_params; ++k) {
        f0r_param_info_t pi{};
        P().paramInfo(&pi, k);
        EXPECT_STREQ(pi.name, names[k]);
        EXPECT_EQ(pi.type, types[k]) << names[k];
        EXPECT_GT(std::strlen(pi.explanation), 40u) << names[k];
        EXPECT_EQ(P().Get(inst, k), initial[k]) << names[k];
        P().Set(inst, k, 0.25);
        EXPECT_EQ(P().Get(inst, k), 0.25) << names[k];
    }
    // Indices beyond the list are ignored, and null pointers too.
    P().Set(inst, 11, 0.5);
    P().Set(inst, -1, 0.5);
    P().set(inst, nullptr, 0);
    P().get(inst, nullptr, 0);
    f0r_param_info_t pi{};
    P().paramInfo(&pi, 11);
    P().destruct(inst);
}

// With its defaults, in frame order: each condition loses its carrier, the
// clean clip comes out as it went in, alpha never moves.
TEST(Frei0rEntryPoints, DefaultsRemoveTheCarrierByThemselves) {
    ASSERT_TRUE(P().Ok());
    for (const frei0rtest::HostCase& hc : frei0rtest::HostCases()) {
        SCOPED_TRACE(hc.clip.name);
        const frei0rtest::Clips k = frei0rtest::MakeClips(hc.clip);
        f0r_instance_t inst = P().construct(hc.clip.w, hc.clip.h);
        ASSERT_NE(inst, nullptr);
        const std::vector<uint8_t> out = RunClip(inst, k.rgba, hc.clip.w, hc.clip.h);
        P().destruct(inst);
        const frei0rtest::Verdict v = frei0rtest::Judge(k, out);
        ASSERT_TRUE(v.ok);
        EXPECT_EQ(v.alphaChanged, 0u);
        std::printf("direct host, %s: %.1f dB removed, PSNR %.2f dB vs clean, %.2f vs input%s\n",
                    hc.clip.name, v.dbRemoved, v.psnrClean, v.psnrInput,
                    v.identical ? " (identical)" : "");
        if (hc.clip.amplitude > 0.0) {
            EXPECT_GE(v.dbRemoved, 20.0);
        } else {
            EXPECT_TRUE(v.identical || v.psnrInput >= 48.0) << v.psnrInput;
        }
    }
}

// Each parameter path on a carrier clip: nothing crashes, alpha stays, and the
// frame in place (inframe == outframe) is the same as into another buffer.
TEST(Frei0rEntryPoints, EveryPathKeepsAlphaAndWorksInPlace) {
    ASSERT_TRUE(P().Ok());
    frei0rtest::CaptureCase c{"steady", 96, 64, 3, 9.0, 35.0, 3.0, false, 'p', 0, 0.4, 0, 0, 1, 1, "", 1.0, 5};
    const frei0rtest::Clips k = frei0rtest::MakeClips(c);
    struct Path {
        const char* name;
        std::vector<std::pair<int, double>> params;
    } paths[] = {
        {"defaults", {}},
        {"local", {{5, 1.0 / 3.0}}},
        {"whole", {{5, 2.0 / 3.0}}},
        {"compatible", {{5, 1.0}}},
        {"block mode", {{6, 1.0}}},
        {"period view", {{7, 1.0}}},
        {"frequency view", {{8, 1.0}}},
        {"set frequency, auto off",
         {{0, 0.0}, {2, frei0rtest::FrequencyParamFor(c, true)}, {3, frei0rtest::FrequencyParamFor(c, false)}}},
        {"Cr channel", {{1, 1.0}}},
        {"out of range", {{1, 7.0}, {4, -3.0}, {5, 1e300}}},
    };
    for (const Path& p : paths) {
        SCOPED_TRACE(p.name);
        std::vector<uint8_t> outs[2];
        for (int inPlace = 0; inPlace < 2; ++inPlace) {
            f0r_instance_t inst = P().construct(c.w, c.h);
            ASSERT_NE(inst, nullptr);
            for (const auto& [index, value] : p.params) P().Set(inst, index, value);
            outs[inPlace] = RunClip(inst, k.rgba, c.w, c.h, inPlace != 0);
            P().destruct(inst);
        }
        EXPECT_EQ(outs[0], outs[1]);
        if (std::string(p.name) != "frequency view") {
            EXPECT_EQ(frei0rtest::AlphaChanges(outs[0], k.rgba), 0u);
        }
    }
}

// Sizes frei0r's rule (multiples of 8) does not promise: from one pixel up,
// odd both ways; the carrier still goes where the picture is large enough.
TEST(Frei0rEntryPoints, AnyFrameSize) {
    ASSERT_TRUE(P().Ok());
    const int32_t sizes[][2] = {{1, 1}, {2, 3}, {7, 5}, {17, 1}, {1, 33}, {37, 23}, {353, 289}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]));
        frei0rtest::CaptureCase c{"odd", s[0], s[1], 3, 9.0, 35.0, 3.0, false, 'p', 0, 0.4, 0, 0, 1, 1, "", 0.0, 9};
        const frei0rtest::Clips k = frei0rtest::MakeClips(c);
        f0r_instance_t inst = P().construct(s[0], s[1]);
        ASSERT_NE(inst, nullptr);
        const std::vector<uint8_t> out = RunClip(inst, k.rgba, s[0], s[1]);
        P().destruct(inst);
        ASSERT_EQ(out.size(), k.rgba.size());
        EXPECT_EQ(frei0rtest::AlphaChanges(out, k.rgba), 0u);
        if (s[0] >= 300) {
            EXPECT_GE(frei0rtest::Judge(k, out).dbRemoved, 20.0);
        }
    }
}

// Two instances on two threads at once, each on its own clip, give what each
// gives alone.
TEST(Frei0rEntryPoints, TwoInstancesOnTwoThreads) {
    ASSERT_TRUE(P().Ok());
    const std::vector<frei0rtest::HostCase> cases = frei0rtest::HostCases();
    const frei0rtest::Clips a = frei0rtest::MakeClips(cases[1].clip);
    const frei0rtest::Clips b = frei0rtest::MakeClips(cases[2].clip);
    auto run = [](const frei0rtest::Clips& k, std::vector<uint8_t>* out) {
        f0r_instance_t inst = P().construct(k.c.w, k.c.h);
        if (inst == nullptr) return;
        for (int rep = 0; rep < 3; ++rep) *out = RunClip(inst, k.rgba, k.c.w, k.c.h);
        P().destruct(inst);
    };
    std::vector<uint8_t> aloneA, aloneB, togetherA, togetherB;
    run(a, &aloneA);
    run(b, &aloneB);
    std::thread ta(run, std::cref(a), &togetherA);
    std::thread tb(run, std::cref(b), &togetherB);
    ta.join();
    tb.join();
    ASSERT_FALSE(aloneA.empty());
    EXPECT_EQ(togetherA, aloneA);
    EXPECT_EQ(togetherB, aloneB);
    EXPECT_NE(aloneA, a.rgba);
}

// The output for a frame depends on that frame and the parameters alone,
// however the host hands frames over: each frame through a fresh instance is
// the reference, and every order gives exactly it. Parallel renderers (melt's
// real_time < -1) keep one instance per thread, each seeing every n-th frame,
// starting wherever its first frame happens to be.
TEST(Frei0rEntryPoints, AnyOrderAndAnyInstanceGiveTheSameFrames) {
    ASSERT_TRUE(P().Ok());
    struct Setting {
        const char* name;
        std::vector<std::pair<int, double>> params;
    };
    const frei0rtest::CaptureCase drift{"drift", 160, 120, 8, 9.0, 35.0, 3.0, false, 'p', 0, 0.4, 200, 0, 1, 1, "", 1.0, 12};
    const frei0rtest::CaptureCase woven{"woven", 176, 144, 8, 7.0, 20.0, 3.0, true, 'p', 1.2, 0.6, 0, 0, 0.5, 1.2, "", 1.0, 13};
    const Setting settings[] = {
        {"defaults", {}},
        {"the clip's period and angle set", {{9, -1.0}, {10, -1.0}}},  // filled in below
        {"block mode", {{6, 1.0}}},
        {"compatible", {{5, 1.0}}},
    };
    for (const frei0rtest::CaptureCase& c : {drift, woven}) {
        const frei0rtest::Clips k = frei0rtest::MakeClips(c);
        const size_t frame = static_cast<size_t>(c.w) * c.h * 4;
        std::vector<uint32_t> in(frame / 4), out(frame / 4);
        for (const Setting& st : settings) {
            SCOPED_TRACE(std::string(c.name) + ", " + st.name);
            auto make = [&]() {
                f0r_instance_t inst = P().construct(c.w, c.h);
                for (const auto& p : st.params) {
                    const double clip = p.first == 9 ? c.periodPx / 1000.0 : c.angleDeg / 180.0;
                    P().Set(inst, p.first, p.second >= 0.0 ? p.second : clip);
                }
                return inst;
            };
            auto through = [&](f0r_instance_t inst, int f) {
                std::memcpy(in.data(), k.rgba.data() + f * frame, frame);
                P().update(inst, f / 25.0, in.data(), out.data());
                return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(out.data()),
                                            reinterpret_cast<uint8_t*>(out.data()) + frame);
            };
            std::vector<std::vector<uint8_t>> alone;
            for (int f = 0; f < c.frames; ++f) {
                f0r_instance_t inst = make();
                alone.push_back(through(inst, f));
                P().destruct(inst);
            }
            EXPECT_NE(alone[1], std::vector<uint8_t>(k.rgba.begin() + frame, k.rgba.begin() + 2 * frame));
            // one instance: in order, backwards, a seek; four instances, each
            // on every fourth frame from its own start
            const std::vector<std::vector<int>> orders = {
                {0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}, {0, 1, 5, 6, 2, 3, 7, 4}};
            for (const std::vector<int>& order : orders) {
                f0r_instance_t inst = make();
                for (int f : order) EXPECT_EQ(through(inst, f), alone[f]) << "frame " << f;
                P().destruct(inst);
            }
            f0r_instance_t pool[4];
            for (f0r_instance_t& inst : pool) inst = make();
            const int schedule[8][2] = {{2, 0}, {0, 1}, {3, 2}, {1, 3}, {2, 5}, {0, 4}, {1, 7}, {3, 6}};
            for (const auto& s : schedule) EXPECT_EQ(through(pool[s[0]], s[1]), alone[s[1]]) << "frame " << s[1];
            for (f0r_instance_t inst : pool) P().destruct(inst);
        }
    }
}

// Memory that runs out inside the filter (the address space of a fresh
// host process capped just above what it holds, frei0r_oom_host.cpp) leaves
// the frame as it came; the host goes on.
TEST(Frei0rEntryPoints, FailureLeavesTheFrame) {
#ifdef VELMORA_SANITIZED
    GTEST_SKIP() << "the capped host cannot load the sanitizer build's velmora.so";
#endif
#ifdef VELMORA_TEST_EMULATED
    GTEST_SKIP() << "the capped host is a program of the emulated architecture";
#endif
    const clitest::RunResult r = clitest::Shell(std::string(VELMORA_FREI0R_OOM_HOST) + " " +
                                                clitest::Quote(VELMORA_FREI0R_SO));
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(r.exitCode, 0) << "1: the frame changed, 2: the frame changed in place, 3: the "
                                "carrier stayed without the cap, 4: setup\n"
                             << r.out << r.err;
}

}  // namespace
