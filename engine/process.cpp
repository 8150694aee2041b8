#include "engine/process.h"

#include <cmath>

#include "engine/amplitude_map.h"
#include "engine/intops.h"
#include "engine/kernels.h"
#include "views/overlay.h"
#include "views/spectrum.h"

int32_t AmplitudeFromSquared(int32_t s) {
    if (s < 0) return 0;
    return static_cast<int32_t>(std::sqrt(static_cast<double>(s)) + 0.5);
}

FrameOutcome FilterFrame(EngineState& state, const FilterSettings& s, const FrameView& f) {
    FrameOutcome out{0, 0, 0, 0};
    if (EnsureBuffers(state, f.h, f.maxW) == 0) return out;
    if (UpdateCarrierTables(state, s, f.w, f.h, f.maxW) != 0) return out;
    const WorkBuffers& b = state.buffers;
    out.result = 1;
    if (s.showFrequency != 0) {
        if (s.showPeriod != 0) OverlayCarrier(s, f, b.cosTable);
        ShowSpectrum(s, f);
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
    const EngineKernels& k = Kernels();
    int16_t* scratch = ScratchSlots(f);
    k.extractPlane(f.w, f.h, f.maxW, scratch, f.edit, s.channel);
    const int32_t limit = WrapMul32(s.threshold, s.threshold);
    IqPair iq;
    if (s.perBlock != 0) {
        iq = k.correlateLocal(f.w, f.h, f.maxW, scratch, b.cosTable, b.sinTable);
        out.squaredAmplitude = WrapAdd32(WrapMul32(IqI(iq), IqI(iq)), WrapMul32(IqQ(iq), IqQ(iq)));
        if (out.squaredAmplitude >= limit) {
            BuildAmplitudeMap(f.w, f.h, f.maxW, s, scratch, b.blockMap, iq);
            k.subtractMapped(f.w, f.h, f.maxW, scratch, b.cosTable, b.sinTable);
            k.storePlane(f.w, f.h, f.maxW, f.edit, scratch, s.channel);
        }
    } else {
        iq = k.correlateFrame(f.w, f.h, f.maxW, scratch, b.cosTable, b.sinTable);
        out.squaredAmplitude = WrapAdd32(WrapMul32(IqI(iq), IqI(iq)), WrapMul32(IqQ(iq), IqQ(iq)));
        if (out.squaredAmplitude > limit) {
            k.subtractCarrier(f.w, f.h, f.maxW, iq, scratch, b.cosTable, b.sinTable);
            k.storePlane(f.w, f.h, f.maxW, f.edit, scratch, s.channel);
        }
    }
    out.estimate = iq;
    out.reportTitle = 1;
    return out;
}
