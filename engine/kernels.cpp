#include "engine/kernels.h"

#include "engine/amplitude_map.h"
#include "engine/buffers.h"
#include "engine/correlate.h"
#include "engine/fused.h"
#include "engine/x86/x86_kernels.h"

namespace {

const char* const kNames[kEngineKernelCount] = {
#define VELMORA_ENGINE_NAME(slot, reference, simd, result, parameters) #slot,
    VELMORA_ENGINE_KERNELS(VELMORA_ENGINE_NAME)
#undef VELMORA_ENGINE_NAME
};

}  // namespace

EngineKernels EngineKernelsForLevel(CpuLevel level) {
    EngineKernels k{};
#define VELMORA_ENGINE_REFERENCE(slot, reference, simd, result, parameters) \
    k.slot = reference;                                                     \
    k.level[kEngine##simd] = kCpuC;
    VELMORA_ENGINE_KERNELS(VELMORA_ENGINE_REFERENCE)
#undef VELMORA_ENGINE_REFERENCE
    const CpuLevel have = DetectCpuLevel();
    if (level >= kCpuSse2 && have >= kCpuSse2) {
#define VELMORA_ENGINE_SSE2(slot, reference, simd, result, parameters) \
    k.slot = simd##Sse2;                                               \
    k.level[kEngine##simd] = kCpuSse2;
        VELMORA_ENGINE_KERNELS(VELMORA_ENGINE_SSE2)
#undef VELMORA_ENGINE_SSE2
    }
    if (level >= kCpuAvx2 && have >= kCpuAvx2) {
#define VELMORA_ENGINE_AVX2(slot, reference, simd, result, parameters) \
    k.slot = simd##Avx2;                                               \
    k.level[kEngine##simd] = kCpuAvx2;
        VELMORA_ENGINE_KERNELS(VELMORA_ENGINE_AVX2)
#undef VELMORA_ENGINE_AVX2
    }
    return k;
}

const char* EngineKernelName(int32_t id) {
    return (id >= 0 && id < kEngineKernelCount) ? kNames[id] : "?";
}
