// A candidate's frequency below one bin, on the kept frames.
#include "analysis/finding/detector_parts.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "analysis/analysis_internal.h"
#include "analysis/finding/carrier_record.h"
#include "analysis/finding/coarse.h"
#include "common/portable_math.h"
#include "common/frequency.h"

namespace detector {

Refiner::Refiner(const DetectorState* ds) : d(ds), frames(ds->keptCount) {
    const size_t w = static_cast<size_t>(d->w);
    std::vector<double> line(w);
    for (int k = 0; k < frames && ok; ++k) {
        const int16_t* f = d->kept[k].data();
        const Shading t = FitShading(f, d->w, d->w, d->h);
        HeapArray<float> g(w * static_cast<size_t>(d->h));
        if (g.empty()) {
            ok = false;
            break;
        }
        for (int32_t y = 0; y < d->h; ++y) {
            Deshade(t, f + static_cast<ptrdiff_t>(y) * d->w, y, line.data());
            for (size_t x = 0; x < w; ++x)
                g[static_cast<size_t>(y) * w + x] = static_cast<float>(line[x]);
        }
        flat[k] = std::move(g);
    }
    sums.resize(static_cast<size_t>(frames));
}

void Refiner::Twiddles(const std::vector<double>& window, double freqSteps,
                      std::vector<double>* re, std::vector<double>* im) {
    re->resize(window.size());
    im->resize(window.size());
    const double omega = freqSteps * kFreqStep;
    for (size_t n = 0; n < window.size(); ++n) {
        const double ph = omega * static_cast<double>(n);
        double c, s;
        RadCosSin(ph, &c, &s);
        (*re)[n] = window[n] * c;
        (*im)[n] = -window[n] * s;
    }
}

void Refiner::ColumnSums(double vSteps) {
    std::vector<double> tr, ti;
    Twiddles(d->hannY, vSteps, &tr, &ti);
    const size_t w = static_cast<size_t>(d->w);
    std::vector<double> re(w), im(w);
    for (size_t f = 0; f < static_cast<size_t>(frames); ++f) {
        std::fill(re.begin(), re.end(), 0.0);
        std::fill(im.begin(), im.end(), 0.0);
        for (int32_t y = 0; y < d->h; ++y) {
            const float* row = flat[f].data() + static_cast<size_t>(y) * w;
            const double a = tr[static_cast<size_t>(y)], b = ti[static_cast<size_t>(y)];
            for (size_t x = 0; x < w; ++x) {
                re[x] += a * row[x];
                im[x] += b * row[x];
            }
        }
        sums[f].resize(w);
        for (size_t x = 0; x < w; ++x) sums[f][x] = Cplx(re[x], im[x]);
    }
}

void Refiner::RowSums(double hSteps) {
    std::vector<double> tr, ti;
    Twiddles(d->hannX, hSteps, &tr, &ti);
    const size_t w = static_cast<size_t>(d->w);
    for (size_t f = 0; f < static_cast<size_t>(frames); ++f) {
        sums[f].resize(static_cast<size_t>(d->h));
        for (int32_t y = 0; y < d->h; ++y) {
            const float* row = flat[f].data() + static_cast<size_t>(y) * w;
            double re = 0.0, im = 0.0;
            for (size_t x = 0; x < w; ++x) {
                re += tr[x] * row[x];
                im += ti[x] * row[x];
            }
            sums[f][static_cast<size_t>(y)] = Cplx(re, im);
        }
    }
}

double Refiner::Along(const std::vector<double>& window, double freqSteps) const {
    std::vector<double> tr, ti;
    Twiddles(window, freqSteps, &tr, &ti);
    double total = 0.0;
    for (const auto& s : sums) {
        Cplx z = 0.0;
        for (size_t n = 0; n < s.size(); ++n) z += Cplx(tr[n], ti[n]) * s[n];
        total += PortableHypot(z.real(), z.imag());
    }
    return total;
}

namespace {

// Golden-section maximum of f on [lo, hi], to within `tol`.
template <typename F>
double GoldenMax(F f, double lo, double hi, double tol) {
    const double g = 0.6180339887498949;
    double a = lo, b = hi;
    double c = b - g * (b - a), e = a + g * (b - a);
    double fc = f(c), fe = f(e);
    while (b - a > tol) {
        if (fc > fe) {
            b = e;
            e = c;
            fe = fc;
            c = b - g * (b - a);
            fc = f(c);
        } else {
            a = c;
            c = e;
            fc = fe;
            e = a + g * (b - a);
            fe = f(e);
        }
    }
    return 0.5 * (a + b);
}

// Last step: FitCarrier's own amplitude (with its mean and gradient terms),

}  // namespace

// summed over the kept frames, maximised within `reach` steps, one axis at a
// time. The Hann-weighted search is robust but its main lobe is four bins
// wide, so shading a few bins away pulls it; the unweighted fit's lobe is half
// as wide.
void Polish(const DetectorState* d, double* hs, double* vs, double reachH, double reachV) {
    std::vector<FitAlongAxis> axes(static_cast<size_t>(d->keptCount));
    for (int round = 0; round < 2; ++round) {
        for (int axis = 0; axis < 2; ++axis) {
            const bool alongH = axis == 0;
            const int32_t held = static_cast<int32_t>(std::llround(alongH ? *vs : *hs));
            for (size_t f = 0; f < axes.size(); ++f) {
                const PlaneRef p{d->kept[f].data(), d->w, d->h, d->w};
                PrepareFitAlongAxis(&axes[f], p, alongH, held);
            }
            auto total = [&](double t) {
                const int32_t freq = static_cast<int32_t>(std::llround(t));
                double sum = 0.0;
                for (const FitAlongAxis& a : axes) sum += FitAmplitudeAlongAxis(a, freq);
                return sum;
            };
            double* v = alongH ? hs : vs;
            const double reach = alongH ? reachH : reachV;
            *v = std::round(GoldenMax(total, *v - reach, *v + reach, 0.5));
        }
    }
}

double Refiner::Search(const std::vector<double>& window, double lo, double hi) const {
    return GoldenMax([&](double t) { return Along(window, t); }, lo, hi, 0.02);
}

// (hFreq, vFreq) and (-hFreq, -vFreq) are the same stripes, as are frequencies
// a whole cycle apart: hFreq in 0..65536, and vFreq > 0 when hFreq is 0.
void Normalise(int64_t* hf, int64_t* vf) {
    auto wrap = [](int64_t v) {
        v = ((v % kFreqCycle) + kFreqCycle) % kFreqCycle;
        return v > kFreqHalfCycle ? v - kFreqCycle : v;
    };
    int64_t a = wrap(*hf), b = wrap(*vf);
    if (a < 0 || (a == 0 && b < 0)) {
        a = -a;
        b = wrap(-b);
    }
    *hf = a;
    *vf = b;
}

// The candidate's frequency below one bin, on the kept frames: the
// Hann-weighted search from the parabolic estimate, then (for all but coarse
// carriers) FitCarrier's own amplitude within a quarter bin.
void RefineCandidate(const DetectorState* d, Refiner* refiner, const Candidate& c, double* hsOut,
                     double* vsOut) {
    const double binH = kFreqCycleD / d->w, binV = kFreqCycleD / d->h;  // steps per bin
    double hs = (c.kx + c.ox) * binH, vs = (c.ky + c.oy) * binV;
    for (int round = 0; round < 3; ++round) {
        refiner->ColumnSums(vs);
        hs = refiner->Search(d->hannX, hs - 0.75 * binH, hs + 0.75 * binH);
        refiner->RowSums(hs);
        vs = refiner->Search(d->hannY, vs - 0.75 * binV, vs + 0.75 * binV);
    }
    // A coarse carrier keeps the Hann-weighted estimate: the unweighted
    // fit's sidelobes along the rows and columns through it pick up the
    // picture's large-scale content, which is strong a few bins away.
    if (PeriodOfSteps(hs, vs) < kCoarsePeriodPx) Polish(d, &hs, &vs, 0.25 * binH, 0.25 * binV);
    *hsOut = hs;
    *vsOut = vs;
}

}  // namespace detector

