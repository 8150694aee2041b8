/*
 * Takes the plan's carriers out of a picture channel by channel: a plane is loaded, its carriers
 * are subtracted in plan order, each from what the earlier ones left, and the plane is stored
 * again if at least one was removed. Process drives this through RemoveOnPlane, which sends a
 * carrier either to the fit chosen for it or to RemovePlain, where the compatible arithmetic and
 * the plain least-squares removal live. Planes are edited in place, so every "before" value has to
 * be read ahead of the removal. Engine states and scratch buffers are members reused between
 * calls, so two threads must not share one worker.
 */
#include "cli/processor.h"

#include <cmath>
#include <new>

#include "analysis/fitting/carrier_fit.h"
#include "analysis/following/frame_removal.h"
#include "analysis/plane_removal.h"
#include "cli/media/errors.h"
#include "cli/out_of_memory.h"
#include "common/intops.h"
#include "filter/filter_frame.h"

namespace {

// Returns a reference, so the same helper fills a component and reads it back; a channel other
// than 0 or 1 means cr.
int16_t& Component(PixelYC& p, int32_t channel) {
    return channel == 0 ? p.y : (channel == 1 ? p.cb : p.cr);
}

[[noreturn]] void OutOfMemory(int32_t w, int32_t h) {
    throw CliError("out of memory for the filter's tables of a " + std::to_string(w) + "x" +
                   std::to_string(h) + " plane");
}

}  // namespace

FrameWorker::FrameWorker(const ProcessPlan& plan, const KernelContext& kernels)
    : plan_(plan), kernels_(kernels), states_(plan.carriers.size()) {}

FrameWorker::~FrameWorker() {
    // The states serve every filter call of the worker's life, and their work buffers are given
    // back here.
    for (EngineState& s : states_) ReleaseWorkBuffers(s);
}

// `spec` is passed apart from `index` so that a caller can read at another frequency than the
// plan's while still using that carrier's engine state.
int32_t FrameWorker::Readout(size_t index, const int16_t* plane, int32_t w, int32_t h,
                             const CarrierSpec& spec) {
    const FilterSettings s = ToFilterSettings(spec, ViewSettings{});
    const PlaneReadout out = ReadPlane(kernels_.filter, states_[index], s, plane, w, h, PaddedWidth(w));
    if (out.result == 0) OutOfMemory(w, h);
    return AmplitudeFromSquared(out.squaredAmplitude);
}

// The caller has already checked that `fits` has an active entry at `index`. `f` may be
// fractional, and the removal uses it unrounded.
CarrierResult FrameWorker::RemoveChosenFit(size_t index, const PlaneRef& ref, FreqD f,
                                         bool measureLeft) {
    const CarrierSpec& spec = plan_.carriers[index];
    const FitChoice& choice = plan_.fits[index].choice;
    CarrierResult r;
    r.hFreq = f.h;
    r.vFreq = f.v;
    // The plug-in's readout at the nearest whole frequency.
    CarrierSpec at = spec;
    // Rounds to the nearest whole number, halves away from zero: 100.4 is read at 100 and 100.5 at
    // 101.
    SplitFrequency(static_cast<int32_t>(std::lround(f.h)), &at.hCoarse, &at.hFine);
    SplitFrequency(static_cast<int32_t>(std::lround(f.v)), &at.vCoarse, &at.vFine);
    if (plan_.measure) r.before = Readout(index, ref.data, ref.w, ref.h, at);
    PlaneRemovalRequest req;
    req.freq = f;
    req.threshold = static_cast<double>(spec.threshold);
    req.fit = &choice;
    req.whereFound = true;
    req.options.measure = measureLeft;
    const FrameRemoval out = RemoveFromPlane(ref, req, kernels_);
    ThrowIfOutOfMemory(out.outOfMemory);
    r.fitBefore = out.amplitude;
    r.removed = out.removed;
    r.measured = measureLeft;
    r.left0 = out.before;
    r.left1 = out.after;
    if (plan_.measure) {
        // Without a removal the plane is unchanged, so the first reading still holds and a second
        // pass is saved.
        r.after = r.removed ? Readout(index, ref.data, ref.w, ref.h, at) : r.before;
        if (r.removed) {
            CarrierFit fits[2];
            double s = 0.0;
            // Fields are fitted separately from 4 rows up; a lower plane is fitted whole.
            const int count = choice.fields && ref.h >= 4 ? 2 : 1;
            for (int k = 0; k < count; ++k) {
                fits[k] = count == 2 ? FitCarrierAt(FieldOf(ref, k), FieldFreq(f))
                                     : FitCarrierAt(ref, f);
                s += fits[k].amplitude * fits[k].amplitude;
            }
            // Root mean square of the fits: field amplitudes 3 and 4 give sqrt((9 + 16) / 2),
            // about 3.54. A single fit gives its own amplitude.
            r.fitAfter = std::sqrt(s / count);
        } else {
            r.fitAfter = r.fitBefore;
        }
    }
    return r;
}

CarrierResult FrameWorker::RemoveOnPlane(size_t index, int16_t* plane, int32_t w, int32_t h,
                                         const FreqD* tracked, bool measureLeft) {
    const CarrierSpec& c = plan_.carriers[index];
    const int32_t maxW = PaddedWidth(w);
    const PlaneRef ref{plane, w, h, maxW};
    const CarrierFreq freq{c.HFreq(), c.VFreq()};
    // `fits` may be shorter than `carriers`, so the size is tested before the entry is read.
    // Per-block carriers take the plain path even with an active fit, and that path uses the
    // plan's frequency, not the tracked one.
    if (plan_.mode == kMethodLeastSquares && !c.perBlock && index < plan_.fits.size() &&
        plan_.fits[index].active) {
        return RemoveChosenFit(
            index, ref,
            tracked != nullptr ? *tracked : FreqD{double(freq.hFreq), double(freq.vFreq)},
            measureLeft);
    }
    // The measure of what is left around the plain removals (it reads the
    // plane only: the removal itself is as without it).
    // It reads the carrier where the frame holds it near the given frequency.
    const FreqD given{double(freq.hFreq), double(freq.vFreq)};
    FreqD at = given;
    LeftSums left0;
    // Has to run before RemovePlain overwrites the plane. It may move `at` away from the given
    // frequency, and the later measurement reuses that place.
    if (measureLeft) left0 = MeasureWhereFound(ref, given, false, &at);
    CarrierResult r = RemovePlain(index, plane, w, h);
    if (measureLeft) {
        r.measured = true;
        r.left0 = left0;
        // the plain fit takes one term of the envelope, blocks follow all of
        // them; neither takes the picture's share where the carrier is not
        const bool same = at.h == given.h && at.v == given.v;
        // The comparison is exact: if the carrier was found even slightly off the given frequency,
        // the share is 0.
        const double taken =
            !same ? 0.0 : c.perBlock ? 1.0 : PictureTaken(at, w, h, false, false, 0);
        r.left1 = r.removed ? MeasureAfter(ref, at, false, left0, taken) : left0;
    }
    return r;
}

CarrierResult FrameWorker::RemovePlain(size_t index, int16_t* plane, int32_t w, int32_t h) {
    const CarrierSpec& c = plan_.carriers[index];
    const int32_t maxW = PaddedWidth(w);
    const PlaneRef ref{plane, w, h, maxW};
    const CarrierFreq freq{c.HFreq(), c.VFreq()};
    CarrierResult r;
    r.hFreq = freq.hFreq;
    r.vFreq = freq.vFreq;
    // This path works on a copy in `edit_`, so `plane` keeps its old samples until a removal is
    // copied back.
    if (plan_.mode == kMethodCompatible) {
        if (plan_.measure) r.fitBefore = FitCarrier(ref, freq, kernels_.analysis).amplitude;
        const size_t n = static_cast<size_t>(maxW) * static_cast<size_t>(h);
        // The removal path reads and writes only component `channel`; the
        // other two components may hold anything.
        edit_.resize(n);
        temp_.resize(n);
        for (int32_t y = 0; y < h; ++y) {
            const int16_t* in = plane + static_cast<ptrdiff_t>(y) * maxW;
            PixelYC* out = edit_.data() + static_cast<ptrdiff_t>(y) * maxW;
            for (int32_t x = 0; x < w; ++x) Component(out[x], c.channel) = in[x];
        }
        const FilterSettings s = ToFilterSettings(c, ViewSettings{});
        const FrameView view{edit_.data(), temp_.data(), w, h, maxW};
        const FrameOutcome out = FilterFrame(kernels_.filter, states_[index], s, view);
        if (out.result == 0) OutOfMemory(w, h);
        // The filter call itself yields this reading, so it is filled even when the plan does not
        // measure.
        r.before = AmplitudeFromSquared(out.squaredAmplitude);
        r.removed = out.removed != 0;
        if (r.removed) {
            for (int32_t y = 0; y < h; ++y) {
                int16_t* dst = plane + static_cast<ptrdiff_t>(y) * maxW;
                PixelYC* in = edit_.data() + static_cast<ptrdiff_t>(y) * maxW;
                for (int32_t x = 0; x < w; ++x) dst[x] = Component(in[x], c.channel);
            }
        }
        if (plan_.measure) {
            r.after = r.removed ? Readout(index, plane, w, h, c) : r.before;
            r.fitAfter =
                r.removed ? FitCarrier(ref, freq, kernels_.analysis).amplitude : r.fitBefore;
        }
        return r;
    }
    if (plan_.measure) r.before = Readout(index, plane, w, h, c);
    PlaneRemovalRequest req;
    req.method = kMethodLeastSquares;
    req.freq = FreqD{double(freq.hFreq), double(freq.vFreq)};
    req.threshold = static_cast<double>(c.threshold);
    req.perBlock = c.perBlock;
    const FrameRemoval plain = RemoveFromPlane(ref, req, kernels_);
    r.fitBefore = plain.amplitude;
    r.removed = plain.removed;
    if (plan_.measure) {
        r.after = r.removed ? Readout(index, plane, w, h, c) : r.before;
        r.fitAfter =
            r.removed ? FitCarrier(ref, freq, kernels_.analysis).amplitude : r.fitBefore;
    }
    return r;
}

void FrameWorker::Process(PictureAccess& picture, std::vector<CarrierResult>* results,
                          const std::vector<FreqD>* tracked, int64_t index) {
    // The test for a positive interval also guards the division. With 25, frames 0, 25 and 50 are
    // measured.
    const bool measureLeft =
        plan_.measure || (plan_.measureEvery > 0 && index % plan_.measureEvery == 0);
    // Clears what an earlier frame left in a reused vector; the results keep the plan's order
    // although the work goes by channel.
    results->assign(plan_.carriers.size(), CarrierResult{});
    for (int32_t channel = 0; channel < 3; ++channel) {
        bool used = false;
        // A channel without a carrier is neither loaded nor stored.
        for (const CarrierSpec& c : plan_.carriers) used = used || c.channel == channel;
        if (!used) continue;
        const int32_t w = picture.Width(channel), h = picture.Height(channel);
        const int32_t maxW = PaddedWidth(w);
        plane_.resize(static_cast<size_t>(maxW) * static_cast<size_t>(h));
        picture.Load(channel, plane_.data(), maxW);
        bool changed = false;
        for (size_t k = 0; k < plan_.carriers.size(); ++k) {
            if (plan_.carriers[k].channel != channel) continue;
            // A tracked list shorter than the plan leaves the remaining carriers at their planned
            // frequency.
            const FreqD* f = tracked != nullptr && k < tracked->size() ? &(*tracked)[k] : nullptr;
            (*results)[k] = RemoveOnPlane(k, plane_.data(), w, h, f, measureLeft);
            changed = changed || (*results)[k].removed;
        }
        if (changed) picture.Store(channel, plane_.data(), maxW);
    }
}

// Draws into `frame` itself and shares `temp_` with the compatible removal. A view reported as
// incomplete is treated as running out of memory, like a failed call.
void FrameWorker::RunView(size_t index, const ViewSettings& view, PixelYC* frame, int32_t w,
                          int32_t h, int32_t maxW) {
    const FilterSettings s = ToFilterSettings(plan_.carriers[index], view);
    temp_.resize(static_cast<size_t>(maxW) * static_cast<size_t>(h));
    const FrameView fv{frame, temp_.data(), w, h, maxW};
    const FrameOutcome out = FilterFrame(kernels_.filter, states_[index], s, fv);
    if (out.result == 0 || out.viewIncomplete != 0) OutOfMemory(w, h);
}
