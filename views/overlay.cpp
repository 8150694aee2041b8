#include "views/overlay.h"

#include <cstddef>

// One row: component c of px[j] += (t + offset) >> shift with t = pattern[j],
// offset 2048 on y and 0 on cb/cr; both the offset and the sum wrap in 16 bits.
// Added values: y 0..1024 (shift 2) or 0..128 (shift 5); cb/cr -512..512 or
// -64..64. No clamping: y 4000 plus 1024 stays 5024.
void OverlayRow(int16_t* component, const int16_t* pattern, int32_t w, uint16_t offset,
                int32_t shift) {
    for (int32_t j = 0; j < w; ++j) {
        const int16_t t = static_cast<int16_t>(static_cast<uint16_t>(pattern[j]) + offset);
        const int32_t d = static_cast<int32_t>(t) >> shift;
        component[3 * j] = static_cast<int16_t>(static_cast<uint16_t>(component[3 * j]) +
                                                static_cast<uint16_t>(d));
    }
}

void OverlayCarrier(const ViewKernels& kernels, const FilterSettings& settings,
                    const FrameView& frame, const int16_t* cosTable) {
    if (cosTable == nullptr || frame.edit == nullptr) return;
    if (settings.channel < 0 || settings.channel > 2) return;
    const int shift = settings.showFrequency != 0 ? 5 : 2;
    const uint16_t offset = settings.channel == 0 ? 2048 : 0;
    int16_t* base = reinterpret_cast<int16_t*>(frame.edit) + settings.channel;
    for (int32_t i = 0; i < frame.h; ++i) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(i) * frame.maxW;
        kernels.overlayRow(base + 3 * row, cosTable + row, frame.w, offset, shift);
    }
}
