/*
 * Turns the command-line options into range-checked carrier and view settings, feeds an input's
 * frames to the carrier detector, bounds thread counts by memory, and words the closing warnings
 * and exit codes. RunDetector loads one analysis window per frame and passes the windows to
 * DetectorAddFrames, which transforms them on several threads but adds them in frame order. Bad
 * options and missing channels are reported by exceptions, damaged input by a warning and an exit
 * code. The functions keep no state between calls; the damage and frame counts come from the
 * MediaInput, so FinishRun belongs after the reading.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <system_error>
#include <thread>

#include "cli/commands.h"
#include "cli/media/io.h"
#include "cli/media/errors.h"
#include "cli/out_of_memory.h"

// Builds the list in a fixed order: first the one carrier described by the frequency options, if
// any was given, then each --carrier text in command-line order. An empty result means that no
// carrier was named.
std::vector<CarrierSpec> ResolveCarriers(const CarrierOptions& o) {
    CarrierSpec defaults;
    defaults.channel = ParseChannel(o.channel, "--channel");
    CheckRange("--threshold", o.threshold, kThresholdRange);
    defaults.threshold = static_cast<int32_t>(o.threshold);
    defaults.perBlock = o.perBlock;

    std::vector<CarrierSpec> carriers;
    const bool anyH = o.givenHCoarse || o.givenHFine || o.givenHFreq;
    const bool anyV = o.givenVCoarse || o.givenVFine || o.givenVFreq;
    // The two forms exclude each other per axis, so --hfreq together with --v-coarse is accepted.
    if (o.givenHFreq && (o.givenHCoarse || o.givenHFine)) {
        throw UsageError(
            "give the horizontal frequency either as --hfreq or as --h-coarse/--h-fine, not both");
    }
    if (o.givenVFreq && (o.givenVCoarse || o.givenVFine)) {
        throw UsageError(
            "give the vertical frequency either as --vfreq or as --v-coarse/--v-fine, not both");
    }
    // One option on either axis is enough for a carrier; the other axis then takes the values the
    // options hold by default.
    if (anyH || anyV) {
        CarrierSpec c = defaults;
        CheckRange("--h-coarse", o.hCoarse, kSliderRange);
        CheckRange("--h-fine", o.hFine, kSliderRange);
        CheckRange("--v-coarse", o.vCoarse, kSliderRange);
        CheckRange("--v-fine", o.vFine, kSliderRange);
        CheckRange("--hfreq", o.hFreq, kFreqRange);
        CheckRange("--vfreq", o.vFreq, kFreqRange);
        c.hCoarse = static_cast<int32_t>(o.hCoarse);
        c.hFine = static_cast<int32_t>(o.hFine);
        c.vCoarse = static_cast<int32_t>(o.vCoarse);
        c.vFine = static_cast<int32_t>(o.vFine);
        // The split overwrites the coarse and fine values copied above, which were not given by
        // the user, as the check at the top has ruled out both forms together.
        if (o.givenHFreq) SplitFrequency(static_cast<int32_t>(o.hFreq), &c.hCoarse, &c.hFine);
        if (o.givenVFreq) SplitFrequency(static_cast<int32_t>(o.vFreq), &c.vCoarse, &c.vFine);
        carriers.push_back(c);
    }
    for (const std::string& text : o.carriers) carriers.push_back(ParseCarrierSpec(text, defaults));
    // Checked even when carriers were named, so a bad value is refused whether or not detection
    // follows.
    CheckRange("--auto-frames", o.autoFrames, IntRange{1, 1000});
    CheckRange("--auto-max", o.autoMax, IntRange{1, 8});
    return carriers;
}

ViewSettings ResolveViewSettings(const CarrierOptions& o) {
    CheckRange("--quadrant", o.quadrant, kQuadrantRange);
    CheckRange("--sensitivity", o.sensitivity, kSensitivityRange);
    ViewSettings v;
    v.quadrant = static_cast<int32_t>(o.quadrant);
    v.sensitivity = static_cast<int32_t>(o.sensitivity);
    v.showPeriod = o.showPeriod;
    v.showFrequency = o.showFrequency;
    v.showPhase = o.showPhase;
    return v;
}

// Only the channel and the frequency come from the detection; the threshold, the per-block choice
// and whatever else the spec holds stay as in the defaults.
CarrierSpec ToCarrierSpec(const DetectedCarrier& found, const CarrierSpec& defaults) {
    CarrierSpec c = defaults;
    c.channel = found.channel;
    c.hCoarse = found.hCoarse;
    c.hFine = found.hFine;
    c.vCoarse = found.vCoarse;
    c.vFine = found.vFine;
    return c;
}

// Gives the detector the same frames in the same order whatever the thread count. The work areas
// are sized from the first plane, so all planes are expected to share its size.
void DetectorAddFrames(DetectorState* d, const std::vector<PlaneRef>& planes, int threads) {
    if (threads <= 0) threads = DefaultThreads();
    // A work area holds about five times the plane's samples; up to a
    // gigabyte goes to them.
    const size_t planeBytes =
        planes.empty() ? 1 : std::max<size_t>(1, size_t(planes[0].w) * size_t(planes[0].h) * 40);
    // A 1920x1080 plane counts as 82944000 bytes, which allows 12 work areas in the gigabyte; a
    // huge plane still gets one.
    const size_t byMemory = std::max<size_t>(1, (size_t{1} << 30) / planeBytes);
    const size_t want = std::min({static_cast<size_t>(threads), planes.size(), byMemory});
    std::vector<DetectorWork*> works;
    // With a single area wanted none is created, and a failed creation just ends the loop with the
    // areas obtained so far.
    for (size_t k = 0; k < want && want > 1; ++k) {
        DetectorWork* w = CreateDetectorWork(d);
        if (w == nullptr) break;
        works.push_back(w);
    }
    // One area brings no parallelism, so it is given back and the frames are added one at a time.
    if (works.size() < 2) {
        for (DetectorWork* w : works) DestroyDetectorWork(w);
        for (const PlaneRef& p : planes) DetectorAddFrame(d, p);
        return;
    }
    // Rounds of as many frames as there are work areas: transformed at once,
    // then added in the frames' order.
    const size_t n = works.size();
    // Ten planes with four areas go in rounds of 4, 4 and 2.
    for (size_t base = 0; base < planes.size(); base += n) {
        const size_t count = std::min(n, planes.size() - base);
        std::vector<std::thread> helpers;
        for (size_t j = 1; j < count; ++j) {
            try {
                helpers.emplace_back(DetectorTransform, d, works[j], planes[base + j]);
            } catch (const std::system_error&) {
                // When the system refuses another thread, the calling thread does this transform
                // itself, so the round stays complete.
                DetectorTransform(d, works[j], planes[base + j]);
            }
        }
        DetectorTransform(d, works[0], planes[base]);
        // The results in the work areas may be read only after the join; adding to the shared
        // state is left to this thread.
        for (std::thread& t : helpers) t.join();
        for (size_t j = 0; j < count; ++j) DetectorAddTransformed(d, works[j], planes[base + j]);
    }
    for (DetectorWork* w : works) DestroyDetectorWork(w);
}

std::vector<DetectedCarrier> RunDetector(MediaInput& input, const AnalysisKernels& kernels,
                                         int32_t channel, size_t frames,
                                         int maxCarriers, bool strict, int threads,
                                         bool keepTexture, bool keepFrames, size_t* used) {
    CheckChannelPresent(input, channel, "detect");
    const Window win = AnalysisWindow(input.PlaneWidth(channel), input.PlaneHeight(channel));
    const int32_t w = win.w, h = win.h;
    DetectRequest req{kernels};
    req.channel = channel;
    req.maxCarriers = maxCarriers;
    req.keepTexture = keepTexture;
    // The frames are read once the detector stands: its buffers come first.
    req.addFrames = [&](DetectorState* d, const std::vector<PlaneRef>&) {
        if (input.IsPng()) {
            std::vector<int16_t> plane(static_cast<size_t>(w) * h);
            PngPicture picture(input.Png());
            picture.LoadWindow(channel, win.x, win.y, w, h, plane.data(), w);
            DetectorAddFrame(d, PlaneRef{plane.data(), w, h, w});
            return;
        }
        // Only the analysis window of each frame is kept: the frames are
        // prefetched whole only for a caller that processes them next.
        std::vector<std::vector<int16_t>> samples;
        // These point into the buffers of `samples`. Growing the outer vector moves the inner ones
        // without moving their buffers, so earlier pointers stay valid, but `samples` must live
        // until the detector has taken the planes.
        std::vector<PlaneRef> refs;
        auto take = [&](const Y4mFrame& frame) {
            samples.emplace_back(static_cast<size_t>(w) * h);
            Y4mPicture picture(input.Header().format, const_cast<uint8_t*>(frame.data.data()));
            picture.LoadWindow(channel, win.x, win.y, w, h, samples.back().data(), w);
            refs.push_back(PlaneRef{samples.back().data(), w, h, w});
        };
        if (keepFrames) {
            // The frames held for what follows stay within the read-ahead
            // budget (at least one).
            constexpr size_t kHeldBudget = size_t{768} << 20;
            const size_t frameBytes = std::max<size_t>(1, input.Header().format.FrameBytes());
            // A frame of 6220800 bytes allows 129 frames here, however many were asked for.
            frames = std::min(frames, std::max<size_t>(1, kHeldBudget / frameBytes));
            // Prefetched frames stay with the input for the caller's later reading, whereas the
            // NextFrame branch below consumes them. A read error met on the way is kept, and
            // `strict` raises it even if some frames arrived.
            input.Prefetch(frames);
            // Not one frame could be read: that is the answer, before any other.
            if (strict || input.Prefetched().empty()) input.ThrowPendingError();
            for (const Y4mFrame& frame : input.Prefetched()) take(frame);
        } else {
            Y4mFrame frame;
            while (samples.size() < frames && input.NextFrame(frame)) take(frame);
        }
        // Set before the empty check, so the caller sees 0 when nothing was read; a PNG returns
        // earlier and leaves it untouched.
        if (used != nullptr) *used = samples.size();
        if (samples.empty()) return;
        DetectorAddFrames(d, refs, threads);
    };
    // No planes are passed: the callback supplies them, and it captures locals by reference, so it
    // is usable only during this call.
    const Detection det = DetectOnPlanes(w, h, {}, req);
    ThrowIfOutOfMemory(det.outOfMemory);
    return det.carriers;
}

int FrameWorkers(int64_t requested, const PictureFormat& format) {
    // The cap comes before the cast, so a huge request cannot overflow int; zero or less means the
    // default.
    const int want = requested <= 0 ? DefaultThreads() : static_cast<int>(std::min<int64_t>(requested, 1024));
    // Each worker holds the planes of the frame it removes from (2 bytes a
    // sample); up to a gigabyte goes to them.
    const int64_t perWorker = std::max<int64_t>(1, 2 * static_cast<int64_t>(format.FrameBytes()) /
                                                       (format.bitDepth > 8 ? 2 : 1));
    // An 8-bit frame of 3110400 bytes and a 16-bit one of 6220800 both cost 6220800 per worker,
    // which allows 172 workers.
    const int64_t byMemory = std::max<int64_t>(1, (int64_t{1} << 30) / perWorker);
    return static_cast<int>(std::min<int64_t>(want, byMemory));
}

int DefaultThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown.
    return n == 0 ? 1 : static_cast<int>(std::min(n, 64u));
}

void CheckChannelPresent(const MediaInput& input, int32_t channel, const std::string& what) {
    if (!input.HasChannel(channel)) {
        throw CliError(what + ": channel " + ChannelName(channel) + " does not exist in " +
                       input.Name() + " (" + input.Describe() + " has luma only)");
    }
}

// Goes to stderr, as stdout may be carrying the output itself.
void Warn(const std::string& text) { std::fprintf(stderr, "velmora: warning: %s\n", text.c_str()); }

namespace {

std::string Count(int64_t n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// `done` is a phrase that must read well after "was" or "were". Damage gives kExitDamaged even
// when frames came through; an undamaged input without frames only warns.
int FinishRun(const MediaInput& in, const std::string& done) {
    if (in.IsPng()) return kExitOk;
    const ReadDamage d = in.Damage();
    const int64_t frames = in.FramesRead();
    if (!d.Any()) {
        if (frames == 0) Warn(in.Name() + " holds no frames; none were " + done);
        return kExitOk;
    }
    std::string text = "damaged input " + in.Name() + ": ";
    // Empty until a first clause is written, so the clauses are joined by "; " whichever of them
    // are present.
    std::string sep;
    if (d.firstFrame >= 0) {
        text += "the damage begins " +
                (d.firstFrame == 0 ? std::string("at the first frame")
                                   : "after " + Count(d.firstFrame, "good frame", "good frames")) +
                " (" + d.what + ")";
        sep = "; ";
    }
    if (d.undecodable > 0) {
        text += sep + Count(d.undecodable, "picture", "pictures") + " could not be decoded and " +
                (d.undecodable == 1 ? "is" : "are") + " left out";
        sep = "; ";
    }
    if (d.otherSize > 0) {
        text += sep + Count(d.otherSize, "picture", "pictures") + " of another size (" +
                d.otherSizeWhat + ") " + (d.otherSize == 1 ? "is" : "are") +
                " left out, as the stream keeps the size of its first (cut the input where the "
                "size changes, e.g. with ffmpeg -ss or -t, to process that part apart)";
        sep = "; ";
    }
    for (const std::string& s : d.streamsLeftOut) {
        text += sep + s;
        sep = "; ";
    }
    // With damage after 12 good frames and 30 read, this is 12, and the text reports 12 before and
    // 18 from it on. A negative firstFrame marks no starting point, and all frames count as
    // before.
    const int64_t before = d.firstFrame >= 0 ? std::min(d.firstFrame, frames) : frames;
    if (frames == before) {
        text += sep + "the " + Count(frames, "frame", "frames") + " before it " +
                (frames == 1 ? "was " : "were ") + done;
    } else {
        text += sep + (frames == 1 ? "the " : "all ") + Count(frames, "frame", "frames") +
                " that could be read (" + std::to_string(before) + " before the damage, " +
                std::to_string(frames - before) + " from it on) " +
                (frames == 1 ? "was " : "were ") + done;
    }
    Warn(text);
    return kExitDamaged;
}

// Returns a tail for an error message, hence the leading "; ". A null `out` stands for numbered
// pictures; only an output written through can have left a partial result.
std::string WrittenSoFar(const OutputFile* out, int64_t frames) {
    const std::string whole =
        std::to_string(frames) + " whole frame" + (frames == 1 ? " was" : "s were");
    if (out == nullptr) return "; no picture was put in place (numbered pictures go in together)";
    if (out->WrittenThrough()) {
        return "; " + whole + " written to " + (out->IsStdout() ? "stdout" : out->Name()) +
               " before it stopped (" + std::to_string(out->BytesWritten()) + " bytes went out)";
    }
    return "; nothing was written to " + out->Name();
}
