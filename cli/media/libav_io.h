// Video files through FFmpeg's libraries: any container and codec they decode
// (AVI with HuffYUV/UT/DV, MPEG-2 .ts/.mpg, MKV, MP4, ...) read as frames of
// the planar formats the tool works on, and a lossless FFV1 Matroska writer.
// Frames travel as Y4mFrame (planes one after another, as in a Y4M stream)
// under a Y4mHeader made from the stream's properties, so the rest of the
// tool does not know where they came from.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "cli/media/y4m.h"

class InputStream;
class OutputFile;

// What a container tells about the pictures beyond their samples; values are
// FFmpeg's (AVCOL_RANGE_*, AVCOL_PRI_*, AVCOL_TRC_*, AVCOL_SPC_*,
// AVCHROMA_LOC_*), 0 or 2 where unspecified.
struct MediaTags {
    int colorRange = 0;
    int colorPrimaries = 2;
    int colorTrc = 2;
    int colorSpace = 2;
    int chromaLocation = 0;
};

// The tags a Y4M header implies (XCOLORRANGE, the chroma siting of C).
MediaTags TagsFromY4mHeader(const Y4mHeader& header);

struct LibavInput;

// -v: the libraries' own messages (warnings and errors) go to stderr; without
// it they are kept quiet and only counted as damage of the input.
void SetLibavVerbose(bool verbose);

// Damage a reader met: where it began (frames good before it), how many
// pictures could not be decoded, and what the first sign of it was.
struct ReadDamage {
    int64_t firstFrame = -1;  // -1: none
    int64_t undecodable = 0;
    std::string what;
    bool Any() const { return firstFrame >= 0; }
};

class LibavReader {
  public:
    // Reads the stream that is already open (a file, a FIFO, stdin): the
    // libraries never see the name, so a name that looks like one of their
    // URLs ("concat:a|b", "subfile,,...") is just a file, and a file that
    // refers to others (playlists) is refused. A regular file can seek.
    // Throws CliError naming the input and the reason when the libraries
    // cannot open it, it holds no video stream, no decoder is there, or its
    // pictures are larger than the tool takes (checked on the container's
    // stated size before anything is decoded).
    static std::unique_ptr<LibavReader> OpenStream(InputStream& stream);
    ~LibavReader();
    LibavReader(const LibavReader&) = delete;
    LibavReader& operator=(const LibavReader&) = delete;

    // W H F I A C (and XCOLORRANGE) of the decoded pictures; I from the
    // decoder's field order (t, b, p; ? when it does not say).
    const Y4mHeader& Header() const { return header_; }
    const MediaTags& Tags() const { return tags_; }
    // The next picture, converted to Header().format when the decoder gives
    // another layout; false at the end. A damaged packet is skipped as
    // ffmpeg does; a read error of the input throws CliError.
    bool ReadFrame(Y4mFrame& frame);
    int64_t FramesRead() const { return framesRead_; }
    // From the container's frame count or duration, else -1.
    int64_t EstimatedFrames() const { return estimated_; }
    // "h264 (MPEG-TS)" ...
    std::string Describe() const;
    // Undecodable pictures, corrupt packets, a cut-off end.
    ReadDamage Damage() const;

  private:
    LibavReader() = default;
    void Setup(const std::string& name);
    bool DecodeNext();

    std::unique_ptr<LibavInput> in_;
    Y4mHeader header_;
    MediaTags tags_;
    int64_t framesRead_ = 0;
    int64_t announced_ = -1;  // the container's exact frame count, when it states one
    int64_t estimated_ = -1;
};

struct LibavOutput;

// FFV1 (version 3, slices with CRCs) in Matroska, written through `out` (a
// file is seeked back to complete the index; stdout is written straight
// through). Keeps frame rate, field order, pixel aspect and colour tags.
class LibavWriter {
  public:
    LibavWriter(OutputFile& out, const Y4mHeader& header, const MediaTags& tags);
    ~LibavWriter();
    LibavWriter(const LibavWriter&) = delete;
    LibavWriter& operator=(const LibavWriter&) = delete;
    void WriteFrame(const Y4mFrame& frame);
    // Drains the encoder and writes the index; before OutputFile::Commit.
    void Finish();
    int64_t FramesWritten() const { return framesWritten_; }

  private:
    std::unique_ptr<LibavOutput> out_;
    int64_t framesWritten_ = 0;
};
