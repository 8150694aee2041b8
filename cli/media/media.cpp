#include "cli/media/media.h"

#include <sys/stat.h>

#include "cli/media/errors.h"

namespace {

// Y4M streams start with 'Y', PNG with 0x89; an empty input goes to the Y4M
// reader, which says so.
bool OwnFormat(int first) { return first < 0 || first == 'Y' || first == 0x89; }

}  // namespace

void NoteOtherSize(ReadDamage& d, int64_t goodBefore, int32_t w, int32_t h, int32_t keptW,
                   int32_t keptH) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    if (d.otherSize++ == 0) d.otherSizeWhat = size + " from frame " + std::to_string(goodBefore);
    if (d.firstFrame < 0) {
        d.firstFrame = goodBefore;
        d.what = "a picture of " + size + " where the stream's are " + std::to_string(keptW) +
                 "x" + std::to_string(keptH);
    }
}

std::unique_ptr<MediaInput> MediaInput::Open(const std::string& path,
                                             const StreamOptions& streams) {
    if (path != "-" && IsNumberedPattern(path)) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return OpenSequence(path);
    }
    // The file is opened once, here; every reader works on that stream (a
    // regular file seeks), so a FIFO or /dev/fd/N is read like stdin.
    std::unique_ptr<InputStream> stream = InputStream::Open(path);
    if (stream->Peek() < 0 && PathExtension(path) != ".y4m" && path != "-") {
        throw CliError("input '" + path + "' is empty (0 bytes)");
    }
    std::unique_ptr<MediaInput> in = FromStream(std::move(stream), streams);
    in->maps_ = streams.maps;
    return in;
}

SinkExtras MediaInput::Extras() const {
    SinkExtras e;
    if (libav_) {
        e.timeNum = libav_->TimeNum();
        e.timeDen = libav_->TimeDen();
        e.streams = libav_->Streams();
        e.layoutNote = libav_->LayoutNote();
    }
    e.limitedRange = Tags().colorRange != 2;  // not AVCOL_RANGE_JPEG: video levels, as ffmpeg takes them
    return e;
}

std::unique_ptr<MediaInput> MediaInput::FromStream(std::unique_ptr<InputStream> stream,
                                                   const StreamOptions& streams) {
    std::unique_ptr<MediaInput> in(new MediaInput());
    in->stream_ = std::move(stream);
    if (in->stream_->Peek() == 0x89) {
        in->png_ = std::make_unique<PngImage>(ReadPngStream(*in->stream_));
        return in;
    }
    if (!OwnFormat(in->stream_->Peek())) {
        in->libav_ = LibavReader::OpenStream(*in->stream_, streams);
        return in;
    }
    in->reader_ = std::make_unique<Y4mReader>(*in->stream_);
    return in;
}

MediaTags MediaInput::Tags() const {
    if (libav_) return libav_->Tags();
    MediaTags t;
    if (reader_) t = TagsFromY4mHeader(reader_->Header());
    return t;
}

namespace {

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

PictureFormat FormatOfPng(const PngImage& png) {
    PictureFormat f;
    f.width = png.width;
    f.height = png.height;
    f.bitDepth = png.bitDepth;
    if (png.IsGray()) {
        f.chroma = Chroma::kMono;
    } else {
        f.chroma = Chroma::k444;
        f.rgb = true;
        f.alpha = png.HasAlpha();
    }
    return f;
}

}  // namespace

std::unique_ptr<MediaInput> MediaInput::OpenSequence(const std::string& pattern) {
    std::unique_ptr<MediaInput> in(new MediaInput());
    in->name_ = pattern;
    in->sequence_ = std::make_unique<PngSequence>();
    PngSequence& q = *in->sequence_;
    q.pattern = pattern;
    // The first number as ffmpeg looks for it: 0 to 4.
    q.next = -1;
    for (int64_t n = 0; n <= 4 && q.next < 0; ++n) {
        if (FileExists(NumberedName(pattern, n))) q.next = n;
    }
    if (q.next < 0) {
        throw CliError("input '" + pattern + "': no file of that pattern (" +
                       NumberedName(pattern, 0) + " ... " + NumberedName(pattern, 4) +
                       " tried as the first)");
    }
    while (FileExists(NumberedName(pattern, q.next + q.count))) ++q.count;
    const PngImage first = ReadPng(NumberedName(pattern, q.next));
    PictureFormat f = FormatOfPng(first);
    Y4mHeader h = MakeY4mHeader(Y4mFormOf(f), "FULL");
    h.format = f;
    q.header = h;
    return in;
}

bool MediaInput::ReadSequence(Y4mFrame& frame) {
    PngSequence& q = *sequence_;
    std::string name = NumberedName(q.pattern, q.next);
    PngImage png;
    while (true) {
        if (!FileExists(name)) return false;
        try {
            png = ReadPng(name);
            break;
        } catch (const CliError& e) {
            // A picture that cannot be read is skipped and counted, as a
            // decoder's undecodable picture is.
            if (!damage_.Any()) {
                damage_.firstFrame = q.read;
                damage_.what = e.what();
            }
            ++damage_.undecodable;
            ++q.next;
            name = NumberedName(q.pattern, q.next);
        }
    }
    const PictureFormat& f = q.header.format;
    const PictureFormat g = FormatOfPng(png);
    if (g.width != f.width || g.height != f.height || g.rgb != f.rgb || g.alpha != f.alpha ||
        g.bitDepth != f.bitDepth) {
        throw CliError("input '" + name + "' is " + std::to_string(g.width) + "x" +
                       std::to_string(g.height) + " " + LayoutName(g) + ", unlike the first " +
                       "picture of the sequence (" + std::to_string(f.width) + "x" +
                       std::to_string(f.height) + " " + LayoutName(f) + ")");
    }
    frame.params.clear();
    frame.pts = kNoTimestamp;
    frame.duration = 0;
    frame.data.resize(f.FrameBytes());
    const size_t n = static_cast<size_t>(f.width) * static_cast<size_t>(f.height);
    const bool wide = f.bitDepth > 8;
    // PNG's R, G, B (, A) into planes G, B, R (, A); gray into one plane.
    static const int32_t kChannelOf[4] = {1, 2, 0, 3};
    for (int32_t plane = 0; plane < f.PlaneCount(); ++plane) {
        const int32_t c = f.rgb ? kChannelOf[plane] : 0;
        uint8_t* dst = frame.data.data() + f.PlaneOffset(plane);
        for (size_t i = 0; i < n; ++i) {
            const uint16_t v = png.samples[i * static_cast<size_t>(png.channels) +
                                           static_cast<size_t>(c)];
            if (wide) {
                dst[2 * i] = static_cast<uint8_t>(v);
                dst[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            } else {
                dst[i] = static_cast<uint8_t>(v);
            }
        }
    }
    if (png.channels == 2 && !q.warnedAlpha) {
        q.warnedAlpha = true;
        PrintWarning("input '" + q.pattern + "': the gray pictures' alpha is left out");
    }
    ++q.next;
    ++q.read;
    return true;
}

bool MediaInput::ReadOne(Y4mFrame& frame) {
    if (sequence_) return ReadSequence(frame);
    if (!reader_) return libav_->ReadFrame(frame);
    if (damage_.Any()) return false;
    try {
        return reader_->ReadFrame(frame);
    } catch (const DamagedInput& e) {
        // Nothing good before it: that is no stream at all.
        if (reader_->FramesRead() == 0) throw;
        damage_.firstFrame = reader_->FramesRead();
        damage_.what = e.what();
        return false;
    }
}

ReadDamage MediaInput::Damage() const {
    if (libav_) return libav_->Damage();
    return damage_;
}

int64_t MediaInput::EstimatedFrames() const {
    if (sequence_) return sequence_->count;
    if (reader_) return reader_->EstimatedFrames();
    return libav_ ? libav_->EstimatedFrames() : 1;
}

bool MediaInput::HasChannel(int32_t channel) const {
    if (png_) return channel == 0 || !png_->IsGray();
    return channel == 0 || Header().format.HasChroma();
}

int32_t MediaInput::PlaneWidth(int32_t channel) const {
    return png_ ? png_->width : Header().format.PlaneWidth(channel);
}

int32_t MediaInput::PlaneHeight(int32_t channel) const {
    return png_ ? png_->height : Header().format.PlaneHeight(channel);
}

std::string MediaInput::Describe() const {
    if (png_) {
        return std::string(png_->IsGray() ? "gray" : "RGB") + (png_->HasAlpha() ? "+alpha" : "") +
               " " + std::to_string(png_->bitDepth) + "-bit PNG";
    }
    const PictureFormat& f = Header().format;
    if (sequence_) {
        return "PNG pictures " + std::to_string(f.width) + "x" + std::to_string(f.height) + " " +
               LayoutName(f);
    }
    if (libav_) {
        return libav_->Describe() + " decoded as " + std::to_string(f.width) + "x" +
               std::to_string(f.height) + " " + LayoutName(f);
    }
    return "Y4M " + std::to_string(f.width) + "x" + std::to_string(f.height) + " C" +
           ColourSpaceName(f.chroma, f.alpha, f.bitDepth);
}

void MediaInput::Prefetch(size_t n) {
    while (!ended_ && !pendingError_ && ahead_.size() < n) {
        Y4mFrame frame;
        try {
            if (!ReadOne(frame)) {
                ended_ = true;
                break;
            }
        } catch (...) {
            pendingError_ = std::current_exception();
            break;
        }
        ahead_.push_back(std::move(frame));
    }
}

bool MediaInput::NextFrame(Y4mFrame& frame) {
    if (!ahead_.empty()) {
        frame = std::move(ahead_.front());
        ahead_.pop_front();
        return true;
    }
    if (pendingError_) {
        std::exception_ptr e = pendingError_;
        pendingError_ = nullptr;
        std::rethrow_exception(e);
    }
    if (ended_) return false;
    if (!ReadOne(frame)) {
        ended_ = true;
        return false;
    }
    return true;
}

void MediaInput::ThrowPendingError() const {
    if (pendingError_) std::rethrow_exception(pendingError_);
}
