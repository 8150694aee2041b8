/*
 * Fills one shared row-kernel table on the first call and returns it afterwards.
 */
#include "shell/rgba/rgba_kernels.h"

#include "shell/rgba/kernel_variants.h"

VELMORA_DEFINE_KERNEL_TABLE(Rgba, VELMORA_RGBA_KERNELS)

const RgbaKernels& DefaultRgbaKernels() {
    static const RgbaKernels table = RgbaKernelsFor(FreezeCpuFlags());
    return table;
}
