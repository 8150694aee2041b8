// Kept apart from the rest of filter/: std::string brings in the C++ runtime's
// string and exception machinery, which the plug-in must not link (each load of
// the DLL would leave some of that runtime's memory behind at unload).
#include "filter/kernel_names.h"

namespace {

void Append(std::string& out, const char* name, CpuSet set) {
    if (!out.empty()) out += ' ';
    out += name;
    out += '=';
    out += CpuSetName(set);
}

}  // namespace

std::string KernelNames(const FilterContext& context) {
    std::string out;
    for (int32_t i = 0; i < kEngineKernelCount; ++i) {
        Append(out, EngineKernelName(i), context.engine.set[i]);
    }
    for (int32_t i = 0; i < kViewKernelCount; ++i) {
        Append(out, ViewKernelName(i), context.views.set[i]);
    }
    return out;
}
