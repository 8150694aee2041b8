// Where the frames of `process` and `view` go, in the format the output's
// name asks for: Y4M (.y4m, stdout "-", a pipe or device), FFV1 in Matroska
// (.mkv) or QuickTime (.mov), lossless H.264 in MP4 (.mp4), or numbered PNG
// pictures (frame%04d.png). Any other name is refused before anything is
// read. One sink for every command that writes a stream of frames, so that
// they choose the format alike. A container also gets the input's other
// streams, its metadata and chapters; Y4M and PNG, which cannot hold them,
// say so in a warning.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/media/libav_io.h"
#include "cli/media/numbered.h"
#include "cli/media/y4m.h"

class NumberedOutput;
class OutputFile;

enum class OutputKind { kY4m, kMatroska, kMov, kMp4, kAvi, kPng, kPngSequence };

// The kind an output path asks for. Throws CliError for a name that says no
// format this tool writes (out, out.mpg ...), with the ones it has.
// A FIFO or device path without one of those endings takes Y4M, as stdout.
OutputKind OutputKindOf(const std::string& path);
bool IsContainer(OutputKind kind);
// Empty when an output of `kind` can hold frames of `format` (losslessly, or
// with a warning where Y4M or PNG cannot), else why not.
std::string SinkRefuses(OutputKind kind, const PictureFormat& format);

// "velmora: warning: TEXT" on stderr.
void PrintWarning(const std::string& text);

// What comes with the frames besides the header.
struct SinkExtras {
    // The time base of the frames' pts (0/0: none, frames numbered).
    int32_t timeNum = 0, timeDen = 0;
    // The input's other streams, metadata and chapters (decoded video).
    PassThrough* streams = nullptr;
    // What the reader could not keep of the decoder's layout (a warning).
    std::string layoutNote;
    // YCbCr in video levels (limited, or not said): numbered PNGs stretch it to
    // full-range RGB, as ffmpeg does.
    bool limitedRange = false;
};

class FrameSink {
  public:
    // `header` describes the frames written (the input's for process, the
    // view's for view); `tags` the colour tags a container records. The
    // format comes from out's name (stdout: Y4M).
    FrameSink(OutputFile& out, const Y4mHeader& header, const MediaTags& tags,
              const SinkExtras& extras = {});
    // Numbered PNG pictures, one file per frame from 1 on, written aside and
    // put in place together by Finish() (sequence.h).
    FrameSink(std::unique_ptr<NumberedOutput> pictures, const Y4mHeader& header,
              const SinkExtras& extras = {});
    // The same, the pictures' names checked now.
    FrameSink(const std::string& pattern, const Y4mHeader& header, const SinkExtras& extras = {});
    ~FrameSink();
    FrameSink(const FrameSink&) = delete;
    FrameSink& operator=(const FrameSink&) = delete;

    void Write(const Y4mFrame& frame);
    int64_t FramesWritten() const { return written_; }
    // Completes the container (an index, the encoder's last packets, the
    // rest of the copied streams); before OutputFile::Commit. Numbered
    // pictures are put in place here.
    void Finish();

  private:
    void StartY4m(OutputFile& out, const Y4mHeader& header, const SinkExtras& extras);
    void WriteY4m(const Y4mFrame& frame);
    void WritePngFrame(const Y4mFrame& frame);

    OutputKind kind_ = OutputKind::kY4m;
    PictureFormat format_;  // of the frames given
    std::unique_ptr<Y4mWriter> y4m_;
    PictureFormat y4mFormat_;  // of the frames the Y4M stream holds
    Y4mFrame converted_;
    std::unique_ptr<LibavWriter> video_;
    std::unique_ptr<NumberedOutput> pictures_;
    int64_t written_ = 0;
    // Frame timing seen by a Y4M output, for the warning on variable rate.
    int32_t timeNum_ = 0, timeDen_ = 0;
    int32_t rateNum_ = 0, rateDen_ = 0;
    int64_t firstPts_ = kNoTimestamp;
    bool variable_ = false;
    bool limited_ = false;
};
