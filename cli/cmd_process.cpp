#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "cli/commands.h"
#include "cli/media/errors.h"
#include "cli/media/libav_io.h"
#include "cli/media/sink.h"
#include "cli/media/sink.h"
#include "cli/pipeline.h"
#include "cli/processor.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "analysis/carrier_record.h"
#include "analysis/tracking.h"

namespace {

constexpr size_t kFrameMemoryBudget = size_t{1536} << 20;

void Note(bool quiet, const std::string& text) {
    if (!quiet) std::fprintf(stderr, "velmora: %s\n", text.c_str());
}

// The detector's carriers added to the plan (--auto).
std::vector<std::vector<int16_t>> SamplePlanes(MediaInput& in, int32_t channel, size_t count);
bool InterlacedHeader(const MediaInput& in);

// The detector once more on the fields of the frames it saw: in a field the
// carrier of an interlaced capture is one clean peak at (h, 2v), where the
// woven frame shows it split between (h, v) and its alias (h, v + 65536).
// A field carrier whose fields step in phase (or that a frame carrier stands
// for) replaces the frame carrier it matches, and is removed field by field.
void FieldDetections(MediaInput& in, int32_t channel, const CarrierOptions& o, int threads,
                     std::vector<DetectedCarrier>* found, std::vector<bool>* fields) {
    fields->assign(found->size(), false);
    if (in.IsPng() || o.exact || o.perBlock || o.fields == "off") return;
    const int32_t w = in.PlaneWidth(channel), h = in.PlaneHeight(channel);
    if (h < 64 || in.Prefetched().empty()) return;
    const bool header = InterlacedHeader(in);
    const std::vector<std::vector<int16_t>> samples = SamplePlanes(in, channel, 4);
    // Only where the stream says it is interlaced, nothing was found, or a
    // carrier found steps in phase between the fields: a progressive clip
    // pays nothing for this.
    bool suspect = header || found->empty();
    for (const DetectedCarrier& c : *found) {
        FitEvidence e;
        for (const std::vector<int16_t>& p : samples) {
            GatherFieldOffset(PlaneRef{const_cast<int16_t*>(p.data()), w, h, w},
                              FreqD{double(c.hFreq), double(c.vFreq)}, &e);
        }
        suspect = suspect || std::abs(std::atan2(e.offsetIm, e.offsetRe)) > 0.3;
    }
    if (!suspect) return;
    DetectorState* d = CreateDetector(w, h / 2, channel);
    if (d == nullptr) return;
    DetectorKeepTexture(d, o.keepTexture);
    std::vector<std::vector<int16_t>> planes;
    std::vector<PlaneRef> parts;
    for (const Y4mFrame& frame : in.Prefetched()) {
        planes.emplace_back(static_cast<size_t>(w) * static_cast<size_t>(h));
        Y4mPicture picture(in.Header().format, const_cast<uint8_t*>(frame.data.data()));
        picture.Load(channel, planes.back().data(), w);
        const PlaneRef ref{planes.back().data(), w, h, w};
        parts.push_back(FieldOf(ref, 0));
        parts.push_back(FieldOf(ref, 1));
    }
    DetectorAddFrames(d, parts, threads);
    const std::vector<DetectedCarrier> inFields = DetectorFinish(d, static_cast<int>(o.autoMax));
    DestroyDetector(d);
    if (inFields.empty()) return;
    const double binH = 131072.0 / w, binV = 131072.0 / h;
    for (const DetectedCarrier& g : inFields) {
        // the two frame frequencies a field frequency stands for
        FreqD cand[2] = {FreqD{double(g.hFreq), 0.5 * g.vFreq},
                         FreqD{double(g.hFreq), 0.5 * g.vFreq + 65536.0}};
        double offset[2];
        for (int k = 0; k < 2; ++k) {
            if (cand[k].v > 65536.0) cand[k].v -= 131072.0;
            FitEvidence e;
            for (const std::vector<int16_t>& p : samples) {
                GatherFieldOffset(PlaneRef{const_cast<int16_t*>(p.data()), w, h, w}, cand[k], &e);
            }
            offset[k] = std::abs(std::atan2(e.offsetIm, e.offsetRe));
        }
        const int best = offset[0] <= offset[1] ? 0 : 1;
        const bool interlaced = offset[best] > 0.3 || (header && o.fields != "off");
        // the frame carrier it matches, if any (either frequency, either sign)
        int match = -1;
        for (size_t k = 0; k < found->size() && match < 0; ++k) {
            for (const FreqD& c : cand) {
                for (int sign = -1; sign <= 1; sign += 2) {
                    const double dh = (*found)[k].hFreq - sign * c.h;
                    double dv =
                        std::fmod((*found)[k].vFreq - sign * c.v + 3.0 * 65536.0, 131072.0) -
                        65536.0;
                    if (std::abs(dh) < 3.0 * binH && std::abs(dv) < 3.0 * binV)
                        match = static_cast<int>(k);
                }
            }
        }
        if (!interlaced && !(o.fields == "on" && match >= 0)) continue;
        DetectedCarrier r = g;
        SetCarrierFrequency(&r, r.hFreq, static_cast<int32_t>(std::lround(cand[best].v)));
        if (match >= 0) {
            r.confidence = std::max(r.confidence, (*found)[static_cast<size_t>(match)].confidence);
            (*found)[static_cast<size_t>(match)] = r;
            (*fields)[static_cast<size_t>(match)] = true;
        } else if (interlaced && static_cast<int64_t>(found->size()) < o.autoMax) {
            found->push_back(r);
            fields->push_back(true);
        }
    }
}

void AddDetected(MediaInput& in, const CarrierOptions& o, bool quiet, int threads,
                 std::vector<CarrierSpec>* carriers, std::vector<bool>* fields) {
    CarrierSpec defaults;
    defaults.channel = ParseChannel(o.channel, "--channel");
    defaults.threshold = static_cast<int32_t>(o.threshold);
    defaults.perBlock = o.perBlock;
    std::vector<DetectedCarrier> found =
        RunDetector(in, defaults.channel, static_cast<size_t>(o.autoFrames),
                    static_cast<int>(o.autoMax), false, threads, o.keepTexture);
    std::vector<bool> inFields;
    FieldDetections(in, defaults.channel, o, threads, &found, &inFields);
    if (found.empty()) {
        Note(quiet,
             std::string("--auto: no carrier found in channel ") + ChannelName(defaults.channel));
    }
    for (size_t k = 0; k < found.size(); ++k) {
        const DetectedCarrier& f = found[k];
        carriers->push_back(ToCarrierSpec(f, defaults));
        fields->push_back(inFields[k]);
        char text[160];
        std::snprintf(text, sizeof text,
                      "--auto: found period %.2f px, angle %.1f deg, amplitude %.1f", f.periodPx,
                      f.angleDeg, f.amplitude);
        Note(quiet, std::string(text) + ": " + DescribeCarrier(carriers->back()) +
                        (inFields[k] ? " (found in the fields)" : ""));
    }
}

// Up to `count` planes of a channel, spread over the frames the detector
// looked at (or the PNG), in units with rows of the plane's width.
std::vector<std::vector<int16_t>> SamplePlanes(MediaInput& in, int32_t channel, size_t count) {
    std::vector<std::vector<int16_t>> out;
    const int32_t w = in.PlaneWidth(channel), h = in.PlaneHeight(channel);
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (in.IsPng()) {
        out.emplace_back(n);
        PngPicture picture(in.Png());
        picture.Load(channel, out.back().data(), w);
        return out;
    }
    const std::deque<Y4mFrame>& frames = in.Prefetched();
    const size_t take = std::min(count, frames.size());
    for (size_t k = 0; k < take; ++k) {
        const size_t f = take == 1 ? 0 : k * (frames.size() - 1) / (take - 1);
        out.emplace_back(n);
        Y4mPicture picture(in.Header().format, const_cast<uint8_t*>(frames[f].data.data()));
        picture.Load(channel, out.back().data(), w);
    }
    return out;
}

bool InterlacedHeader(const MediaInput& in) {
    if (in.IsPng()) return false;
    const char i = in.Header().interlace;
    return i == 't' || i == 'b' || i == 'm';
}

std::string DescribeFit(const FitChoice& c) {
    std::string s =
        c.local ? "local fit (windows of " + std::to_string(c.window) + " px)" : "whole-frame fit";
    s += c.fields ? ", fields apart" : ", frames whole";
    return s;
}

// How each carrier --auto found is removed: fields apart or not, whole-frame
// or local fit, measured on the frames the detector saw (or as the flags say).
void PlanCaptures(MediaInput& in, const CarrierOptions& o, bool quiet, size_t first,
                  const std::vector<CarrierSpec>& carriers, const std::vector<bool>& inFields,
                  ProcessPlan* plan, std::vector<TrackedCarrier>* track) {
    plan->capture.assign(carriers.size(), CaptureFit{});
    if (o.exact || o.perBlock) return;
    constexpr size_t kSampleFrames = 4;
    const bool header = InterlacedHeader(in);
    for (size_t k = first; k < carriers.size(); ++k) {
        const CarrierSpec& c = carriers[k];
        const FreqD f{static_cast<double>(c.HFreq()), static_cast<double>(c.VFreq())};
        const std::vector<std::vector<int16_t>> planes = SamplePlanes(in, c.channel, kSampleFrames);
        const int32_t w = in.PlaneWidth(c.channel), h = in.PlaneHeight(c.channel);
        FitEvidence e;
        for (const std::vector<int16_t>& p : planes) {
            GatherFieldOffset(PlaneRef{const_cast<int16_t*>(p.data()), w, h, w}, f, &e);
        }
        FitChoice choice = ChooseFit(e, header);
        if (k < inFields.size() && inFields[k]) choice.fields = true;
        if (o.fields == "on") choice.fields = true;
        if (o.fields == "off") choice.fields = false;
        if (h < 8) choice.fields = false;
        const FreqD pf = choice.fields ? FieldFreq(f) : f;
        const int32_t ph = choice.fields ? h / 2 : h;
        std::vector<int32_t> windows = LocalWindows(pf, w, ph);
        if (o.fit != "whole") {
            FitEvidence local = e;
            for (const std::vector<int16_t>& p : planes) {
                const PlaneRef ref{const_cast<int16_t*>(p.data()), w, h, w};
                // each at the frequency tracking would give it
                for (int part = 0; part < (choice.fields ? 2 : 1); ++part) {
                    const PlaneRef plane = choice.fields ? FieldOf(ref, part) : ref;
                    RefinedFreq r{pf, 0.0, false};
                    if (!o.noTrack) r = RefineFrequency(plane, pf, 1);
                    GatherEvidence(plane, r.ok ? r.freq : pf, windows, &local);
                }
            }
            const FitChoice measured = ChooseFit(local, header);
            if (std::getenv("VELMORA_DEBUG_FIT") != nullptr) {
                std::fprintf(stderr, "fit evidence: whole %.1f leak %.1f offset %.2f\n",
                             local.wholePower, local.wholeLeak, measured.fieldOffset);
                for (size_t k = 0; k < local.windows.size(); ++k) {
                    std::fprintf(stderr, "  window %d: power %.1f leak %.1f\n", local.windows[k],
                                 local.localPower[k], local.localLeak[k]);
                }
            }
            choice.local = measured.local;
            choice.window = measured.window;
            choice.wholeScore = measured.wholeScore;
            choice.localScore = measured.localScore;
            choice.tooSmall = measured.tooSmall;
            if (o.fit == "local" && !choice.tooSmall) {
                choice.local = true;
                if (choice.window == 0) choice.window = windows.front();
            }
        }
        if (o.fit == "whole") choice.local = false;
        plan->capture[k].active = true;
        plan->capture[k].choice = choice;
        std::string note = "--auto: carrier " + std::to_string(k + 1) + ": " + DescribeFit(choice);
        if (choice.tooSmall && o.fit != "whole")
            note += " (the picture is too small for local windows)";
        if (!choice.fields && e.offsetRe == 0.0 && e.offsetIm == 0.0) note += "";
        Note(quiet, note);
        if (!o.noTrack && !in.IsPng())
            track->push_back(TrackedCarrier{f, choice.fields, c.channel});
        else
            track->push_back(TrackedCarrier{f, choice.fields, -1});
    }
}

std::string WrittenSoFar(const OutputFile* out, int64_t frames) {
    const std::string whole =
        std::to_string(frames) + " whole frame" + (frames == 1 ? " was" : "s were");
    if (out == nullptr) return "; " + whole + " written as numbered pictures";
    if (out->IsStdout()) return "; " + whole + " written to stdout";
    return "; nothing was written to " + out->Name();
}

// Refuses an output that cannot take this input, before anything is written.
void CheckOutputFits(const MediaInput& in, OutputKind kind, const std::string& output) {
    const bool pngOut = output == "-" ? in.IsPng() : kind == OutputKind::kPng;
    if (pngOut != in.IsPng()) {
        throw CliError(std::string("process writes what it reads: ") +
                       (in.IsPng() ? "a PNG input needs a .png output"
                                   : "a video input needs a video output (.mkv, .mov, .mp4, "
                                     ".y4m, -) or numbered pictures (frame%04d.png), not one "
                                     ".png") +
                       " (use `velmora view` for pictures of a stream)");
    }
    if (in.IsPng()) return;
    const std::string why = SinkRefuses(kind, in.Header().format);
    if (!why.empty()) throw CliError("cannot write " + output + ": " + why);
}

std::unique_ptr<FrameSink> MakeSink(const MediaInput& in, OutputFile* out,
                                    const std::string& output) {
    if (out == nullptr) {
        return std::make_unique<FrameSink>(
            output, [](const std::string& name) { return OutputFile::Open(name); }, in.Header(),
            in.Extras());
    }
    return std::make_unique<FrameSink>(*out, in.Header(), in.Tags(), in.Extras());
}

std::string MessageOf(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return "out of memory";  // what() would be "std::bad_alloc"
    } catch (const std::exception& x) {
        return x.what();
    }
}

}  // namespace

int RunProcess(const ProcessOptions& o) {
    std::vector<CarrierSpec> carriers = ResolveCarriers(o.carrier);
    const ViewSettings view = ResolveViewSettings(o.carrier);
    CheckRange("--threads", o.threads, IntRange{0, 256});
    if (!o.report.empty()) CheckReportPath(o.report);
    if (view.showFrequency || view.showPeriod) {
        // The plug-in's view check boxes: the frames become the view.
        if (!o.report.empty())
            throw UsageError("--report needs the removal path; it cannot go with the view flags");
        ViewOptions v;
        v.kind = view.showFrequency ? "spectrum" : "period";
        v.input = o.input;
        v.output = o.output;
        v.carrier = o.carrier;
        v.quiet = o.quiet;
        v.map = o.map;
        return RunView(v);
    }
    if (carriers.empty() && !o.carrier.autoDetect) {
        throw UsageError(
            "no carrier to remove: give --auto, --carrier KEY=VALUE,..., or the frequency "
            "(--h-coarse/--h-fine/--v-coarse/--v-fine or --hfreq/--vfreq)");
    }
    // The output's format first: a name that says none is refused before
    // anything is read.
    const OutputKind kind = OutputKindOf(o.output);
    StreamOptions streams;
    streams.maps = ParseMapSpecs(o.map);
    streams.copy = IsContainer(kind);
    std::unique_ptr<MediaInput> in = MediaInput::Open(o.input, streams);
    CheckOutputFits(*in, kind, o.output);
    std::unique_ptr<OutputFile> out =
        kind == OutputKind::kPngSequence ? nullptr : OutputFile::Open(o.output);
    std::unique_ptr<OutputFile> reportOut = o.report.empty() ? nullptr : OutputFile::Open(o.report);
    const size_t given = carriers.size();
    std::vector<bool> foundInFields(carriers.size(), false);
    if (o.carrier.autoDetect) {
        AddDetected(*in, o.carrier, o.quiet, static_cast<int>(o.threads), &carriers,
                    &foundInFields);
    }
    for (size_t k = 0; k < carriers.size(); ++k) {
        CheckChannelPresent(*in, carriers[k].channel, "carrier " + std::to_string(k + 1));
    }
    if (carriers.empty()) Note(o.quiet, "no carrier to remove; the frames pass through unchanged");

    ProcessPlan plan;
    plan.carriers = carriers;
    plan.mode = o.carrier.exact ? FitMode::kExact : FitMode::kLeastSquares;
    plan.measure = !o.report.empty();
    std::vector<TrackedCarrier> track;  // for every capture carrier (channel -1: not tracked)
    if (o.carrier.autoDetect) {
        PlanCaptures(*in, o.carrier, o.quiet, given, carriers, foundInFields, &plan, &track);
    }
    RunReport report;
    report.input = in->Name();
    report.output = out ? out->Name() : o.output;
    report.mode = plan.mode;
    report.carriers = carriers;
    for (size_t k = 0; k < carriers.size(); ++k) {
        report.fits.push_back(k < plan.capture.size() && plan.capture[k].active
                                  ? DescribeFit(plan.capture[k].choice)
                                  : std::string());
    }

    if (in->IsPng()) {
        FrameWorker worker(plan);
        PngPicture picture(in->Png());
        std::vector<CarrierResult> results;
        worker.Process(picture, &results);
        WritePng(*out, in->Png());
        report.frames.push_back(results);
    } else {
        const int workers = o.threads == 0 ? DefaultThreads() : static_cast<int>(o.threads);
        const size_t frameBytes = std::max<size_t>(1, in->Header().format.FrameBytes());
        const size_t slots =
            std::clamp<size_t>(2 * static_cast<size_t>(workers) + 2, 3,
                               std::max<size_t>(3, kFrameMemoryBudget / frameBytes));
        std::vector<std::unique_ptr<FrameWorker>> pool;
        for (int t = 0; t < workers; ++t) pool.push_back(std::make_unique<FrameWorker>(plan));
        std::unique_ptr<FrameSink> sink = MakeSink(*in, out.get(), o.output);
        FrameSink& writer = *sink;
        ProgressLine progress(!o.quiet && StderrIsTerminal(), in->EstimatedFrames());
        const PictureFormat format = in->Header().format;

        // Tracking: frames are read a few ahead of the one handed out, each
        // observed as it comes, and a frame's frequencies are smoothed over its
        // neighbours before its removal (workers look them up by index).
        bool tracking = false;
        for (const TrackedCarrier& t : track) tracking = tracking || t.channel >= 0;
        std::vector<TrackedCarrier> tracked;
        std::vector<size_t> trackedIndex;  // carrier of each tracked entry
        for (size_t k = 0; k < track.size(); ++k) {
            if (track[k].channel >= 0) {
                tracked.push_back(track[k]);
                trackedIndex.push_back(given + k);
            }
        }
        FrequencyTracker tracker(tracked, 3);
        const int64_t span = tracker.Span();
        // Frames read beyond the ones the smoothing needs, so that the source
        // is drained while the tracker works.
        constexpr int64_t kReadAhead = 4;
        std::mutex trackLock;  // guards what follows, down to frameFreqs
        std::condition_variable trackChanged;
        std::deque<Y4mFrame> ahead;  // read, not handed out (frames handedOut..read-1)
        std::deque<const Y4mFrame*> toObserve;
        std::exception_ptr aheadError;
        bool inputEnded = false;
        bool trackStop = false;
        bool trackFinished = false;  // every frame read is observed and smoothed
        int64_t read = 0;
        int64_t smoothed = 0;  // frames whose frequencies are in frameFreqs
        int64_t handedOut = 0;
        std::map<int64_t, std::vector<FreqD>> frameFreqs;
        std::vector<std::vector<int16_t>> trackPlanes(3);
        // The tracker reads every s-th row of its channels straight from the
        // frame's samples (their scale and offset do not matter to it).
        auto observe = [&](const Y4mFrame& frame) {
            PlaneRef planes[3] = {};
            int32_t spacing[3] = {1, 1, 1};
            const int32_t bytes = format.BytesPerSample();
            for (const TrackedCarrier& t : tracked) {
                const int32_t ch = t.channel;
                if (planes[ch].data != nullptr) continue;
                const int32_t w = format.PlaneWidth(ch), h = format.PlaneHeight(ch);
                const int32_t s = TrackRowSpacing(h), rows = (h + s - 1) / s;
                std::vector<int16_t>& dst = trackPlanes[static_cast<size_t>(ch)];
                dst.resize(static_cast<size_t>(w) * static_cast<size_t>(rows));
                const uint8_t* base = frame.data.data() + format.PlaneOffset(ch);
                if (format.rgb) {
                    // RGB: the channel through the matrix, as the removal sees it
                    std::vector<int16_t> full(static_cast<size_t>(w) * static_cast<size_t>(h));
                    Y4mPicture(format, const_cast<uint8_t*>(frame.data.data()))
                        .Load(ch, full.data(), w);
                    for (int32_t r = 0; r < rows; ++r)
                        std::copy_n(full.data() + static_cast<size_t>(r) * s * w, w,
                                    dst.data() + static_cast<size_t>(r) * w);
                    planes[ch] = PlaneRef{dst.data(), w, rows, w};
                    spacing[ch] = s;
                    continue;
                }
                for (int32_t r = 0; r < rows; ++r) {
                    const uint8_t* src = base + static_cast<size_t>(r) * s * w * bytes;
                    int16_t* out = dst.data() + static_cast<size_t>(r) * w;
                    if (bytes == 1) {
                        for (int32_t x = 0; x < w; ++x) out[x] = static_cast<int16_t>(src[x] << 4);
                    } else {
                        for (int32_t x = 0; x < w; ++x) {
                            out[x] =
                                static_cast<int16_t>((src[2 * x] | (src[2 * x + 1] << 8)) >> 4);
                        }
                    }
                }
                planes[ch] = PlaneRef{dst.data(), w, rows, w};
                spacing[ch] = s;
            }
            tracker.Observe(planes, spacing);
        };
        // Frame n's frequencies, once frames up to n + span are observed (or
        // all there are): the tracker's for the tracked carriers, the found
        // ones for the rest.
        auto publish = [&](int64_t n) {
            const std::vector<FreqD> smooth = tracker.Smoothed(n);
            std::vector<FreqD> perCarrier(carriers.size());
            for (size_t k = 0; k < carriers.size(); ++k) {
                perCarrier[k] = FreqD{static_cast<double>(carriers[k].HFreq()),
                                      static_cast<double>(carriers[k].VFreq())};
            }
            for (size_t t = 0; t < smooth.size(); ++t) perCarrier[trackedIndex[t]] = smooth[t];
            std::lock_guard<std::mutex> lock(trackLock);
            frameFreqs[n] = std::move(perCarrier);
            smoothed = n + 1;
        };
        // One step of the tracker, called with the lock held (it lets go while
        // it works): observes the next frame read, or, once the input has
        // ended and all are observed, smooths the last ones. False when there
        // was nothing to do.
        auto trackStep = [&](std::unique_lock<std::mutex>& lock) {
            if (trackFinished) return false;
            if (!toObserve.empty()) {
                const Y4mFrame* f = toObserve.front();
                toObserve.pop_front();
                lock.unlock();
                observe(*f);
                const int64_t m = tracker.Observed() - 1;
                if (m >= span) publish(m - span);
                lock.lock();
            } else if (inputEnded) {
                const int64_t from = smoothed, to = tracker.Observed();
                lock.unlock();
                for (int64_t n = from; n < to; ++n) publish(n);
                lock.lock();
                trackFinished = true;
            } else {
                return false;
            }
            trackChanged.notify_all();
            return true;
        };
        // The tracker's own thread, so that reading goes on while it works
        // (without one, the reading thread does its steps).
        std::thread trackThread;
        struct ThreadJoin {
            std::thread& t;
            std::mutex& m;
            std::condition_variable& cv;
            bool& stop;
            ~ThreadJoin() {
                if (!t.joinable()) return;
                {
                    std::lock_guard<std::mutex> lock(m);
                    stop = true;
                    cv.notify_all();
                }
                t.join();
            }
        } trackJoin{trackThread, trackLock, trackChanged, trackStop};
        if (tracking) {
            try {
                trackThread = std::thread([&] {
                    std::unique_lock<std::mutex> lock(trackLock);
                    while (!trackStop) {
                        if (!trackStep(lock)) trackChanged.wait(lock);
                    }
                });
            } catch (const std::system_error&) {
            }
        }
        PipelineCallbacks cb;
        cb.read = [&](Y4mFrame& frame) {
            if (!tracking) return in->NextFrame(frame);
            std::unique_lock<std::mutex> lock(trackLock);
            while (smoothed <= handedOut && !trackFinished) {
                if (!inputEnded && read - handedOut <= span + kReadAhead) {
                    lock.unlock();
                    Y4mFrame next;
                    bool more = false;
                    std::exception_ptr error;
                    try {
                        more = in->NextFrame(next);
                    } catch (...) {
                        error = std::current_exception();
                    }
                    lock.lock();
                    if (more) {
                        ahead.push_back(std::move(next));
                        toObserve.push_back(&ahead.back());
                        ++read;
                    } else {
                        aheadError = error;
                        inputEnded = true;
                    }
                    trackChanged.notify_all();
                } else if (!trackThread.joinable()) {
                    trackStep(lock);
                } else {
                    trackChanged.wait(lock);
                }
            }
            if (smoothed <= handedOut) {
                if (aheadError) std::rethrow_exception(aheadError);
                return false;
            }
            frame = std::move(ahead.front());
            ahead.pop_front();
            ++handedOut;
            return true;
        };
        cb.process = [&](int t, PipelineJob& job) {
            Y4mPicture picture(format, job.frame.data.data());
            std::vector<FreqD> freqs;
            if (tracking) {
                std::lock_guard<std::mutex> lock(trackLock);
                auto it = frameFreqs.find(job.index);
                if (it != frameFreqs.end()) {
                    freqs = std::move(it->second);
                    frameFreqs.erase(it);
                }
            }
            pool[static_cast<size_t>(t)]->Process(picture, &job.results,
                                                  freqs.empty() ? nullptr : &freqs);
        };
        cb.write = [&](const PipelineJob& job) {
            writer.Write(job.frame);
            if (plan.measure) report.frames.push_back(job.results);
            progress.Update(writer.FramesWritten());
        };
        const PipelineOutcome outcome = RunPipeline(workers, slots, cb);
        progress.Finish();
        if (outcome.otherError)
            throw CliError(MessageOf(outcome.otherError) +
                           WrittenSoFar(out.get(), outcome.framesWritten));
        if (outcome.readError)
            throw CliError(MessageOf(outcome.readError) +
                           WrittenSoFar(out.get(), outcome.framesWritten));
        writer.Finish();
    }
    // The report is complete before the output is put in place; both go
    // into their final names only when everything succeeded.
    if (reportOut) WriteReport(report, *reportOut);
    if (out) out->Commit();
    if (reportOut) {
        reportOut->Commit();
        if (!o.quiet) std::fprintf(stderr, "%s\n", SummaryLine(report).c_str());
    }
    return FinishRun(*in, "written");
}
