#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "cli/commands.h"
#include "cli/media/errors.h"
#include "cli/pipeline.h"
#include "cli/processor.h"
#include "cli/progress.h"
#include "cli/report.h"

namespace {

constexpr size_t kFrameMemoryBudget = size_t{1536} << 20;

void Note(bool quiet, const std::string& text) {
    if (!quiet) std::fprintf(stderr, "velmora: %s\n", text.c_str());
}

// The detector's carriers added to the plan (--auto).
void AddDetected(MediaInput& in, const CarrierOptions& o, bool quiet,
                 std::vector<CarrierSpec>* carriers) {
    CarrierSpec defaults;
    defaults.channel = ParseChannel(o.channel, "--channel");
    defaults.threshold = static_cast<int32_t>(o.threshold);
    defaults.perBlock = o.perBlock;
    const std::vector<DetectedCarrier> found =
        RunDetector(in, defaults.channel, static_cast<size_t>(o.autoFrames),
                    static_cast<int>(o.autoMax), false);
    if (found.empty()) {
        Note(quiet,
             std::string("--auto: no carrier found in channel ") + ChannelName(defaults.channel));
    }
    for (const DetectedCarrier& f : found) {
        carriers->push_back(ToCarrierSpec(f, defaults));
        char text[160];
        std::snprintf(text, sizeof text,
                      "--auto: found period %.2f px, angle %.1f deg, amplitude %.1f", f.periodPx,
                      f.angleDeg, f.amplitude);
        Note(quiet, std::string(text) + ": " + DescribeCarrier(carriers->back()));
    }
}

std::string WrittenSoFar(const OutputFile& out, int64_t frames) {
    if (out.IsStdout()) {
        return "; " + std::to_string(frames) + " whole frame" + (frames == 1 ? " was" : "s were") +
               " written to stdout";
    }
    return "; nothing was written to " + out.Name();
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
            throw CliError("--report needs the removal path; it cannot go with the view flags");
        ViewOptions v;
        v.kind = view.showFrequency ? "spectrum" : "period";
        v.input = o.input;
        v.output = o.output;
        v.carrier = o.carrier;
        v.quiet = o.quiet;
        return RunView(v);
    }
    if (carriers.empty() && !o.carrier.autoDetect) {
        throw CliError(
            "no carrier to remove: give --auto, --carrier KEY=VALUE,..., or the frequency "
            "(--h-coarse/--h-fine/--v-coarse/--v-fine or --hfreq/--vfreq)");
    }
    std::unique_ptr<MediaInput> in = MediaInput::Open(o.input);
    const bool pngOut = o.output == "-" ? in->IsPng() : PathExtension(o.output) == ".png";
    if (pngOut != in->IsPng()) {
        throw CliError(std::string("process writes what it reads: ") +
                       (in->IsPng() ? "a PNG input needs a .png output"
                                    : "a Y4M input needs a Y4M output, not .png") +
                       " (use `velmora view` for pictures of a stream)");
    }
    std::unique_ptr<OutputFile> out = OutputFile::Open(o.output);
    std::unique_ptr<OutputFile> reportOut = o.report.empty() ? nullptr : OutputFile::Open(o.report);
    if (o.carrier.autoDetect) AddDetected(*in, o.carrier, o.quiet, &carriers);
    for (size_t k = 0; k < carriers.size(); ++k) {
        CheckChannelPresent(*in, carriers[k].channel, "carrier " + std::to_string(k + 1));
    }
    if (carriers.empty()) Note(o.quiet, "no carrier to remove; the frames pass through unchanged");

    ProcessPlan plan;
    plan.carriers = carriers;
    plan.mode = o.carrier.exact ? FitMode::kExact : FitMode::kLeastSquares;
    plan.measure = !o.report.empty();
    RunReport report;
    report.input = in->Name();
    report.output = out->Name();
    report.mode = plan.mode;
    report.carriers = carriers;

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
        Y4mWriter writer(*out, in->Header());
        ProgressLine progress(!o.quiet && StderrIsTerminal(), in->EstimatedFrames());
        const PictureFormat format = in->Header().format;

        PipelineCallbacks cb;
        cb.read = [&](Y4mFrame& frame) { return in->NextFrame(frame); };
        cb.process = [&](int t, PipelineJob& job) {
            Y4mPicture picture(format, job.frame.data.data());
            pool[static_cast<size_t>(t)]->Process(picture, &job.results);
        };
        cb.write = [&](const PipelineJob& job) {
            writer.WriteFrame(job.frame);
            if (plan.measure) report.frames.push_back(job.results);
            progress.Update(writer.FramesWritten());
        };
        const PipelineOutcome outcome = RunPipeline(workers, slots, cb);
        progress.Finish();
        if (outcome.otherError)
            throw CliError(MessageOf(outcome.otherError) +
                           WrittenSoFar(*out, outcome.framesWritten));
        if (outcome.readError)
            throw CliError(MessageOf(outcome.readError) +
                           WrittenSoFar(*out, outcome.framesWritten));
    }
    // The report is complete before the output is put in place; both go
    // into their final names only when everything succeeded.
    if (reportOut) WriteReport(report, *reportOut);
    out->Commit();
    if (reportOut) {
        reportOut->Commit();
        if (!o.quiet) std::fprintf(stderr, "%s\n", SummaryLine(report).c_str());
    }
    return kExitOk;
}
