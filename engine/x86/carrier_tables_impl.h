// The carrier-table builder shared by carrier_tables_sse2.cpp and
// carrier_tables_avx2.cpp (reference: BuildCarrierTablesReference in
// engine/buffers.cpp). Everything here has internal linkage, so each
// instruction set's translation unit gets its own copy.
//
// The reference entry is floor(cos(a) * 2048 + 0.5) with a = fl(fl(j*wx) + phi),
// phi = fl(i*wy), and the C library's cos (sin likewise). Here cos and sin of
// fl(j*wx) (per column) and of phi (per row) come from the same C library, and
// every entry is formed by the angle-addition formulas
//   cos(x + phi) = cos x cos phi - sin x sin phi,  sin(x + phi) = sin x cos phi + cos x sin phi.
// Error bound, in the units of t = value * 2048 + 0.5: the sum x + phi is rounded
// in the reference (at most 2^-53 |a| radian), each C library value is within
// eps <= 2^-50 of the true one (four of them per entry, each weighted by a
// sine or cosine, plus the reference's own), the products and the sum add
// 3 * 2^-53, and t itself is rounded to 2^-42. With |a| < 2^18 that is below
// 2^11 * (2^-35 + 5 * 2^-50 + 3 * 2^-53)
// + 2^-41 < 2^-23. An entry whose t lies within kMargin = 2^-15 of an integer may
// round differently and is recomputed exactly as the reference does; every
// other entry has the reference's floor. Rows whose angles reach 2^18 are built
// by the reference formula throughout.
//
// Slider frequencies put every angle within about 1e-10 of a multiple of
// pi/65536, whose scaled sines and cosines come no closer than 2.4e-5 to a
// rounding boundary: the margin takes in those closest values (hFreq 9518,
// 23250, 42286, 56018, ...; about 3e-5 of all entries), so the exact path is
// taken, and testable, for real tables too.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/buffers.h"

namespace {

constexpr int32_t kColumnChunk = 1024;
constexpr double kMargin = 0x1p-15;
constexpr double kAngleLimit = 0x1p18;

inline int16_t ReferenceEntry(double value) {
    return static_cast<int16_t>(std::floor(value * 2048.0 + 0.5));
}

// Entry j (absolute column) of the row with phase phi, the reference's way.
inline void RedoEntry(int32_t j, double wx, double phi, int16_t* c, int16_t* s) {
    const double angle = static_cast<double>(j) * wx + phi;
    *c = ReferenceEntry(std::cos(angle));
    *s = ReferenceEntry(std::sin(angle));
}

// One entry by the angle-addition formulas, with the margin test (scalar; for
// the last columns of a chunk).
inline void FastEntry(double cx, double sx, double cp, double sp, int32_t j, double wx, double phi,
                      int16_t* c, int16_t* s) {
    const double tc = (cx * cp - sx * sp) * 2048.0 + 0.5;
    const double ts = (sx * cp + cx * sp) * 2048.0 + 0.5;
    const double fc = std::floor(tc);
    const double fs = std::floor(ts);
    const double dc = tc - fc;
    const double ds = ts - fs;
    if (dc < kMargin || dc > 1.0 - kMargin || ds < kMargin || ds > 1.0 - kMargin) {
        RedoEntry(j, wx, phi, c, s);
        return;
    }
    *c = static_cast<int16_t>(fc);
    *s = static_cast<int16_t>(fs);
}

// The per-row data a vector span needs.
struct RowSpan {
    const double* cx;  // cos / sin of fl(j * wx) for the chunk's columns
    const double* sx;
    double cp;  // cos / sin of the row phase
    double sp;
    int32_t j0;  // absolute column of entry 0
    int32_t n;
    double wx;
    double phi;
    int16_t* c;  // the chunk's entries in this row
    int16_t* s;
};

// `span(row)` fills entries [0, k) of the row chunk, k <= n, with the vector
// unit and returns k; the rest is done here one entry at a time.
template <class Span>
void BuildTables(int32_t hFreq, int32_t vFreq, int32_t w, int32_t h, int32_t maxW,
                 int16_t* cosTable, int16_t* sinTable, Span span) {
    if (w < 0 || w > maxW) {  // not a frame; the reference defines what happens
        BuildCarrierTablesReference(hFreq, vFreq, w, h, maxW, cosTable, sinTable);
        return;
    }
    if (h <= 0) return;  // no row to write (the column terms would be wasted work)
    const double wx = static_cast<double>(hFreq) * kFreqStep;
    const double wy = static_cast<double>(vFreq) * kFreqStep;
    for (int32_t i = 0; i < h; ++i) {
        int16_t* c = cosTable + static_cast<ptrdiff_t>(i) * maxW;
        int16_t* s = sinTable + static_cast<ptrdiff_t>(i) * maxW;
        for (int32_t j = w; j < maxW; ++j) {
            c[j] = 0;
            s[j] = 0;
        }
    }
    double cx[kColumnChunk];
    double sx[kColumnChunk];
    for (int32_t j0 = 0; j0 < w; j0 += kColumnChunk) {
        const int32_t n = w - j0 < kColumnChunk ? w - j0 : kColumnChunk;
        for (int32_t j = 0; j < n; ++j) {
            const double x = static_cast<double>(j0 + j) * wx;
            cx[j] = std::cos(x);
            sx[j] = std::sin(x);
        }
        const double reach = std::fabs(static_cast<double>(j0 + n - 1) * wx);
        for (int32_t i = 0; i < h; ++i) {
            const double phi = static_cast<double>(i) * wy;
            const ptrdiff_t at = static_cast<ptrdiff_t>(i) * maxW + j0;
            int16_t* c = cosTable + at;
            int16_t* s = sinTable + at;
            if (std::fabs(phi) + reach >= kAngleLimit) {
                for (int32_t j = 0; j < n; ++j) RedoEntry(j0 + j, wx, phi, c + j, s + j);
                continue;
            }
            const RowSpan row{cx, sx, std::cos(phi), std::sin(phi), j0, n, wx, phi, c, s};
            for (int32_t j = span(row); j < n; ++j) {
                FastEntry(cx[j], sx[j], row.cp, row.sp, j0 + j, wx, phi, c + j, s + j);
            }
        }
    }
}

// Entries whose bit is set in `bad` (bit b = entry j + b) redone exactly.
inline void RedoMarked(const RowSpan& row, int32_t j, unsigned bad) {
    for (int32_t b = 0; bad != 0; ++b, bad >>= 1) {
        if ((bad & 1u) != 0)
            RedoEntry(row.j0 + j + b, row.wx, row.phi, row.c + j + b, row.s + j + b);
    }
}

}  // namespace
