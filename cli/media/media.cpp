/*
 * Opens a path or stream as one input that gives either a single PNG picture or a run of video
 * frames. The first byte, peeked at and left in the stream, picks the reader; from then on the
 * input works through png_ or source_, and the other methods branch on which one is set. Frames go
 * from source_ straight to NextFrame, or through the queue that Prefetch fills, with ended_ and
 * pendingError_ carrying an end or a failure over to NextFrame.
 */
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
        // A file that really exists under a name such as a%d.png is opened as that file; the name
        // counts as a pattern when stat fails.
        if (stat(path.c_str(), &st) != 0) {
            std::unique_ptr<MediaInput> in(new MediaInput());
            in->name_ = path;
            in->source_ = OpenPngSequence(path);
            return in;
        }
    }
    // The file is opened once, here; every reader works on that stream (a
    // regular file seeks), so a FIFO or /dev/fd/N is read like stdin.
    std::unique_ptr<InputStream> stream = InputStream::Open(path);
    // Must come before FromStream, which would hand an empty file of any extension to the Y4M
    // reader.
    if (stream->Peek() < 0 && PathExtension(path) != ".y4m" && path != "-") {
        throw CliError("input '" + path + "' is empty (0 bytes)");
    }
    std::unique_ptr<MediaInput> in = FromStream(std::move(stream), streams);
    // Kept for ReopenOptions. FromStream does not set it, so an input made by calling FromStream
    // directly reopens with no stream choice.
    in->maps_ = streams.maps;
    return in;
}

SinkExtras MediaInput::Extras() const {
    SinkExtras e;
    if (source_) source_->AddExtras(e);
    e.limitedRange = Tags().colorRange != 2;  // not AVCOL_RANGE_JPEG: video levels, as ffmpeg takes them
    return e;
}

std::unique_ptr<MediaInput> MediaInput::FromStream(std::unique_ptr<InputStream> stream,
                                                   const StreamOptions& streams) {
    std::unique_ptr<MediaInput> in(new MediaInput());
    // The input takes ownership before a reader is built on the stream. stream_ is declared before
    // source_, so the reader is destroyed first.
    in->stream_ = std::move(stream);
    if (in->stream_->Peek() == 0x89) {
        in->png_ = std::make_unique<PngImage>(ReadPngStream(*in->stream_));
        return in;
    }
    if (!OwnFormat(in->stream_->Peek())) {
        in->source_ = OpenLibavSource(*in->stream_, streams);
        return in;
    }
    in->source_ = OpenY4mSource(*in->stream_);
    return in;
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
    return source_->Describe();
}

// n is the queue length to reach, not a number to add: with 3 frames queued, Prefetch(5) reads 2
// more.
void MediaInput::Prefetch(size_t n) {
    while (!ended_ && !pendingError_ && ahead_.size() < n) {
        Y4mFrame frame;
        try {
            if (!source_->ReadFrame(frame)) {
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

// The order matters: queued frames were read before the error or the end, so they go out first.
bool MediaInput::NextFrame(Y4mFrame& frame) {
    if (!ahead_.empty()) {
        frame = std::move(ahead_.front());
        ahead_.pop_front();
        return true;
    }
    if (pendingError_) {
        std::exception_ptr e = pendingError_;
        // Cleared before the throw, so the error is thrown once here; a later call asks the source
        // again.
        pendingError_ = nullptr;
        std::rethrow_exception(e);
    }
    if (ended_) return false;
    if (!source_->ReadFrame(frame)) {
        ended_ = true;
        return false;
    }
    return true;
}

void MediaInput::ThrowPendingError() const {
    if (pendingError_) std::rethrow_exception(pendingError_);
}
