#include "engine/kernels.h"

#include "engine/amplitude_map.h"
#include "engine/buffers.h"
#include "engine/correlate.h"
#include "engine/fused.h"
#include "engine/kernel_variants.h"

namespace {

const char* const kNames[kEngineKernelCount] = {VELMORA_ENGINE_KERNELS(VELMORA_KERNEL_NAME)};
#define VELMORA_ENGINE_SETS(...) VELMORA_KERNEL_LISTED(__VA_ARGS__),
const CpuFlags kSets[kEngineKernelCount] = {VELMORA_ENGINE_KERNELS(VELMORA_ENGINE_SETS)};
#undef VELMORA_ENGINE_SETS

}  // namespace

EngineKernels EngineKernelsFor(CpuFlags flags) {
    EngineKernels table{};
#define VELMORA_KERNEL_ID(stem) kEngine##stem
    VELMORA_FILL_KERNEL_TABLE(VELMORA_ENGINE_KERNELS, flags);
#undef VELMORA_KERNEL_ID
    return table;
}

const char* EngineKernelName(int32_t id) {
    return (id >= 0 && id < kEngineKernelCount) ? kNames[id] : "?";
}

CpuFlags EngineKernelSets(int32_t id) {
    return (id >= 0 && id < kEngineKernelCount) ? kSets[id] : 0u;
}
