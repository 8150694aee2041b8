// The kernel context is the one the caller hands in, all the way down: each
// entry point below runs on a copy of the reference tables with one slot
// replaced by a wrapper that counts its calls and then calls the reference.
// The wrapper must be called (no path underneath fell back to a process-wide
// table), and the output must be the bytes the default context gives (the
// instruction sets are exact twins of the references).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "analysis/analysis_internal.h"
#include "analysis/clip_analysis.h"
#include "analysis/finding/detect_planes.h"
#include "analysis/kernel_context.h"
#include "shell/rgba/rgba_convert.h"
#include "shell/rgba/rgba_filter.h"
#include "tests/support/natural_picture.h"
#include "tests/support/rgba_settings.h"

namespace {

int gCalls = 0;

// A kernel that counts, then runs the reference `Ref`.
template <auto Ref>
struct Counting;
template <typename R, typename... A, R (*Ref)(A...)>
struct Counting<Ref> {
    static R Call(A... a) {
        ++gCalls;
        return Ref(a...);
    }
};

constexpr int32_t kW = 320, kH = 240;
constexpr int32_t kHFreq = 12000, kVFreq = 5000;  // about 10 px, slanted

// A grey natural picture with a carrier of 5 levels laid on, as RGBA.
const std::vector<uint8_t>& Picture() {
    static const std::vector<uint8_t> px = [] {
        PictureStyle style;
        style.gaussNoise = 3.0;
        const std::vector<double> luma = NaturalPicture(kW, kH, 41, style);
        std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 4, 255);
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW; ++x) {
                const size_t i = static_cast<size_t>(y) * kW + x;
                const double v = luma[i] / 16.0 + CarrierAt(kHFreq, kVFreq, 5.0, 0.7, x, y);
                const uint8_t g = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
                out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = g;
            }
        }
        return out;
    }();
    return px;
}

// The luma of the picture as a plane (packed rows).
std::vector<int16_t> Luma() {
    std::vector<int16_t> plane(static_cast<size_t>(kW) * kH);
    RgbaToPlane(Picture().data(), kW, kH, 0, plane.data(), kW, MakeKernelContext(0).rgba);
    return plane;
}

template <typename T>
void Put(std::vector<uint8_t>* out, const T& v) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    out->insert(out->end(), b, b + sizeof(T));
}

void PutCarrier(std::vector<uint8_t>* out, const DetectedCarrier& c) {
    Put(out, c.hFreq);
    Put(out, c.vFreq);
    Put(out, c.amplitude);
    Put(out, c.confidence);
}

std::vector<uint8_t> RunDetector(const KernelContext& k) {
    std::vector<int16_t> plane = Luma();
    DetectRequest r{k.analysis};
    const Detection d = DetectOnPlanes(kW, kH, {PlaneRef{plane.data(), kW, kH, kW}}, r);
    std::vector<uint8_t> out;
    for (const DetectedCarrier& c : d.carriers) PutCarrier(&out, c);
    return out;
}

std::vector<uint8_t> RunClipAnalysis(const KernelContext& k) {
    std::vector<int16_t> plane = Luma();
    ClipSample s;
    s.planes[0] = PlaneRef{plane.data(), kW, kH, kW};
    ClipRequest r{k.analysis};
    const ClipPlan plan = AnalyseClip({s}, r);
    std::vector<uint8_t> out;
    for (const ClipCarrier& c : plan.carriers) {
        PutCarrier(&out, c.found);
        Put(&out, c.choice.fields);
        Put(&out, c.choice.local);
        Put(&out, c.choice.window);
        Put(&out, c.after.carrier);
    }
    return out;
}

std::vector<uint8_t> RunRgbaFilter(const KernelContext& k, int32_t method) {
    const RgbaSettings s = RgbaDefaults(kHFreq, kVFreq, method);
    RgbaWork work(k);
    std::vector<uint8_t> px = Picture();
    const RgbaOutcome o = FilterRgba(work, s, px.data(), kW, kH);
    ReleaseRgbaWork(work);
    EXPECT_EQ(o.status, kRgbaDone);
    EXPECT_EQ(o.removed, 1);
    return px;
}

struct EntryCase {
    const char* name;
    void (*wrap)(KernelContext*);  // one slot of the reference tables replaced
    std::function<std::vector<uint8_t>(const KernelContext&)> run;
};

TEST(KernelContext, EveryEntryPointRunsTheTablesItIsGiven) {
    const EntryCase cases[] = {
        {"detector (fits of the report)",
         [](KernelContext* k) { k->analysis.sumFourRows = Counting<SumFourRowsReference>::Call; },
         RunDetector},
        {"detector (the judgment's removals)",
         [](KernelContext* k) {
             k->analysis.removeCarrierRow = Counting<RemoveCarrierRowReference>::Call;
         },
         RunDetector},
        {"clip analysis (fit choice and measure)",
         [](KernelContext* k) { k->analysis.stripSums = Counting<StripSumsReference>::Call; },
         RunClipAnalysis},
        {"RGBA filter, whole frame (rows to units)",
         [](KernelContext* k) { k->rgba.rowToUnits = Counting<RgbaRowToUnitsReference>::Call; },
         [](const KernelContext& k) { return RunRgbaFilter(k, kMethodLeastSquares); }},
        {"RGBA filter, whole frame (its fit)",
         [](KernelContext* k) { k->analysis.sumFourRows = Counting<SumFourRowsReference>::Call; },
         [](const KernelContext& k) { return RunRgbaFilter(k, kMethodLeastSquares); }},
        {"RGBA filter, auto (the chosen fit)",
         [](KernelContext* k) { k->analysis.stripSums = Counting<StripSumsReference>::Call; },
         [](const KernelContext& k) { return RunRgbaFilter(k, kMethodAuto); }},
        {"RGBA filter, auto (the change mapped back)",
         [](KernelContext* k) {
             k->rgba.applyRowChange = Counting<ApplyRgbaRowChangeReference>::Call;
         },
         [](const KernelContext& k) { return RunRgbaFilter(k, kMethodAuto); }},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> expected = c.run(DefaultKernelContext());
        ASSERT_FALSE(expected.empty());
        KernelContext counted = MakeKernelContext(0);
        c.wrap(&counted);
        gCalls = 0;
        const std::vector<uint8_t> got = c.run(counted);
        EXPECT_GT(gCalls, 0) << "the path ran another table than the one given";
        EXPECT_TRUE(got == expected);
    }
}

}  // namespace
