// An input of the commands: a Y4M stream (file or pipe), one PNG picture, or
// any other video file, decoded through FFmpeg's libraries (cli/media/
// libav_io.h) into the same frames a Y4M stream gives; told apart by their
// first bytes.
#pragma once
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <string>

#include "cli/media/frame_source.h"
#include "cli/media/io.h"
#include "cli/media/libav_io.h"
#include "cli/media/picture.h"
#include "cli/media/png_io.h"
#include "cli/media/sink.h"
#include "cli/media/y4m.h"

class MediaInput {
  public:
    // Throws CliError when the input cannot be opened or is neither format.
    // A numbered pattern (frame%04d.png) opens the pictures as one video.
    // `streams` picks the video (--map) and keeps the other streams' packets
    // for a container output.
    static std::unique_ptr<MediaInput> Open(const std::string& path,
                                            const StreamOptions& streams = {});
    static std::unique_ptr<MediaInput> FromStream(std::unique_ptr<InputStream> stream,
                                                  const StreamOptions& streams = {});

    bool IsPng() const { return png_ != nullptr; }
    // A regular file (it can be read again, and seeks); false for pipes,
    // FIFOs and devices, which are read once.
    bool IsRegularFile() const { return stream_ && stream_->Seekable(); }
    const std::string& Name() const { return stream_ ? stream_->Name() : name_; }
    // Y4M and decoded video (the header describes the decoded frames).
    const Y4mHeader& Header() const { return source_->Header(); }
    // Colour tags of the pictures (from the container, or what the Y4M header implies).
    MediaTags Tags() const { return source_ ? source_->Tags() : MediaTags{}; }
    // What an output sink needs besides the header: the frames' time base,
    // the other streams, what of the decoder's layout is not kept.
    SinkExtras Extras() const;
    // The stream choice of this input for a second reader of the same file
    // (the same video stream; no packets kept).
    StreamOptions ReopenOptions() const {
        StreamOptions o;
        o.maps = maps_;
        return o;
    }
    int64_t EstimatedFrames() const { return source_ ? source_->EstimatedFrames() : 1; }
    // PNG only.
    PngImage& Png() { return *png_; }

    bool HasChannel(int32_t channel) const;
    int32_t PlaneWidth(int32_t channel) const;
    int32_t PlaneHeight(int32_t channel) const;
    // "mono", "4:2:0 8-bit", "gray PNG" ... for messages.
    std::string Describe() const;

    // Reads up to n frames ahead (for detection). A read error is kept and
    // thrown by NextFrame once these frames are handed out.
    void Prefetch(size_t n);
    const std::deque<Y4mFrame>& Prefetched() const { return ahead_; }
    // The next frame (prefetched ones first); false at the end.
    bool NextFrame(Y4mFrame& frame);
    // Throws the read error Prefetch met, if any (it stays pending).
    void ThrowPendingError() const;
    int64_t FramesRead() const { return source_ ? source_->FramesRead() : 0; }
    // The damage met so far: a Y4M stream ends at its first damaged frame
    // (the frames before it are handed out, then the stream ends); a decoded
    // file skips undecodable pictures and counts them; every reader leaves
    // out pictures of another size than its first (cli/media/damage.h).
    ReadDamage Damage() const { return source_ ? source_->Damage() : ReadDamage{}; }

  private:
    MediaInput() = default;

    std::unique_ptr<InputStream> stream_;
    std::string name_;  // a numbered pattern, which has no stream
    std::vector<MapSpec> maps_;
    std::unique_ptr<FrameSource> source_;  // null for one PNG picture
    std::unique_ptr<PngImage> png_;
    std::deque<Y4mFrame> ahead_;
    std::exception_ptr pendingError_;
    bool ended_ = false;
};
