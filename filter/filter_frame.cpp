#include "filter/filter_frame.h"

#include <cmath>

#include "common/intops.h"
#include "engine/block_pass.h"
#include "views/overlay.h"
#include "views/show_spectrum.h"

int32_t AmplitudeFromSquared(int32_t s) {
    if (s < 0) return 0;
    return static_cast<int32_t>(std::sqrt(static_cast<double>(s)) + 0.5);
}

namespace {

int32_t SquaredAmplitude(IqPair iq) {
    return WrapAdd32(WrapMul32(IqI(iq), IqI(iq)), WrapMul32(IqQ(iq), IqQ(iq)));
}

// Rows of w pixels must fit the stride: a frame wider than its rows would make
// every kernel write past the tables and the images. The host never delivers
// one; the frame is then left as it is, as on exhausted memory.
bool FitsItsRows(int32_t w, int32_t h, int32_t maxW) { return w >= 0 && h >= 0 && w <= maxW; }

}  // namespace

FrameOutcome FilterFrame(const FilterContext& context, EngineState& state, const FilterSettings& s,
                         const FrameView& f) {
    FrameOutcome out{0, 0, 0, 0, 0, 0};
    if (!FitsItsRows(f.w, f.h, f.maxW)) return out;
    if (EnsureBuffers(state, f.h, f.maxW) == 0) return out;
    if (UpdateCarrierTables(context.engine, state, s, f.w, f.h, f.maxW) != 0) return out;
    const WorkBuffers& b = state.buffers;
    out.result = 1;
    if (s.showFrequency != 0) {
        if (s.showPeriod != 0) OverlayCarrier(context.views, s, f, b.cosTable);
        out.viewIncomplete = ShowSpectrumChecked(context.views, s, f) == 0;
        return out;
    }
    if (s.showPeriod != 0) {
        OverlayCarrier(context.views, s, f, b.cosTable);
        return out;
    }
    // The channel selects a component of each pixel; anything but 0..2 would
    // address the neighbouring pixel (and past the frame's end on the last one).
    // The host's slider cannot deliver it; other callers get an unchanged frame.
    if (s.channel < 0 || s.channel > 2) return out;
    // The channel goes from the frame straight into the correlator and from the
    // subtractor straight back: the plane region of the scratch (slots 0 ..
    // maxW*h - 1) is not written. The frame comes out as ExtractPlane, the
    // plane's correlator and subtractor and StorePlane in turn would leave it.
    const EngineKernels& k = context.engine;
    const int32_t limit = WrapMul32(s.threshold, s.threshold);
    IqPair iq;
    if (s.perBlock != 0) {
        // Block mode in one pass (engine/block_pass.h): no products and no
        // per-pixel iqMap; the carrier goes when the squared amplitude is not
        // below the limit.
        const BlockPassResult r =
            BlockPassFused(k, s, f, b.cosTable, b.sinTable, b.blockMap, limit);
        iq = r.estimate;
        out.squaredAmplitude = r.squaredAmplitude;
        out.removed = r.squaredAmplitude >= limit ? 1 : 0;
    } else {
        iq = k.correlateFrameFused(f.w, f.h, f.maxW, f.edit, s.channel, b.cosTable, b.sinTable);
        out.squaredAmplitude = SquaredAmplitude(iq);
        if (out.squaredAmplitude > limit) {
            k.subtractCarrierFused(f.w, f.h, f.maxW, iq, f.edit, s.channel, b.cosTable, b.sinTable);
            out.removed = 1;
        }
    }
    out.estimate = iq;
    out.reportTitle = 1;
    return out;
}

PlaneReadout ReadPlane(const FilterContext& context, EngineState& state, const FilterSettings& s,
                       const int16_t* plane, int32_t w, int32_t h, int32_t maxW) {
    PlaneReadout out{0, 0, 0};
    if (!FitsItsRows(w, h, maxW)) return out;
    if (EnsureBuffers(state, h, maxW) == 0) return out;
    if (UpdateCarrierTables(context.engine, state, s, w, h, maxW) != 0) return out;
    out.estimate = context.engine.correlateFrame(w, h, maxW, plane, state.buffers.cosTable,
                                                 state.buffers.sinTable);
    out.squaredAmplitude = SquaredAmplitude(out.estimate);
    out.result = 1;
    return out;
}
