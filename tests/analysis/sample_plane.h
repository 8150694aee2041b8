// A plane of samples with a stride for the fit and the detector's tests, the
// carrier left in a removal as dB, and a frequency from a period and an angle.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/fitting/carrier_fit.h"
#include "analysis/kernel_context.h"

namespace sample_plane {

constexpr double kPi = 3.141592653589793;

struct Plane {
    int32_t w = 0, h = 0;
    ptrdiff_t stride = 0;
    std::vector<int16_t> px;
    Plane(int32_t w_, int32_t h_, ptrdiff_t stride_ = 0, int16_t fill = 0)
        : w(w_),
          h(h_),
          stride(stride_ ? stride_ : w_),
          px(static_cast<size_t>(h_) * (stride_ ? stride_ : w_), fill) {}
    int16_t& at(int32_t x, int32_t y) { return px[static_cast<size_t>(y) * stride + x]; }
    PlaneRef ref() { return PlaneRef{px.data(), w, h, stride}; }
};

// Residual carrier amplitude of `out` against the picture without carrier, at
// the true frequency, as dB below the amplitude that was put in.
inline double RemovedDb(const Plane& out, const Plane& clean, CarrierFreq truth, double amp) {
    Plane diff(out.w, out.h);
    for (int32_t y = 0; y < out.h; ++y) {
        for (int32_t x = 0; x < out.w; ++x) {
            diff.at(x, y) =
                static_cast<int16_t>(out.px[static_cast<size_t>(y) * out.stride + x] -
                                     clean.px[static_cast<size_t>(y) * clean.stride + x]);
        }
    }
    const double r = FitCarrier(diff.ref(), truth, DefaultKernelContext().analysis).amplitude;
    return 20.0 * std::log10(amp / std::max(r, 1e-6));
}

inline CarrierFreq FromPeriod(double periodPx, double angleDeg) {
    const double n = 131072.0 / periodPx;
    return CarrierFreq{static_cast<int32_t>(std::lround(n * std::cos(angleDeg * kPi / 180.0))),
                       static_cast<int32_t>(std::lround(n * std::sin(angleDeg * kPi / 180.0)))};
}

}  // namespace sample_plane
