// The checkasm driver: the helpers every module's file shares, the rows of all
// modules' lists run for every instruction set this machine has, and the
// checks of the dispatch itself (the fill, the process-wide tables, the names,
// the cap).
#include "checkasm/checkasm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/kernel_context.h"
#include "engine/kernels.h"
#include "filter/kernel_names.h"
#include "support/reference.h"
#include "views/kernels.h"

namespace checkasm {

// The static lambda runs on the first call alone, so the environment is read and the line printed
// a single time per process, and later calls return the same number.
uint64_t Seed() {
    static const uint64_t seed = [] {
        const char* text = std::getenv("VELMORA_CHECKASM_SEED");
        // Base 0 accepts decimal, 0x hexadecimal and 0-prefixed octal; text with no leading number
        // parses as 0, which then is the seed.
        const uint64_t s = text != nullptr ? std::strtoull(text, nullptr, 0) : 20240611ull;
        std::printf("checkasm seed: %llu (VELMORA_CHECKASM_SEED=<n> to repeat another)\n",
                    static_cast<unsigned long long>(s));
        return s;
    }();
    return seed;
}

// Kinds 0 to 2 hold one value for the whole run, while 3 to 5 draw afresh for each slot, so about
// half the runs are constant. The inner loop also stops at n, which cuts the last run short, and n
// = 0 draws nothing. Adding or removing a draw shifts the later values that a given seed yields.
void FillRuns(TestRng& rng, int16_t* p, size_t n, int32_t lo, int32_t hi) {
    size_t i = 0;
    while (i < n) {
        const size_t run = static_cast<size_t>(rng.Range(1, 24));
        const int32_t kind = rng.Range(0, 5);
        for (size_t k = 0; k < run && i < n; ++k, ++i) {
            int32_t v;
            switch (kind) {
                case 0:
                    v = lo;
                    break;
                case 1:
                    v = hi;
                    break;
                case 2:
                    // Zero is written even when it lies outside lo..hi.
                    v = 0;
                    break;
                default:
                    v = rng.Range(lo, hi);
                    break;
            }
            // The cast narrows to 16 bits, so lo and hi must themselves fit int16.
            p[i] = static_cast<int16_t>(v);
        }
    }
}

// Shares the run scheme of FillRuns, but writes bit patterns into unsigned slots, so that sums
// over them wrap without undefined behaviour.
void FillRuns32(TestRng& rng, uint32_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const size_t run = static_cast<size_t>(rng.Range(1, 24));
        const int32_t kind = rng.Range(0, 5);
        for (size_t k = 0; k < run && i < n; ++k, ++i) {
            switch (kind) {
                case 0:
                    p[i] = 0x80000000u;
                    break;
                case 1:
                    p[i] = 0x7FFFFFFFu;
                    break;
                case 2:
                    p[i] = 0;
                    break;
                default:
                    p[i] = static_cast<uint32_t>(rng.Next());
                    break;
            }
        }
    }
}

// Carries the seed beside the geometry, so a failure message alone is enough to repeat the run.
// Text beyond the buffer is cut off by snprintf, not overrun.
std::string Describe(const char* kernel, CpuSet level, const Geometry& g) {
    char text[160];
    std::snprintf(text, sizeof(text), "%s/%s w=%d h=%d maxW=%d seed=%llu", kernel,
                  CpuSetName(level), g.w, g.h, g.maxW, static_cast<unsigned long long>(Seed()));
    return text;
}

std::vector<Geometry> Geometries() {
    std::vector<Geometry> out;
    for (int32_t w = 1; w <= 67; ++w) {
        // Heights cycle through 1 to 3 with the width, so single rows and odd row counts both
        // occur: w = 6 gives h = 1 and w = 7 gives h = 2.
        const int32_t h = 1 + w % 3;
        out.push_back({w, h, w});
        // The added w % 5 varies the spare columns from 0 to 4. For w = 6, whose padded width is
        // 8, the three strides are 6, 9 and 8.
        out.push_back({w, h, PaddedWidth(w) + (w % 5)});
        // Skipped for multiples of 4, where the padded width equals w and the first entry already
        // has that stride.
        if (w % 4 != 0) out.push_back({w, h, PaddedWidth(w)});
    }
    // Real widths, and wide rows ending in every tail (W4 mod 32 = 4, 8, 12, 20, 28).
    for (int32_t w : {720, 1917, 1920, 3840, 1028, 1033, 1036, 1044, 1052}) {
        out.push_back({w, 2, w});
        // Padding adds at most 3 columns, so a stride of w + 13 holds the padded row with columns
        // to spare.
        out.push_back({w, 3, w + 13});
    }
    return out;
}

// `set` is just a label for messages; `flags` decides what the tables hold, and the two may
// disagree on purpose. The initialisers follow the field order of Checkasm: exchanging a table
// with its reference would still compile, since both have the same type.
Checkasm MakeCheckasm(CpuSet set, CpuFlags flags) {
    return Checkasm{set,
                    MakeFilterContext(flags),
                    &ReferenceContext(),
                    AnalysisKernelsFor(flags),
                    AnalysisKernelsFor(0),
                    RgbaKernelsFor(flags),
                    RgbaKernelsFor(0)};
}

namespace {

// Every module's rows, in the order engine, views, analysis, RGBA.
const std::vector<KernelRow>& AllRows() {
    // Built once and then left unchanged: test parameters hold indices into this vector, and the
    // shared-check search compares addresses of its elements.
    static const std::vector<KernelRow> rows = [] {
        std::vector<KernelRow> all;
        for (const std::span<const KernelRow> part :
             {EngineRows(), ViewRows(), AnalysisRows(), RgbaRows()}) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }();
    return rows;
}

using RowParam = std::tuple<CpuSet, size_t>;

class CheckasmTest : public ::testing::TestWithParam<RowParam> {};

// First shows through the table's recorded set and its entry pointer that the code under test is
// really this set's own, then compares results. Without the pointer tests, a table that fell back
// to the reference would match itself and pass.
TEST_P(CheckasmTest, MatchesItsReference) {
    const CpuSet set = std::get<0>(GetParam());
    const std::vector<KernelRow>& rows = AllRows();
    const KernelRow& row = rows[std::get<1>(GetParam())];
    const CpuFlags flags = CpuFlagsUpTo(set);
    const Checkasm c = MakeCheckasm(set, flags);
    const Checkasm ref = MakeCheckasm(kCpuC, 0);
    // Drops this set's flag but keeps those below it: for AVX2 the table is filled with SSE2
    // alone, and for SSE2 with no flags, which is the reference again.
    const Checkasm without = MakeCheckasm(set, flags & ~CpuFlag(set));
    EXPECT_EQ(row.setOf(c), set);
    EXPECT_NE(row.entryOf(c), nullptr);
    EXPECT_NE(row.entryOf(c), row.entryOf(ref)) << "the reference under this set";
    EXPECT_NE(row.entryOf(c), row.entryOf(without)) << "the code of a lower set";
    // A check shared by several kernels runs with the first of them that lists
    // this set.
    for (const KernelRow& other : rows) {
        if (other.check != row.check || !HasCpuSet(other.listed, set)) continue;
        // The search ends at the first match whether or not it is this row, so later rows sharing
        // the check test just their table entries. Running one of those rows alone through a
        // filter therefore compares no output.
        if (&other == &row) row.check(c);
        break;
    }
}

// (set, row) for every set a row lists that this machine runs.
std::vector<RowParam> Rows() {
    // Parameters carry an index, which RowLabel turns back into a kernel name. The result is empty
    // when no listed set can run here.
    std::vector<RowParam> out;
    for (const CpuSet set : RunnableCpuSets()) {
        for (size_t i = 0; i < AllRows().size(); ++i) {
            if (HasCpuSet(AllRows()[i].listed, set)) out.emplace_back(set, i);
        }
    }
    return out;
}

// gtest accepts only letters, digits and underscores here and demands distinct names, so a slot
// name must not occur twice under one set.
std::string RowLabel(const ::testing::TestParamInfo<RowParam>& info) {
    return std::string(CpuSetName(std::get<0>(info.param))) + "_" +
           AllRows()[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Sets, CheckasmTest, ::testing::ValuesIn(Rows()), RowLabel);
// Without this, gtest reports a failure on a machine where Rows() is empty.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CheckasmTest);

// The fill sets only what the list names: under any flags a kernel runs the
// highest set it lists among those the flags allow and the processor has, and
// the reference when none; a set of another architecture, or one the kernel
// does not list, changes nothing.
TEST(KernelDispatch, FillsOnlyTheListedSets) {
    // Besides none and all bits, tries each set's flag by itself and with the sets it builds on.
    // With AVX2 alone, a kernel that lists just SSE2 must fall back to the reference.
    std::vector<CpuFlags> flagsTried = {0u, ~0u};
    for (int32_t s = 1; s < kCpuSetCount; ++s) {
        flagsTried.push_back(CpuFlag(static_cast<CpuSet>(s)));
        flagsTried.push_back(CpuFlagsUpTo(static_cast<CpuSet>(s)));
    }
    for (const CpuFlags flags : flagsTried) {
        // The kCpuC label has no effect here, since setOf reads the set recorded in the table.
        const Checkasm c = MakeCheckasm(kCpuC, flags);
        for (const KernelRow& row : AllRows()) {
            const CpuSet want = TopCpuSet(row.listed & flags & DetectCpuFlags());
            EXPECT_EQ(row.setOf(c), want) << row.name << " flags " << flags;
        }
    }
}

// ---------------------------------------------------------------------------
// The process-wide table and the cap.

TEST(KernelDispatch, DefaultTablesUseTheEffectiveSets) {
    const FilterContext& k = DefaultKernelContext().filter;
    const CpuFlags want = EffectiveCpuFlags();
    for (int32_t i = 0; i < kEngineKernelCount; ++i) {
        EXPECT_EQ(k.engine.set[i], TopCpuSet(EngineKernelSets(i) & want)) << EngineKernelName(i);
    }
    for (int32_t i = 0; i < kViewKernelCount; ++i) {
        EXPECT_EQ(k.views.set[i], TopCpuSet(ViewKernelSets(i) & want)) << ViewKernelName(i);
    }
    for (int32_t i = 0; i < kAnalysisKernelCount; ++i) {
        EXPECT_EQ(DefaultKernelContext().analysis.set[i], TopCpuSet(AnalysisKernelSets(i) & want))
            << AnalysisKernelName(i);
    }
    for (int32_t i = 0; i < kRgbaKernelCount; ++i) {
        EXPECT_EQ(DefaultKernelContext().rgba.set[i], TopCpuSet(RgbaKernelSets(i) & want))
            << RgbaKernelName(i);
    }
    // Filled once: a cap after first use is refused and changes nothing.
    EXPECT_EQ(SetCpuCap(kCpuC), 0);
    // Same address and same flags show that the refused cap neither rebuilt the table nor lowered
    // the effective sets.
    EXPECT_EQ(&DefaultKernelContext().filter, &k);
    EXPECT_EQ(EffectiveCpuFlags(), want);
    const char* env = std::getenv("VELMORA_CPU");
    CpuSet capped = kCpuC;
    if (env != nullptr && ParseCpuSet(env, &capped) != 0) {
        // Tests for a subset, not equality, because the processor may lack sets that the cap
        // permits. The test is skipped when the variable is unset or does not parse.
        EXPECT_EQ(want & ~CpuFlagsUpTo(capped), 0u);
    }
    EXPECT_EQ(want & ~DetectCpuFlags(), 0u);
}

TEST(KernelDispatch, NamesEveryKernelWithItsSet) {
    for (const CpuSet set : EveryCpuSet()) {
        const CpuFlags flags = CpuFlagsUpTo(set);
        std::string want;
#define VELMORA_NAME_SET(slot, reference, result, parameters, stem, ...)                        \
    want += std::string(want.empty() ? "" : " ") + #slot + "=" +                                \
            CpuSetName(TopCpuSet(                                                               \
                VELMORA_KERNEL_LISTED(slot, reference, result, parameters, stem, __VA_ARGS__) & \
                flags));
        // Engine names come before view names, each in list order and joined by single spaces; the
        // comparison is on the whole string, so order and spacing count.
        VELMORA_ENGINE_KERNELS(VELMORA_NAME_SET)
        VELMORA_VIEW_KERNELS(VELMORA_NAME_SET)
#undef VELMORA_NAME_SET
        EXPECT_EQ(KernelNames(MakeFilterContext(flags)), want);
    }
    // Ids one past the end and below zero must both give the placeholder name.
    EXPECT_STREQ(EngineKernelName(kEngineKernelCount), "?");
    EXPECT_STREQ(ViewKernelName(-1), "?");
    EXPECT_STREQ(AnalysisKernelName(kAnalysisKernelCount), "?");
    EXPECT_STREQ(RgbaKernelName(-1), "?");
}

TEST(KernelDispatch, ParsesCpuSets) {
    struct Case {
        const char* text;
        int ok;
        CpuSet set;
    };
    // Case is ignored, but the whole name must match: "sse" is refused although it begins "sse2".
    const Case cases[] = {{"c", 1, kCpuC},       {"sse2", 1, kCpuSse2}, {"AVX2", 1, kCpuAvx2},
                          {"Neon", 1, kCpuNeon}, {"avx512", 0, kCpuC},  {"", 0, kCpuC},
                          {"sse", 0, kCpuC}};
    for (const Case& c : cases) {
        // Starts from a value that names no set, so a parse that reports success without writing
        // its result fails below.
        CpuSet got = static_cast<CpuSet>(-1);
        EXPECT_EQ(ParseCpuSet(c.text, &got), c.ok) << c.text;
        if (c.ok != 0) {
            EXPECT_EQ(got, c.set) << c.text;
        }
    }
    EXPECT_EQ(ParseCpuSet(nullptr, nullptr), 0);
}

// The family ladders: a cap allows its set and the ones it builds on, never a
// set of another architecture.
TEST(KernelDispatch, CapsFollowTheFamilies) {
    EXPECT_EQ(CpuFlagsUpTo(kCpuC), 0u);
    EXPECT_EQ(CpuFlagsUpTo(kCpuSse2), CpuFlag(kCpuSse2));
    EXPECT_EQ(CpuFlagsUpTo(kCpuAvx2), CpuFlag(kCpuSse2) | CpuFlag(kCpuAvx2));
    EXPECT_EQ(CpuFlagsUpTo(kCpuNeon), CpuFlag(kCpuNeon));
    // One past the last set must yield no flags.
    EXPECT_EQ(CpuFlagsUpTo(static_cast<CpuSet>(kCpuSetCount)), 0u);
    EXPECT_EQ(TopCpuSet(0), kCpuC);
    EXPECT_EQ(TopCpuSet(CpuFlagsUpTo(kCpuAvx2)), kCpuAvx2);
#if defined(__i386__) || defined(__x86_64__)
    EXPECT_TRUE(HasCpuSet(DetectCpuFlags(), kCpuSse2));
    EXPECT_FALSE(HasCpuSet(DetectCpuFlags(), kCpuNeon));
#elif defined(__aarch64__)
    // Equality here, unlike the single-bit tests above: NEON must be reported, and nothing else.
    EXPECT_EQ(DetectCpuFlags(), CpuFlag(kCpuNeon));
#endif
}

}  // namespace
}  // namespace checkasm
