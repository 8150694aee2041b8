/*
 * Follows each carrier's frequency through a clip and smooths it within a scene. Each observed
 * frame is searched starting from the previous frame's result, so frames must be observed in
 * order. The raw estimates go into a queue with a scene number, which rises when the picture's
 * block means change strongly. Smoothing then fits a line through the estimates around the frame
 * asked for, on both sides, so a frame gets its full window only once `span_` later frames have
 * been observed.
 */
#include "analysis/tracking.h"

#include <algorithm>
#include <cmath>

namespace {

// Rows of a plane the estimate uses: about 270, evenly spaced.
int32_t RowStep(int32_t h) { return std::max<int32_t>(1, h / 270); }

// Mean absolute change of the block means (units) above which two frames
// belong to different scenes.
constexpr double kSceneCut = 160.0;

}  // namespace

// Averages the plane in 8 x 8 blocks from a thinned set of pixels; a missing or too small plane
// gives all zeros.
std::vector<double> PictureSignature(const PlaneRef& plane) {
    constexpr int kBlocks = 8;
    std::vector<double> sig(kBlocks * kBlocks, 0.0);
    if (plane.data == nullptr || plane.w < kBlocks || plane.h < kBlocks) return sig;
    std::vector<double> count(sig.size(), 0.0);
    const int32_t step = RowStep(plane.h);
    for (int32_t y = 0; y < plane.h; y += step) {
        const int16_t* row = plane.data + static_cast<ptrdiff_t>(y) * plane.stride;
        // The 64-bit product cannot overflow, and y < h keeps the index within 0..7: row 540 of
        // 1080 falls in block 4.
        const int by = static_cast<int>(static_cast<int64_t>(y) * kBlocks / plane.h);
        for (int32_t x = 0; x < plane.w; x += 2) {
            const int bx = static_cast<int>(static_cast<int64_t>(x) * kBlocks / plane.w);
            sig[static_cast<size_t>(by * kBlocks + bx)] += row[x];
            count[static_cast<size_t>(by * kBlocks + bx)] += 1.0;
        }
    }
    // A block can be empty: at width 8 only columns 0, 2, 4 and 6 are read, which leaves every
    // second block without samples.
    for (size_t k = 0; k < sig.size(); ++k) sig[k] = count[k] > 0.0 ? sig[k] / count[k] : 0.0;
    return sig;
}

FrequencyTracker::FrequencyTracker(std::vector<TrackedCarrier> carriers, int32_t span)
    : carriers_(std::move(carriers)), span_(std::max(span, 0)) {
    for (const TrackedCarrier& c : carriers_) last_.push_back(c.start);
}

void FrequencyTracker::Observe(const PlaneRef* planes) {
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
        // The sum is over all blocks: 12800 over 64 blocks is a mean change of 200, above 160, and
        // opens a new scene.
        if (d / static_cast<double>(r.signature.size()) > kSceneCut) ++scene_;
    }
    r.scene = scene_;
    for (size_t k = 0; k < carriers_.size(); ++k) {
        const TrackedCarrier& c = carriers_[k];
        const PlaneRef& p = planes[c.channel];
        // A failed search keeps the previous frequency with `ok` false, so the next frame still
        // has a start but the line fit skips this value.
        r.freq[k] = last_[k];
        if (p.data == nullptr) continue;
        if (c.fields) {
            // Both fields see the carrier at (h, 2v); their estimates are averaged.
            const FreqD ff = FieldFreq(last_[k]);
            double dh = 0.0, dv = 0.0, n = 0.0;
            for (int parity = 0; parity < 2; ++parity) {
                const PlaneRef field = FieldOf(p, parity);
                const RefinedFreq e = RefineFrequency(field, ff, RowStep(field.h));
                if (!e.ok) continue;
                dh += e.freq.h - ff.h;
                dv += e.freq.v - ff.v;
                n += 1.0;
            }
            if (n > 0.0) {
                // A field's vertical frequency is twice the frame's, so its shift is halved: field
                // shifts of 4 and 8 average 6 and move v by 3.
                r.freq[k] = FreqD{last_[k].h + dh / n, last_[k].v + 0.5 * dv / n};
                r.ok[k] = true;
            }
        } else {
            const RefinedFreq e = RefineFrequency(p, last_[k], RowStep(p.h));
            if (e.ok) {
                r.freq[k] = e.freq;
                r.ok[k] = true;
            }
        }
        last_[k] = r.freq[k];
    }
    raw_.push_back(std::move(r));
    ++observed_;
    // keep what Smoothed() of the frames not handed out yet can need
    while (static_cast<int64_t>(raw_.size()) > 4 * static_cast<int64_t>(span_) + 8) {
        // `raw_[i]` holds frame `first_ + i`, so both must move together. A span of 5 keeps 28
        // frames.
        raw_.pop_front();
        ++first_;
    }
}

std::vector<FreqD> FrequencyTracker::Smoothed(int64_t n) const {
    std::vector<FreqD> out(carriers_.size());
    // A frame already dropped or not yet observed gets the latest estimate instead.
    if (n < first_ || n >= observed_) {
        for (size_t k = 0; k < carriers_.size(); ++k) out[k] = last_[k];
        return out;
    }
    const Raw& self = raw_[static_cast<size_t>(n - first_)];
    for (size_t k = 0; k < carriers_.size(); ++k) {
        // weighted straight line through the estimates of the same scene
        double sw = 0.0, st = 0.0, stt = 0.0, sh = 0.0, sv = 0.0, sth = 0.0, stv = 0.0;
        for (int64_t m = std::max(first_, n - span_); m <= std::min(observed_ - 1, n + span_);
             ++m) {
            const Raw& r = raw_[static_cast<size_t>(m - first_)];
            if (r.scene != self.scene || !r.ok[k]) continue;
            // Weights fall off evenly from the frame itself: a span of 2 gives 1, 2, 3, 2, 1.
            const double w = static_cast<double>(span_ + 1 - std::abs(m - n));
            const double t = static_cast<double>(m - n);
            sw += w;
            st += w * t;
            stt += w * t * t;
            sh += w * r.freq[k].h;
            sv += w * r.freq[k].v;
            sth += w * t * r.freq[k].h;
            stv += w * t * r.freq[k].v;
        }
        if (!(sw > 0.0)) {
            out[k] = self.freq[k];
            continue;
        }
        const double det = sw * stt - st * st;
        // The determinant vanishes when the usable estimates lie at a single time, where no slope
        // exists and the weighted mean is taken. The bound scales with sw * sw to stay relative to
        // the weights.
        if (det > 1e-9 * sw * sw) {
            // Time is counted from frame n, so the line's value there is its intercept and the
            // slope is not needed.
            out[k] = FreqD{(stt * sh - st * sth) / det, (stt * sv - st * stv) / det};
        } else {
            out[k] = FreqD{sh / sw, sv / sw};
        }
    }
    return out;
}
