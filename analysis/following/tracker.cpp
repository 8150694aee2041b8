#include "analysis/following/tracker.h"

#include <algorithm>
#include <cmath>

#include "analysis/analysis_internal.h"
#include "analysis/finding/coarse.h"
#include "analysis/following/estimate.h"
#include "analysis/following/smooth_fit.h"

namespace {

// Mean absolute change of the block means (units) above which two frames
// belong to different scenes.
constexpr double kSceneCut = 160.0;

// Share of the detector's amplitude a frame's fit must reach to move the
// estimate (TrackedCarrier::amplitude).
constexpr double kPresent = 0.2;

}  // namespace

std::vector<double> PictureSignature(const PlaneRef& plane) {
    constexpr int kBlocks = 8;
    std::vector<double> sig(kBlocks * kBlocks, 0.0);
    if (plane.data == nullptr || plane.w < kBlocks || plane.h < kBlocks) return sig;
    std::vector<double> count(sig.size(), 0.0);
    const int32_t step = EstimateRowStep(plane.h);
    for (int32_t y = 0; y < plane.h; y += step) {
        const int16_t* row = plane.data + static_cast<ptrdiff_t>(y) * plane.stride;
        const int by = static_cast<int>(static_cast<int64_t>(y) * kBlocks / plane.h);
        for (int32_t x = 0; x < plane.w; x += 2) {
            const int bx = static_cast<int>(static_cast<int64_t>(x) * kBlocks / plane.w);
            sig[static_cast<size_t>(by * kBlocks + bx)] += row[x];
            count[static_cast<size_t>(by * kBlocks + bx)] += 1.0;
        }
    }
    for (size_t k = 0; k < sig.size(); ++k) sig[k] = count[k] > 0.0 ? sig[k] / count[k] : 0.0;
    return sig;
}

FrequencyTracker::FrequencyTracker(std::vector<TrackedCarrier> carriers, int32_t span)
    : carriers_(std::move(carriers)), span_(std::max(span, 0)) {
    for (const TrackedCarrier& c : carriers_) {
        last_.push_back(c.start);
        coarse_.push_back(!c.fields && PeriodOfSteps(c.start.h, c.start.v) >= kCoarsePeriodPx);
    }
}

void FrequencyTracker::Observe(const PlaneRef* planes, const int32_t* rowSpacing) {
    Raw r;
    r.freq.resize(carriers_.size());
    r.ok.assign(carriers_.size(), false);
    const PlaneRef* luma = planes[0].data != nullptr ? &planes[0] : nullptr;
    for (int ch = 0; ch < 3 && luma == nullptr; ++ch) {
        if (planes[ch].data != nullptr) luma = &planes[ch];
    }
    if (luma != nullptr) r.signature = PictureSignature(*luma);
    if (!raw_.empty() && !r.signature.empty() &&
        raw_.back().signature.size() == r.signature.size()) {
        double d = 0.0;
        for (size_t k = 0; k < r.signature.size(); ++k)
            d += std::abs(r.signature[k] - raw_.back().signature[k]);
        if (d / static_cast<double>(r.signature.size()) > kSceneCut) ++scene_;
    }
    r.scene = scene_;
    for (size_t k = 0; k < carriers_.size(); ++k) {
        const TrackedCarrier& c = carriers_[k];
        const PlaneRef& p = planes[c.channel];
        r.freq[k] = last_[k];
        if (p.data == nullptr) continue;
        // Rows s apart (s odd, so they alternate between the fields): the
        // vertical frequency seen is s times the plane's.
        const double sp = rowSpacing != nullptr ? rowSpacing[c.channel] : 1.0;
        if (c.fields) {
            // Both fields see the carrier at (h, 2v); their estimates are averaged.
            const FreqD ff{last_[k].h, 2.0 * sp * last_[k].v};
            double dh = 0.0, dv = 0.0, n = 0.0;
            for (int parity = 0; parity < 2; ++parity) {
                const PlaneRef field = FieldOf(p, parity);
                const RefinedFreq e = EstimateNear(field, ff, 1, false);
                if (!e.ok || e.amplitude < kPresent * c.amplitude) continue;
                dh += e.freq.h - ff.h;
                dv += e.freq.v - ff.v;
                n += 1.0;
            }
            if (n > 0.0) {
                r.freq[k] = FreqD{last_[k].h + dh / n, last_[k].v + dv / n / (2.0 * sp)};
                r.ok[k] = true;
            }
        } else {
            // a coarse carrier's estimate starts from the detector's frequency
            // each frame: the picture's pull on it does not add up from frame
            // to frame
            const FreqD from = coarse_[k] ? c.start : last_[k];
            const FreqD fs{from.h, sp * from.v};
            // (a coarse carrier on the high-passed plane: EstimateNear)
            const bool coarse = PeriodOfSteps(fs.h, fs.v) >= kCoarsePeriodPx;
            const RefinedFreq e = EstimateNear(p, fs, sp > 1.0 ? 1 : EstimateRowStep(p.h), true);
            if (e.ok && (coarse || e.amplitude >= kPresent * c.amplitude)) {
                r.freq[k] = FreqD{e.freq.h, from.v + (e.freq.v - fs.v) / sp};
                r.ok[k] = true;
            }
        }
        last_[k] = r.freq[k];
    }
    if (levels_.empty() || levels_.back().scene != r.scene) {
        Level l;
        l.scene = r.scene;
        l.sum.assign(carriers_.size(), FreqD{});
        l.squares.assign(carriers_.size(), FreqD{});
        l.count.assign(carriers_.size(), 0);
        levels_.push_back(std::move(l));
    }
    for (size_t k = 0; k < carriers_.size(); ++k) {
        Level& l = levels_.back();
        if (!coarse_[k] || !r.ok[k] || l.count[k] > span_) continue;
        const double dh = r.freq[k].h - carriers_[k].start.h,
                     dv = r.freq[k].v - carriers_[k].start.v;
        l.sum[k].h += dh;
        l.sum[k].v += dv;
        l.squares[k].h += dh * dh;
        l.squares[k].v += dv * dv;
        ++l.count[k];
    }
    raw_.push_back(std::move(r));
    ++observed_;
    // keep what Smoothed() of the frames not handed out yet can need
    while (static_cast<int64_t>(raw_.size()) > 4 * static_cast<int64_t>(span_) + 8) {
        raw_.pop_front();
        ++first_;
    }
    while (levels_.size() > 1 && levels_[1].scene <= raw_.front().scene) levels_.pop_front();
}

std::vector<FreqD> FrequencyTracker::Smoothed(int64_t n) const {
    std::vector<FreqD> out(carriers_.size());
    if (n < first_ || n >= observed_) {
        for (size_t k = 0; k < carriers_.size(); ++k) out[k] = last_[k];
        return out;
    }
    const Raw& self = raw_[static_cast<size_t>(n - first_)];
    std::vector<SmoothSample> samples;
    for (size_t k = 0; k < carriers_.size(); ++k) {
        // weighted least-squares parabola (a straight line with fewer than five
        // estimates) through the estimates of the same scene, read at frame n:
        // a drift that turns is followed without the lag of a mean
        samples.clear();
        for (int64_t j = std::max(first_, n - span_); j <= std::min(observed_ - 1, n + span_);
             ++j) {
            const Raw& r = raw_[static_cast<size_t>(j - first_)];
            if (r.scene != self.scene || !r.ok[k]) continue;
            samples.push_back(SmoothSample{static_cast<double>(j - n),
                                           static_cast<double>(span_ + 1 - std::abs(j - n)),
                                           r.freq[k]});
        }
        const int32_t count = static_cast<int32_t>(samples.size());
        if (count == 0) {
            out[k] = self.freq[k];
            continue;
        }
        out[k] = SmoothFitAt(samples.data(), count, count >= 5 ? 3 : (count >= 2 ? 2 : 1));
        if (!std::isfinite(out[k].h) || !std::isfinite(out[k].v)) out[k] = self.freq[k];
        if (coarse_[k]) {
            for (const Level& l : levels_) {
                if (l.scene != self.scene || l.count[k] == 0) continue;
                const double cnt = l.count[k];
                const FreqD mean{l.sum[k].h / cnt, l.sum[k].v / cnt};
                out[k].h -= mean.h;
                out[k].v -= mean.v;
                // a change within twice the spread of the estimates on those
                // frames is the picture's, not the carrier's
                const double sh = std::sqrt(std::max(l.squares[k].h / cnt - mean.h * mean.h, 0.0));
                const double sv = std::sqrt(std::max(l.squares[k].v / cnt - mean.v * mean.v, 0.0));
                const FreqD& start = carriers_[k].start;
                if (std::abs(out[k].h - start.h) < 2.0 * sh) out[k].h = start.h;
                if (std::abs(out[k].v - start.v) < 2.0 * sv) out[k].v = start.v;
            }
        }
    }
    return out;
}
