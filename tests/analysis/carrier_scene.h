// A natural picture with a carrier drawn by functions of (x, y) for its phase
// and amplitude, for the tests of the fits and the tracker.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/plane.h"
#include "tests/support/natural_picture.h"

namespace carrier_scene {

constexpr double kPi = 3.141592653589793;

// A natural picture with a carrier whose phase at (x, y) is given by `phase`
// and amplitude by `amp`.
template <typename Phase, typename Amp>
inline std::vector<int16_t> Scene(int32_t w, int32_t h, uint64_t seed, Phase phase, Amp amp,
                                  std::vector<int16_t>* clean = nullptr) {
    PictureStyle st;
    st.gaussNoise = 3.0;
    const std::vector<double> pic = NaturalPicture(w, h, seed, st);
    std::vector<int16_t> out(pic.size());
    if (clean != nullptr) clean->resize(pic.size());
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            out[i] = RoundToSample(pic[i] + amp(x, y) * std::cos(phase(x, y)));
            if (clean != nullptr) (*clean)[i] = RoundToSample(pic[i]);
        }
    }
    return out;
}

inline PlaneRef Ref(std::vector<int16_t>& p, int32_t w, int32_t h) {
    return PlaneRef{p.data(), w, h, w};
}

}  // namespace carrier_scene
