#include "views/kernels.h"

#include "views/fft.h"
#include "views/fft_strips.h"
#include "views/overlay.h"
#include "views/show_spectrum.h"
#if defined(__i386__) || defined(__x86_64__)
#include "views/x86/x86_view_kernels.h"
#endif

namespace {

const char* const kNames[kViewKernelCount] = {VELMORA_VIEW_KERNELS(VELMORA_KERNEL_NAME)};

}  // namespace

ViewKernels ViewKernelsForLevel(CpuLevel level) {
    ViewKernels table{};
#define VELMORA_KERNEL_ID(simd) kView##simd
    VELMORA_FILL_KERNEL_TABLE(VELMORA_VIEW_KERNELS, level);
#undef VELMORA_KERNEL_ID
    return table;
}

const char* ViewKernelName(int32_t id) {
    return (id >= 0 && id < kViewKernelCount) ? kNames[id] : "?";
}
