// Kept apart from the kernel table: std::string brings in the C++ runtime's
// string and exception machinery, which the plug-in must not link (each load of
// the DLL would leave some of that runtime's memory behind at unload).
#include "engine/kernels.h"

#include "common/cpu.h"

std::string KernelNames(const EngineKernels& kernels) {
    std::string out;
    for (int32_t i = 0; i < kKernelCount; ++i) {
        if (i != 0) out += ' ';
        out += KernelName(i);
        out += '=';
        out += CpuLevelName(kernels.level[i]);
    }
    return out;
}
