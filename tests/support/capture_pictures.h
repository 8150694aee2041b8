// RGBA pictures with the conditions of analog captures, each beside its clean
// source, and the measures of a removal against that source: the carrier's
// power fitted locally, each field apart (what is left where the removal
// slipped), and PSNR.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/fitting/fine_fit.h"
#include "analysis/fitting/fit_choice.h"
#include "analysis/kernel_context.h"
#include "shell/rgba/rgba_convert.h"
#include "tests/support/natural_picture.h"

enum class CaptureCondition { kClean, kSteady, kInterlaced, kUneven };

inline const char* ConditionName(CaptureCondition c) {
    switch (c) {
        case CaptureCondition::kClean:
            return "clean";
        case CaptureCondition::kSteady:
            return "steady";
        case CaptureCondition::kInterlaced:
            return "interlaced";
        default:
            return "uneven";
    }
}

struct CapturePair {
    std::vector<uint8_t> clean, input;  // packed RGBA, opaque
};

struct CaptureCarrier {
    double hFreq = 0.0, vFreq = 0.0;  // steps of pi/65536 radian per pixel
    double amplitude = 5.0;           // sample steps on R, G and B alike (16 luma units each)
    double phase = 0.7;
    double fieldStep = 1.2;  // interlaced: the odd field's phase lead (radians)
};

// A natural picture (tinted, so all three components carry content) and the
// same picture with the carrier laid on R, G and B before rounding: steady;
// interlaced woven (the odd rows' phase leads by fieldStep); or uneven (the
// strength varies smoothly between x0.3 and x1.5 across the picture).
inline CapturePair CapturePicture(CaptureCondition cond, int32_t w, int32_t h,
                                  const CaptureCarrier& c, uint64_t seed) {
    PictureStyle style;
    style.gaussNoise = 3.0;
    const std::vector<double> luma = NaturalPicture(w, h, seed, style);
    CapturePair out;
    out.clean.resize(static_cast<size_t>(w) * h * 4);
    out.input.resize(out.clean.size());
    const double step = 3.14159265358979323846 / 65536.0;
    auto sample = [](double v) {
        const double r = std::floor(v + 0.5);
        return static_cast<uint8_t>(r < 0.0 ? 0.0 : (r > 255.0 ? 255.0 : r));
    };
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t k = static_cast<size_t>(y) * w + x;
            const double v = luma[k] / 16.0;
            const double rgb[3] = {v * 1.04 + 6.0, v, v * 0.92 - 4.0};
            double a = c.amplitude;
            double ph = c.phase + c.hFreq * step * x + c.vFreq * step * y;
            if (cond == CaptureCondition::kClean) a = 0.0;
            if (cond == CaptureCondition::kInterlaced && (y & 1) != 0) ph += c.fieldStep;
            if (cond == CaptureCondition::kUneven) {
                const double u = 0.5 + 0.5 * std::sin(5.3 * x / w + 0.4) * std::cos(2.2 * y / h - 0.9);
                a *= 0.3 + 1.2 * u;
            }
            const double carrier = a * std::cos(ph);
            for (int j = 0; j < 3; ++j) {
                out.clean[4 * k + j] = sample(rgb[j]);
                out.input[4 * k + j] = sample(rgb[j] + carrier);
            }
            out.clean[4 * k + 3] = out.input[4 * k + 3] = 255;
        }
    }
    return out;
}

// The carrier's power at `f` in a plane of differences from the clean
// picture, fitted locally in windows of `window` pixels, each field apart:
// the mean over both fields of (i^2 + q^2) / 2 over the windows.
inline double LocalCarrierPower(const PlaneRef& plane, FreqD f, int32_t window) {
    double sum = 0.0;
    int used = 0;
    for (int parity = 0; parity < 2; ++parity) {
        LocalGrid grid;
        if (!FitCarrierLocal(FieldOf(plane, parity), FieldFreq(f), window, &grid,
                             DefaultKernelContext().analysis))
            continue;
        sum += grid.Power();
        ++used;
    }
    return used > 0 ? sum / used : 0.0;
}

// Component `channel` of a minus b, in units, as a plane.
inline std::vector<int16_t> UnitDifference(const std::vector<uint8_t>& a,
                                           const std::vector<uint8_t>& b, int32_t w, int32_t h,
                                           int32_t channel) {
    std::vector<int16_t> d(static_cast<size_t>(w) * h);
    for (size_t k = 0; k < d.size(); ++k) {
        d[k] = static_cast<int16_t>(RgbaUnit(&a[4 * k], channel) - RgbaUnit(&b[4 * k], channel));
    }
    return d;
}

// How much of the carrier a removal took out, in dB: the carrier's power in
// input - clean over its power in output - clean, both fitted locally in
// windows of `window` pixels, each field apart (LocalCarrierPower).
inline double CarrierDbRemoved(const CapturePair& p, const std::vector<uint8_t>& output, int32_t w,
                               int32_t h, const CaptureCarrier& c, int32_t window = 48) {
    std::vector<int16_t> before = UnitDifference(p.input, p.clean, w, h, 0);
    std::vector<int16_t> after = UnitDifference(output, p.clean, w, h, 0);
    const FreqD f{c.hFreq, c.vFreq};
    const double pb = LocalCarrierPower(PlaneRef{before.data(), w, h, w}, f, window);
    const double pa = LocalCarrierPower(PlaneRef{after.data(), w, h, w}, f, window);
    return 10.0 * std::log10(pb / (pa > 1e-12 ? pa : 1e-12));
}

// PSNR of RGB a against b (alpha left out); 999 for identical pictures.
inline double RgbPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double se = 0.0;
    size_t n = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        if (k % 4 == 3) continue;
        const double d = double(a[k]) - double(b[k]);
        se += d * d;
        ++n;
    }
    if (se == 0.0) return 999.0;
    return 10.0 * std::log10(255.0 * 255.0 * n / se);
}
