#include "engine/kernels.h"

#include "engine/buffers.h"
#include "engine/correlate.h"
#include "engine/plane.h"

namespace {

EngineKernels MakeReference() {
    EngineKernels k{};
    k.extractPlane = ExtractPlane;
    k.storePlane = StorePlane;
    k.correlateFrame = CorrelateFrame;
    k.subtractCarrier = SubtractCarrier;
    k.correlateLocal = CorrelateLocal;
    k.subtractMapped = SubtractMapped;
    k.buildCarrierTables = BuildCarrierTablesReference;
    return k;
}

}  // namespace

const EngineKernels& ReferenceKernels() {
    static const EngineKernels k = MakeReference();
    return k;
}

const EngineKernels& Kernels() {
    static const EngineKernels k = MakeReference();
    return k;
}
