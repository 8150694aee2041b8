// Radix-2 FFT: values against a direct DFT, exact edge values, pass-shared
// tables, result codes and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/kernel_context.h"
#include "common/alloc.h"
#include "support/fake_host.h"
#include "views/fft.h"
#include "filter/context.h"

namespace {

using Signal = std::vector<ComplexF>;

// The twiddle tests compare table entries for exact equality with values derived from this
// constant, so it has to keep full double precision; a float here would shift the expected
// entries.
constexpr double kTwoPi = 6.283185307179586;

// Stricter than comparing with ==: 0.0 and -0.0 count as different. The size check comes first so
// that memcmp does not read past the shorter signal.
bool SameBits(const Signal& a, const Signal& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(ComplexF)) == 0;
}

// X[k] = sum_j x[j] exp(i d 2 pi j k / n), accumulated in long double.
Signal DirectDft(const Signal& x, int d) {
    const size_t n = x.size();
    Signal out(n);
    for (size_t k = 0; k < n; ++k) {
        long double re = 0, im = 0;
        for (size_t j = 0; j < n; ++j) {
            // Reducing j * k modulo n keeps the angle below one full turn, where cos and sin lose
            // least precision. For n = 8 and j = k = 7 the product 49 becomes 1, an angle of pi/4.
            const long double a = 2.0L * 3.14159265358979323846264338327950288L *
                                  static_cast<long double>((j * k) % n) /
                                  static_cast<long double>(n);
            // The direction enters only through the sign of the sine, so -1 gives the complex
            // conjugate of the factors used for 1.
            const long double c = std::cos(a), s = d * std::sin(a);
            re += x[j].re * c - x[j].im * s;
            im += x[j].re * s + x[j].im * c;
        }
        // The sums are rounded to float once, here, so the reference carries almost none of the
        // error that the tolerance has to cover.
        out[k] = {static_cast<float>(re), static_cast<float>(im)};
    }
    return out;
}

// Deterministic: the same n and seed give the same signal, and some tests rely on this to recreate
// an input that was transformed in place. The values are whole numbers, which float holds exactly,
// and the braces guarantee that re is drawn before im.
Signal RandomSignal(size_t n, uint64_t seed) {
    TestRng rng(seed);
    Signal x(n);
    for (auto& v : x)
        v = {static_cast<float>(rng.Range(-2048, 2048)),
             static_cast<float>(rng.Range(-2048, 2048))};
    return x;
}

// A size mismatch ends only this helper, not the test that called it; the early return keeps the
// loop from indexing past the end of want.
void ExpectNear(const Signal& got, const Signal& want, double tol) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_NEAR(got[k].re, want[k].re, tol) << "bin " << k;
        EXPECT_NEAR(got[k].im, want[k].im, tol) << "bin " << k;
    }
}

// Every test leaves the tables empty and the allocation count where it began.
class FftTest : public ::testing::Test {
  protected:
    // Tables left by earlier code are released before the baseline is read; otherwise freeing them
    // during the test would make the live count fall below it.
    void SetUp() override {
        ReleaseFftTables();
        live_ = LiveAllocations();
    }
    void TearDown() override {
        // Disarms a simulated failure that a test left pending, as the last part of
        // Fft2dAllocationFailures does, so that it cannot hit the next test.
        SetAllocFailure(0);
        // TearDown checks the tables but does not free them, so a test that opens a pass must also
        // make the call that ends it.
        EXPECT_EQ(FftTableLength(), 0);
        // Locals of the test body are destroyed before TearDown runs, so a Matrix has already
        // given its block back when the count is compared.
        EXPECT_EQ(LiveAllocations(), live_);
    }
    long live_ = 0;
};

// --- Helpers: RoundUpPow2, bit reversal, twiddles, allocation ---------------

TEST(FftRoundUpPow2, Table) {
    // The edges matter most: 2^30 is the largest power of two an int32_t can hold, so 2^30 + 1 has
    // no valid result and gives 0, as do zero and negative lengths.
    const struct {
        int32_t n, want;
    } cases[] = {{1, 1},
                 {2, 2},
                 {3, 4},
                 {5, 8},
                 {480, 512},
                 {720, 1024},
                 {1024, 1024},
                 {1025, 2048},
                 {(1 << 30) - 1, 1 << 30},
                 {1 << 30, 1 << 30},
                 {(1 << 30) + 1, 0},
                 {0, 0},
                 {-4, 0}};
    for (const auto& c : cases) EXPECT_EQ(RoundUpPow2(c.n), c.want) << "n = " << c.n;
}

TEST(FftBitReverse, SmallTablesAndStageCounts) {
    const struct {
        int32_t n, stages;
        std::vector<int32_t> table;
    } cases[] = {{1, 0, {0}},
                 {2, 1, {0, 1}},
                 {4, 2, {0, 2, 1, 3}},
                 {8, 3, {0, 4, 2, 6, 1, 5, 3, 7}},
                 {16, 4, {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15}}};
    for (const auto& c : cases) {
        // Filled with -1, which is no valid index, so an entry that BuildBitReverse leaves
        // unwritten shows up in the comparison.
        std::vector<int32_t> t(c.n, -1);
        EXPECT_EQ(BuildBitReverse(c.n, t.data()), c.stages) << "n = " << c.n;
        EXPECT_EQ(t, c.table) << "n = " << c.n;
    }
}

TEST(FftBitReverse, LargeTableReversesEveryIndex) {
    const int32_t n = 1 << 12;
    std::vector<int32_t> t(n);
    ASSERT_EQ(BuildBitReverse(n, t.data()), 12);
    for (int32_t k = 0; k < n; ++k) {
        int32_t r = 0;
        // Moves bit b to bit 11 - b. For k = 6, bits 1 and 2 go to bits 10 and 9, so r = 1024 +
        // 512 = 1536.
        for (int b = 0; b < 12; ++b) r |= ((k >> b) & 1) << (11 - b);
        ASSERT_EQ(t[k], r) << "k = " << k;
    }
}

TEST(FftTwiddles, FullCircleRoundedPerComponent) {
    for (int d : {-1, 1}) {
        for (int32_t n : {2, 8, 1024}) {
            // The filler 7 lies outside the range of sine and cosine, so an entry that was not
            // written cannot pass by chance.
            Signal w(n, ComplexF{7.0f, 7.0f});
            BuildTwiddles(w.data(), n, d);
            EXPECT_EQ(w[0].re, 1.0f);
            EXPECT_EQ(w[0].im, 0.0f);
            const double step = kTwoPi / n;
            for (int32_t k = 1; k < n; ++k) {
                // Exact equality, so each entry must come from its own double cosine, rounded to
                // float once. Filling the table by repeated multiplication, or mirroring one
                // quadrant, would differ in the last bits.
                ASSERT_EQ(w[k].re, static_cast<float>(std::cos(k * step))) << n << " " << k;
                ASSERT_EQ(w[k].im, static_cast<float>(d * std::sin(k * step))) << n << " " << k;
            }
        }
    }
}

TEST_F(FftTest, ComplexArrayIsRoundedZeroFilledAndAligned) {
    EXPECT_EQ(AllocComplexArray(0), nullptr);
    EXPECT_EQ(AllocComplexArray(-3), nullptr);
    ComplexF* a = AllocComplexArray(3);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    // Three elements were requested but four are read, because the array length is rounded up to a
    // power of two.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a[i].re, 0.0f);
        EXPECT_EQ(a[i].im, 0.0f);
    }
    ReleaseComplexArray(a);
}

TEST_F(FftTest, ComplexMatrixIsOneBlockOfContiguousRows) {
    EXPECT_EQ(AllocComplexMatrix(0, 4), nullptr);
    EXPECT_EQ(AllocComplexMatrix(4, -1), nullptr);
    // r and k are the rounded dimensions: a request for 3 x 5 must give 4 rows of 8 elements, and
    // 7 x 1 gives 8 rows of one.
    const struct {
        int32_t rows, cols, r, k;
    } cases[] = {{1, 1, 1, 1}, {3, 5, 4, 8}, {480, 720, 512, 1024}, {7, 1, 8, 1}};
    for (const auto& c : cases) {
        const long before = LiveAllocations();
        ComplexMatrix m = AllocComplexMatrix(c.rows, c.cols);
        ASSERT_NE(m, nullptr);
        // The pointer table and the elements together count as one allocation, so a single release
        // has to bring the count back to its starting value.
        EXPECT_EQ(LiveAllocations(), before + 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m[0]) % 16, 0u);
        for (int32_t i = 0; i < c.r; ++i) {
            if (i > 0) {
                EXPECT_EQ(m[i], m[i - 1] + c.k) << "row " << i;
            }
            // The rows lie behind the pointer table, inside the same block.
            EXPECT_GE(reinterpret_cast<uintptr_t>(m[i]), reinterpret_cast<uintptr_t>(m + c.r));
            for (int32_t j = 0; j < c.k; ++j) {
                ASSERT_EQ(m[i][j].re, 0.0f);
                ASSERT_EQ(m[i][j].im, 0.0f);
            }
        }
        ReleaseComplexMatrix(m);
        EXPECT_EQ(LiveAllocations(), before);
    }
}

TEST_F(FftTest, ComplexMatrixFailsWhenItsAllocationFails) {
    // The argument says which of the coming allocations fails, counted from 1. TearDown then
    // confirms that the failed call left nothing allocated.
    SetAllocFailure(1);
    EXPECT_EQ(AllocComplexMatrix(4, 4), nullptr);
}

// --- One-dimensional transform -------------------------------------------

struct DftCase {
    int32_t length;  // array holds RoundUpPow2(length) elements
    int direction;
};

// Deriving from FftTest as well gives each parameter case the fixture's checks for leftover tables
// and leaked memory.
class FftAgainstDft : public FftTest, public ::testing::WithParamInterface<DftCase> {};

TEST_P(FftAgainstDft, MatchesDirectSum) {
    const DftCase c = GetParam();
    // The signal needs the rounded size because the transform works on that many elements: length
    // 100 takes 128. The call below still passes the unrounded length, so the rounding inside
    // Fft1d is tested too.
    const int32_t n = RoundUpPow2(c.length);
    Signal x = RandomSignal(n, static_cast<uint64_t>(n * 4 + c.direction + 1));
    const Signal want = DirectDft(x, c.direction);
    ASSERT_EQ(Fft1d(DefaultKernelContext().filter.views, c.direction, c.length, x.data(), 0, 0), kFftDone);
    // Errors grow with log2(n) * the size of the sums (|x| <= 2048 * n).
    ExpectNear(x, want, 2e-6 * 2048.0 * n * std::log2(n + 1.0) + 1e-3);
}

// Odd and even stage counts (the copy into the work buffer happens for odd
// ones) and a rounded length.
INSTANTIATE_TEST_SUITE_P(Lengths, FftAgainstDft,
                         ::testing::Values(DftCase{2, -1}, DftCase{2, 1}, DftCase{3, -1},
                                           DftCase{4, 1}, DftCase{8, -1}, DftCase{16, 1},
                                           DftCase{32, -1}, DftCase{100, 1}, DftCase{256, -1},
                                           DftCase{512, 1}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and needs them unique, so the direction is spelled out
                             // instead of printed as -1. Length 100 with direction 1 becomes
                             // n100Inverse.
                             std::string name = "n";
                             name += std::to_string(info.param.length);
                             name += info.param.direction < 0 ? "Forward" : "Inverse";
                             return name;
                         });

TEST_F(FftTest, ImpulseAtZeroGivesExactlyOneEverywhere) {
    for (int d : {-1, 1}) {
        for (int32_t n : {2, 4, 8, 64, 1024}) {
            Signal x(n, ComplexF{0, 0});
            // With only x[0] set, each bin is 1 times the factor 1 plus zeros, so no rounding can
            // occur and exact comparison is justified.
            x[0] = {1, 0};
            ASSERT_EQ(Fft1d(DefaultKernelContext().filter.views, d, n, x.data(), 0, 0), kFftDone);
            for (int32_t k = 0; k < n; ++k) {
                ASSERT_EQ(x[k].re, 1.0f) << "n " << n << " bin " << k;
                ASSERT_EQ(x[k].im, 0.0f) << "n " << n << " bin " << k;
            }
        }
    }
}

TEST_F(FftTest, OnesGiveNAtZeroInBothDirections) {
    for (int d : {-1, 1}) {
        for (int32_t n : {2, 8, 128}) {
            Signal x(n, ComplexF{1, 0});
            ASSERT_EQ(Fft1d(DefaultKernelContext().filter.views, d, n, x.data(), 0, 0), kFftDone);
            // Bin 0 adds up ones, and its partial sums are whole numbers of at most 128, exact in
            // float. The other bins only cancel as far as the rounded twiddles allow, hence the
            // tolerance below.
            EXPECT_EQ(x[0].re, static_cast<float>(n));
            EXPECT_EQ(x[0].im, 0.0f);
            for (int32_t k = 1; k < n; ++k) {
                EXPECT_NEAR(x[k].re, 0.0f, 1e-4) << "n " << n << " bin " << k;
                EXPECT_NEAR(x[k].im, 0.0f, 1e-4) << "n " << n << " bin " << k;
            }
        }
    }
}

// n = 4, impulse at 1. The near-zero components are the table's own rounding:
// the bin 3 real part is cos(3 * 2pi/4) from W[3], not -cos(2pi/4) from -W[1].
TEST_F(FftTest, FourPointImpulseAtOneInBothDirections) {
    const double step = kTwoPi / 4;
    const float c1 = static_cast<float>(std::cos(step));
    const float c3 = static_cast<float>(std::cos(3 * step));
    const float s2 = static_cast<float>(std::sin(2 * step));
    // Guards the premise of the test: in double arithmetic the cosines are about 6.1e-17 and
    // -1.8e-16, so c3 and -c1 differ. If they were equal, the test could not tell W[3] from -W[1].
    ASSERT_NE(c3, -c1);
    for (int d : {-1, 1}) {
        Signal x = {{0, 0}, {1, 0}, {0, 0}, {0, 0}};
        ASSERT_EQ(Fft1d(DefaultKernelContext().filter.views, d, 4, x.data(), 0, 0), kFftDone);
        const Signal want = {{1, 0},
                             {c1, static_cast<float>(d)},
                             {-1, static_cast<float>(d) * s2},
                             {c3, static_cast<float>(-d)}};
        EXPECT_TRUE(SameBits(x, want))
            << "direction " << d << ": bin1 (" << x[1].re << ", " << x[1].im << ") bin3 ("
            << x[3].re << ", " << x[3].im << ")";
    }
}

// Each stage stores floats: 2^24 + 1 rounds back to 2^24 after the first stage,
// so bin 0 of {2^24, 1, 1, 0} is 2^24, not the exact sum 2^24 + 2.
TEST_F(FftTest, EveryStageRoundsToFloat) {
    // Floats at 2^24 are spaced 2 apart, so 2^24 + 2 is representable. A variant that kept wider
    // intermediates would return 16777218 and be caught.
    Signal x = {{16777216.0f, 0}, {1, 0}, {1, 0}, {0, 0}};
    ASSERT_EQ(Fft1d(DefaultKernelContext().filter.views, -1, 4, x.data(), 0, 0), kFftDone);
    EXPECT_EQ(x[0].re, 16777216.0f);
}

TEST_F(FftTest, LengthThreeTransformsFourElements) {
    Signal x = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};
    const Signal want = DirectDft(x, -1);
    ASSERT_EQ(Fft1d(DefaultKernelContext().filter.views, -1, 3, x.data(), 0, 0), kFftDone);
    ExpectNear(x, want, 1e-5);
    // The sum 1 + 2 + 3 + 4 = 10 proves that the fourth element is taken as input and not treated
    // as zero padding, which would give 6. A caller passing length 3 must therefore supply four
    // valid elements.
    EXPECT_EQ(x[0].re, 10.0f);
}

TEST_F(FftTest, BadArgumentsChangeNothing) {
    // Length 1 with a valid direction succeeds without any work, since a one-point transform
    // returns its input. All the cases can therefore share the same checks for unchanged data and
    // no allocation.
    const struct {
        int direction;
        int32_t length;
        int32_t want;
    } cases[] = {{0, 4, kFftBadArgument},  {2, 4, kFftBadArgument},  {-2, 4, kFftBadArgument},
                 {-1, 0, kFftBadArgument}, {1, -8, kFftBadArgument}, {-1, 1, kFftDone},
                 {1, 1, kFftDone}};
    for (const auto& c : cases) {
        // The running count is used because the live count would miss tables that were built and
        // freed again within the call.
        const long count = AllocCount();
        Signal x = RandomSignal(4, 9);
        const Signal before = x;
        EXPECT_EQ(Fft1d(DefaultKernelContext().filter.views, c.direction, c.length, x.data(), 0, 0),
                  c.want)
            << "direction " << c.direction << " length " << c.length;
        EXPECT_TRUE(SameBits(x, before));
        EXPECT_EQ(AllocCount(), count) << "no tables may be built";
        EXPECT_EQ(FftTableLength(), 0);
    }
    EXPECT_EQ(Fft1d(DefaultKernelContext().filter.views, -1, 4, nullptr, 0, 0), kFftBadArgument);
}

// The tables are built by the first call, shared (same bits as lone transforms)
// and freed by the last.
TEST_F(FftTest, TablesLiveForOnePass) {
    // The last two arguments of Fft1d are the index of the call and the index of the final call,
    // so this pass has four calls, 0 to 3. A lone transform passes 0 and 0.
    const int32_t last = 3;
    std::vector<Signal> rows;
    for (int i = 0; i <= last; ++i) rows.push_back(RandomSignal(16, 100 + i));
    const long count = AllocCount();
    for (int i = 0; i <= last; ++i) {
        ASSERT_EQ(Fft1d(DefaultKernelContext().filter.views, -1, 16, rows[i].data(), i, last), kFftDone);
        EXPECT_EQ(FftTableLength(), i < last ? 16 : 0) << "after call " << i;
    }
    // Three tables for the whole pass; rebuilding them for each of the four rows would add 12. The
    // check stands before the lone transforms below, which allocate tables of their own.
    EXPECT_EQ(AllocCount(), count + 3);
    for (int i = 0; i <= last; ++i) {
        // rows[i] was overwritten by its transform, so the input is generated again; the seed must
        // match the one used above.
        Signal lone = RandomSignal(16, 100 + i);
        ASSERT_EQ(Fft1d(DefaultKernelContext().filter.views, -1, 16, lone.data(), 0, 0), kFftDone);
        EXPECT_TRUE(SameBits(rows[i], lone)) << "row " << i;
    }
}

TEST_F(FftTest, LaterCallsKeepTheFirstCallsDirection) {
    Signal a = RandomSignal(8, 5), b = RandomSignal(8, 6);
    Signal lone = b;
    // This has to run before the pass opens: a call with index 0 and last 0 builds its own tables
    // and frees them, which would end a pass already under way.
    ASSERT_EQ(Fft1d(DefaultKernelContext().filter.views, -1, 8, lone.data(), 0, 0), kFftDone);
    ASSERT_EQ(Fft1d(DefaultKernelContext().filter.views, -1, 8, a.data(), 0, 1), kFftDone);
    // Asks for direction 1 but must give the bits of the -1 transform, because the direction is
    // built into the tables by the call with index 0.
    ASSERT_EQ(Fft1d(DefaultKernelContext().filter.views, 1, 8, b.data(), 1, 1), kFftDone);
    EXPECT_TRUE(SameBits(b, lone));
}

TEST_F(FftTest, LengthChangeWithinAPassIsRefused) {
    Signal a = RandomSignal(8, 1);
    ASSERT_EQ(Fft1d(DefaultKernelContext().filter.views, -1, 8, a.data(), 0, 2), kFftDone);
    ASSERT_EQ(FftTableLength(), 8);
    for (int32_t length : {4, 16, 3, 2}) {
        // Sixteen elements cover the largest length tried. Length 3 is refused because it rounds
        // to 4, not to the table length 8.
        Signal b = RandomSignal(16, 2);
        const Signal before = b;
        EXPECT_EQ(Fft1d(DefaultKernelContext().filter.views, -1, length, b.data(), 1, 2),
                  kFftLengthChanged)
            << "length " << length;
        EXPECT_TRUE(SameBits(b, before));
        EXPECT_EQ(FftTableLength(), 8);
    }
    // 7 rounds to the table length and is accepted; the last call frees the tables.
    Signal c = RandomSignal(8, 3);
    EXPECT_EQ(Fft1d(DefaultKernelContext().filter.views, -1, 7, c.data(), 1, 2), kFftDone);
    EXPECT_EQ(Fft1d(DefaultKernelContext().filter.views, -1, 8, c.data(), 2, 2), kFftDone);
    EXPECT_EQ(FftTableLength(), 0);
}

TEST_F(FftTest, LaterCallWithoutTablesIsALengthChange) {
    // With no tables built the table length is 0, which cannot match 4, so a pass that starts at
    // index 2 gets the same code as a changed length.
    Signal x = RandomSignal(4, 4);
    const Signal before = x;
    EXPECT_EQ(Fft1d(DefaultKernelContext().filter.views, -1, 4, x.data(), 2, 3), kFftLengthChanged);
    EXPECT_TRUE(SameBits(x, before));
}

TEST_F(FftTest, LengthOneLeavesBuiltTablesAlone) {
    Signal a = RandomSignal(4, 1);
    ASSERT_EQ(Fft1d(DefaultKernelContext().filter.views, -1, 4, a.data(), 0, 1), kFftDone);
    ComplexF one{3, 4};
    EXPECT_EQ(Fft1d(DefaultKernelContext().filter.views, -1, 1, &one, 1, 1), kFftDone);
    EXPECT_EQ(one.re, 3.0f);
    EXPECT_EQ(one.im, 4.0f);
    EXPECT_EQ(FftTableLength(), 4);
    // The length 1 call returned early although it was marked as the last, so the tables are still
    // there. This call ends the pass, and without it TearDown would fail.
    ASSERT_EQ(Fft1d(DefaultKernelContext().filter.views, -1, 4, a.data(), 1, 1), kFftDone);
}

TEST_F(FftTest, TableAllocationFailureLeavesDataAndNoTables) {
    for (long nth = 1; nth <= 3; ++nth) {
        // Tables left over from an unfinished pass are replaced (and freed) too.
        Signal old = RandomSignal(32, 8);
        ASSERT_EQ(Fft1d(DefaultKernelContext().filter.views, -1, 32, old.data(), 0, 5), kFftDone);
        Signal x = RandomSignal(16, 7);
        const Signal before = x;
        // Armed only after the 32-point pass has built its tables, so that nth counts the three
        // allocations of the 16-point call alone.
        SetAllocFailure(nth);
        EXPECT_EQ(Fft1d(DefaultKernelContext().filter.views, -1, 16, x.data(), 0, 0), kFftOutOfMemory)
            << "allocation " << nth;
        SetAllocFailure(0);
        EXPECT_TRUE(SameBits(x, before));
        EXPECT_EQ(FftTableLength(), 0);
    }
}

// FNV-1a over the output bits of seeded transforms: pins the operation order
// and the per-store rounding of the reference (every faster variant must give
// the same bits). The values agree with a separate step-by-step model of the
// transform in binary32/binary64 arithmetic using glibc's cos and sin.
uint64_t HashBits(const Signal& x) {
    uint64_t h = 1469598103934665603ull;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(x.data());
    // The bytes are hashed in memory order, so the pinned values depend on the byte order of the
    // machine as well as on the float bits.
    for (size_t i = 0; i < x.size() * sizeof(ComplexF); ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

TEST_F(FftTest, ReferenceBitsArePinned) {
    const struct {
        int32_t n;
        int direction;
        uint64_t hash;
    } cases[] = {{8, -1, 16337821050142921453ull},
                 {8, 1, 16760135020170948725ull},
                 {1024, -1, 284958597892062820ull},
                 {2048, 1, 7882399137692931773ull}};
    for (const auto& c : cases) {
        // The pinned hashes also depend on this input, so a change to TestRng, to RandomSignal or
        // to the seed alters them even when the transform is unchanged.
        Signal x = RandomSignal(c.n, 77);
        ASSERT_EQ(Fft1d(DefaultKernelContext().filter.views, c.direction, c.n, x.data(), 0, 0), kFftDone);
        EXPECT_EQ(HashBits(x), c.hash) << "n " << c.n << " direction " << c.direction;
    }
}

// --- Two-dimensional transform -------------------------------------------

struct Matrix {
    ComplexMatrix m = nullptr;
    int32_t r = 0, k = 0;
    // r and k hold the rounded dimensions, and the padding is filled with random values too: 3 x 5
    // gives a full 4 x 8 matrix. The same shape and seed give the same contents.
    Matrix(int32_t rows, int32_t cols, uint64_t seed)
        : m(AllocComplexMatrix(rows, cols)), r(RoundUpPow2(rows)), k(RoundUpPow2(cols)) {
        TestRng rng(seed);
        for (int32_t i = 0; i < r; ++i)
            for (int32_t j = 0; j < k; ++j)
                m[i][j] = {static_cast<float>(rng.Range(-300, 300)),
                           static_cast<float>(rng.Range(-300, 300))};
    }
    ~Matrix() { ReleaseComplexMatrix(m); }
    // Copies the rows one after another, so element (i, j) is at index i * k + j. Tests use it to
    // save the contents before an in-place transform.
    Signal Flat() const {
        Signal out;
        for (int32_t i = 0; i < r; ++i) out.insert(out.end(), m[i], m[i] + k);
        return out;
    }
};

// The matrix after transforming its rows alone (or also its columns).
Signal RowsThenColumns(const Signal& flat, int32_t r, int32_t k, int d, bool columns) {
    // Works on a copy, running each row and column as a lone transform. That makes it an
    // independent statement of what Fft2d must produce, down to the bits.
    Signal out = flat;
    for (int32_t i = 0; i < r && k > 1; ++i) {
        Signal row(out.begin() + i * k, out.begin() + (i + 1) * k);
        EXPECT_EQ(Fft1d(DefaultKernelContext().filter.views, d, k, row.data(), 0, 0), kFftDone);
        std::copy(row.begin(), row.end(), out.begin() + i * k);
    }
    // Columns are gathered from the rows already transformed, and that order decides the rounding.
    // With columns false the loop is skipped and the result is the state after the row pass.
    for (int32_t j = 0; columns && j < k && r > 1; ++j) {
        Signal col(r);
        for (int32_t i = 0; i < r; ++i) col[i] = out[i * k + j];
        EXPECT_EQ(Fft1d(DefaultKernelContext().filter.views, d, r, col.data(), 0, 0), kFftDone);
        for (int32_t i = 0; i < r; ++i) out[i * k + j] = col[i];
    }
    return out;
}

struct Fft2dCase {
    int32_t rows, cols;
    int direction;
};

class Fft2dShapes : public FftTest, public ::testing::WithParamInterface<Fft2dCase> {};

TEST_P(Fft2dShapes, MatchesDirectTwoDimensionalSum) {
    const Fft2dCase c = GetParam();
    Matrix a(c.rows, c.cols, 11);
    const Signal in = a.Flat();
    ASSERT_EQ(Fft2d(DefaultKernelContext().filter.views, c.rows, c.cols, c.direction, a.m), kFftDone);
    const Signal got = a.Flat();
    // Direct 2-D sum in long double.
    const double tol = 1e-5 * 300.0 * a.r * a.k + 1e-3;
    for (int32_t u = 0; u < a.r; ++u) {
        for (int32_t v = 0; v < a.k; ++v) {
            long double re = 0, im = 0;
            for (int32_t i = 0; i < a.r; ++i) {
                for (int32_t j = 0; j < a.k; ++j) {
                    // The row and column fractions are each reduced to below one turn before they
                    // are added, so the angle stays under two turns.
                    const long double ang = 2.0L * 3.14159265358979323846264338327950288L *
                                            (static_cast<long double>((i * u) % a.r) / a.r +
                                             static_cast<long double>((j * v) % a.k) / a.k);
                    const long double cs = std::cos(ang), sn = c.direction * std::sin(ang);
                    const ComplexF x = in[i * a.k + j];
                    re += x.re * cs - x.im * sn;
                    im += x.re * sn + x.im * cs;
                }
            }
            ASSERT_NEAR(got[u * a.k + v].re, static_cast<double>(re), tol) << u << "," << v;
            ASSERT_NEAR(got[u * a.k + v].im, static_cast<double>(im), tol) << u << "," << v;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Fft2dShapes,
                         ::testing::Values(Fft2dCase{4, 4, -1}, Fft2dCase{3, 5, -1},
                                           Fft2dCase{8, 2, 1}, Fft2dCase{2, 16, -1},
                                           Fft2dCase{16, 8, 1}),
                         [](const auto& info) {
                             std::string name = std::to_string(info.param.rows);
                             name += 'x';
                             name += std::to_string(info.param.cols);
                             name += info.param.direction < 0 ? "Forward" : "Inverse";
                             return name;
                         });

// A dimension of 1 needs no transform in that direction, and RowsThenColumns skips it through its
// k > 1 and r > 1 conditions. The 5 and 6 round up to 8.
TEST_F(FftTest, Fft2dSingleRowOrColumnTransformsOneWayOnly) {
    const struct { int32_t rows, cols; } cases[] = {{1, 8}, {8, 1}, {1, 5}, {6, 1}};
    for (const auto& c : cases) {
        Matrix a(c.rows, c.cols, 21);
        const Signal want = RowsThenColumns(a.Flat(), a.r, a.k, -1, true);
        ASSERT_EQ(Fft2d(DefaultKernelContext().filter.views, c.rows, c.cols, -1, a.m), kFftDone);
        EXPECT_TRUE(SameBits(a.Flat(), want)) << c.rows << "x" << c.cols;
    }
}

TEST_F(FftTest, Fft2dIsRowsThenColumnsBitForBit) {
    Matrix a(8, 16, 31);
    const Signal want = RowsThenColumns(a.Flat(), a.r, a.k, 1, true);
    ASSERT_EQ(Fft2d(DefaultKernelContext().filter.views, 8, 16, 1, a.m), kFftDone);
    EXPECT_TRUE(SameBits(a.Flat(), want));
}

TEST_F(FftTest, Fft2dCodesForBadArgumentsAndOneByOne) {
    const struct {
        int32_t rows, cols;
        int direction;
        int32_t want;
    } cases[] = {{0, 4, -1, kFftBadArgument}, {4, 0, -1, kFftBadArgument},
                 {-1, 4, 1, kFftBadArgument}, {4, 4, 0, kFftBadArgument},
                 {4, 4, 2, kFftBadArgument},  {4, 4, -2, kFftBadArgument},
                 {1, 1, -1, kFftDone},        {1, 1, 1, kFftDone}};
    for (const auto& c : cases) {
        // The matrix is a valid 4 x 4 in each case, so a refusal can only come from the arguments.
        // The 1 x 1 cases must also leave all 16 elements untouched.
        Matrix a(4, 4, 41);
        const Signal before = a.Flat();
        const long count = AllocCount();
        EXPECT_EQ(Fft2d(DefaultKernelContext().filter.views, c.rows, c.cols, c.direction, a.m), c.want)
            << c.rows << "x" << c.cols << " d " << c.direction;
        EXPECT_EQ(AllocCount(), count);
        EXPECT_TRUE(SameBits(a.Flat(), before));
    }
    EXPECT_EQ(Fft2d(DefaultKernelContext().filter.views, 4, 4, -1, nullptr), kFftBadArgument);
}

// Allocation order in Fft2d: column buffer, then the row pass's three tables,
// then the column pass's three.
TEST_F(FftTest, Fft2dAllocationFailures) {
    const struct {
        // Failures 1 to 4 strike before any row is transformed, so the matrix keeps its input.
        // Failures 5 to 7 come after the row pass has finished in place, so the caller is left
        // with transformed rows and untransformed columns.
        long nth;
        bool rowsDone;
    } cases[] = {{1, false}, {2, false}, {3, false}, {4, false}, {5, true}, {6, true}, {7, true}};
    for (const auto& c : cases) {
        Matrix a(4, 8, 51);
        // Computed before the failure is armed, because these transforms allocate tables
        // themselves and would use up the count.
        const Signal want = RowsThenColumns(a.Flat(), a.r, a.k, -1, false);
        const Signal before = a.Flat();
        SetAllocFailure(c.nth);
        EXPECT_EQ(Fft2d(DefaultKernelContext().filter.views, 4, 8, -1, a.m), kFftOutOfMemory)
            << "allocation " << c.nth;
        SetAllocFailure(0);
        EXPECT_TRUE(SameBits(a.Flat(), c.rowsDone ? want : before)) << "allocation " << c.nth;
        EXPECT_EQ(FftTableLength(), 0);
    }
    // The eighth allocation is not part of the transform.
    Matrix a(4, 8, 51);
    SetAllocFailure(8);
    EXPECT_EQ(Fft2d(DefaultKernelContext().filter.views, 4, 8, -1, a.m), kFftDone);
}

}  // namespace
