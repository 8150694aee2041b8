#include "engine/kernels.h"

#include "engine/amplitude_map.h"
#include "engine/buffers.h"
#include "engine/correlate.h"
#include "engine/fused.h"
#include "engine/plane.h"
#include "engine/x86/x86_kernels.h"
#include "views/fft.h"
#include "views/fft_strips.h"
#include "views/overlay.h"
#include "views/show_spectrum.h"
#include "views/x86/x86_view_kernels.h"

namespace {

const char* const kKernelNames[kKernelCount] = {
    "extractPlane",
    "storePlane",
    "correlateFrame",
    "subtractCarrier",
    "correlateLocal",
    "subtractMapped",
    "windowSums",
    "buildCarrierTables",
    "overlayRow",
    "fftFirstStage",
    "fftStage",
    "fftPairsWide",
    "fftStageWide",
    "spectrumRow",
    "correlateFrameFused",
    "subtractCarrierFused",
    "correlateLocalFused",
    "subtractMappedFused",
    "correlateRowsFused",
    "subtractMapRowFused",
};

void SetLevel(EngineKernels& k, CpuLevel level) {
    for (int32_t i = 0; i < kKernelCount; ++i) k.level[i] = level;
}

EngineKernels MakeReference() {
    EngineKernels k{};
    k.extractPlane = ExtractPlane;
    k.storePlane = StorePlane;
    k.correlateFrame = CorrelateFrame;
    k.subtractCarrier = SubtractCarrier;
    k.correlateLocal = CorrelateLocal;
    k.subtractMapped = SubtractMapped;
    k.windowSums = WindowSumsReference;
    k.buildCarrierTables = BuildCarrierTablesReference;
    k.overlayRow = OverlayRow;
    k.fftFirstStage = FftFirstStage;
    k.fftStage = FftButterflyStage;
    k.fftPairsWide = FftPairsWideReference;
    k.fftStageWide = FftStageWideReference;
    k.spectrumRow = SpectrumRow;
    k.correlateFrameFused = CorrelateFrameFused;
    k.subtractCarrierFused = SubtractCarrierFused;
    k.correlateLocalFused = CorrelateLocalFused;
    k.subtractMappedFused = SubtractMappedFused;
    k.correlateRowsFused = CorrelateRowsFused;
    k.subtractMapRowFused = SubtractMapRowFused;
    SetLevel(k, kCpuC);
    return k;
}

void AddSse2(EngineKernels& k) {
    k.extractPlane = ExtractPlaneSse2;
    k.storePlane = StorePlaneSse2;
    k.correlateFrame = CorrelateFrameSse2;
    k.subtractCarrier = SubtractCarrierSse2;
    k.correlateLocal = CorrelateLocalSse2;
    k.subtractMapped = SubtractMappedSse2;
    k.windowSums = WindowSumsSse2;
    k.buildCarrierTables = BuildCarrierTablesSse2;
    k.overlayRow = OverlayRowSse2;
    k.fftFirstStage = FftFirstStageSse2;
    k.fftStage = FftStageSse2;
    k.fftPairsWide = FftPairsWideSse2;
    k.fftStageWide = FftStageWideSse2;
    k.spectrumRow = SpectrumRowSse2;
    k.correlateFrameFused = CorrelateFrameFusedSse2;
    k.subtractCarrierFused = SubtractCarrierFusedSse2;
    k.correlateLocalFused = CorrelateLocalFusedSse2;
    k.subtractMappedFused = SubtractMappedFusedSse2;
    k.correlateRowsFused = CorrelateRowsFusedSse2;
    k.subtractMapRowFused = SubtractMapRowFusedSse2;
    SetLevel(k, kCpuSse2);
}

void AddAvx2(EngineKernels& k) {
    k.extractPlane = ExtractPlaneAvx2;
    k.storePlane = StorePlaneAvx2;
    k.correlateFrame = CorrelateFrameAvx2;
    k.subtractCarrier = SubtractCarrierAvx2;
    k.correlateLocal = CorrelateLocalAvx2;
    k.subtractMapped = SubtractMappedAvx2;
    k.windowSums = WindowSumsAvx2;
    k.buildCarrierTables = BuildCarrierTablesAvx2;
    k.overlayRow = OverlayRowAvx2;
    k.fftFirstStage = FftFirstStageAvx2;
    k.fftStage = FftStageAvx2;
    k.fftPairsWide = FftPairsWideAvx2;
    k.fftStageWide = FftStageWideAvx2;
    k.spectrumRow = SpectrumRowAvx2;
    k.correlateFrameFused = CorrelateFrameFusedAvx2;
    k.subtractCarrierFused = SubtractCarrierFusedAvx2;
    k.correlateLocalFused = CorrelateLocalFusedAvx2;
    k.subtractMappedFused = SubtractMappedFusedAvx2;
    k.correlateRowsFused = CorrelateRowsFusedAvx2;
    k.subtractMapRowFused = SubtractMapRowFusedAvx2;
    SetLevel(k, kCpuAvx2);
}

}  // namespace

EngineKernels KernelsForLevel(CpuLevel level) {
    EngineKernels k = MakeReference();
    const CpuLevel have = DetectCpuLevel();
    if (level >= kCpuSse2 && have >= kCpuSse2) AddSse2(k);
    if (level >= kCpuAvx2 && have >= kCpuAvx2) AddAvx2(k);
    return k;
}

const EngineKernels& ReferenceKernels() {
    static const EngineKernels k = MakeReference();
    return k;
}

const EngineKernels& Kernels() {
    static const EngineKernels k = KernelsForLevel(FreezeCpuLevel());
    return k;
}

const char* KernelName(int32_t id) {
    return (id >= 0 && id < kKernelCount) ? kKernelNames[id] : "?";
}
