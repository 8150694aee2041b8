#include "engine/process.h"

#include <cmath>

#include "engine/amplitude_map.h"
#include "engine/block_pass.h"
#include "engine/fused.h"
#include "common/intops.h"
#include "engine/kernels.h"
#include "views/overlay.h"
#include "views/show_spectrum.h"

int32_t AmplitudeFromSquared(int32_t s) {
    if (s < 0) return 0;
    return static_cast<int32_t>(std::sqrt(static_cast<double>(s)) + 0.5);
}

namespace {

bool HasFusedPath(const EngineKernels& k) {
    return k.correlateFrameFused != nullptr && k.subtractCarrierFused != nullptr &&
           k.correlateLocalFused != nullptr && k.subtractMappedFused != nullptr &&
           k.correlateRowsFused != nullptr && k.subtractMapRowFused != nullptr;
}

int32_t SquaredAmplitude(IqPair iq) {
    return WrapAdd32(WrapMul32(IqI(iq), IqI(iq)), WrapMul32(IqQ(iq), IqQ(iq)));
}

}  // namespace

FrameOutcome FilterFrameWith(const EngineKernels& k, EngineState& state, const FilterSettings& s,
                             const FrameView& f) {
    FrameOutcome out{0, 0, 0, 0, 0};
    // Rows of w pixels must fit the stride: a frame wider than its rows would
    // make every kernel write past the tables and the images. The host never
    // delivers one; the frame is then left as it is, as on exhausted memory.
    if (f.w < 0 || f.h < 0 || f.w > f.maxW) return out;
    if (EnsureBuffers(state, f.h, f.maxW) == 0) return out;
    if (UpdateCarrierTables(state, s, f.w, f.h, f.maxW) != 0) return out;
    const WorkBuffers& b = state.buffers;
    out.result = 1;
    if (s.showFrequency != 0) {
        if (s.showPeriod != 0) OverlayCarrier(s, f, b.cosTable);
        out.viewIncomplete = ShowSpectrumChecked(s, f) == 0;
        return out;
    }
    if (s.showPeriod != 0) {
        OverlayCarrier(s, f, b.cosTable);
        return out;
    }
    // The channel selects a component of each pixel; anything but 0..2 would
    // address the neighbouring pixel (and past the frame's end on the last one).
    // The host's slider cannot deliver it; other callers get an unchanged frame.
    if (s.channel < 0 || s.channel > 2) return out;
    int16_t* scratch = ScratchSlots(f);
    const int32_t limit = WrapMul32(s.threshold, s.threshold);
    IqPair iq;
    if (HasFusedPath(k)) {
        // The channel goes from the frame straight into the correlator and from
        // the subtractor straight back: the plane region of the scratch (slots
        // 0 .. maxW*h - 1) is not written on this path. Block mode keeps no
        // products and no per-pixel iqMap (engine/block_pass.h). The frame
        // comes out as on the chain below.
        if (s.perBlock != 0) {
            const BlockPassResult r =
                BlockPassFused(k, s, f, b.cosTable, b.sinTable, b.blockMap, limit);
            iq = r.estimate;
            out.squaredAmplitude = r.squaredAmplitude;
        } else {
            iq = k.correlateFrameFused(f.w, f.h, f.maxW, f.edit, s.channel, b.cosTable, b.sinTable);
            out.squaredAmplitude = SquaredAmplitude(iq);
            if (out.squaredAmplitude > limit) {
                k.subtractCarrierFused(f.w, f.h, f.maxW, iq, f.edit, s.channel, b.cosTable,
                                       b.sinTable);
            }
        }
    } else {
        k.extractPlane(f.w, f.h, f.maxW, scratch, f.edit, s.channel);
        if (s.perBlock != 0) {
            iq = k.correlateLocal(f.w, f.h, f.maxW, scratch, b.cosTable, b.sinTable);
            out.squaredAmplitude = SquaredAmplitude(iq);
            if (out.squaredAmplitude >= limit) {
                BuildAmplitudeMap(f.w, f.h, f.maxW, s, scratch, b.blockMap, iq);
                k.subtractMapped(f.w, f.h, f.maxW, scratch, b.cosTable, b.sinTable);
                k.storePlane(f.w, f.h, f.maxW, f.edit, scratch, s.channel);
            }
        } else {
            iq = k.correlateFrame(f.w, f.h, f.maxW, scratch, b.cosTable, b.sinTable);
            out.squaredAmplitude = SquaredAmplitude(iq);
            if (out.squaredAmplitude > limit) {
                k.subtractCarrier(f.w, f.h, f.maxW, iq, scratch, b.cosTable, b.sinTable);
                k.storePlane(f.w, f.h, f.maxW, f.edit, scratch, s.channel);
            }
        }
    }
    out.estimate = iq;
    out.reportTitle = 1;
    return out;
}

FrameOutcome FilterFrame(EngineState& state, const FilterSettings& s, const FrameView& f) {
    return FilterFrameWith(Kernels(), state, s, f);
}
