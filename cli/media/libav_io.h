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
#include <vector>

#include "cli/media/damage.h"
#include "cli/media/streams.h"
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

// Which streams an input gives besides the video (--map), and whether their
// packets are kept for a writer that copies them.
struct StreamOptions {
    std::vector<MapSpec> maps;
    bool copy = false;
};

// -v: the libraries' own messages (warnings and errors) go to stderr; without
// it they are kept quiet and only counted as damage of the input.
void SetLibavVerbose(bool verbose);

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
    static std::unique_ptr<LibavReader> OpenStream(InputStream& stream,
                                                   const StreamOptions& streams = {});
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
    // From the container's frame count or duration, else -1 (for progress
    // only: damage is judged against an exact count alone).
    int64_t EstimatedFrames() const { return estimated_; }
    // "h264 (MPEG-TS)" ...
    std::string Describe() const;
    // The time base of the frames' pts.
    int32_t TimeNum() const { return timeNum_; }
    int32_t TimeDen() const { return timeDen_; }
    // The file, the stream choice and (with StreamOptions::copy) the packets
    // of the copied streams.
    PassThrough* Streams() const;
    // What of the decoder's layout the frames do not keep ("" when all).
    const std::string& LayoutNote() const;
    // Undecodable pictures, corrupt packets, a cut-off end.
    ReadDamage Damage() const;

  private:
    LibavReader() = default;
    void Setup(const std::string& name);
    // Setup's steps: the stream and its decoder, the first picture, the
    // header and tags it gives, the frame count.
    void OpenDecoder(const std::string& name);
    void ReadFirstPicture(const std::string& name);
    void MakeHeader(const std::string& name);
    void CountFrames();
    bool DecodeNext();
    void ReadPacket();
    int64_t Received() const;  // pictures the decoder gave

    std::unique_ptr<LibavInput> in_;
    Y4mHeader header_;
    MediaTags tags_;
    int64_t framesRead_ = 0;
    int64_t announced_ = -1;  // the container's exact frame count, when it holds one
    int64_t estimated_ = -1;
    int32_t timeNum_ = 1, timeDen_ = 25;
};

struct LibavOutput;

// The containers the writer makes, each with a lossless video codec it holds.
enum class Container {
    kMatroska,  // FFV1 version 3 (slices with CRCs)
    kMov,       // FFV1 version 3 in QuickTime
    kMp4,       // H.264, lossless (libx264 at qp 0; RGB through libx264rgb)
    kAvi,       // HuffYUV where the input was HuffYUV and it holds the layout, else FFV1
};

// Empty when the container's codec can hold the layout losslessly, else why
// not (for a message that refuses the output before anything is read).
std::string ContainerRefuses(Container container, const PictureFormat& format);
const char* ContainerName(Container container);

struct WriterOptions {
    Container container = Container::kMatroska;
    // The time base of the frames' pts; 0/0: frames are numbered at the
    // header's rate (Y4M input, views).
    int32_t timeNum = 0, timeDen = 0;
    // The input's other streams, metadata and chapters, copied packet for
    // packet; none when null.
    PassThrough* streams = nullptr;
    // Receives each "velmora: warning:" text (a stream left out ...).
    void (*warn)(const std::string& text) = nullptr;
};

// A lossless video stream in a container, written through `out` (a file is
// seeked back to complete the index; stdout and pipes are written straight
// through). Keeps the frames' timestamps (variable frame rate and start
// offsets included), frame rate, field order, pixel aspect and colour tags,
// and copies the streams of WriterOptions::streams beside it, each packet
// put before the first picture that follows it in time.
class LibavWriter {
  public:
    LibavWriter(OutputFile& out, const Y4mHeader& header, const MediaTags& tags,
                const WriterOptions& options = {});
    ~LibavWriter();
    LibavWriter(const LibavWriter&) = delete;
    LibavWriter& operator=(const LibavWriter&) = delete;
    void WriteFrame(const Y4mFrame& frame);
    // Drains the encoder, writes the rest of the copied streams and the
    // index; before OutputFile::Commit.
    void Finish();
    int64_t FramesWritten() const { return framesWritten_; }

  private:
    std::unique_ptr<LibavOutput> out_;
    int64_t framesWritten_ = 0;
};
