#include "views/kernels.h"

#include "views/fft.h"
#include "views/fft_strips.h"
#include "views/kernel_variants.h"
#include "views/overlay.h"
#include "views/show_spectrum.h"

namespace {

const char* const kNames[kViewKernelCount] = {VELMORA_VIEW_KERNELS(VELMORA_KERNEL_NAME)};
#define VELMORA_VIEW_SETS(...) VELMORA_KERNEL_LISTED(__VA_ARGS__),
const CpuFlags kSets[kViewKernelCount] = {VELMORA_VIEW_KERNELS(VELMORA_VIEW_SETS)};
#undef VELMORA_VIEW_SETS

}  // namespace

ViewKernels ViewKernelsFor(CpuFlags flags) {
    ViewKernels table{};
#define VELMORA_KERNEL_ID(stem) kView##stem
    VELMORA_FILL_KERNEL_TABLE(VELMORA_VIEW_KERNELS, flags);
#undef VELMORA_KERNEL_ID
    return table;
}

const char* ViewKernelName(int32_t id) {
    return (id >= 0 && id < kViewKernelCount) ? kNames[id] : "?";
}

CpuFlags ViewKernelSets(int32_t id) { return (id >= 0 && id < kViewKernelCount) ? kSets[id] : 0u; }
