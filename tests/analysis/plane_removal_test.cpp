// The one entry that removes a carrier from a plane (analysis/plane_removal.h):
// each method reaches its fit, the threshold and a fit chosen already are
// honoured, and a follower carries the choice over frames in order.
#include "analysis/plane_removal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/natural_picture.h"

namespace {

constexpr int32_t kW = 320, kH = 240;
constexpr double kHf = 7000.0, kVf = 3000.0;

// A picture and the same picture under a carrier whose strength rises across
// it (0.3 to 1.7 times `amplitude` units).
void Scene(uint64_t seed, double amplitude, std::vector<int16_t>* noisy,
           std::vector<int16_t>* clean) {
    const std::vector<double> p = NaturalPicture(kW, kH, seed, PictureStyle{});
    noisy->resize(p.size());
    clean->resize(p.size());
    const double step = 3.14159265358979323846 / 65536.0;
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            const size_t i = static_cast<size_t>(y) * kW + x;
            const double a = amplitude * (0.3 + 1.4 * x / kW);
            (*clean)[i] = static_cast<int16_t>(std::lround(p[i]));
            const double carrier = a * std::cos((kHf * x + kVf * y) * step);
            (*noisy)[i] = static_cast<int16_t>(std::lround(p[i] + carrier));
        }
    }
}

const KernelContext& Kernels() { return DefaultKernelContext(); }

double Error(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    double s = 0.0;
    for (size_t i = 0; i < a.size(); ++i) s += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return s / static_cast<double>(a.size());
}

TEST(RemoveFromPlane, EachMethodReachesItsFitAndHonoursTheThreshold) {
    FitChoice given;  // frames whole, local windows of 48 px
    given.local = true;
    given.window = 48;
    const struct {
        const char* name;
        int32_t method;
        bool perBlock;
        const FitChoice* fit;
        double threshold;
        bool removed;
        int local;  // 1 / 0: the choice must be local / whole; -1: not a chosen fit
    } cases[] = {
        {"least squares", kMethodLeastSquares, false, nullptr, 0.0, true, -1},
        {"least squares over the threshold", kMethodLeastSquares, false, nullptr, 1e4, false, -1},
        {"blocks", kMethodLeastSquares, true, nullptr, 0.0, true, -1},
        {"whole", kMethodWhole, false, nullptr, 0.0, true, 0},
        {"local", kMethodLocal, false, nullptr, 0.0, true, 1},
        {"auto over the threshold", kMethodAuto, false, nullptr, 1e4, false, -1},
        {"a fit chosen already", kMethodAuto, false, &given, 0.0, true, 1},
    };
    std::vector<int16_t> noisy, clean;
    Scene(3, 48.0, &noisy, &clean);
    const double before = Error(noisy, clean);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> p = noisy;
        PlaneRemovalRequest r;
        r.method = c.method;
        r.freq = FreqD{kHf, kVf};
        r.threshold = c.threshold;
        r.perBlock = c.perBlock;
        r.fit = c.fit;
        const FrameRemoval out = RemoveFromPlane(PlaneRef{p.data(), kW, kH, kW}, r, Kernels());
        ASSERT_FALSE(out.outOfMemory);
        EXPECT_EQ(out.removed, c.removed);
        EXPECT_GT(out.amplitude, 20.0);
        if (!c.removed) {
            EXPECT_EQ(p, noisy);
            continue;
        }
        // at least a quarter of the carrier's power gone (a whole-frame fit
        // of an uneven carrier leaves its unevenness)
        EXPECT_LT(Error(p, clean), 0.75 * before);
        if (c.local >= 0) EXPECT_EQ(out.choice.local, c.local == 1);
        if (c.fit != nullptr) EXPECT_EQ(out.choice.window, c.fit->window);
    }
}

// With a follower, frames in order keep the fit chosen on the first; a
// request without one judges every frame alone.
TEST(RemoveFromPlane, AFollowerCarriesTheChoiceOverFramesInOrder) {
    Follower follower;
    for (int64_t n = 0; n < 4; ++n) {
        std::vector<int16_t> noisy, clean;
        Scene(10 + static_cast<uint64_t>(n), 40.0, &noisy, &clean);
        std::vector<int16_t> alone = noisy;
        PlaneRemovalRequest r;
        r.freq = FreqD{kHf, kVf};
        r.follower = &follower;
        r.frame = n;
        const FrameRemoval out = RemoveFromPlane(PlaneRef{noisy.data(), kW, kH, kW}, r, Kernels());
        ASSERT_FALSE(out.outOfMemory);
        EXPECT_TRUE(out.removed);
        EXPECT_EQ(follower.chosenAt, 0) << n;
        EXPECT_EQ(follower.lastFrame, n);
        r.follower = nullptr;
        const FrameRemoval single = RemoveFromPlane(PlaneRef{alone.data(), kW, kH, kW}, r, Kernels());
        if (n == 0) EXPECT_EQ(alone, noisy) << "the first frame is judged alone either way";
        EXPECT_TRUE(single.removed);
    }
}

}  // namespace
