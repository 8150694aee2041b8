/*
 * Sends video frames to one of three writers: a libav container, a Y4M stream or numbered PNG
 * pictures. The constructor sets up the writer and prints what the format cannot keep; Write
 * passes each frame to it, converting samples where the format needs that, and counts it in
 * written_. That count is also the frame index for the Y4M timing check, the source of the picture
 * number and the number of pictures to commit. Finish must follow the last Write, because numbered
 * pictures reach their final names only there.
 */
#include "cli/media/sink.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "cli/media/errors.h"
#include "cli/media/io.h"
#include "cli/media/picture.h"
#include "cli/media/png_io.h"
#include "cli/media/sample_map.h"
#include "cli/media/sequence.h"

namespace {

// The index i counts samples, not bytes; the low byte goes first, the order Get reads back.
void Put16(uint8_t* p, size_t i, uint32_t v) {
    p[2 * i] = static_cast<uint8_t>(v);
    p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
}

uint32_t Get(const uint8_t* p, size_t i, bool wide) {
    return wide ? static_cast<uint32_t>(p[2 * i] | (p[2 * i + 1] << 8)) : p[i];
}

// A frame in the layout a Y4M stream holds (Y4mFormOf): RGB through the
// full-range BT.601 matrix to 4:4:4, 4:4:0 and 4:1:0 chroma rows repeated.
void ToY4mLayout(const PictureFormat& from, const PictureFormat& to, const uint8_t* src,
                 std::vector<uint8_t>* dst) {
    // The caller passes the same vector for every frame, so after the first one this normally
    // allocates nothing.
    dst->resize(to.FrameBytes());
    const bool wide = from.bitDepth > 8;
    const size_t bps = wide ? 2 : 1;
    if (from.rgb) {
        const size_t n = static_cast<size_t>(from.width) * static_cast<size_t>(from.height);
        const uint8_t* g = src + from.PlaneOffset(0);
        const uint8_t* b = src + from.PlaneOffset(1);
        const uint8_t* r = src + from.PlaneOffset(2);
        uint8_t* planes[3] = {dst->data() + to.PlaneOffset(0), dst->data() + to.PlaneOffset(1),
                              dst->data() + to.PlaneOffset(2)};
        for (size_t i = 0; i < n; ++i) {
            // The planes lie in the order G, B, R, while RgbToUnits wants R, G, B.
            const uint16_t rgb[3] = {static_cast<uint16_t>(Get(r, i, wide)),
                                     static_cast<uint16_t>(Get(g, i, wide)),
                                     static_cast<uint16_t>(Get(b, i, wide))};
            int32_t yc[3];
            RgbToUnits(rgb, from.bitDepth, yc);
            for (int c = 0; c < 3; ++c) {
                // The way back from 12-bit units keeps the source depth. 8-bit white (255, 255,
                // 255) becomes Y 4080 with Cb and Cr 0, and is written as 255, 128, 128; component
                // 0 is luma, the others are centred chroma.
                const uint32_t v = UnitToSampleAbsolute(yc[c], from.bitDepth, c != 0);
                if (wide) {
                    Put16(planes[c], i, v);
                } else {
                    planes[c][i] = static_cast<uint8_t>(v);
                }
            }
        }
        if (to.alpha) {
            std::copy_n(src + from.PlaneOffset(3), from.PlaneBytes(3),
                        dst->data() + to.PlaneOffset(3));
        }
        return;
    }
    // Luma has the same size in both layouts and is copied as it is; only chroma rows differ.
    std::copy_n(src, from.PlaneBytes(0), dst->data());
    // Gray has no plane 1, so the loop does not run for it; c < 3 keeps an alpha plane out of the
    // chroma handling.
    for (int32_t c = 1; c < to.PlaneCount() && c < 3; ++c) {
        const size_t row = static_cast<size_t>(from.PlaneWidth(c)) * bps;
        const int32_t fromRows = from.PlaneHeight(c), toRows = to.PlaneHeight(c);
        const uint8_t* in = src + from.PlaneOffset(c);
        uint8_t* out = dst->data() + to.PlaneOffset(c);
        for (int32_t y = 0; y < toRows; ++y) {
            // Picks the source row by proportion: 2 rows spread over 4 give 0, 0, 1, 1. The
            // product is taken in 64 bits so that tall pictures cannot overflow it.
            const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y) * fromRows / toRows);
            std::copy_n(in + static_cast<size_t>(sy) * row, row, out + static_cast<size_t>(y) * row);
        }
    }
}

std::string StreamList(const PassThrough& p) {
    std::string s;
    for (size_t k = 0; k < p.streams.size(); ++k) {
        if (k > 0) s += ", ";
        s += DescribeStream(p.input, p.streams[k]);
    }
    return s;
}

// `format` with its verb: "Y4M holds", "numbered PNG pictures hold".
void WarnLeftOut(const SinkExtras& extras, const char* format) {
    // Both no list at all and an empty one mean that nothing is lost, so there is no warning.
    if (extras.streams == nullptr || extras.streams->streams.empty()) return;
    const bool one = extras.streams->streams.size() == 1;
    PrintWarning(std::string(format) + " only the video: " + StreamList(*extras.streams) +
                 (one ? " is left out (a .mkv output keeps it)"
                      : " are left out (a .mkv output keeps them)"));
}

// Kinds that are no container also end up as kMatroska, so callers test IsContainer first.
Container ContainerOf(OutputKind kind) {
    switch (kind) {
        case OutputKind::kMov:
            return Container::kMov;
        case OutputKind::kMp4:
            return Container::kMp4;
        case OutputKind::kAvi:
            return Container::kAvi;
        default:
            return Container::kMatroska;
    }
}

}  // namespace

// The name decides first, without a look at the disk; stat is used only for names with no known
// extension. Throws UsageError when neither tells the format.
OutputKind OutputKindOf(const std::string& path) {
    if (path == "-") return OutputKind::kY4m;
    const std::string ext = PathExtension(path);
    if (ext == ".y4m") return OutputKind::kY4m;
    if (ext == ".mkv") return OutputKind::kMatroska;
    if (ext == ".mov") return OutputKind::kMov;
    if (ext == ".mp4" || ext == ".m4v") return OutputKind::kMp4;
    if (ext == ".avi") return OutputKind::kAvi;
    if (ext == ".png") return IsNumberedPattern(path) ? OutputKind::kPngSequence : OutputKind::kPng;
    struct stat st;
    // Pipes and character devices, such as /dev/null, have no extension to go by and take the Y4M
    // stream.
    if (stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
        return OutputKind::kY4m;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw CliError("output '" + path + "' is a folder; give a file name");
    throw UsageError("cannot tell the output format from the name '" + path +
                   "': name it .mkv (FFV1 in Matroska), .mov (FFV1 in QuickTime), .mp4 "
                   "(lossless H.264), .avi (HuffYUV or FFV1), .y4m or - (Y4M), or like frame%04d.png (numbered PNG "
                   "pictures)");
}

bool IsContainer(OutputKind kind) {
    return kind == OutputKind::kMatroska || kind == OutputKind::kMov || kind == OutputKind::kMp4 ||
           kind == OutputKind::kAvi;
}

// An empty string means the format is accepted. Y4M and PNG outputs never refuse here, because the
// sink converts frames for them.
std::string SinkRefuses(OutputKind kind, const PictureFormat& format) {
    return IsContainer(kind) ? ContainerRefuses(ContainerOf(kind), format) : std::string();
}

void PrintWarning(const std::string& text) {
    std::fprintf(stderr, "velmora: warning: %s\n", text.c_str());
}

FrameSink::FrameSink(OutputFile& out, const Y4mHeader& header, const MediaTags& tags,
                     const SinkExtras& extras) {
    format_ = header.format;
    // Standard output has no usable name, so its kind is fixed instead of being worked out from
    // one.
    kind_ = out.IsStdout() ? OutputKind::kY4m : OutputKindOf(out.Name());
    if (!extras.layoutNote.empty()) PrintWarning("the input's video: " + extras.layoutNote);
    if (IsContainer(kind_)) {
        WriterOptions w;
        w.container = ContainerOf(kind_);
        w.timeNum = extras.timeNum;
        w.timeDen = extras.timeDen;
        w.streams = extras.streams;
        w.warn = PrintWarning;
        video_ = std::make_unique<LibavWriter>(out, header, tags, w);
        return;
    }
    // Catches a single .png and also a numbered pattern, since numbered pictures need a
    // NumberedOutput and come through the other constructors.
    if (kind_ != OutputKind::kY4m) {
        throw CliError("cannot write a stream of frames to '" + out.Name() +
                       "': one .png holds one picture; name it like frame%04d.png for one "
                       "picture per frame");
    }
    StartY4m(out, header, extras);
}

// Opening the pattern comes first, so a refused or unusable output throws before any warning about
// the format is printed.
FrameSink::FrameSink(const std::string& pattern, const Y4mHeader& header,
                     const SinkExtras& extras)
    : FrameSink(NumberedOutput::Open(pattern), header, extras) {}

FrameSink::FrameSink(std::unique_ptr<NumberedOutput> pictures, const Y4mHeader& header,
                     const SinkExtras& extras)
    : kind_(OutputKind::kPngSequence), format_(header.format), pictures_(std::move(pictures)),
      limited_(extras.limitedRange && !header.format.rgb) {
    if (!extras.layoutNote.empty()) PrintWarning("the input's video: " + extras.layoutNote);
    WarnLeftOut(extras, "numbered PNG pictures hold");
    const PictureFormat& f = format_;
    // Gray and RGB fit PNG directly; every other layout goes through the BT.601 matrix in
    // WritePngFrame, which cannot be undone exactly.
    if (!f.rgb && f.chroma != Chroma::kMono) {
        PrintWarning("PNG holds RGB or gray: the " + LayoutName(f) +
                     " frames are shown as BT.601 RGB" +
                     (limited_ ? std::string(" (video levels stretched to full range)") : "") +
                     ", not kept bit for bit (a .mkv output keeps them)");
    } else if (f.bitDepth != 8 && f.bitDepth != 16) {
        PrintWarning("PNG holds 8 or 16 bits: the " + std::to_string(f.bitDepth) +
                     "-bit samples are scaled to 16 bits");
    }
}

// Defined here, where NumberedOutput is a complete type, as deleting it through unique_ptr
// requires. Without a Finish before it, the staged pictures are removed and none reaches its final
// name.
FrameSink::~FrameSink() = default;

void FrameSink::StartY4m(OutputFile& out, const Y4mHeader& header, const SinkExtras& extras) {
    WarnLeftOut(extras, "Y4M holds");
    timeNum_ = extras.timeNum;
    timeDen_ = extras.timeDen;
    rateNum_ = header.rateNum;
    rateDen_ = header.rateDen;
    // A copy, since the header may have to describe the converted layout while format_ keeps the
    // layout the frames arrive in.
    Y4mHeader h = header;
    y4mFormat_ = Y4mFormOf(header.format);
    if (!Y4mCanHold(header.format)) {
        h.format = y4mFormat_;
        // The colour space token must agree with the samples written, so it is rebuilt from the
        // new format.
        h.SetToken('C', "C" + ColourSpaceName(y4mFormat_.chroma, y4mFormat_.alpha,
                                              y4mFormat_.bitDepth));
        std::string how;
        if (header.format.rgb) {
            // RgbToUnits gives full-range values, so a reader has to be told not to take them as
            // video levels.
            h.SetXToken("COLORRANGE", "FULL");
            how = "RGB goes through the full-range BT.601 matrix to 4:4:4 YCbCr, not bit for bit";
        } else {
            how = "the chroma rows are repeated to " +
                  std::string(y4mFormat_.chroma == Chroma::k444 ? "4:4:4" : "4:1:1");
        }
        if (header.format.alpha && !y4mFormat_.alpha) how += "; the alpha plane is left out";
        PrintWarning("Y4M cannot hold " + LayoutName(header.format) + ": " + how +
                     " (a .mkv output keeps it)");
    }
    y4m_ = std::make_unique<Y4mWriter>(out, h);
}

void FrameSink::WriteY4m(const Y4mFrame& frame) {
    // The check needs a valid time base, rate and timestamp, and stops after the first frame found
    // off the beat. It only leads to a warning in Finish; the frame is written all the same.
    if (timeNum_ > 0 && timeDen_ > 0 && rateNum_ > 0 && rateDen_ > 0 &&
        frame.pts != kNoTimestamp && !variable_) {
        if (firstPts_ == kNoTimestamp) firstPts_ = frame.pts;
        // ticks of the time base per frame at the header's rate
        const double step = static_cast<double>(rateDen_) * timeDen_ /
                            (static_cast<double>(rateNum_) * timeNum_);
        // written_ is still the index of this frame, as Write raises it afterwards. With a time
        // base of 1/1000 and 25 frames per second, step is 40, so frame 3 of a stream starting at
        // 0 is expected at 120.
        const double expected = static_cast<double>(firstPts_) + step * static_cast<double>(written_);
        // Half a step leaves room for rounded timestamps: at 30 frames per second in milliseconds,
        // 33 against 33.33 is fine. At a step of 40, a frame expected at 120 but stamped 141
        // counts as varying.
        if (std::abs(static_cast<double>(frame.pts) - expected) > 0.5 * step) variable_ = true;
    }
    // When the stream can hold the layout as it is, the frame goes out without conversion or a
    // copy here.
    if (y4mFormat_.chroma == format_.chroma && y4mFormat_.rgb == format_.rgb &&
        y4mFormat_.alpha == format_.alpha) {
        y4m_->WriteFrame(frame);
        return;
    }
    ToY4mLayout(format_, y4mFormat_, frame.data.data(), &converted_.data);
    converted_.params = frame.params;
    y4m_->WriteFrame(converted_);
}

void FrameSink::WritePngFrame(const Y4mFrame& frame) {
    const PictureFormat& f = format_;
    PngImage png;
    png.width = f.width;
    png.height = f.height;
    png.bitDepth = f.bitDepth > 8 ? 16 : 8;
    const bool wide = f.bitDepth > 8;
    const size_t n = static_cast<size_t>(f.width) * static_cast<size_t>(f.height);
    // The highest sample value at this depth, for example 1023 for 10 bits; scale divides by it.
    const uint32_t top = (1u << f.bitDepth) - 1;
    auto scale = [&](uint32_t v) {
        if (f.bitDepth == 8 || f.bitDepth == 16) return static_cast<uint16_t>(v);
        // Maps 0..top onto 0..65535, rounding to nearest through the added top / 2. At 10 bits
        // 1023 becomes 65535 and 512 becomes 32800; a plain shift would leave the top value short
        // of full white.
        return static_cast<uint16_t>((static_cast<uint64_t>(v) * 65535 + top / 2) / top);
    };
    const uint8_t* data = frame.data.data();
    if (f.rgb || f.chroma == Chroma::kMono) {
        const int32_t colours = f.rgb ? 3 : 1;
        png.channels = colours + (f.alpha ? 1 : 0);
        png.samples.resize(n * static_cast<size_t>(png.channels));
        // G, B, R planes to R, G, B pixels
        static const int32_t kPlaneOf[4] = {2, 0, 1, 3};
        for (int32_t c = 0; c < png.channels; ++c) {
            const int32_t plane = f.rgb ? kPlaneOf[c] : (c == 0 ? 0 : 3);
            const uint8_t* p = data + f.PlaneOffset(plane);
            for (size_t i = 0; i < n; ++i)
                png.samples[i * static_cast<size_t>(png.channels) + static_cast<size_t>(c)] =
                    scale(Get(p, i, wide));
        }
    } else {
        // Y4mPicture takes a pointer to writable samples, but it is used here only to load, so the
        // caller's frame is meant to stay as it was.
        Y4mPicture picture(f, const_cast<uint8_t*>(data));
        std::vector<PixelYC> yc(n);
        picture.LoadYc(0, yc.data(), f.width);
        png.channels = f.alpha ? 4 : 3;
        png.samples.resize(n * static_cast<size_t>(png.channels));
        for (size_t i = 0; i < n; ++i) {
            uint16_t* px = &png.samples[i * static_cast<size_t>(png.channels)];
            // In units, luma 16..235 is 256..3760, a span of 3504, and chroma 16..240 spans 3584;
            // both are stretched to 4096. Luma 3760 becomes 4096 and 256 becomes 0. Values outside
            // the video levels overshoot, and UnitsToRgb clamps them.
            if (limited_) {
                // video levels (luma 16..235, chroma 16..240 at 8 bits) to full range
                yc[i].y = static_cast<int16_t>(std::lround((yc[i].y - 256) * (4096.0 / 3504.0)));
                yc[i].cb = static_cast<int16_t>(std::lround(yc[i].cb * (4096.0 / 3584.0)));
                yc[i].cr = static_cast<int16_t>(std::lround(yc[i].cr * (4096.0 / 3584.0)));
            }
            UnitsToRgb(yc[i].y, yc[i].cb, yc[i].cr, png.bitDepth, px);
            if (f.alpha) px[3] = static_cast<uint16_t>(Get(data + f.PlaneOffset(3), i, wide));
        }
    }
    // Pictures are numbered from 1 while written_ counts from 0, so the first frame becomes
    // picture 1.
    std::unique_ptr<OutputFile> file = pictures_->OpenPicture(written_ + 1);
    WritePng(*file, png);
    // Completes the file inside the hidden folder; it takes its final name only when Finish
    // commits the whole sequence.
    file->Commit();
}

// The constructors set exactly one of video_, y4m_ and pictures_, so the last branch can rely on
// pictures_.
void FrameSink::Write(const Y4mFrame& frame) {
    if (video_) {
        video_->WriteFrame(frame);
    } else if (y4m_) {
        WriteY4m(frame);
    } else {
        WritePngFrame(frame);
    }
    // Raised only after the write succeeded: a frame that threw is not counted, and the helpers
    // above see the frame's own index.
    ++written_;
}

void FrameSink::Finish() {
    if (video_) video_->Finish();
    // Moves pictures 1 to written_ into place together, and throws if that fails. Calling Finish
    // again is harmless for them, as a finished commit returns at once.
    if (pictures_) pictures_->Commit(written_);
    if (variable_) {
        PrintWarning("Y4M has one frame rate: the input's frame times vary and are not kept "
                     "(a .mkv output keeps them)");
        // Cleared so that a second Finish does not repeat the warning.
        variable_ = false;
    }
}
