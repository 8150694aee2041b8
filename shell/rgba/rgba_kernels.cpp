#include "shell/rgba/rgba_kernels.h"

#include "shell/rgba/kernel_variants.h"

namespace {

const char* const kNames[kRgbaKernelCount] = {VELMORA_RGBA_KERNELS(VELMORA_KERNEL_NAME)};
#define VELMORA_RGBA_SETS(...) VELMORA_KERNEL_LISTED(__VA_ARGS__),
const CpuFlags kSets[kRgbaKernelCount] = {VELMORA_RGBA_KERNELS(VELMORA_RGBA_SETS)};
#undef VELMORA_RGBA_SETS

}  // namespace

RgbaKernels RgbaKernelsFor(CpuFlags flags) {
    RgbaKernels table{};
#define VELMORA_KERNEL_ID(stem) kRgba##stem
    VELMORA_FILL_KERNEL_TABLE(VELMORA_RGBA_KERNELS, flags);
#undef VELMORA_KERNEL_ID
    return table;
}

const RgbaKernels& DefaultRgbaKernels() {
    static const RgbaKernels table = RgbaKernelsFor(FreezeCpuFlags());
    return table;
}

const char* RgbaKernelName(int32_t id) {
    return (id >= 0 && id < kRgbaKernelCount) ? kNames[id] : "?";
}

CpuFlags RgbaKernelSets(int32_t id) {
    return (id >= 0 && id < kRgbaKernelCount) ? kSets[id] : 0u;
}
