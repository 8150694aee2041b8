/*
 * Supplies a taper and a grid smoother, both free of shared state; the smoother reads the old grid
 * throughout and swaps its result in last, so no median sees a filtered neighbour.
 */
#include "analysis/analysis_internal.h"

#include <algorithm>

#include "common/portable_math.h"

std::vector<double> HannWindow(int32_t n) {
    std::vector<double> w(static_cast<size_t>(std::max(n, 0)));
    for (int32_t k = 0; k < n; ++k) {
        double c, s;
        // The angle is (2k + 1) / 2n of a whole turn: for n = 4, k = 0 gives an eighth, so c =
        // 0.707 and w = 0.146.
        TurnCosSin(2 * static_cast<int64_t>(k) + 1, 2 * static_cast<int64_t>(n), &c, &s);
        w[static_cast<size_t>(k)] = 0.5 - 0.5 * c;
    }
    return w;
}

void MedianFilter3x3(std::vector<double>* grid, size_t nx, size_t ny) {
    // Also keeps the unsigned nx - 1 and ny - 1 below from wrapping.
    if (nx == 0 || ny == 0) return;
    const std::vector<double>& g = *grid;
    std::vector<double> out(g.size());
    double v[9];
    for (size_t by = 0; by < ny; ++by) {
        for (size_t bx = 0; bx < nx; ++bx) {
            int n = 0;
            for (size_t y = (by > 0 ? by - 1 : 0); y <= std::min(by + 1, ny - 1); ++y) {
                for (size_t x = (bx > 0 ? bx - 1 : 0); x <= std::min(bx + 1, nx - 1); ++x) {
                    v[n++] = g[y * nx + x];
                }
            }
            for (int a = 1; a < n; ++a) {  // insertion sort of at most nine values
                const double t = v[a];
                int b = a;
                for (; b > 0 && v[b - 1] > t; --b) v[b] = v[b - 1];
                v[b] = t;
            }
            // Nine values give v[4] twice; a corner's four give the mean of v[1] and v[2].
            out[by * nx + bx] = 0.5 * (v[(n - 1) / 2] + v[n / 2]);
        }
    }
    grid->swap(out);
}
