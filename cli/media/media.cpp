#include "cli/media/media.h"

#include "cli/media/errors.h"

namespace {

// Y4M streams start with 'Y', PNG with 0x89; an empty input goes to the Y4M
// reader, which says so.
bool OwnFormat(int first) { return first < 0 || first == 'Y' || first == 0x89; }

}  // namespace

std::unique_ptr<MediaInput> MediaInput::Open(const std::string& path) {
    // The file is opened once, here; every reader works on that stream (a
    // regular file seeks), so a FIFO or /dev/fd/N is read like stdin.
    std::unique_ptr<InputStream> stream = InputStream::Open(path);
    if (stream->Peek() < 0 && PathExtension(path) != ".y4m" && path != "-") {
        throw CliError("input '" + path + "' is empty (0 bytes)");
    }
    return FromStream(std::move(stream));
}

std::unique_ptr<MediaInput> MediaInput::FromStream(std::unique_ptr<InputStream> stream) {
    std::unique_ptr<MediaInput> in(new MediaInput());
    in->stream_ = std::move(stream);
    if (in->stream_->Peek() == 0x89) {
        in->png_ = std::make_unique<PngImage>(ReadPngStream(*in->stream_));
        return in;
    }
    if (!OwnFormat(in->stream_->Peek())) {
        in->libav_ = LibavReader::OpenStream(*in->stream_);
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
               std::to_string(f.height) + " C" + ColourSpaceName(f.chroma, f.alpha, f.bitDepth);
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
