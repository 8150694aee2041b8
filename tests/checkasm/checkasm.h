// The checkasm driver's shared part (tests/checkasm/checkasm.cpp): the seed,
// the fills with runs of the extremes, guarded buffers, the geometry sweep, the
// tables of every module for one instruction set, and the row each kernel of a
// module's list contributes. One file per module holds its checks and rows:
// engine.cpp, views.cpp, analysis.cpp, rgba.cpp (as dav1d's tests/checkasm/).
//
// Every kernel of the table against its scalar reference, for every instruction
// set this machine has: the same seeded inputs (runs of minimum, maximum and
// zero values among random ones, so every wrap and saturation is reached)
// through both, compared exactly, over widths 1..67, vector width +-1 and real
// frame widths, strides with and without spare columns, misaligned bases, and
// outputs surrounded by guard values that must stay untouched.
//
// The seed is printed; VELMORA_CHECKASM_SEED=<n> runs with another one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "analysis/kernels.h"
#include "common/cpu.h"
#include "common/types.h"
#include "filter/context.h"
#include "filter/rgba/rgba_kernels.h"
#include "support/test_rng.h"

namespace checkasm {

constexpr int16_t kGuard16 = 0x5A3C;
constexpr uint32_t kGuard32 = 0xA5C3E1F7u;
constexpr size_t kGuardSlots = 64;

// The seed of every check, printed on first use.
uint64_t Seed();

// Runs of the extremes and zero among random values, each run 1..24 long.
void FillRuns(TestRng& rng, int16_t* p, size_t n, int32_t lo, int32_t hi);

// The same over whole 32-bit values: runs of INT32_MIN, INT32_MAX and 0.
void FillRuns32(TestRng& rng, uint32_t* p, size_t n);

inline bool operator==(const PixelYC& a, const PixelYC& b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

// A buffer of `n` values at a chosen misalignment, with guard values on both
// sides. Copies compare equal only when every slot, guards included, matches.
template <class T>
struct Guarded {
    std::vector<T> all;
    size_t front = 0;
    size_t n = 0;
    T guard{};

    Guarded(size_t count, size_t misalign, T guardValue)
        : all(count + 2 * kGuardSlots + misalign, guardValue),
          front(kGuardSlots + misalign),
          n(count),
          guard(guardValue) {}
    T* data() { return all.data() + front; }
    const T* data() const { return all.data() + front; }
    bool GuardsIntact() const {
        for (size_t i = 0; i < front; ++i) {
            if (!(all[i] == guard)) return false;
        }
        for (size_t i = front + n; i < all.size(); ++i) {
            if (!(all[i] == guard)) return false;
        }
        return true;
    }
};

// -1 when equal, else the first index (relative to data()) that differs.
template <class T>
long FirstDifference(const Guarded<T>& a, const Guarded<T>& b) {
    for (size_t i = 0; i < a.all.size(); ++i) {
        if (!(a.all[i] == b.all[i])) return static_cast<long>(i) - static_cast<long>(a.front);
    }
    return -1;
}

struct Geometry {
    int32_t w, h, maxW;
};

std::string Describe(const char* kernel, CpuSet level, const Geometry& g);

// Widths 1..67 (every tail of 8-, 16- and 32-pixel steps, vector width +-1),
// real frame widths and one ragged one; each with the stride equal to w (so
// W4 > maxW for unpadded widths) and with spare columns.
std::vector<Geometry> Geometries();

// The tables of every module for one instruction set (filled with
// CpuFlagsUpTo(set)) beside the scalar references.
struct Checkasm {
    CpuSet set;
    FilterContext fast;
    const FilterContext* ref;
    AnalysisKernels analysis, analysisRef;
    RgbaKernels rgba, rgbaRef;
};

Checkasm MakeCheckasm(CpuSet set, CpuFlags flags);

// Every kernel of every module's list, for every instruction set its entry
// names that this machine runs (dav1d's check_func): the table filled up to
// that set holds that set's own code for the kernel, neither the reference nor
// what the table holds without the set, and the check that covers the kernel
// finds it equal to its reference. The rows are generated from the lists, so
// a kernel added to a list without a kCheck_<slot> in its module's file does
// not compile.

using Check = void (*)(const Checkasm&);

struct KernelRow {
    const char* name;
    CpuFlags listed;  // the sets the list names for the kernel
    CpuSet (*setOf)(const Checkasm&);
    const void* (*entryOf)(const Checkasm&);
    Check check;
};

#define VELMORA_CHECKASM_ROW(slot, stem, table, id, ...)                            \
    {#slot, VELMORA_KERNEL_LISTED(slot, __VA_ARGS__),                               \
     [](const Checkasm& c) { return c.table.set[id]; },                             \
     [](const Checkasm& c) { return reinterpret_cast<const void*>(c.table.slot); }, \
     kCheck_##slot},

// The rows of a module's list LIST, one per kernel through the module's row
// macro ROW (a VELMORA_CHECKASM_ROW with its table and ids), behind `Rows`.
#define VELMORA_CHECKASM_MODULE_ROWS(Rows, LIST, ROW, count)         \
    namespace {                                                      \
    const KernelRow k##Rows[] = {LIST(ROW)};                         \
    static_assert(std::size(k##Rows) == static_cast<size_t>(count)); \
    }                                                                \
    std::span<const KernelRow> Rows() { return k##Rows; }

// The rows of each module's list, in list order.
std::span<const KernelRow> EngineRows();
std::span<const KernelRow> ViewRows();
std::span<const KernelRow> AnalysisRows();
std::span<const KernelRow> RgbaRows();

}  // namespace checkasm
