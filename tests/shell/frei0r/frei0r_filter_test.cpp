// The frei0r filter's portable part: the mapping of the frei0r doubles, what
// the defaults decide on each frame, and memory that runs out at each
// allocation in turn.
#include "shell/frei0r/frei0r_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/array_alloc_failure.h"
#include "tests/shell/frei0r/frei0r_clips.h"

namespace {

TEST(Frei0rParams, MapToTheFiltersValues) {
    struct Case {
        int index;
        double value;
        int32_t Frei0rValues::*field;
        int32_t expected;
    } cases[] = {
        {kParamChannel, 0.0, &Frei0rValues::channel, 0},
        {kParamChannel, 0.5, &Frei0rValues::channel, 1},
        {kParamChannel, 1.0, &Frei0rValues::channel, 2},
        {kParamChannel, 0.74, &Frei0rValues::channel, 1},
        {kParamChannel, -2.0, &Frei0rValues::channel, 0},
        {kParamChannel, 9.0, &Frei0rValues::channel, 2},
        {kParamHorizontalFrequency, 0.5, &Frei0rValues::hFreq, 0},
        {kParamHorizontalFrequency, 0.6, &Frei0rValues::hFreq, 13107},  // period 10 px
        {kParamHorizontalFrequency, 0.0, &Frei0rValues::hFreq, -65536},
        {kParamHorizontalFrequency, 1.0, &Frei0rValues::hFreq, 65536},
        {kParamVerticalFrequency, FrequencyParam(-4321), &Frei0rValues::vFreq, -4321},
        {kParamVerticalFrequency, FrequencyParam(12345), &Frei0rValues::vFreq, 12345},
        {kParamThreshold, 4.0 / 256.0, &Frei0rValues::threshold, 4},
        {kParamThreshold, 1.0, &Frei0rValues::threshold, 256},
        {kParamThreshold, -1.0, &Frei0rValues::threshold, 0},
        {kParamMethod, 0.0, &Frei0rValues::method, kFrei0rAuto},
        {kParamMethod, 1.0 / 3.0, &Frei0rValues::method, kFrei0rLocal},
        {kParamMethod, 2.0 / 3.0, &Frei0rValues::method, kFrei0rWhole},
        {kParamMethod, 1.0, &Frei0rValues::method, kFrei0rCompatible},
    };
    for (const Case& c : cases) {
        double p[kParamCount];
        for (int k = 0; k < kParamCount; ++k) p[k] = Frei0rParam(k)->initial;
        p[c.index] = c.value;
        EXPECT_EQ(MapParams(p).*(c.field), c.expected) << Frei0rParam(c.index)->name << " " << c.value;
    }
    double p[kParamCount];
    for (int k = 0; k < kParamCount; ++k) p[k] = Frei0rParam(k)->initial;
    const Frei0rValues d = MapParams(p);
    EXPECT_TRUE(d.autoCarrier);
    EXPECT_FALSE(d.blockMode || d.periodView || d.frequencyView);
    p[kParamAuto] = 0.49;
    p[kParamPeriodView] = 0.5;
    EXPECT_FALSE(MapParams(p).autoCarrier);
    EXPECT_TRUE(MapParams(p).periodView);
    EXPECT_EQ(Frei0rParam(kParamCount), nullptr);
    EXPECT_EQ(Frei0rParam(-1), nullptr);
}

// A carrier set by period and angle, as velmora detect prints it: the steps
// are the rounded (cos, sin) / period, the same angle whichever half turn it
// is given in; a period under 2 pixels is 2; period 0 leaves the frequencies.
TEST(Frei0rParams, PeriodAndAngleSetTheCarrier) {
    struct Case {
        double period, angle;  // the parameters' values
        double h, v;           // the frequencies' values (used when period is 0)
        int32_t hFreq, vFreq;
    } cases[] = {
        {0.009, 35.0 / 180.0, 0.5, 0.5, 11930, 8353},  // 9 px at 35 degrees
        {0.009, -145.0 / 180.0, 0.5, 0.5, -11930, -8353},
        {0.010, 0.0, 0.6, 0.5, 13107, 0},
        {0.010, 0.5, 0.5, 0.5, 0, 13107},      // horizontal stripes
        {0.010, -0.25, 0.5, 0.5, 9268, -9268},  // -45 degrees
        {0.010, 0.75, 0.5, 0.5, -9268, 9268},   // 135: the same carrier
        {0.001, 0.0, 0.5, 0.5, 65536, 0},       // 1 px: 2 px
        {0.0, 0.3, 0.6, 0.5, 13107, 0},         // not set: the frequencies
        {-1.0, 0.3, 0.5, FrequencyParam(-77), 0, -77},
    };
    for (const Case& c : cases) {
        double p[kParamCount];
        for (int k = 0; k < kParamCount; ++k) p[k] = Frei0rParam(k)->initial;
        p[kParamPeriod] = c.period;
        p[kParamAngle] = c.angle;
        p[kParamHorizontalFrequency] = c.h;
        p[kParamVerticalFrequency] = c.v;
        const Frei0rValues v = MapParams(p);
        EXPECT_EQ(v.hFreq, c.hFreq) << c.period << " " << c.angle;
        EXPECT_EQ(v.vFreq, c.vFreq) << c.period << " " << c.angle;
    }
}

// Memory that runs out at any one of the filter's array allocations gives a
// frame either untouched or fully filtered, never anything between, and the
// instance keeps working once memory is back.
TEST(Frei0rFilter, RunningOutOfMemoryLeavesTheFrame) {
    frei0rtest::CaptureCase c{"steady", 320, 240, 2, 9.0, 35.0, 3.0, false, 'p', 0, 0.4, 0, 0, 1, 1, "", 1.0, 21};
    const frei0rtest::Clips k = frei0rtest::MakeClips(c);
    const size_t frame = static_cast<size_t>(c.w) * c.h * 4;
    std::vector<uint32_t> in(frame / 4), out(frame / 4), good(frame / 4);
    std::memcpy(in.data(), k.rgba.data(), frame);
    {
        Frei0rInstance* ref = CreateFrei0rInstance(c.w, c.h);
        ASSERT_NE(ref, nullptr);
        UpdateFrei0r(ref, 0.0, in.data(), good.data());
        EXPECT_TRUE(Frei0rLastFrame(ref).removed);
        DestroyFrei0rInstance(ref);
    }
    ASSERT_NE(std::memcmp(good.data(), in.data(), frame), 0);
    int failures = 0;
    for (int spared = 0; spared < 8; ++spared) {
        SCOPED_TRACE(spared);
        Frei0rInstance* inst = CreateFrei0rInstance(c.w, c.h);
        ASSERT_NE(inst, nullptr);
        {
            FailArraysFrom fail(4096, spared);
            UpdateFrei0r(inst, 0.0, in.data(), out.data());
        }
        const bool untouched = std::memcmp(out.data(), in.data(), frame) == 0;
        const bool filtered = std::memcmp(out.data(), good.data(), frame) == 0;
        EXPECT_TRUE(untouched || filtered);
        EXPECT_EQ(Frei0rLastFrame(inst).failed, untouched);
        failures += untouched;
        // Memory back: the next call (the same frame again after a seek) works.
        UpdateFrei0r(inst, 10.0, in.data(), out.data());
        EXPECT_FALSE(Frei0rLastFrame(inst).failed);
        EXPECT_EQ(std::memcmp(out.data(), good.data(), frame), 0);
        DestroyFrei0rInstance(inst);
    }
    EXPECT_GT(failures, 0);
}

}  // namespace

namespace {

// What the defaults decide on each condition, frame by frame: the fields of
// the woven clip apart, local windows where the strength varies, the whole
// frame on the steady carrier; each frame searched on its own, nothing
// removed on the clean clip.
TEST(Frei0rFilter, DefaultsDecideOnTheFrames) {
    struct Expect {
        const char* name;
        bool fields, local;
    } expect[] = {{"steady", false, false}, {"interlaced", true, false}, {"uneven", false, true}};
    for (const frei0rtest::HostCase& hc : frei0rtest::HostCases()) {
        SCOPED_TRACE(hc.clip.name);
        const frei0rtest::Clips k = frei0rtest::MakeClips(hc.clip);
        const size_t frame = static_cast<size_t>(hc.clip.w) * hc.clip.h * 4;
        std::vector<uint32_t> in(frame / 4), out(frame / 4);
        Frei0rInstance* inst = CreateFrei0rInstance(hc.clip.w, hc.clip.h);
        ASSERT_NE(inst, nullptr);
        for (int f = 0; f < hc.clip.frames; ++f) {
            std::memcpy(in.data(), k.rgba.data() + f * frame, frame);
            UpdateFrei0r(inst, f / 25.0, in.data(), out.data());
            const Frei0rLast l = Frei0rLastFrame(inst);
            EXPECT_TRUE(l.searched);
            if (hc.clip.amplitude == 0.0) {
                EXPECT_FALSE(l.known || l.removed);
                continue;
            }
            EXPECT_TRUE(l.known && l.removed);
            for (const Expect& e : expect) {
                if (std::string(e.name) != hc.clip.name) continue;
                EXPECT_EQ(l.fields, e.fields) << "frame " << f;
                EXPECT_EQ(l.local, e.local) << "frame " << f;
            }
        }
        DestroyFrei0rInstance(inst);
    }
}

}  // namespace
