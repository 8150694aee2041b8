// The RGBA side of the ExEdit2 filter: conversion to units and back (only the
// change, alpha and transparent pixels untouched), both removal methods against
// the core they stand on, the tracking, and failure leaving the picture alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/fitting/carrier_fit.h"
#include "analysis/kernel_context.h"
#include "common/alloc.h"
#include "common/intops.h"
#include "filter/filter_frame.h"
#include "common/cpu.h"
#include "shell/rgba/rgba_convert.h"
#include "filter/rgba/rgba_kernels.h"
#include "shell/rgba/rgba_filter.h"
#include "support/array_alloc_failure.h"
#include "support/test_rng.h"

namespace {

// Radians per pixel for one frequency unit, so 65536 units are half a cycle per pixel. A frequency
// of 5000 advances the phase by about 0.24 radians per pixel, a period of 131072 / 5000, or about
// 26 pixels.
constexpr double kStep = 3.14159265358979323846 / 65536.0;

// Picture with a luma carrier of `amp` samples at (hFreq, vFreq); alpha 0 on
// one patch in seven, 128 on another.
std::vector<uint8_t> Picture(int32_t w, int32_t h, int32_t hFreq, int32_t vFreq, double amp,
                             uint64_t seed) {
    // The noise comes from the seed alone, so two calls with equal arguments give equal bytes. The
    // tracking test relies on this when it builds its frame a second time.
    TestRng rng(seed);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            const double c = amp * std::cos(hFreq * kStep * x + vFreq * kStep * y + 0.3);
            // The three colour bytes get different base levels (60, 100, 140) but the same carrier
            // term, which makes the carrier grey. The noise is drawn per byte, so it does reach
            // the chroma channels.
            for (int k = 0; k < 3; ++k) {
                const double v = 60 + 40 * k + 0.2 * x + c + rng.Range(-3, 3);
                p[k] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
            // Patches are 5 pixels wide and 3 high and run diagonally: x 0 to 4 in the first rows
            // gives patch 0 (transparent), x 5 to 9 gives patch 1 (alpha 128). Transparent pixels
            // still carry colour bytes, so a filter that touched them would show up in a
            // comparison.
            const int32_t patch = (x / 5 + y / 3) % 7;
            p[3] = patch == 0 ? 0 : (patch == 1 ? 128 : 255);
        }
    }
    return px;
}

// Takes whole frequencies and stores them as the coarse and fine slider pairs. Per-block removal,
// tracking and the two views are not set here; a test that needs one sets it on the returned
// value.
RgbaSettings Settings(int32_t channel, int32_t hFreq, int32_t vFreq, int32_t method) {
    RgbaSettings s{};
    s.filter.channel = channel;
    SplitFrequency(hFreq, &s.filter.hCoarse, &s.filter.hFine);
    SplitFrequency(vFreq, &s.filter.vCoarse, &s.filter.vFine);
    s.filter.threshold = 4;
    s.filter.sensitivity = 8;
    s.method = method;
    return s;
}

TEST(RgbaConvert, OnlyTheChangeGoesBackAndAlphaStays) {
    struct Case {
        int32_t channel;
        int32_t delta;
    };
    // Deltas are in plane units, where one grey level is 16 in Y. The list holds no change,
    // exactly one level, parts of a level that rounding may swallow, and a jump of -3000 that is
    // far more than one level.
    const Case cases[] = {{0, 0}, {0, 16}, {0, -7}, {0, 9}, {1, 40}, {1, -3000}, {2, 25}, {2, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.channel) + " delta " + std::to_string(c.delta));
        // The plane's rows are stride samples apart, while the picture's rows are packed at w
        // pixels. The two must be indexed differently, as y * stride + x and y * w + x.
        const int32_t w = 37, h = 11, stride = PaddedWidth(w);
        const std::vector<uint8_t> before = Picture(w, h, 3000, 500, 3, 5);
        std::vector<int16_t> plane(static_cast<size_t>(stride) * h);
        RgbaToPlane(before.data(), w, h, c.channel, plane.data(), stride, DefaultKernelContext().rgba);
        // Every other pixel moves by delta.
        for (int32_t y = 0; y < h; ++y) {
            // Starting at y % 2 gives a checkerboard, so each changed sample has unchanged
            // neighbours left, right, above and below. The test for moved pixels below uses the
            // same parity.
            for (int32_t x = (y % 2); x < w; x += 2) plane[y * stride + x] += c.delta;
        }
        // ApplyPlaneChange is handed only the picture and the edited plane, so the old values have
        // to come from the picture itself. The copy must therefore still hold the original bytes.
        std::vector<uint8_t> after = before;
        ApplyPlaneChange(after.data(), w, h, c.channel, plane.data(), stride, DefaultKernelContext().rgba);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* a = &after[(static_cast<size_t>(y) * w + x) * 4];
                const uint8_t* b = &before[(static_cast<size_t>(y) * w + x) * 4];
                ASSERT_EQ(a[3], b[3]) << "alpha moved at " << x << "," << y;
                // Alpha 128 counts as visible and must take the change; only alpha 0 keeps its
                // colour as it was.
                const bool moved = (x % 2) == (y % 2) && c.delta != 0 && b[3] != 0;
                if (!moved) {
                    ASSERT_EQ(0, std::memcmp(a, b, 4))
                        << "unchanged pixel moved at " << x << "," << y;
                    continue;
                }
                // The colour moved the right way for the component.
                const int32_t d = RgbaUnit(a, c.channel) - RgbaUnit(b, c.channel);
                // The product is positive only when the result moved in the direction of delta.
                // Smaller deltas are exempt: 9 units is just over half a grey level, and a change
                // that size can vanish when rounded to bytes.
                if (std::abs(c.delta) >= 16) {
                    EXPECT_GT(d * c.delta, 0) << x << "," << y;
                }
                // Red is built from Y and Cr, blue from Y and Cb, so a change to one chroma
                // component must leave the other's colour byte alone.
                if (c.channel == 1) EXPECT_EQ(a[0], b[0]) << "R moved for a Cb change";
                if (c.channel == 2) EXPECT_EQ(a[2], b[2]) << "B moved for a Cr change";
            }
        }
    }
}

TEST(RgbaConvert, GreyMapsExactlyAndOpaqueOutputRoundTrips) {
    for (int v = 0; v < 256; ++v) {
        const uint8_t px[4] = {uint8_t(v), uint8_t(v), uint8_t(v), 255};
        // Full range with a scale of 16: 200 becomes 3200 and 255 becomes 4080, with both chroma
        // values exactly zero.
        EXPECT_EQ(RgbaUnit(px, 0), 16 * v);
        EXPECT_EQ(RgbaUnit(px, 1), 0);
        EXPECT_EQ(RgbaUnit(px, 2), 0);
        const PixelYC yc{int16_t(16 * v), 0, 0};
        uint8_t out[4];
        YcToRgbaOpaque(&yc, 1, 1, 1, out);
        EXPECT_EQ(out[0], v);
        EXPECT_EQ(out[1], v);
        EXPECT_EQ(out[2], v);
        EXPECT_EQ(out[3], 255);
    }
}

// Both methods against the core functions on the converted channel.
TEST(RgbaFilter, MethodsRunTheCoreOnTheConvertedChannel) {
    for (const int32_t method : {kMethodLeastSquares, kMethodCompatible}) {
        for (const int32_t channel : {0, 1, 2}) {
            for (const int32_t perBlock : {0, 1}) {
                SCOPED_TRACE("method " + std::to_string(method) + " channel " +
                             std::to_string(channel) + " block " + std::to_string(perBlock));
                const int32_t w = 161, h = 97, maxW = PaddedWidth(w), hf = 5000, vf = -2100;
                std::vector<uint8_t> px = Picture(w, h, hf, vf, 6, 9);
                const std::vector<uint8_t> input = px;
                RgbaSettings s = Settings(channel, hf, vf, method);
                s.filter.perBlock = perBlock;
                RgbaWork work(DefaultKernelContext());
                const RgbaOutcome out = FilterRgba(work, s, px.data(), w, h);
                // Released before the first ASSERT, which returns from the test on failure and
                // would otherwise skip the release.
                ReleaseRgbaWork(work);
                ASSERT_EQ(out.status, kRgbaDone);
                EXPECT_EQ(out.measured, 1);

                std::vector<int16_t> plane(static_cast<size_t>(maxW) * h);
                RgbaToPlane(input.data(), w, h, channel, plane.data(), maxW, DefaultKernelContext().rgba);
                std::vector<uint8_t> want = input;
                bool removed = false;
                double amplitude = 0;
                if (method == kMethodCompatible) {
                    std::vector<PixelYC> edit(plane.size()), temp(plane.size());
                    // The expected picture for this method is rebuilt from the input. FilterFrame
                    // works on the edit buffer in place, with an engine state of its own that
                    // shares nothing with the work object above.
                    RgbaToYc(input.data(), w, h, channel, edit.data(), maxW, DefaultKernelContext().rgba);
                    EngineState st;
                    const FrameOutcome fo = FilterFrame(DefaultKernelContext().filter, st, s.filter,
                                                        {edit.data(), temp.data(), w, h, maxW});
                    ReleaseWorkBuffers(st);
                    amplitude = AmplitudeFromSquared(fo.squaredAmplitude);
                    // The limit is the threshold of 4 squared. The comparison differs by mode: a
                    // squared amplitude of exactly 16 counts as removed per block, but not for the
                    // whole frame.
                    removed = perBlock ? fo.squaredAmplitude >= 16 : fo.squaredAmplitude > 16;
                    if (removed)
                        ApplyYcChange(want.data(), w, h, channel, edit.data(), maxW,
                                      DefaultKernelContext().rgba);
                } else {
                    const PlaneRef ref{plane.data(), w, h, maxW};
                    // The fit has to come before the removal, since both use the same plane and
                    // the removal rewrites it. In block mode the whole-plane fit still supplies
                    // the expected amplitude and removed flag, though RemoveCarrierBlocks is not
                    // given it.
                    const CarrierFit fit = FitCarrier(ref, {hf, vf}, DefaultKernelContext().analysis);
                    amplitude = fit.amplitude;
                    removed = fit.amplitude > 4;
                    if (perBlock) {
                        RemoveCarrierBlocks(ref, {hf, vf}, DefaultKernelContext().analysis);
                    } else {
                        RemoveCarrier(ref, {hf, vf}, fit, DefaultKernelContext().analysis);
                    }
                    ApplyPlaneChange(want.data(), w, h, channel, plane.data(), maxW,
                                     DefaultKernelContext().rgba);
                }
                // Compared exactly, without a tolerance: the filter must do the same arithmetic on
                // the same samples as the core calls here.
                EXPECT_EQ(out.amplitude, amplitude);
                EXPECT_EQ(out.removed, removed ? 1 : 0);
                EXPECT_EQ(px, want);
                // The carrier is grey: it lies in Y alone.
                if (method == kMethodLeastSquares && channel == 0) {
                    EXPECT_TRUE(px != input) << "nothing removed";
                    // The carrier is mostly gone from the picture.
                    std::vector<int16_t> left(plane.size());
                    RgbaToPlane(px.data(), w, h, channel, left.data(), maxW, DefaultKernelContext().rgba);
                    // Fits the carrier again in the filtered picture. Something remains even after
                    // a good removal, because transparent patches, about one in seven, keep their
                    // bytes and the rest are rounded to whole levels.
                    const double rest =
                        FitCarrier({left.data(), w, h, maxW}, {hf, vf}, DefaultKernelContext().analysis)
                            .amplitude;
                    EXPECT_LT(rest, amplitude / 4) << "amplitude " << amplitude;
                }
            }
        }
    }
}

// The tracking re-finds a carrier the sliders miss by a few steps, and gives
// the same frequency however often the same frame comes.
TEST(RgbaFilter, TrackingFindsTheCarrierNearTheSliders) {
    const int32_t w = 320, h = 180, hf = 9000, vf = 1300;
    struct Off {
        int32_t dh, dv;
    };
    for (const Off o : {Off{0, 0}, Off{37, 0}, Off{-120, 60}, Off{200, -200}}) {
        SCOPED_TRACE("off by " + std::to_string(o.dh) + "," + std::to_string(o.dv));
        RgbaSettings s = Settings(0, hf + o.dh, vf + o.dv, kMethodLeastSquares);
        s.autoTrack = 1;
        // One work object serves both passes, so whatever it keeps from the first frame is present
        // in the second and must not change the result.
        RgbaWork work(DefaultKernelContext());
        std::vector<uint8_t> first;
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<uint8_t> px = Picture(w, h, hf, vf, 5, 3);
            const RgbaOutcome out = FilterRgba(work, s, px.data(), w, h);
            ASSERT_EQ(out.status, kRgbaDone);
            // Three units of error add up to a phase drift of only about 0.05 radians over the 320
            // pixel width.
            EXPECT_NEAR(out.hFreq, hf, 3);
            EXPECT_NEAR(out.vFreq, vf, 3);
            if (pass == 0)
                first = px;
            else
                EXPECT_EQ(px, first) << "a second render of the frame differs";
        }
        ReleaseRgbaWork(work);
    }
}

// Every allocation the frame makes, failing in turn: the picture stays as it
// was and the outcome says why.
TEST(RgbaFilter, FailedAllocationLeavesThePictureUnchanged) {
    for (const int32_t method : {kMethodLeastSquares, kMethodCompatible, kMethodAuto}) {
        for (const int32_t view : {0, 1, 2}) {
            const int32_t w = 45, h = 31;
            RgbaSettings s = Settings(0, 4000, 800, method);
            s.filter.showPeriod = view == 1;
            s.filter.showFrequency = view == 2;
            // A frame may make fewer than eight allocations. For a higher nth the failure then
            // never fires and the frame completes, which is why the checks below depend on the
            // status.
            for (long nth = 1; nth <= 8; ++nth) {
                SCOPED_TRACE("method " + std::to_string(method) + " view " + std::to_string(view) +
                             " allocation " + std::to_string(nth));
                std::vector<uint8_t> px = Picture(w, h, 4000, 800, 6, 1);
                const std::vector<uint8_t> input = px;
                RgbaWork work(DefaultKernelContext());
                // Counted once the work object exists. After the release the count must be back
                // here, whichever allocation failed, so a partly built set of buffers has to be
                // freed as well.
                const long live = LiveAllocations();
                SetAllocFailure(nth);
                const RgbaOutcome out = FilterRgba(work, s, px.data(), w, h);
                // Switched off before the release and the next round, so the failure hits nothing
                // but the filter call.
                SetAllocFailure(0);
                ReleaseRgbaWork(work);
                EXPECT_EQ(LiveAllocations(), live);
                if (out.status != kRgbaDone) {
                    EXPECT_EQ(out.status, kRgbaOutOfMemory);
                    EXPECT_EQ(px, input);
                }
            }
        }
    }
}

// The chosen fit's copies of the plane come from the C++ heap: when the room
// for them cannot be had, the picture is left as it came.
TEST(RgbaFilter, CaptureFitWithoutHeapRoomLeavesThePictureUnchanged) {
    const int32_t w = 96, h = 64;
    for (const int32_t method : {kMethodAuto, kMethodLocal}) {
        std::vector<uint8_t> px = Picture(w, h, 4000, 800, 6, 1);
        const std::vector<uint8_t> input = px;
        RgbaWork work(DefaultKernelContext());
        RgbaOutcome out;
        {
            // The limit is 96 * 64 * 2 * 3 = 36864 bytes, the size of three planes of 16-bit
            // samples. The guard lives only in this block, so the second filter call below runs
            // without it.
            FailArraysFrom fail(static_cast<size_t>(w) * h * 2 * 3);
            out = FilterRgba(work, Settings(0, 4000, 800, method), px.data(), w, h, 0);
        }
        EXPECT_EQ(out.status, kRgbaOutOfMemory) << "method " << method;
        EXPECT_EQ(px, input);
        // The same work object is used again after the failure, and px still holds the input, so
        // this shows that a failed frame does not spoil the next one.
        out = FilterRgba(work, Settings(0, 4000, 800, method), px.data(), w, h, 0);
        EXPECT_EQ(out.status, kRgbaDone);
        EXPECT_EQ(out.removed, 1);
        ReleaseRgbaWork(work);
    }
}

}  // namespace
