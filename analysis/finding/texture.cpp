// Picture texture against a beat carrier.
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

namespace {

// Picture texture against a beat carrier. A beat carrier lies over the whole
// picture (its strength may vary a few times across it) and stays with the
// frame; a periodic pattern in the picture (a cloth's weave, a fence) covers
// part of it and travels with the picture's motion. On each kept frame the
// pattern's local energy is measured in tiles four periods wide (at least 32
// pixels; half a tile apart), less the tile's own level of picture and noise
// near that frequency (the energy two cycles per tile to either side). A
// pattern is texture when, measured clearly (its strong tiles 15 dB above
// that level), under 70 % of the tiles carry it (a tile carries it with at
// least 2 % of the strong tiles' energy, and more than its local level), and
// the energy-weighted centre of the tiles moves between the first and the
// last kept frame by a twentieth of a tile or more (at least 1.5 pixels).
constexpr double kTextureEvidence = 30.0;  // strong tiles' energy over the local level
constexpr double kTextureCoverage = 0.7;
constexpr double kTextureWeakTile = 0.02;  // of the strong tiles' energy: still carried
constexpr double kTextureTravel = 0.05;    // of a tile
constexpr double kTextureTravelPx = 1.5;   // at least

struct TileGrid {
    int32_t cell = 0;        // side of a cell; a tile is 2 x 2 cells
    int32_t nx = 0, ny = 0;  // cells across and down
};

// Squared local amplitude of the pattern at (hf, vf) in every tile of one
// plane: cell sums of v, v cos, v sin, cos and sin, then per tile the fit of
// cos and sin about the tile's mean.
void TileAmplitudes(const PlaneRef& p, const TileGrid& g, int64_t hf, int64_t vf,
                    std::vector<double>* out) {
    const int32_t w = g.nx * g.cell, h = g.ny * g.cell;
    std::vector<double> cx(static_cast<size_t>(w)), sx(cx.size()), cy(static_cast<size_t>(h)),
        sy(cy.size());
    CarrierPhases(static_cast<int32_t>(hf), 0, w, cx.data(), sx.data());
    CarrierPhases(static_cast<int32_t>(vf), 0, h, cy.data(), sy.data());
    const size_t cells = static_cast<size_t>(g.nx) * static_cast<size_t>(g.ny);
    std::vector<double> s1(cells, 0.0), sc(cells, 0.0), ss(cells, 0.0), c1(cells, 0.0),
        t1(cells, 0.0);
    for (int32_t y = 0; y < h; ++y) {
        const int16_t* row = p.data + static_cast<ptrdiff_t>(y) * p.stride;
        const double a = cy[static_cast<size_t>(y)], b = sy[static_cast<size_t>(y)];
        const size_t base = static_cast<size_t>(y / g.cell) * static_cast<size_t>(g.nx);
        for (int32_t j = 0; j < g.nx; ++j) {
            double r1 = 0.0, rc = 0.0, rs = 0.0, q1 = 0.0, u1 = 0.0;
            for (int32_t x = j * g.cell; x < (j + 1) * g.cell; ++x) {
                const double c = cx[static_cast<size_t>(x)] * a - sx[static_cast<size_t>(x)] * b;
                const double s = sx[static_cast<size_t>(x)] * a + cx[static_cast<size_t>(x)] * b;
                const double v = row[x];
                r1 += v;
                rc += v * c;
                rs += v * s;
                q1 += c;
                u1 += s;
            }
            const size_t i = base + static_cast<size_t>(j);
            s1[i] += r1;
            sc[i] += rc;
            ss[i] += rs;
            c1[i] += q1;
            t1[i] += u1;
        }
    }
    const int32_t tx = g.nx - 1, ty = g.ny - 1;
    out->assign(static_cast<size_t>(tx) * static_cast<size_t>(ty), 0.0);
    const double n = 4.0 * g.cell * g.cell;
    for (int32_t ty0 = 0; ty0 < ty; ++ty0) {
        for (int32_t tx0 = 0; tx0 < tx; ++tx0) {
            double a1 = 0.0, ac = 0.0, as = 0.0, ab = 0.0, at = 0.0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const size_t i = static_cast<size_t>(ty0 + dy) * static_cast<size_t>(g.nx) +
                                     static_cast<size_t>(tx0 + dx);
                    a1 += s1[i];
                    ac += sc[i];
                    as += ss[i];
                    ab += c1[i];
                    at += t1[i];
                }
            }
            const double m = a1 / n, re = (ac - m * ab) * 2.0 / n, im = (as - m * at) * 2.0 / n;
            (*out)[static_cast<size_t>(ty0) * static_cast<size_t>(tx) + static_cast<size_t>(tx0)] =
                re * re + im * im;
        }
    }
}

}  // namespace

bool LooksLikeTexture(const DetectorState* d, int64_t hf, int64_t vf) {
    if (d->keptCount < 2) return false;  // a still picture: nothing travels
    const double period = PeriodOfSteps(static_cast<double>(hf), static_cast<double>(vf));
    TileGrid g;
    g.cell = std::max<int32_t>(16, static_cast<int32_t>(std::lround(2.0 * period)));
    g.nx = d->w / g.cell;
    g.ny = d->h / g.cell;
    if (g.nx < 4 || g.ny < 4) return false;  // under 3 x 3 tiles: no map to judge
    const int32_t tx = g.nx - 1, ty = g.ny - 1;
    const size_t tiles = static_cast<size_t>(tx) * static_cast<size_t>(ty);
    const double off = 2.0 * kFreqCycleD / (2.0 * g.cell);  // two cycles per tile
    std::vector<std::vector<double>> energy(static_cast<size_t>(d->keptCount));
    std::vector<double> mean(tiles, 0.0), level(tiles, 0.0), a, b, c;
    for (int k = 0; k < d->keptCount; ++k) {
        const PlaneRef p{d->kept[k].data(), d->w, d->h, d->w};
        TileAmplitudes(p, g, hf, vf, &a);
        TileAmplitudes(p, g, hf + static_cast<int64_t>(off), vf, &b);
        TileAmplitudes(p, g, hf, vf + static_cast<int64_t>(off), &c);
        std::vector<double>& e = energy[static_cast<size_t>(k)];
        e.resize(tiles);
        for (size_t i = 0; i < tiles; ++i) {
            const double n = 0.5 * (b[i] + c[i]);
            e[i] = std::max(a[i] - n, 0.0);
            mean[i] += e[i] / d->keptCount;
            level[i] += n / d->keptCount;
        }
    }
    std::vector<double> sorted = mean;
    std::sort(sorted.begin(), sorted.end());
    const double strong = sorted[static_cast<size_t>(0.9 * static_cast<double>(tiles - 1))];
    sorted = level;
    std::sort(sorted.begin(), sorted.end());
    const double floor = sorted[tiles / 2];
    size_t covered = 0;
    for (size_t i = 0; i < tiles; ++i)
        covered += mean[i] >= std::max(kTextureWeakTile * strong, level[i]) ? 1 : 0;
    if (!(strong > kTextureEvidence * floor)) return false;  // too faint to map
    if (static_cast<double>(covered) >= kTextureCoverage * static_cast<double>(tiles)) return false;
    auto centre = [&](const std::vector<double>& e, double* cxOut, double* cyOut) {
        double sw = 0.0, sx = 0.0, sy = 0.0;
        for (int32_t y = 0; y < ty; ++y) {
            for (int32_t x = 0; x < tx; ++x) {
                const double v =
                    e[static_cast<size_t>(y) * static_cast<size_t>(tx) + static_cast<size_t>(x)];
                sw += v;
                sx += v * (x + 1.0) * g.cell;
                sy += v * (y + 1.0) * g.cell;
            }
        }
        *cxOut = sw > 0.0 ? sx / sw : 0.0;
        *cyOut = sw > 0.0 ? sy / sw : 0.0;
    };
    double x0, y0, x1, y1;
    centre(energy.front(), &x0, &y0);
    centre(energy.back(), &x1, &y1);
    const double moved = PortableHypot(x1 - x0, y1 - y0);
    return moved >= std::max(kTextureTravelPx, kTextureTravel * 2.0 * g.cell);
}

}  // namespace detector

