// The scalar references as a context, and the removal path composed of the
// plane kernels' references: the definition that the fused path (which never
// builds the plane) must reproduce byte for byte. Header-only, so the fuzzers
// use it as well as the gtests.
#pragma once
#include <vector>

#include "analysis/kernel_context.h"
#include "common/intops.h"
#include "engine/amplitude_map.h"
#include "engine/buffers.h"
#include "engine/correlate.h"
#include "engine/plane.h"
#include "filter/context.h"
#include "filter/filter_frame.h"

// The instruction sets above the references that this processor runs, in the
// order of CpuSet, and the table flags that stand for one of them (kCpuC: 0).
inline std::vector<CpuSet> RunnableCpuSets() {
    std::vector<CpuSet> out;
    for (int32_t s = 1; s < kCpuSetCount; ++s) {
        if (HasCpuSet(DetectCpuFlags(), static_cast<CpuSet>(s))) out.push_back(static_cast<CpuSet>(s));
    }
    return out;
}
// kCpuC and then RunnableCpuSets().
inline std::vector<CpuSet> EveryCpuSet() {
    std::vector<CpuSet> out{kCpuC};
    for (const CpuSet s : RunnableCpuSets()) out.push_back(s);
    return out;
}

inline const FilterContext& ReferenceContext() {
    static const FilterContext context = MakeFilterContext(0);
    return context;
}

// The engine tables a kernel test runs against: the scalar references and the
// table dispatched for this processor, each with a name for the test output.
struct KernelSet {
    const char* name;
    const EngineKernels* k;
};
inline std::vector<KernelSet> KernelSets() {
    return {{"reference", &ReferenceContext().engine},
            {"dispatched", &DefaultKernelContext().filter.engine}};
}

// FilterFrame's removal path as the unfused chain: ExtractPlane into the
// plane at the start of the scratch, CorrelateFrame (or CorrelateLocal), then
// when above the threshold SubtractCarrier (or BuildAmplitudeMap and
// SubtractMapped) and StorePlane. The views and every refusal as FilterFrame,
// on the reference kernels.
inline FrameOutcome ChainFilterFrame(EngineState& state, const FilterSettings& s,
                                     const FrameView& f) {
    const FilterContext& ref = ReferenceContext();
    if (s.showFrequency != 0 || s.showPeriod != 0 || s.channel < 0 || s.channel > 2) {
        return FilterFrame(ref, state, s, f);
    }
    FrameOutcome out{0, 0, 0, 0, 0, 0};
    if (f.w < 0 || f.h < 0 || f.w > f.maxW) return out;
    if (EnsureBuffers(state, f.h, f.maxW) == 0) return out;
    if (UpdateCarrierTables(ref.engine, state, s, f.w, f.h, f.maxW) != 0) return out;
    const WorkBuffers& b = state.buffers;
    out.result = 1;
    int16_t* scratch = ScratchSlots(f);
    const int32_t limit = WrapMul32(s.threshold, s.threshold);
    ExtractPlane(f.w, f.h, f.maxW, scratch, f.edit, s.channel);
    IqPair iq;
    if (s.perBlock != 0) {
        iq = CorrelateLocal(f.w, f.h, f.maxW, scratch, b.cosTable, b.sinTable);
        out.squaredAmplitude = WrapAdd32(WrapMul32(IqI(iq), IqI(iq)), WrapMul32(IqQ(iq), IqQ(iq)));
        if (out.squaredAmplitude >= limit) {
            BuildAmplitudeMap(ref.engine, f.w, f.h, f.maxW, s, scratch, b.blockMap, iq);
            SubtractMapped(f.w, f.h, f.maxW, scratch, b.cosTable, b.sinTable);
            StorePlane(f.w, f.h, f.maxW, f.edit, scratch, s.channel);
            out.removed = 1;
        }
    } else {
        iq = CorrelateFrame(f.w, f.h, f.maxW, scratch, b.cosTable, b.sinTable);
        out.squaredAmplitude = WrapAdd32(WrapMul32(IqI(iq), IqI(iq)), WrapMul32(IqQ(iq), IqQ(iq)));
        if (out.squaredAmplitude > limit) {
            SubtractCarrier(f.w, f.h, f.maxW, iq, scratch, b.cosTable, b.sinTable);
            StorePlane(f.w, f.h, f.maxW, f.edit, scratch, s.channel);
            out.removed = 1;
        }
    }
    out.estimate = iq;
    out.reportTitle = 1;
    return out;
}
