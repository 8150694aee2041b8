#include "cli/media/media.h"

#include <sys/stat.h>

#include "cli/media/errors.h"

namespace {

// Y4M streams start with 'Y', PNG with 0x89; an empty input goes to the Y4M
// reader, which says so.
bool OwnFormat(int first) { return first < 0 || first == 'Y' || first == 0x89; }

}  // namespace

std::unique_ptr<MediaInput> MediaInput::Open(const std::string& path,
                                             const StreamOptions& streams) {
    if (path != "-" && IsNumberedPattern(path)) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            // frame%04d.png: the pictures as one video, through FFmpeg's
            // image sequence reader.
            std::unique_ptr<MediaInput> in(new MediaInput());
            in->name_ = path;
            in->libav_ = LibavReader::OpenFile(path, streams);
            return in;
        }
    }
    std::unique_ptr<InputStream> stream = InputStream::Open(path);
    if (path == "-" || OwnFormat(stream->Peek())) return FromStream(std::move(stream), streams);
    // A file: opened by name, so that containers that need to seek can.
    std::unique_ptr<MediaInput> in(new MediaInput());
    in->stream_ = std::move(stream);
    in->libav_ = LibavReader::OpenFile(path, streams);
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
    return e;
}

std::unique_ptr<MediaInput> MediaInput::FromStream(std::unique_ptr<InputStream> stream,
                                                   const StreamOptions& streams) {
    std::unique_ptr<MediaInput> in(new MediaInput());
    in->stream_ = std::move(stream);
    if (in->stream_->Peek() == 0x89) {
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> chunk(size_t{1} << 20);
        while (true) {
            const size_t got = in->stream_->Read(chunk.data(), chunk.size());
            if (got == 0) break;
            if (bytes.size() + got > (size_t{1} << 31))
                throw CliError("input " + in->Name() + " is too large");
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(got));
        }
        in->png_ = std::make_unique<PngImage>(DecodePng(bytes.data(), bytes.size(), in->Name()));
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

bool MediaInput::ReadOne(Y4mFrame& frame) {
    return reader_ ? reader_->ReadFrame(frame) : libav_->ReadFrame(frame);
}

int64_t MediaInput::EstimatedFrames() const {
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
