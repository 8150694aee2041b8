#include "views/kernels.h"

#include "views/fft.h"
#include "views/fft_strips.h"
#include "views/overlay.h"
#include "views/show_spectrum.h"
#include "views/x86/x86_view_kernels.h"

namespace {

const char* const kNames[kViewKernelCount] = {
#define VELMORA_VIEW_NAME(slot, reference, simd, result, parameters) #slot,
    VELMORA_VIEW_KERNELS(VELMORA_VIEW_NAME)
#undef VELMORA_VIEW_NAME
};

}  // namespace

ViewKernels ViewKernelsForLevel(CpuLevel level) {
    ViewKernels k{};
#define VELMORA_VIEW_REFERENCE(slot, reference, simd, result, parameters) \
    k.slot = reference;                                                   \
    k.level[kView##simd] = kCpuC;
    VELMORA_VIEW_KERNELS(VELMORA_VIEW_REFERENCE)
#undef VELMORA_VIEW_REFERENCE
    const CpuLevel have = DetectCpuLevel();
    if (level >= kCpuSse2 && have >= kCpuSse2) {
#define VELMORA_VIEW_SSE2(slot, reference, simd, result, parameters) \
    k.slot = simd##Sse2;                                             \
    k.level[kView##simd] = kCpuSse2;
        VELMORA_VIEW_KERNELS(VELMORA_VIEW_SSE2)
#undef VELMORA_VIEW_SSE2
    }
    if (level >= kCpuAvx2 && have >= kCpuAvx2) {
#define VELMORA_VIEW_AVX2(slot, reference, simd, result, parameters) \
    k.slot = simd##Avx2;                                             \
    k.level[kView##simd] = kCpuAvx2;
        VELMORA_VIEW_KERNELS(VELMORA_VIEW_AVX2)
#undef VELMORA_VIEW_AVX2
    }
    return k;
}

const char* ViewKernelName(int32_t id) {
    return (id >= 0 && id < kViewKernelCount) ? kNames[id] : "?";
}
