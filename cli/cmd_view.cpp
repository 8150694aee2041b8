/*
 * Draws what a carrier looks like in a picture or video and writes the result as one PNG or as a
 * 4:4:4 stream. RunView checks the options, opens the input, then the output, and settles on one
 * carrier before any view is rendered. One FrameWorker and one ViewRenderer are then shared by
 * whichever of three paths fits: a PNG input, one video frame to a PNG, or every video frame to a
 * sink. Each path commits the output file last, so an exception on the way leaves it uncommitted.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cli/commands.h"
#include "cli/media/errors.h"
#include "cli/media/sink.h"
#include "cli/processor.h"
#include "cli/view_render.h"

namespace {

// Picks the sink by who owns the file: with no open file the sink gets the output name and opens
// its own files, and the tags are not passed on; otherwise it writes into the caller's file, which
// the caller must still commit.
std::unique_ptr<FrameSink> ViewSink(OutputFile* out, const std::string& output,
                                    const Y4mHeader& header, const MediaTags& tags,
                                    const SinkExtras& extras) {
    if (out == nullptr) {
        return std::make_unique<FrameSink>(output, header, extras);
    }
    return std::make_unique<FrameSink>(*out, header, tags, extras);
}

// Joins a one-letter key and its value into a stream header token, so 'W' and "960" give "W960".
std::string Token(char key, const std::string& value) {
    std::string t(1, key);
    t += value;
    return t;
}

// The stream header of a 4:4:4 view at the resolution of `channel`.
Y4mHeader ViewHeader(const MediaInput& in, int32_t channel) {
    // The view is as large as the carrier's own plane: a chroma carrier in 1920x1080 4:2:0 gives a
    // 960x540 view.
    const int32_t w = in.PlaneWidth(channel), h = in.PlaneHeight(channel);
    if (in.IsPng()) {
        PictureFormat f;
        f.width = w;
        f.height = h;
        f.chroma = Chroma::k444;
        f.bitDepth = 8;
        return MakeY4mHeader(f, "FULL");
    }
    Y4mHeader header = in.Header();
    // Copied before the fields below are overwritten, because the source's width, chroma and depth
    // are still needed further down.
    const PictureFormat src = header.format;
    header.format.width = w;
    header.format.height = h;
    header.format.chroma = Chroma::k444;
    header.format.alpha = false;
    header.format.rgb = false;
    // The tokens repeat what the format fields say, so both have to change together or the header
    // would contradict itself.
    header.SetToken('W', Token('W', std::to_string(w)));
    header.SetToken('H', Token('H', std::to_string(h)));
    header.SetToken('C', Token('C', ColourSpaceName(Chroma::k444, false, src.bitDepth)));
    for (std::string& t : header.tokens) {
        // The 7 is the length of "XYSCSS=". A 10-bit source ends up with "XYSCSS=444P10", an 8-bit
        // one with plain "XYSCSS=444".
        if (t.compare(0, 7, "XYSCSS=") == 0) {
            t = "XYSCSS=444";
            if (src.bitDepth > 8) t += Token('P', std::to_string(src.bitDepth));
        }
    }
    // A chroma plane of 4:2:2 or 4:1:1 is narrower than the picture: its
    // pixels are wider.
    const int32_t stretch = src.width / std::max(1, w);
    // 4:2:0 is left out because it halves both directions, which keeps the pixel shape. An aspect
    // with a zero term is left as it is.
    if (channel != 0 && stretch > 1 && src.chroma != Chroma::k420 && header.aspectNum > 0 &&
        header.aspectDen > 0) {
        // For 1920-wide 4:2:2 the chroma plane is 960 wide, so stretch is 2 and an aspect of 1:1
        // becomes 2:1.
        header.aspectNum *= stretch;
        header.SetToken('A', Token('A', std::to_string(header.aspectNum) + ":" +
                                            std::to_string(header.aspectDen)));
    }
    return header;
}

ViewKind ParseViewKind(const std::string& name) {
    if (name == "period") return ViewKind::kPeriod;
    if (name == "spectrum") return ViewKind::kSpectrum;
    if (name == "removed") return ViewKind::kRemoved;
    throw UsageError("unknown view '" + name + "': use period, spectrum or removed");
}

// The output, opened before anything is drawn: one PNG picture, or a stream
// of 4:4:4 views its sink must accept (a numbered PNG sequence opens its
// files itself: no file here).
struct ViewOutput {
    OutputKind kind;
    // True for a single PNG picture; RunView chooses between one frame and all frames by it.
    bool png = false;
    std::unique_ptr<OutputFile> file;
};

ViewOutput OpenViewOutput(const std::string& output, OutputKind kind, MediaInput& in) {
    ViewOutput v;
    v.kind = kind;
    // Standard output has no name to judge by, so there the input decides: a PNG gives a PNG, a
    // video gives a stream.
    v.png = output == "-" ? in.IsPng() : v.kind == OutputKind::kPng;
    // The views are 4:4:4 pictures of the input's depth.
    PictureFormat viewFormat;
    // A placeholder size: the real one depends on the carrier's channel, which is chosen only
    // after the output is open.
    viewFormat.width = viewFormat.height = 16;
    viewFormat.chroma = Chroma::k444;
    viewFormat.bitDepth =
        in.IsPng() ? (in.Png().bitDepth > 8 ? 16 : 8) : in.Header().format.bitDepth;
    const std::string why = SinkRefuses(v.kind, viewFormat);
    // The sink's refusal matters only for streams; a single PNG is written by WritePng without a
    // sink.
    if (!v.png && !why.empty()) throw CliError("cannot write " + output + ": " + why);
    if (v.kind != OutputKind::kPngSequence) v.file = OutputFile::Open(output);
    return v;
}

// The carrier the view shows: the first given, else the one --auto finds;
// a spectrum view may go without one. Refused when its channel is missing or
// (for the frequency view) its plane too large.
CarrierSpec ChooseViewCarrier(const ViewOptions& o, ViewKind kind, MediaInput& in,
                              std::vector<CarrierSpec> carriers, bool showFrequency,
                              const AnalysisKernels& kernels) {
    CarrierSpec defaults;
    defaults.channel = ParseChannel(o.carrier.channel, "--channel");
    defaults.threshold = static_cast<int32_t>(o.carrier.threshold);
    defaults.perBlock = o.carrier.perBlock;
    // Carriers given by hand win: the detector runs only when there are none.
    if (o.carrier.autoDetect && carriers.empty()) {
        // A file is analysed through a second reader and then read from its
        // start, so that the frames analysed are not all held; a pipe's are.
        std::unique_ptr<MediaInput> probe =
            in.IsRegularFile() && !in.IsPng() ? MediaInput::Open(o.input, in.ReopenOptions())
                                              : nullptr;
        // Asks for one carrier on the default thread count. The last argument keeps the frames
        // when there is no second reader, since the view must still draw them from this same
        // input.
        const std::vector<DetectedCarrier> found =
            RunDetector(probe ? *probe : in, kernels, defaults.channel,
                        static_cast<size_t>(o.carrier.autoFrames), 1, false, 0,
                        o.carrier.keepTexture, probe == nullptr);
        // Finding nothing is not yet an error: the check below lets a spectrum view go on and
        // refuses the other kinds.
        if (found.empty()) {
            if (!o.quiet)
                std::fprintf(stderr, "velmora: --auto: no carrier found in channel %s\n",
                             ChannelName(defaults.channel));
        } else {
            carriers.push_back(ToCarrierSpec(found[0], defaults));
            if (!o.quiet)
                std::fprintf(stderr, "velmora: --auto: %s\n", DescribeCarrier(carriers[0]).c_str());
        }
    }
    if (carriers.empty()) {
        if (kind != ViewKind::kSpectrum) {
            throw UsageError("view " + o.kind +
                             " needs a carrier: give --auto, --carrier or the frequency flags");
        }
        // This entry holds just the channel, threshold and block setting, which is enough to say
        // which plane the spectrum is drawn from.
        carriers.push_back(defaults);
    }
    if (carriers.size() > 1 && !o.quiet)
        std::fprintf(stderr, "velmora: the view shows the first carrier only\n");
    const CarrierSpec carrier = carriers[0];
    CheckChannelPresent(in, carrier.channel, "view " + o.kind);
    // Widened before multiplying so that a huge plane cannot overflow 32 bits. The limit is
    // 9437184 samples: 3840x2160 (8294400) passes, 7680x4320 (33177600) is refused, though its
    // 4:2:0 chroma planes would pass.
    const int64_t samples =
        static_cast<int64_t>(in.PlaneWidth(carrier.channel)) * in.PlaneHeight(carrier.channel);
    if (showFrequency && samples > kSpectrumSamples) {
        throw CliError("the frequency view is drawn for planes of up to " +
                       std::to_string(kSpectrumSamples) + " samples (4096x2304); channel " +
                       ChannelName(carrier.channel) + " of " + in.Name() + " is " +
                       std::to_string(in.PlaneWidth(carrier.channel)) + "x" +
                       std::to_string(in.PlaneHeight(carrier.channel)) +
                       " (crop it first, e.g. ffmpeg -vf crop=1920:1080)");
    }
    return carrier;
}

// A PNG input: its one picture's view as a PNG or a one-frame stream.
int ViewPngInput(const ViewOptions& o, MediaInput& in, ViewOutput& out, ViewRenderer& renderer,
                 int32_t channel) {
    if (o.frame != 0) throw CliError("a PNG input holds one picture; --frame must be 0");
    const int32_t depth = in.Png().bitDepth;
    PngPicture picture(in.Png());
    const YcImage image = renderer.Render(picture);
    if (out.png) {
        WritePng(*out.file, YcToPng(image, depth > 8 ? 16 : 8));
    } else {
        Y4mHeader header = ViewHeader(in, channel);
        // ViewHeader describes a PNG's view as 8-bit. For deeper pictures the field and the token
        // are raised together, as the frame below is packed at the depth in the field.
        if (depth > 8) {
            header.format.bitDepth = 16;
            header.SetToken('C', "C444p16");
        }
        std::unique_ptr<FrameSink> writer =
            ViewSink(out.file.get(), o.output, header, TagsFromY4mHeader(header), SinkExtras{});
        Y4mFrame frame;
        YcToY4mFrame(image, header.format.bitDepth, &frame.data);
        writer->Write(frame);
        writer->Finish();
    }
    if (out.file) out.file->Commit();
    return kExitOk;
}

// A video input to a PNG: the view of frame --frame.
int ViewOneFrame(const ViewOptions& o, MediaInput& in, ViewOutput& out, ViewRenderer& renderer) {
    const PictureFormat format = in.Header().format;
    Y4mFrame frame;
    int64_t index = 0;
    while (true) {
        // At the end of the input, index equals the number of frames read: with --frame 5 and
        // three frames, the message says 3.
        if (!in.NextFrame(frame)) {
            const ReadDamage d = in.Damage();
            throw CliError("--frame " + std::to_string(o.frame) + ": " + in.Name() + " has only " +
                           std::to_string(index) + " frame" + (index == 1 ? "" : "s") +
                           (d.Any() ? " before its damage (" + d.what + ")" : ""));
        }
        if (index == o.frame) break;
        ++index;
    }
    // The picture is given a pointer into frame's buffer, so frame must stay unchanged until
    // Render has returned.
    Y4mPicture picture(format, frame.data.data());
    WritePng(*out.file, YcToPng(renderer.Render(picture), format.bitDepth > 8 ? 16 : 8));
    out.file->Commit();
    return kExitOk;  // the frame asked for is whole; what follows it is not read
}

// A video input to a stream: the view of every frame, with the frames' times.
int ViewEveryFrame(const ViewOptions& o, MediaInput& in, ViewOutput& out, ViewRenderer& renderer,
                   int32_t channel) {
    const PictureFormat format = in.Header().format;
    const Y4mHeader header = ViewHeader(in, channel);
    // The views keep the frames' times; the input's other streams stay out.
    SinkExtras extras;
    extras.timeNum = in.Extras().timeNum;
    extras.timeDen = in.Extras().timeDen;
    MediaTags tags = in.Tags();
    if (format.rgb) {
        tags.colorSpace = 2;  // the views are YCbCr
        tags.colorRange = 2;
    }
    std::unique_ptr<FrameSink> sink = ViewSink(out.file.get(), o.output, header, tags, extras);
    FrameSink& writer = *sink;
    Y4mFrame frame, view;
    // Covers reading, drawing and finishing, so a CliError from any of them also tells how much
    // output was left behind.
    try {
        while (in.NextFrame(frame)) {
            Y4mPicture picture(format, frame.data.data());
            YcToY4mFrame(renderer.Render(picture), header.format.bitDepth, &view.data);
            view.params = frame.params;
            view.pts = frame.pts;
            view.duration = frame.duration;
            writer.Write(view);
        }
        writer.Finish();
    } catch (const CliError& e) {
        throw CliError(e.what() + WrittenSoFar(out.file.get(), writer.FramesWritten()));
    }
    // Reached after a damaged input too, when NextFrame simply stops: the frames before the damage
    // are kept, and FinishRun then warns and sets the exit code.
    if (out.file) out.file->Commit();
    return FinishRun(in, "written");
}

}  // namespace

int RunView(const ViewOptions& o, const KernelContext& kernels) {
    const ViewKind kind = ParseViewKind(o.kind);
    std::vector<CarrierSpec> carriers = ResolveCarriers(o.carrier);
    ViewSettings settings = ResolveViewSettings(o.carrier);
    CheckRange("--frame", o.frame, IntRange{0, INT32_MAX});
    // Written as a negated range so that NaN, which fails every comparison, is refused as well.
    if (!(o.gain >= 0 && o.gain <= 4096))
        throw UsageError("--gain " + std::to_string(o.gain) + " is out of range 0..4096");
    // The period view always shows the period, the spectrum view only when its flag asks for it,
    // and the removed view not at all.
    settings.showPeriod =
        kind == ViewKind::kPeriod || (kind == ViewKind::kSpectrum && settings.showPeriod);
    settings.showFrequency = kind == ViewKind::kSpectrum;

    const OutputKind outKind = OutputKindOf(o.output);  // a name refused before anything is read
    StreamOptions streams;
    streams.maps = ParseMapSpecs(o.map);
    std::unique_ptr<MediaInput> in = MediaInput::Open(o.input, streams);
    ViewOutput out = OpenViewOutput(o.output, outKind, *in);
    const CarrierSpec carrier =
        ChooseViewCarrier(o, kind, *in, std::move(carriers), settings.showFrequency,
                          kernels.analysis);

    ProcessPlan plan;
    plan.carriers = {carrier};
    plan.mode = o.carrier.exact ? kMethodCompatible : kMethodLeastSquares;
    FrameWorker worker(plan, kernels);
    // The renderer holds a pointer to worker, which therefore has to be declared first and outlive
    // it.
    ViewRenderer renderer{kind, carrier, settings, &worker, o.gain, o.quiet};
    // Tested before out.png because the two video paths read the stream header, while this one
    // reads the decoded PNG.
    if (in->IsPng()) return ViewPngInput(o, *in, out, renderer, carrier.channel);
    if (out.png) return ViewOneFrame(o, *in, out, renderer);
    return ViewEveryFrame(o, *in, out, renderer, carrier.channel);
}
