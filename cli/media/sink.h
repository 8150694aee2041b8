// Where the frames of `process` and `view` go: a Y4M stream, or FFV1 in
// Matroska when the output's name ends in .mkv. One sink for every command
// that writes a stream of frames, so that they choose the format alike.
#pragma once
#include <cstdint>
#include <memory>

#include "cli/media/libav_io.h"
#include "cli/media/y4m.h"

class OutputFile;

class FrameSink {
  public:
    // `header` describes the frames written (the input's for process, the
    // view's for view); `tags` the colour tags a container records.
    FrameSink(OutputFile& out, const Y4mHeader& header, const MediaTags& tags);
    ~FrameSink();
    FrameSink(const FrameSink&) = delete;
    FrameSink& operator=(const FrameSink&) = delete;

    void Write(const Y4mFrame& frame);
    int64_t FramesWritten() const;
    // Completes the container (an index, the encoder's last packets); before
    // OutputFile::Commit.
    void Finish();

  private:
    std::unique_ptr<Y4mWriter> y4m_;
    std::unique_ptr<LibavWriter> mkv_;
};
