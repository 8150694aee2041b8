// The frei0r filter's portable part: the mapping of the frei0r doubles, the
// frame order read from the host's times, and memory that runs out at each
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
        {kParamMethod, 0.0, &Frei0rValues::method, kMethodAuto},
        {kParamMethod, 1.0 / 3.0, &Frei0rValues::method, kMethodLocal},
        {kParamMethod, 2.0 / 3.0, &Frei0rValues::method, kMethodWhole},
        {kParamMethod, 1.0, &Frei0rValues::method, kMethodCompatible},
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

// Times in seconds, in milliseconds (ffmpeg), none at all; a repeat, a seek
// forward, a seek back, a skipped frame.
TEST(Frei0rClock, FrameOrderFromTheHostsTimes) {
    struct Case {
        const char* name;
        std::vector<double> times;
        std::vector<int64_t> expected;  // a jump shows as a step other than 1
    } cases[] = {
        {"seconds", {0.0, 0.04, 0.08, 0.12}, {0, 1, 2, 3}},
        {"milliseconds from 1 s", {1000, 1040, 1080}, {0, 1, 2}},
        {"no time", {0, 0, 0, 0}, {0, 1, 2, 3}},
        {"same frame twice", {0.0, 0.04, 0.04, 0.08}, {0, 1, 1, 2}},
        {"seek forward", {0.0, 0.04, 2.0, 2.04}, {0, 1, 3, 4}},
        {"seek back", {0.0, 0.04, 0.08, 0.0, 0.04}, {0, 1, 2, 4, 5}},
        {"skipped frame", {0.0, 0.04, 0.12, 0.16}, {0, 1, 3, 4}},
        {"29.97 fps", {0.0, 1001.0 / 30000, 2002.0 / 30000, 3003.0 / 30000}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        FrameClock clock;
        std::vector<int64_t> got;
        for (double t : c.times) got.push_back(NextFrameIndex(&clock, t));
        EXPECT_EQ(got, c.expected) << c.name;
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
// frame on the steady carrier; nothing searched after the first frame once
// found, nothing removed on the clean clip.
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
            EXPECT_EQ(l.frame, f);
            EXPECT_EQ(l.searched, f == 0);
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
