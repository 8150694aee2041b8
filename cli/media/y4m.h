// YUV4MPEG2 streams as ffmpeg writes and reads them: the stream header with
// every field kept in its order, and frames of raw planar samples (8-bit, or
// 9..16-bit in little-endian 16-bit words).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/media/damage.h"

class InputStream;
class OutputFile;

// Limits checked before anything is allocated.
constexpr int32_t kMaxSide = 32768;
constexpr int64_t kMaxPixels = int64_t{1} << 26;  // e.g. 8192 x 8192

// k440 and k410 (chroma halved vertically; quartered across and down)
// come only from decoded video: Y4M has no name for them.
enum class Chroma { k420, k422, k411, k444, kMono, k440, k410 };

// Geometry and sample format of one frame.
struct PictureFormat {
    int32_t width = 0;
    int32_t height = 0;
    Chroma chroma = Chroma::k420;
    bool alpha = false;    // a fourth full-size plane (444alpha), passed through
    int32_t bitDepth = 8;  // 8..16; above 8 every sample takes two bytes
    // RGB (decoded video only): three full-size planes G, B, R (FFmpeg's gbrp
    // order; alpha fourth), chroma k444; the filter sees them through the
    // full-range BT.601 matrix, as an RGB PNG.
    bool rgb = false;

    int32_t PlaneCount() const;
    int32_t PlaneWidth(int32_t plane) const;
    int32_t PlaneHeight(int32_t plane) const;
    int32_t BytesPerSample() const { return bitDepth > 8 ? 2 : 1; }
    size_t PlaneBytes(int32_t plane) const;
    size_t PlaneOffset(int32_t plane) const;
    size_t FrameBytes() const;
    bool HasChroma() const { return chroma != Chroma::kMono; }
};

// The C token for a format, e.g. "420jpeg", "422p10", "mono16".
std::string ColourSpaceName(Chroma chroma, bool alpha, int32_t bitDepth);
// False for the layouts a Y4M stream cannot hold (RGB, 4:4:0, 4:1:0, 4:1:1
// above 8 bits).
bool Y4mCanHold(const PictureFormat& format);
// The layout a Y4M stream carries for a format: RGB as 4:4:4, 4:4:0 as
// 4:4:4, 4:1:0 as 4:1:1 (rows repeated), alpha only on 8-bit 4:4:4.
PictureFormat Y4mFormOf(const PictureFormat& format);
// "yuv422p10", "gbrp", "gbrap16", "gray12" ... (FFmpeg's names) for messages.
std::string LayoutName(const PictureFormat& format);
// Parses a C token value; false for a colour space this program does not handle.
bool ParseColourSpace(std::string_view name, Chroma* chroma, bool* alpha, int32_t* bitDepth);
// The colour spaces ParseColourSpace accepts, for messages.
std::string SupportedColourSpaces();

struct Y4mHeader {
    PictureFormat format;
    // Every token after "YUV4MPEG2" exactly as read, in order (W, H, F, I, A,
    // C, X... and any others); written back unchanged.
    std::vector<std::string> tokens;
    int32_t rateNum = 0, rateDen = 0;      // F
    int32_t aspectNum = 0, aspectDen = 0;  // A (0:0 = unknown)
    char interlace = '?';                  // I: p, t, b, m or '?' when absent
    std::string colourRange;               // XCOLORRANGE value ("LIMITED", "FULL") or ""

    std::string Serialize() const;  // the header line including '\n'
    // Replaces (or adds) a token by its leading letter, e.g. SetToken('W', "W64").
    void SetToken(char key, const std::string& token);
    // Replaces (or adds) an X token "XNAME=value".
    void SetXToken(const std::string& name, const std::string& value);
    void RemoveXToken(const std::string& name);
};

// Parses the header line (without '\n'). Throws CliError naming the problem;
// `source` names the input in messages.
Y4mHeader ParseY4mHeader(std::string_view line, const std::string& source);
// A header for a format (fields F25:1 Ip A1:1 C... XCOLORRANGE=...).
Y4mHeader MakeY4mHeader(const PictureFormat& format, const std::string& colourRange);

constexpr int64_t kNoTimestamp = INT64_MIN;

struct Y4mFrame {
    std::vector<uint8_t> data;  // FrameBytes() bytes, planes one after another
    std::string params;         // what followed "FRAME" on its line (e.g. " Ixyz"), kept
    // Decoded video: the presentation time and duration in the stream's time
    // base (kNoTimestamp / 0 where the container gives none; Y4M never does).
    int64_t pts = kNoTimestamp;
    int64_t duration = 0;
};

class Y4mReader {
  public:
    // Reads and checks the stream header; throws CliError on any problem.
    explicit Y4mReader(InputStream& in);
    const Y4mHeader& Header() const { return header_; }
    // Reads the next frame into `frame` (resizing its data). Returns false at
    // a clean end of the stream; throws CliError for a missing or garbled
    // FRAME marker or a truncated frame. A second stream header (streams put
    // one after another) is read: the frames it gives another size or layout
    // are left out and counted in OtherSizes().
    bool ReadFrame(Y4mFrame& frame);
    int64_t FramesRead() const { return framesRead_; }
    const ReadDamage& OtherSizes() const { return otherSizes_; }
    // Frames left in a regular file of plain "FRAME\n" markers, else -1.
    int64_t EstimatedFrames() const;
    InputStream& Stream() { return in_; }

  private:
    size_t ReadPayload(Y4mFrame& frame, size_t bytes);

    InputStream& in_;
    Y4mHeader header_;
    PictureFormat current_;  // of the last stream header
    ReadDamage otherSizes_;
    int64_t framesRead_ = 0;
    uint64_t dataStart_ = 0;
};

class Y4mWriter {
  public:
    Y4mWriter(OutputFile& out, const Y4mHeader& header);
    void WriteFrame(const Y4mFrame& frame);
    int64_t FramesWritten() const { return framesWritten_; }

  private:
    OutputFile& out_;
    size_t frameBytes_;
    int64_t framesWritten_ = 0;
};

// True when `bytes` start like a Y4M stream.
bool LooksLikeY4m(const uint8_t* bytes, size_t n);
