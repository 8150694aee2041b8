#include "views/show_spectrum.h"

#include <cmath>
#include <cstddef>

#include "views/fft.h"

namespace {

constexpr PixelYC kMarker{4096, 0, 0};

// One bin as a pixel. m = sqrt(re^2 + im^2); y = m * scale truncated, 4096 when
// above 4096. With phase: (cb, cr) = 1024 * (im, re) / m truncated, in
// -1024..1024; (0, 0) without phase or when m = 0.
PixelYC BinPixel(ComplexF x, double scale, int32_t phase) {
    const double re = x.re, im = x.im;
    const double m = std::sqrt(re * re + im * im);
    PixelYC p{0, 0, 0};
    if (phase != 0 && m > 0.0) {
        const double q = 1024.0 / m;
        p.cr = static_cast<int16_t>(static_cast<int32_t>(re * q));
        p.cb = static_cast<int16_t>(static_cast<int32_t>(im * q));
    }
    const double v = m * scale;
    p.y = v > 4096.0 ? int16_t{4096} : static_cast<int16_t>(static_cast<int32_t>(v));
    return p;
}

}  // namespace

void SpectrumRow(const ComplexF* bins, int32_t w, int32_t q, int32_t mirror, double scale,
                 int32_t phase, PixelYC* out) {
    if (mirror != 0) {
        out[0] = BinPixel(bins[0], scale, phase);
        for (int32_t j = 1; j < w; ++j) out[j] = BinPixel(bins[q - j], scale, phase);
    } else {
        for (int32_t j = 0; j < w; ++j) out[j] = BinPixel(bins[j], scale, phase);
    }
    if (q / 2 < w) out[q / 2] = kMarker;
}

void ShowSpectrum(const ViewKernels& kernels, const FilterSettings& settings,
                  const FrameView& frame) {
    (void)ShowSpectrumChecked(kernels, settings, frame);
}

int32_t ShowSpectrumChecked(const ViewKernels& kernels, const FilterSettings& settings,
                            const FrameView& frame) {
    if (frame.edit == nullptr) return 1;
    if (settings.channel < 0 || settings.channel > 2) return 1;  // no such component
    const int32_t h = frame.h, w = frame.w;
    const int32_t p = RoundUpPow2(h);
    const int32_t q = RoundUpPow2(w);
    ComplexMatrix matrix = AllocComplexMatrix(h, w);
    if (matrix == nullptr) return 0;

    const int16_t* src = reinterpret_cast<const int16_t*>(frame.edit) + settings.channel;
    for (int32_t i = 0; i < h; ++i) {
        const int16_t* row = src + 3 * static_cast<ptrdiff_t>(i) * frame.maxW;
        for (int32_t j = 0; j < w; ++j) matrix[i][j].re = static_cast<float>(row[3 * j]);
    }
    // On out of memory the matrix holds the input or the row transforms only;
    // it is shown all the same.
    const int32_t transformed = Fft2d(kernels, p, q, -1, matrix);

    // (4 << sensitivity) / (p * q): a power of two, exact in double. The host's
    // range is 0..16; the cap only keeps the scale finite for other callers.
    const int32_t gain = settings.sensitivity < 1000 ? settings.sensitivity : 1000;
    const double scale = std::ldexp(4.0, gain) / (static_cast<double>(p) * q);
    const bool phase = settings.showPhase != 0;
    // Quadrant 0: bins (e, j); 1: (-e, j); 2: (-e, -j); 3: (e, -j), indices
    // modulo p and q. Values outside 0..3 show quadrant 0.
    const bool mirrorRows = settings.quadrant == 1 || settings.quadrant == 2;
    const bool mirrorCols = settings.quadrant == 2 || settings.quadrant == 3;
    for (int32_t e = 0; e < h; ++e) {
        PixelYC* out = frame.edit + static_cast<ptrdiff_t>(e) * frame.maxW;
        if (e == p / 2) {
            for (int32_t j = 0; j < w; ++j) out[j] = kMarker;
            continue;
        }
        const int32_t r = (mirrorRows && e != 0) ? p - e : e;
        kernels.spectrumRow(matrix[r], w, q, mirrorCols ? 1 : 0, scale, phase ? 1 : 0, out);
    }
    ReleaseComplexMatrix(matrix);
    return transformed == kFftDone ? 1 : 0;
}
