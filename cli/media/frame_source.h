// The frames of an input, whatever reads them: a Y4M stream, a video file
// decoded through FFmpeg's libraries, numbered PNG pictures. MediaInput
// holds one; adding a reader is one more FrameSource.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "cli/media/damage.h"
#include "cli/media/libav_io.h"
#include "cli/media/sink.h"
#include "cli/media/y4m.h"

class InputStream;

class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // The frames' size and layout (a decoded input's: those of its frames).
    virtual const Y4mHeader& Header() const = 0;
    virtual MediaTags Tags() const = 0;
    // The next frame; false at the end, a damaged end included (Damage()
    // tells). Throws CliError when nothing good came before the damage.
    virtual bool ReadFrame(Y4mFrame& frame) = 0;
    virtual int64_t FramesRead() const = 0;
    // For progress: the frames there are likely to be, else -1.
    virtual int64_t EstimatedFrames() const = 0;
    virtual ReadDamage Damage() const = 0;
    // "Y4M 720x576 C420jpeg" ... for messages.
    virtual std::string Describe() const = 0;
    // What a decoded input gives an output sink besides the header.
    virtual void AddExtras(SinkExtras& extras) const { (void)extras; }
};

// Throw CliError when the input cannot be read as the format.
std::unique_ptr<FrameSource> OpenY4mSource(InputStream& stream);
std::unique_ptr<FrameSource> OpenLibavSource(InputStream& stream, const StreamOptions& streams);
// Numbered PNG pictures (frame%04d.png) as the frames of one video, 25 per
// second as ffmpeg takes them: RGB as planar RGB, gray as mono.
std::unique_ptr<FrameSource> OpenPngSequence(const std::string& pattern);
