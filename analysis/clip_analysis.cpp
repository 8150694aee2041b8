#include "analysis/clip_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "analysis/finding/carrier_judgment.h"
#include "analysis/finding/carrier_record.h"
#include "common/portable_math.h"
#include "common/frequency.h"

namespace {

// Samples the fit is chosen on: up to four, and about a million pixels of
// one channel in all (the choice fits and measures each candidate on each).
constexpr size_t kChoiceSamples = 4;
constexpr double kChoicePixels = 1.2e6;
// Least measured removal (dB, on the samples) that confirms a carrier: a
// carrier is one sinusoid, which its fit takes out whole (tens of dB); a
// pattern of the picture (a weave, the luma carrier's by-product in a colour
// difference) gives a fit that takes a few dB of it at most.
constexpr double kConfirmMinDb = 6.0;
// A sample holds a carrier where its whole-frame fit there is at least this
// share of the carrier's found amplitude.
constexpr double kHoldingShare = 0.5;
// The samples are searched as a whole and by quarters of the clip: a carrier
// in one quarter only weighs a quarter in the whole's average.
constexpr int kSampleParts = 4;
// Samples a pattern found in a part is judged on for motion over the clip.
constexpr size_t kMotionSamples = 6;

DetectRequest DetectOf(const ClipRequest& o, int32_t channel) {
    DetectRequest r{o.kernels};
    r.channel = channel;
    r.maxCarriers = o.maxCarriers;
    r.keepTexture = o.keepTexture;
    r.addFrames = o.addFrames;
    return r;
}

// The planes of a channel, in the samples' order (those that hold it).
std::vector<PlaneRef> PlanesOf(const std::vector<ClipSample>& samples, int32_t channel) {
    std::vector<PlaneRef> out;
    for (const ClipSample& s : samples) {
        const PlaneRef& p = s.planes[channel];
        if (p.data != nullptr && p.w > 0 && p.h > 0) out.push_back(p);
    }
    return out;
}

// Up to `count` of them, spread evenly.
std::vector<PlaneRef> Spread(const std::vector<PlaneRef>& planes, size_t count) {
    std::vector<PlaneRef> out;
    const size_t take = std::min(count, planes.size());
    for (size_t k = 0; k < take; ++k)
        out.push_back(planes[take == 1 ? 0 : k * (planes.size() - 1) / (take - 1)]);
    return out;
}

void Describe(DetectedCarrier* r) { SetCarrierFrequency(r, r->hFreq, r->vFreq); }

// Two reports of one carrier: within two bins on both axes, either sign.
bool Near(const DetectedCarrier& a, const DetectedCarrier& b, int32_t w, int32_t h) {
    const double binH = kFreqCycleD / w, binV = kFreqCycleD / h;
    for (int sign = -1; sign <= 1; sign += 2) {
        if (std::abs(a.hFreq - sign * b.hFreq) < 2.0 * binH &&
            std::abs(a.vFreq - sign * b.vFreq) < 2.0 * binV)
            return true;
    }
    return false;
}

bool SameCarrier(const std::vector<LeftAlonePattern>& list, const DetectedCarrier& c, int32_t w,
                 int32_t h) {
    for (const LeftAlonePattern& a : list)
        if (Near(a.pattern, c, w, h)) return true;
    return false;
}

// A peak on the lattice of two patterns left alone as the picture's own: a
// brick wall's staggered rows put its harmonics, their sums and their halves
// at every point of the lattice its two fundamentals span, each a steady
// sinusoid over the wall. The lattice counts only where its cell (half of
// each fundamental) is wide against the match (half a bin on each axis), so
// that a carrier falls on it by chance rarely.
bool OnLatticeOf(const std::vector<LeftAlonePattern>& list, const DetectedCarrier& c, int32_t w,
                 int32_t h) {
    const double binH = kFreqCycleD / w, binV = kFreqCycleD / h;
    for (size_t i = 0; i < list.size(); ++i) {
        for (size_t j = i + 1; j < list.size(); ++j) {
            if (!list[i].picture || !list[j].picture) continue;
            const double ah = 0.5 * list[i].pattern.hFreq, av = 0.5 * list[i].pattern.vFreq;
            const double bh = 0.5 * list[j].pattern.hFreq, bv = 0.5 * list[j].pattern.vFreq;
            const double det = ah * bv - av * bh;
            // a cell of at least 400 matches' areas (chance of a hit 1 in 400)
            if (!(std::abs(det) >= 400.0 * binH * binV)) continue;
            const double alpha = (c.hFreq * bv - c.vFreq * bh) / det;
            const double beta = (ah * c.vFreq - av * c.hFreq) / det;
            const double m = std::round(alpha), n = std::round(beta);
            if (std::abs(m) > 32.0 || std::abs(n) > 32.0 || (m == 0.0 && n == 0.0)) continue;
            if (std::abs(c.hFreq - (m * ah + n * bh)) < 0.5 * binH &&
                std::abs(c.vFreq - (m * av + n * bv)) < 0.5 * binV)
                return true;
        }
    }
    return false;
}

// The channel's planes of all samples, then of each quarter of the clip (by
// the samples' frame indices).
std::vector<std::vector<PlaneRef>> SampleParts(const std::vector<ClipSample>& samples,
                                               int32_t channel) {
    std::vector<std::vector<PlaneRef>> parts(1 + kSampleParts);
    int64_t last = 0;
    for (const ClipSample& s : samples) last = std::max(last, s.index);
    for (const ClipSample& s : samples) {
        const PlaneRef& p = s.planes[channel];
        if (p.data == nullptr || p.w <= 0 || p.h <= 0) continue;
        parts[0].push_back(p);
        const int64_t q = last > 0 ? std::min<int64_t>(kSampleParts - 1, s.index * kSampleParts / (last + 1)) : 0;
        parts[static_cast<size_t>(1 + q)].push_back(p);
    }
    return parts;
}

double FieldStep(const std::vector<PlaneRef>& planes, FreqD f) {
    FitEvidence e;
    for (const PlaneRef& p : planes) GatherFieldOffset(p, f, &e);
    return std::abs(std::atan2(e.offsetIm, e.offsetRe));
}

// The detector once more on the fields of the sample frames: in a field the
// carrier of an interlaced capture is one clean peak at (h, 2v), where the
// woven frame shows it split between (h, v) and its alias (h, v + 65536).
// A field carrier whose fields step in phase (or that a frame carrier stands
// for) replaces the frame carrier it matches, and is removed field by field.
// False when memory ran out.
bool FieldDetections(const std::vector<PlaneRef>& planes, int32_t channel, const ClipRequest& o,
                     std::vector<DetectedCarrier>* found, std::vector<bool>* fields) {
    fields->assign(found->size(), false);
    if (!o.chosenFits || o.fields == FieldsChoice::kOff || planes.empty()) return true;
    const int32_t w = planes[0].w, h = planes[0].h;
    if (h < 64) return true;
    const bool header = o.interlacedHeader;
    const std::vector<PlaneRef> samples = Spread(planes, 4);
    // Only where the stream says it is interlaced, nothing was found, or a
    // carrier found steps in phase between the fields: a progressive clip
    // pays nothing for this.
    bool suspect = header || found->empty();
    for (const DetectedCarrier& c : *found)
        suspect = suspect || FieldStep(samples, FreqD{double(c.hFreq), double(c.vFreq)}) > kInterlaceStepRad;
    if (!suspect) return true;
    std::vector<PlaneRef> parts;
    for (const PlaneRef& p : planes) {
        parts.push_back(FieldOf(p, 0));
        parts.push_back(FieldOf(p, 1));
    }
    const Detection det = DetectOnPlanes(w, h / 2, parts, DetectOf(o, channel));
    if (det.outOfMemory) return false;
    const std::vector<DetectedCarrier>& inFields = det.carriers;
    const double binH = kFreqCycleD / w, binV = kFreqCycleD / h;
    for (const DetectedCarrier& g : inFields) {
        // the two frame frequencies a field frequency stands for
        FreqD cand[2] = {FreqD{double(g.hFreq), 0.5 * g.vFreq},
                         FreqD{double(g.hFreq), 0.5 * g.vFreq + kFreqHalfCycleD}};
        double offset[2];
        for (int k = 0; k < 2; ++k) {
            if (cand[k].v > kFreqHalfCycleD) cand[k].v -= kFreqCycleD;
            offset[k] = FieldStep(samples, cand[k]);
        }
        const int best = offset[0] <= offset[1] ? 0 : 1;
        const bool interlaced = offset[best] > kInterlaceStepRad || header;
        // the frame carrier it matches, if any (either frequency, either sign)
        int match = -1;
        for (size_t k = 0; k < found->size() && match < 0; ++k) {
            for (const FreqD& c : cand) {
                for (int sign = -1; sign <= 1; sign += 2) {
                    const double dh = (*found)[k].hFreq - sign * c.h;
                    double dv =
                        std::fmod((*found)[k].vFreq - sign * c.v + 3.0 * kFreqHalfCycleD, kFreqCycleD) -
                        kFreqHalfCycleD;
                    if (std::abs(dh) < 3.0 * binH && std::abs(dv) < 3.0 * binV)
                        match = static_cast<int>(k);
                }
            }
        }
        if (!interlaced && !(o.fields == FieldsChoice::kOn && match >= 0)) continue;
        DetectedCarrier r = g;
        r.vFreq = static_cast<int32_t>(std::lround(cand[best].v));
        Describe(&r);
        if (match >= 0) {
            r.confidence = std::max(r.confidence, (*found)[static_cast<size_t>(match)].confidence);
            (*found)[static_cast<size_t>(match)] = r;
            (*fields)[static_cast<size_t>(match)] = true;
        } else if (interlaced && static_cast<int32_t>(found->size()) < o.maxCarriers) {
            found->push_back(r);
            fields->push_back(true);
        }
    }
    return true;
}

}  // namespace

std::vector<int64_t> ClipSampleFrames(int64_t frames, int64_t first, int64_t spread,
                                         int64_t window) {
    std::vector<int64_t> out;
    const int64_t known = frames >= 0 ? frames : std::max<int64_t>(first, window);
    const int64_t head = std::min(first, known);
    for (int64_t k = 0; k < head; ++k) out.push_back(k);
    const int64_t rest = known - head;
    if (rest <= 0 || spread <= 0) return out;
    const int64_t n = std::min(spread, rest);
    // the middles of n equal parts of the rest, the last part ending at the end
    for (int64_t k = 0; k < n; ++k) {
        const int64_t f = head + ((2 * k + 1) * rest) / (2 * n);
        if (out.empty() || f > out.back()) out.push_back(f);
    }
    if (out.back() != known - 1 && n > 1) out.back() = known - 1;
    return out;
}

SampleCounts ClipSampleCounts(int32_t w, int32_t h, int64_t first, bool firstGiven,
                                 int64_t spread) {
    constexpr double kSamplePixels = 16.0 * 720.0 * 576.0;
    const double pixels = std::max(1.0, static_cast<double>(w) * h);
    const int64_t budget = static_cast<int64_t>(kSamplePixels / pixels);
    SampleCounts c;
    c.first = firstGiven ? first : std::min<int64_t>(first, std::max<int64_t>(3, budget * 5 / 8));
    c.spread = std::min<int64_t>(spread, std::max<int64_t>(2, budget - c.first));
    return c;
}

std::string ClipCarrier::Describe() const {
    std::string s = choice.local ? "local fit (windows of " + std::to_string(choice.window) + " px)"
                                 : "whole-frame fit";
    s += choice.fields ? ", fields apart" : ", frames whole";
    return s;
}

ClipCarrier PlanCarrier(const std::vector<ClipSample>& samples, const ClipRequest& o,
                           const DetectedCarrier& found, bool inFields) {
    ClipCarrier c;
    c.found = found;
    c.foundInFields = inFields;
    c.freq = FreqD{double(found.hFreq), double(found.vFreq)};
    if (!o.chosenFits) return c;
    std::vector<PlaneRef> all = PlanesOf(samples, found.channel);
    if (all.empty()) return c;
    const int32_t w = all[0].w, h = all[0].h;
    // the samples that hold the carrier (one that starts late, or stops,
    // is measured where it is)
    {
        std::vector<PlaneRef> holding;
        for (const PlaneRef& p : all) {
            if (FitCarrierAt(p, c.freq, 2).amplitude >= kHoldingShare * found.amplitude)
                holding.push_back(p);
        }
        if (!holding.empty()) all = holding;
    }
    const size_t byPixels = static_cast<size_t>(
        std::max(1.0, std::floor(kChoicePixels / (static_cast<double>(w) * h))));
    const std::vector<PlaneRef> planes = Spread(all, std::min(kChoiceSamples, byPixels));
    // fields: the phase step between them, the stream's flag, the field search
    FitEvidence e;
    for (const PlaneRef& p : planes) GatherFieldOffset(p, c.freq, &e);
    FitChoice choice = ChooseFit(e, o.interlacedHeader);
    if (inFields) choice.fields = true;
    if (o.fields == FieldsChoice::kOn) choice.fields = true;
    if (o.fields == FieldsChoice::kOff) choice.fields = false;
    if (h < 8) choice.fields = false;
    choice.local = false;
    choice.window = 0;
    const FreqD pf = choice.fields ? FieldFreq(c.freq) : c.freq;
    const std::vector<int32_t> windows = LocalWindows(pf, w, choice.fields ? h / 2 : h);
    choice.tooSmall = windows.empty();
    // The candidates, each removed from a copy of every sample at the
    // frequency tracking would give it there, and measured
    // (ChooseFitOnPlanes).
    std::vector<FreqD> at;
    for (const PlaneRef& p : planes)
        at.push_back(o.track ? EstimateOnFrame(p, c.freq, choice.fields, true) : c.freq);
    const FitOnPlanes chosen =
        ChooseFitOnPlanes(planes, at, choice, o.fit, windows, o.kernels);
    if (chosen.outOfMemory) {
        c.outOfMemory = true;
        return c;
    }
    c.choice = chosen.choice;
    c.before = chosen.before;
    c.after = chosen.after;
    c.active = true;
    return c;
}

namespace {

// What the analysis of one channel gives: its carriers planned, the
// patterns left alone, and whether memory ran out.
struct ChannelAnalysis {
    std::vector<ClipCarrier> carriers;
    std::vector<LeftAlonePattern> leftAlone;
    bool failed = false;
};

// A part's few frames judge less well than the whole: a pattern the whole
// took for the picture's stays so, and one found in a part moves with the
// picture if it does so over the samples of the clip that hold it (then it
// is left alone, in *leftAlone). True for either: the pattern is not taken.
bool PartPatternIsPicture(const std::vector<PlaneRef>& planes,
                          const std::vector<LeftAlonePattern>& wholeLeft, const DetectedCarrier& c,
                          int32_t w, int32_t h, const AnalysisKernels& k,
                          std::vector<LeftAlonePattern>* leftAlone) {
    bool picture = false;
    for (const LeftAlonePattern& a : wholeLeft)
        picture = picture || (a.picture && Near(a.pattern, c, w, h));
    if (picture) return true;
    const FreqD f{double(c.hFreq), double(c.vFreq)};
    std::vector<PlaneRef> holding;
    for (const PlaneRef& p : planes) {
        if (FitCarrierAt(p, f, 2).amplitude >= kHoldingShare * c.amplitude) holding.push_back(p);
    }
    const MotionMeasure m = MeasureMotion(Spread(holding, kMotionSamples), f, k);
    if (!m.Follows()) return false;
    leftAlone->push_back(
        LeftAlonePattern{c, PatternReason(PatternVerdict::kMovesWithPicture, m.counted)});
    return true;
}

// What one detection (on the whole, part 0, or a part) adds: the patterns
// it left alone that are not yet listed, and the carriers beyond those
// found (strongest first, up to maxCarriers).
void TakeDetection(const Detection& det, size_t part, int32_t w, int32_t h,
                   const std::vector<PlaneRef>& planes, const ClipRequest& o,
                   const std::vector<LeftAlonePattern>& wholeLeft,
                   std::vector<DetectedCarrier>* found, std::vector<LeftAlonePattern>* leftAlone) {
    for (const LeftAlonePattern& a : det.leftAlone) {
        if (!SameCarrier(*leftAlone, a.pattern, w, h)) leftAlone->push_back(a);
    }
    for (const DetectedCarrier& c : det.carriers) {
        if (static_cast<int32_t>(found->size()) >= o.maxCarriers) break;
        bool known = false;
        for (const DetectedCarrier& e : *found) known = known || Near(e, c, w, h);
        if (known) continue;
        if (part > 0 && !o.keepTexture &&
            PartPatternIsPicture(planes, wholeLeft, c, w, h, o.kernels, leftAlone))
            continue;
        found->push_back(c);
    }
}

// The whole, then each quarter of the clip that holds fewer samples than
// the whole; what a part finds beyond the whole's carriers is added. False
// when memory ran out.
bool DetectOverParts(const std::vector<ClipSample>& samples, const ClipRequest& o, int32_t ch,
                     const std::vector<PlaneRef>& planes, std::vector<DetectedCarrier>* found,
                     std::vector<LeftAlonePattern>* leftAlone) {
    const std::vector<std::vector<PlaneRef>> parts = SampleParts(samples, ch);
    std::vector<LeftAlonePattern> wholeLeft;
    for (size_t part = 0; part < parts.size(); ++part) {
        const std::vector<PlaneRef>& these = parts[part];
        if (these.empty() || (part > 0 && these.size() == planes.size())) continue;
        // each detector is gone before the next (and the field search)
        // makes its own
        const Detection det = DetectOnPlanes(these[0].w, these[0].h, these, DetectOf(o, ch));
        if (det.outOfMemory) return false;
        TakeDetection(det, part, these[0].w, these[0].h, planes, o, wholeLeft, found, leftAlone);
        if (part == 0) wholeLeft = *leftAlone;
    }
    return true;
}

// What was taken is not also left alone.
void DropTaken(const std::vector<DetectedCarrier>& found, int32_t w, int32_t h,
               std::vector<LeftAlonePattern>* leftAlone) {
    std::vector<LeftAlonePattern> kept;
    for (const LeftAlonePattern& a : *leftAlone) {
        bool taken = false;
        for (const DetectedCarrier& e : found) taken = taken || Near(e, a.pattern, w, h);
        if (!taken) kept.push_back(a);
    }
    *leftAlone = kept;
}

// What the carrier's chosen fit takes off the samples (dB; 0 for one not
// fitted).
double TakenDb(const ClipCarrier& c) {
    return c.active ? 10.0 * std::log10(std::max(CarrierPower(c.before), 1e-12) /
                                        std::max(CarrierPower(c.after), 1e-12))
                    : 0.0;
}

// Each carrier found planned (its fit chosen and measured) and kept, unless
// it lies on the lattice of the patterns left alone, its fit takes too little
// to be one sinusoid or it is the field alias of one kept.
void PlanFound(const std::vector<ClipSample>& samples, const ClipRequest& o,
               const std::vector<PlaneRef>& planes, const std::vector<DetectedCarrier>& found,
               const std::vector<bool>& inFields, ChannelAnalysis* out) {
    for (size_t k = 0; k < found.size(); ++k) {
        if (!o.keepTexture && OnLatticeOf(out->leftAlone, found[k], planes[0].w, planes[0].h)) {
            out->leftAlone.push_back(LeftAlonePattern{
                found[k], "on the lattice of the patterns left alone: a sum of their "
                          "harmonics, the same picture"});
            continue;
        }
        ClipCarrier c = PlanCarrier(samples, o, found[k], inFields[k]);
        if (c.outOfMemory) out->failed = true;
        // A "carrier" whose best fit takes little out of the samples is the
        // picture's own pattern (or, in a colour difference, a by-product of
        // the luma carrier through clipping), not stripes. What is left is
        // measured against the picture's own level at the frequency, not
        // stopped at it as the claim is: a picture of sharp edges has much
        // there.
        const double taken = TakenDb(c);
        if (c.active && !o.keepTexture && taken < kConfirmMinDb) {
            char why[160];
            std::snprintf(why, sizeof why,
                          "its best fit takes only %.1f dB of it off the samples: not one "
                          "sinusoid over the picture",
                          taken);
            out->leftAlone.push_back(LeftAlonePattern{c.found, why});
            continue;
        }
        // the field alias of a carrier removed field by field is that
        // carrier: one peak in each field
        bool alias = false;
        for (const ClipCarrier& e : out->carriers) {
            alias = alias ||
                    (e.choice.fields && IsFieldAlias(e.found, c.found, planes[0].w, planes[0].h));
        }
        if (alias) continue;
        out->carriers.push_back(c);
    }
}

// One channel: detected over the parts of the clip, then in its fields,
// each carrier planned.
void AnalyseChannel(const std::vector<ClipSample>& samples, const ClipRequest& o, int32_t ch,
                    const std::vector<PlaneRef>& planes, ChannelAnalysis* out) {
    std::vector<DetectedCarrier> found;
    if (!DetectOverParts(samples, o, ch, planes, &found, &out->leftAlone)) {
        out->failed = true;
        return;
    }
    DropTaken(found, planes[0].w, planes[0].h, &out->leftAlone);
    std::vector<bool> inFields;
    if (!FieldDetections(planes, ch, o, &found, &inFields)) {
        out->failed = true;
        return;
    }
    PlanFound(samples, o, planes, found, inFields, out);
}

}  // namespace

ClipPlan AnalyseClip(const std::vector<ClipSample>& samples, const ClipRequest& o) {
    ClipPlan plan;
    for (const ClipSample& s : samples) plan.frames.push_back(s.index);
    // each channel on its own (the shell may run them at once); the results
    // are put together in the channels' order
    std::vector<ChannelAnalysis> results(o.channels.size());
    std::vector<std::function<void()>> tasks;
    for (size_t n = 0; n < o.channels.size(); ++n) {
        const int32_t ch = o.channels[n];
        const std::vector<PlaneRef> planes = PlanesOf(samples, ch);
        if (planes.empty()) continue;
        plan.channels.push_back(ch);
        tasks.push_back([&samples, &o, &results, n, ch, planes] {
            AnalyseChannel(samples, o, ch, planes, &results[n]);
        });
    }
    if (o.runTasks) {
        o.runTasks(tasks);
    } else {
        for (const std::function<void()>& t : tasks) t();
    }
    for (const ChannelAnalysis& r : results)
        plan.carriers.insert(plan.carriers.end(), r.carriers.begin(), r.carriers.end());
    for (const ChannelAnalysis& r : results)
        plan.leftAlone.insert(plan.leftAlone.end(), r.leftAlone.begin(), r.leftAlone.end());
    for (const ChannelAnalysis& r : results) plan.outOfMemory = plan.outOfMemory || r.failed;
    // strongest first; within a channel the detector's order stays
    std::stable_sort(plan.carriers.begin(), plan.carriers.end(),
                     [](const ClipCarrier& a, const ClipCarrier& b) {
                         return a.found.amplitude > b.found.amplitude;
                     });
    return plan;
}

std::vector<TrackedCarrier> TrackingPlan(const ClipPlan& plan, bool track) {
    std::vector<TrackedCarrier> out;
    for (const ClipCarrier& c : plan.carriers) {
        out.push_back(TrackedCarrier{c.freq, c.choice.fields,
                                     track && c.active ? c.found.channel : -1, c.found.amplitude});
    }
    return out;
}
