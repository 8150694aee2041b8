#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "analysis/clip_analysis.h"
#include "cli/clip_run.h"
#include "cli/commands.h"
#include "cli/out_of_memory.h"
#include "cli/media/errors.h"
#include "cli/media/libav_io.h"
#include "cli/media/sequence.h"
#include "cli/media/sink.h"
#include "cli/pipeline.h"
#include "cli/processor.h"
#include "cli/progress.h"
#include "cli/report.h"

namespace {

constexpr size_t kFrameMemoryBudget = size_t{1536} << 20;
// Frames --auto samples beyond the first --auto-frames, spread over the clip.
constexpr int64_t kSpreadFrames = 8;
// Without --report, every n-th frame's removal is measured (for the warning
// when removal fell short).
constexpr int64_t kMeasureEvery = 8;

void Note(bool quiet, const std::string& text) {
    if (!quiet) std::fprintf(stderr, "velmora: %s\n", text.c_str());
}

bool InterlacedHeader(const MediaInput& in) {
    if (in.IsPng()) return false;
    const char i = in.Header().interlace;
    // Y4M's codes for top field first, bottom field first and mixed. Progressive and unknown
    // streams give false, and the fields are then judged from the picture.
    return i == 't' || i == 'b' || i == 'm';
}

// "frames 0-9, 14, 19 (12 of 60)"
std::string DescribeFrames(const std::vector<int64_t>& frames, int64_t total) {
    std::string s = frames.size() == 1 ? "frame " : "frames ";
    for (size_t k = 0; k < frames.size();) {
        size_t e = k;
        while (e + 1 < frames.size() && frames[e + 1] == frames[e] + 1) ++e;
        if (k > 0) s += ", ";
        s += std::to_string(frames[k]);
        if (e > k) s += "-" + std::to_string(frames[e]);
        k = e + 1;
    }
    if (total > 0) s += " (" + std::to_string(frames.size()) + " of " + std::to_string(total) + ")";
    return s;
}

// Patterns left alone named per channel; the rest are counted.
constexpr int kLeftAloneShown = 3;

FieldsChoice FieldsOf(const std::string& s) {
    return s == "on" ? FieldsChoice::kOn : (s == "off" ? FieldsChoice::kOff : FieldsChoice::kAuto);
}

FitKind FitOf(const std::string& s) {
    return s == "whole" ? FitKind::kWhole : (s == "local" ? FitKind::kLocal : FitKind::kAuto);
}

// --auto: the samples read, the analysis run while the input goes on being
// read, and the notes on what it looked at and found.
ClipPlan Analyse(MediaInput& in, const ProcessOptions& po, std::vector<int32_t> channels,
                    const AnalysisKernels& kernels) {
    const CarrierOptions& o = po.carrier;
    ClipRequest req{kernels};
    req.channels = std::move(channels);
    req.maxCarriers = static_cast<int32_t>(o.autoMax);
    req.fields = FieldsOf(o.fields);
    req.fit = FitOf(o.fit);
    req.track = !o.noTrack && !in.IsPng();
    req.interlacedHeader = InterlacedHeader(in);
    req.chosenFits = !o.exact && !o.perBlock;
    req.keepTexture = o.keepTexture;
    if (in.IsPng()) req.fields = FieldsChoice::kOff;
    const int threads = static_cast<int>(po.threads);
    req.addFrames = [threads](DetectorState* d, const std::vector<PlaneRef>& planes) {
        DetectorAddFrames(d, planes, threads);
    };
    // Channels at once, except on pictures larger than the analysis window,
    // where each channel's window is as large as the luma's: one after
    // another there, so that the analysis costs no more than on 1920x1080.
    const int64_t pixels = static_cast<int64_t>(in.PlaneWidth(0)) * in.PlaneHeight(0);
    if (pixels <= kAnalysisSamples) req.runTasks = RunTasks;
    SampleRequest sr;
    sr.path = po.input;
    sr.channels = req.channels;
    sr.first = o.autoFrames;
    sr.firstGiven = o.givenAutoFrames;
    sr.spread = kSpreadFrames;
    const ClipSamples samples = ReadSamples(in, sr);
    // Not one frame could be read: that is the answer, before any other.
    if (!in.IsPng() && in.Prefetched().empty()) in.ThrowPendingError();
    ClipPlan plan;
    WhileReading(in, kFrameMemoryBudget / 2, [&] { plan = AnalyseClip(samples.samples, req); });
    ThrowIfOutOfMemory(plan.outOfMemory);
    if (samples.samples.empty()) return plan;  // no frame to look at: the reader says why
    std::string channelList;
    for (const int32_t ch : plan.channels)
        channelList += std::string(channelList.empty() ? "" : ", ") + ChannelName(ch);
    Note(po.quiet, "--auto: searched channel" + std::string(plan.channels.size() == 1 ? " " : "s ") +
                       channelList + " on " +
                       (in.IsPng() ? std::string("the picture")
                                   : DescribeFrames(plan.frames, in.EstimatedFrames())));
    return plan;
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

// Rethrows the stored exception to learn its type, so e must not be null; both callers check
// first. bad_alloc derives from std::exception and has to be caught before it.
std::string MessageOf(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return "out of memory";  // what() would be "std::bad_alloc"
    } catch (const std::exception& x) {
        return x.what();
    }
}

// What a run works on, resolved from the options before a frame is
// written: the carriers, the input, and the outputs opened (their names
// checked).
struct ProcessRun {
    explicit ProcessRun(const KernelContext& k) : kernels(k) {}
    const KernelContext& kernels;  // what every kernel of the run runs on
    std::vector<CarrierSpec> carriers;
    size_t given = 0;  // carriers the options gave; --auto's follow
    std::unique_ptr<MediaInput> in;
    std::unique_ptr<OutputFile> out;           // none for numbered pictures
    std::unique_ptr<NumberedOutput> pictures;  // numbered pictures
    std::unique_ptr<OutputFile> reportOut;
    ClipPlan clip;
};

// The view flags make `process` a view run (the plug-in's check boxes).
int RunAsView(const ProcessOptions& o, const ViewSettings& view, const KernelContext& kernels) {
    if (!o.report.empty())
        throw UsageError("--report needs the removal path; it cannot go with the view flags");
    ViewOptions v;
    v.kind = view.showFrequency ? "spectrum" : "period";
    v.input = o.input;
    v.output = o.output;
    v.carrier = o.carrier;
    v.quiet = o.quiet;
    v.map = o.map;
    return RunView(v, kernels);
}

// Resolve: the input opened and every output's name checked (an output
// format the name does not say is refused before anything is read).
void Resolve(const ProcessOptions& o, ProcessRun& run) {
    if (run.carriers.empty() && !o.carrier.autoDetect) {
        throw UsageError(
            "no carrier to remove: give --auto, --carrier KEY=VALUE,..., or the frequency "
            "(--h-coarse/--h-fine/--v-coarse/--v-fine or --hfreq/--vfreq)");
    }
    const OutputKind kind = OutputKindOf(o.output);
    StreamOptions streams;
    streams.maps = ParseMapSpecs(o.map);
    streams.copy = IsContainer(kind);
    run.in = MediaInput::Open(o.input, streams);
    CheckOutputFits(*run.in, kind, o.output);
    if (kind == OutputKind::kPngSequence) {
        run.pictures = NumberedOutput::Open(o.output);
    } else {
        run.out = OutputFile::Open(o.output);
    }
    if (!o.report.empty()) run.reportOut = OutputFile::Open(o.report);
    run.given = run.carriers.size();
}

// The patterns --auto left alone, named: the strongest few of each channel,
// and how many more.
void NoteLeftAlone(bool quiet, const ClipPlan& clip) {
    int shown[3] = {0, 0, 0}, more[3] = {0, 0, 0};
    for (const LeftAlonePattern& a : clip.leftAlone) {
        if (!a.picture) continue;  // under what the samples show: nothing to name
        const int32_t ch = std::clamp(a.pattern.channel, 0, 2);
        if (shown[ch] >= kLeftAloneShown) {
            ++more[ch];
            continue;
        }
        ++shown[ch];
        char text[200];
        std::snprintf(text, sizeof text,
                      "--auto: left alone in %s: period %.2f px, angle %.1f deg, amplitude %.1f: ",
                      ChannelName(a.pattern.channel), a.pattern.periodPx, a.pattern.angleDeg,
                      a.pattern.amplitude);
        Note(quiet, text + a.reason + " (--keep-texture takes it)");
    }
    for (int32_t ch = 0; ch < 3; ++ch) {
        if (more[ch] > 0)
            Note(quiet, "--auto: left alone in " + std::string(ChannelName(ch)) + ": " +
                            std::to_string(more[ch]) + " weaker pattern" +
                            (more[ch] == 1 ? "" : "s") + " of the same kinds");
    }
}

// Analyse (--auto): the carriers found join the given ones, each in a note.
void AnalyseRun(const ProcessOptions& o, ProcessRun& run) {
    MediaInput& in = *run.in;
    // every channel the input has, unless --channel names one
    std::vector<int32_t> channels;
    if (o.carrier.givenChannel) {
        channels.push_back(ParseChannel(o.carrier.channel, "--channel"));
        CheckChannelPresent(in, channels[0], "--auto");
    } else {
        for (int32_t ch = 0; ch < 3; ++ch)
            if (in.HasChannel(ch)) channels.push_back(ch);
    }
    run.clip = Analyse(in, o, channels, run.kernels.analysis);
    const ClipPlan& clip = run.clip;
    CarrierSpec defaults;
    defaults.threshold = static_cast<int32_t>(o.carrier.threshold);
    defaults.perBlock = o.carrier.perBlock;
    NoteLeftAlone(o.quiet, clip);
    if (clip.carriers.empty() && !clip.frames.empty())
        Warn("--auto found no carrier; the frames pass through unchanged");
    for (size_t k = 0; k < clip.carriers.size(); ++k) {
        const ClipCarrier& c = clip.carriers[k];
        run.carriers.push_back(ToCarrierSpec(c.found, defaults));
        char text[200];
        std::snprintf(text, sizeof text,
                      "--auto: found period %.2f px, angle %.1f deg, amplitude %.1f",
                      c.found.periodPx, c.found.angleDeg, c.found.amplitude);
        Note(o.quiet, std::string(text) + ": " + DescribeCarrier(run.carriers.back()) +
                          (c.foundInFields ? " (found in the fields)" : ""));
        if (!c.active) continue;
        std::string note =
            "--auto: carrier " + std::to_string(run.given + k + 1) + ": " + c.Describe();
        if (c.choice.tooSmall && o.carrier.fit != "whole")
            note += " (the picture is too small for local windows)";
        char left[120];
        std::snprintf(left, sizeof left, "; on the samples it leaves %.1f dB",
                      DbLeft(c.before, c.after));
        Note(o.quiet, note + left);
    }
}

// Plan: what each frame gets (the carriers, their fits, what the tracker
// follows), and the report's head.
ProcessPlan PlanRun(const ProcessOptions& o, const ProcessRun& run,
                    std::vector<TrackedCarrier>* track, RunReport* report) {
    const std::vector<CarrierSpec>& carriers = run.carriers;
    const ClipPlan& clip = run.clip;
    for (size_t k = 0; k < carriers.size(); ++k)
        CheckChannelPresent(*run.in, carriers[k].channel, "carrier " + std::to_string(k + 1));
    if (carriers.empty() && !o.carrier.autoDetect)
        Note(o.quiet, "no carrier to remove; the frames pass through unchanged");
    ProcessPlan plan;
    plan.carriers = carriers;
    plan.mode = o.carrier.exact ? kMethodCompatible : kMethodLeastSquares;
    plan.measure = !o.report.empty();
    plan.measureEvery = kMeasureEvery;
    plan.fits.assign(carriers.size(), ChosenFit{});
    for (size_t k = 0; k < clip.carriers.size(); ++k) {
        plan.fits[run.given + k].active = clip.carriers[k].active;
        plan.fits[run.given + k].choice = clip.carriers[k].choice;
    }
    // what the tracker follows: the given carriers keep their frequency
    track->assign(run.given, TrackedCarrier{FreqD{}, false, -1});
    for (const TrackedCarrier& t :
         TrackingPlan(clip, !o.carrier.noTrack && !run.in->IsPng()))
        track->push_back(t);
    report->input = run.in->Name();
    report->output = run.out ? run.out->Name() : o.output;
    report->mode = plan.mode;
    report->carriers = carriers;
    for (size_t k = 0; k < carriers.size(); ++k) {
        const bool found = k >= run.given && clip.carriers[k - run.given].active;
        report->fits.push_back(found ? clip.carriers[k - run.given].Describe()
                                     : std::string());
    }
    return plan;
}

// Run frames: every frame through the workers into the sink, in order.
void RunFrames(const ProcessOptions& o, ProcessRun& run, const ProcessPlan& plan,
               const std::vector<TrackedCarrier>& track, RunReport& report,
               ShortfallTally& shortfall) {
    MediaInput& in = *run.in;
    const int workers = FrameWorkers(o.threads, in.Header().format);
    const size_t frameBytes = std::max<size_t>(1, in.Header().format.FrameBytes());
    const size_t slots = std::clamp<size_t>(2 * static_cast<size_t>(workers) + 2, 3,
                                            std::max<size_t>(3, kFrameMemoryBudget / frameBytes));
    std::vector<std::unique_ptr<FrameWorker>> pool;
    for (int t = 0; t < workers; ++t) pool.push_back(std::make_unique<FrameWorker>(plan, run.kernels));
    std::unique_ptr<FrameSink> sink =
        run.out ? std::make_unique<FrameSink>(*run.out, in.Header(), in.Tags(), in.Extras())
                : std::make_unique<FrameSink>(std::move(run.pictures), in.Header(), in.Extras());
    FrameSink& writer = *sink;
    ProgressLine progress(!o.quiet && StderrIsTerminal(), in.EstimatedFrames());
    const PictureFormat format = in.Header().format;
    std::vector<FreqD> freqs;
    for (const CarrierSpec& c : run.carriers)
        freqs.push_back(FreqD{static_cast<double>(c.HFreq()), static_cast<double>(c.VFreq())});
    TrackedSource source(in, freqs, track);
    PipelineCallbacks cb;
    cb.read = [&](Y4mFrame& frame) { return source.Read(frame); };
    cb.process = [&](int t, PipelineJob& job) {
        Y4mPicture picture(format, job.frame.data.data());
        const std::vector<FreqD> at = source.Take(job.index);
        pool[static_cast<size_t>(t)]->Process(picture, &job.results, at.empty() ? nullptr : &at,
                                              job.index);
    };
    cb.write = [&](const PipelineJob& job) {
        writer.Write(job.frame);
        if (plan.measure) report.frames.push_back(job.results);
        shortfall.Add(job.results);
        progress.Update(writer.FramesWritten());
    };
    const PipelineOutcome outcome = RunPipeline(workers, slots, cb);
    progress.Finish();
    for (const std::exception_ptr& e : {outcome.otherError, outcome.readError}) {
        if (e) throw CliError(MessageOf(e) + WrittenSoFar(run.out.get(), outcome.framesWritten));
    }
    // The report is whole before any output is put in place (numbered
    // pictures go in place as the sink finishes).
    if (run.reportOut) WriteReport(report, *run.reportOut);
    writer.Finish();
}

// One picture in, one picture out.
void RunPicture(ProcessRun& run, const ProcessPlan& plan, RunReport& report,
                ShortfallTally& shortfall) {
    FrameWorker worker(plan, run.kernels);
    PngPicture picture(run.in->Png());
    std::vector<CarrierResult> results;
    worker.Process(picture, &results);
    WritePng(*run.out, run.in->Png());
    report.frames.push_back(results);
    shortfall.Add(results);
    if (run.reportOut) WriteReport(report, *run.reportOut);
}

}  // namespace

// resolve -> analyse -> plan -> run frames -> commit
int RunProcess(const ProcessOptions& o, const KernelContext& kernels) {
    ProcessRun run(kernels);
    run.carriers = ResolveCarriers(o.carrier);
    const ViewSettings view = ResolveViewSettings(o.carrier);
    CheckRange("--threads", o.threads, IntRange{0, 256});
    if (!o.report.empty()) CheckReportPath(o.report);
    if (view.showFrequency || view.showPeriod) return RunAsView(o, view, kernels);
    Resolve(o, run);
    if (o.carrier.autoDetect) AnalyseRun(o, run);
    std::vector<TrackedCarrier> track;
    RunReport report;
    const ProcessPlan plan = PlanRun(o, run, &track, &report);
    ShortfallTally shortfall(run.carriers.size());
    if (run.in->IsPng()) {
        RunPicture(run, plan, report, shortfall);
    } else {
        RunFrames(o, run, plan, track, report, shortfall);
    }
    // Commit: both go into their final names only when everything succeeded.
    if (run.out) run.out->Commit();
    if (run.reportOut) {
        run.reportOut->Commit();
        if (!o.quiet) std::fprintf(stderr, "%s\n", SummaryLine(report).c_str());
    } else if (!o.quiet) {
        for (const std::string& line : shortfall.Lines(run.carriers)) Note(false, line);
    }
    for (const std::string& w : shortfall.Warnings(run.carriers, o.carrier.autoDetect, run.given))
        Warn(w);
    return FinishRun(*run.in, "written");
}
