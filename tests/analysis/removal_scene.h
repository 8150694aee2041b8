// A natural picture under a carrier whose amplitude varies over the picture
// and whose odd rows may step in phase, and what a removal of it left against
// the clean picture, measured at the carrier's frequency.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/measuring/left_measure.h"
#include "common/plane.h"
#include "tests/support/natural_picture.h"

namespace removal_scene {

constexpr double kPi = 3.141592653589793;
constexpr double kStep = kPi / 65536.0;

struct SceneSpec {
    int32_t w = 352, h = 288;
    double fh = 12000.0, fv = 8000.0;  // steps
    double amp = 48.0;                 // units, peak
    double lo = 1.0, hi = 1.0;         // amplitude over the picture
    double fieldStep = 0.0;            // extra phase of the odd rows (radians)
    double phase = 0.3;
    uint64_t seed = 1;
};

inline void Scene(const SceneSpec& s, std::vector<int16_t>* noisy, std::vector<int16_t>* clean) {
    PictureStyle st;
    st.gaussNoise = 3.0;
    const std::vector<double> pic = NaturalPicture(s.w, s.h, s.seed, st);
    noisy->resize(pic.size());
    clean->resize(pic.size());
    for (int32_t y = 0; y < s.h; ++y) {
        for (int32_t x = 0; x < s.w; ++x) {
            const size_t i = static_cast<size_t>(y) * s.w + x;
            const double u = 0.5 + 0.5 * std::sin(2.0 * kPi * (0.9 * x / s.w + 0.7 * y / s.h));
            const double a = s.amp * (s.lo + (s.hi - s.lo) * u);
            const double p =
                (s.fh * x + s.fv * y) * kStep + s.phase + ((y & 1) != 0 ? s.fieldStep : 0.0);
            (*noisy)[i] = RoundToSample(pic[i] + a * std::cos(p));
            (*clean)[i] = RoundToSample(pic[i]);
        }
    }
}

inline PlaneRef Ref(std::vector<int16_t>& p, const SceneSpec& s) {
    return PlaneRef{p.data(), s.w, s.h, s.w};
}

// The carrier's power in a - b (the envelope at f, each field apart when asked).
inline double TruePower(const std::vector<int16_t>& a, const std::vector<int16_t>& b,
                        const SceneSpec& s, bool fields) {
    std::vector<int16_t> d(a.size());
    for (size_t k = 0; k < a.size(); ++k) d[k] = static_cast<int16_t>(a[k] - b[k]);
    const LeftSums m = MeasureLeft(Ref(d, s), FreqD{s.fh, s.fv}, fields);
    return m.carrier / m.parts;
}

inline double TrueDb(const std::vector<int16_t>& noisy, const std::vector<int16_t>& out,
                     const std::vector<int16_t>& clean, const SceneSpec& s, bool fields) {
    return 10.0 * std::log10(TruePower(noisy, clean, s, fields) / TruePower(out, clean, s, fields));
}

}  // namespace removal_scene
