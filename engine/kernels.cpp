#include "engine/kernels.h"

#include "engine/amplitude_map.h"
#include "engine/buffers.h"
#include "engine/correlate.h"
#include "engine/fused.h"
#if defined(__i386__) || defined(__x86_64__)
#include "engine/x86/x86_kernels.h"
#endif

namespace {

const char* const kNames[kEngineKernelCount] = {VELMORA_ENGINE_KERNELS(VELMORA_KERNEL_NAME)};

}  // namespace

EngineKernels EngineKernelsForLevel(CpuLevel level) {
    EngineKernels table{};
#define VELMORA_KERNEL_ID(simd) kEngine##simd
    VELMORA_FILL_KERNEL_TABLE(VELMORA_ENGINE_KERNELS, level);
#undef VELMORA_KERNEL_ID
    return table;
}

const char* EngineKernelName(int32_t id) {
    return (id >= 0 && id < kEngineKernelCount) ? kNames[id] : "?";
}
