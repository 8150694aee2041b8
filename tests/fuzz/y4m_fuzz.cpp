// Fuzz target: the Y4M reader on arbitrary bytes. Every failure must be a
// CliError with a message; a stream that reads must survive a round trip:
// its header line serialises and parses back to the same fields, and the
// frames read so far, written with Y4mWriter and read again, come back byte
// for byte with their FRAME parameters.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/media/errors.h"
#include "cli/media/io.h"
#include "cli/media/y4m.h"

namespace {

// Bounds the frames kept in memory and written again for each input: the read loop tests the count
// first, so of a stream with 100 frames only 64 are read.
constexpr int64_t kMaxFrames = 64;

// Aborts instead of throwing, so a failed check inside a try block cannot be swallowed by the
// CliError handler below it.
[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "y4m fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
}

bool SameFormat(const PictureFormat& a, const PictureFormat& b) {
    return a.width == b.width && a.height == b.height && a.chroma == b.chroma &&
           a.alpha == b.alpha && a.bitDepth == b.bitDepth;
}

void CheckHeader(const Y4mHeader& h) {
    const PictureFormat& f = h.format;
    // One side is widened to 64 bits before the multiplication, so the product is compared with
    // kMaxPixels without 32-bit overflow.
    if (f.width < 1 || f.height < 1 || f.width > kMaxSide || f.height > kMaxSide ||
        static_cast<int64_t>(f.width) * f.height > kMaxPixels) {
        Fail("accepted geometry beyond the limits",
             std::to_string(f.width) + "x" + std::to_string(f.height));
    }
    if (f.bitDepth < 8 || f.bitDepth > 16) Fail("bit depth", std::to_string(f.bitDepth));
    size_t sum = 0;
    // Planes must lie back to back in index order: sum holds the bytes of the planes before p.
    // With planes of 8, 2 and 2 bytes the offsets must be 0, 8 and 10, and FrameBytes() must be
    // 12.
    for (int32_t p = 0; p < f.PlaneCount(); ++p) {
        if (f.PlaneOffset(p) != sum) Fail("plane offsets", std::to_string(p));
        if (f.PlaneWidth(p) < 1 || f.PlaneHeight(p) < 1) Fail("empty plane", std::to_string(p));
        sum += f.PlaneBytes(p);
    }
    if (f.FrameBytes() != sum) Fail("frame bytes", std::to_string(f.FrameBytes()));

    std::string line = h.Serialize();
    if (line.empty() || line.back() != '\n') Fail("serialised header has no end of line", line);
    // The parser is given the line without its terminator, which the check above has just proved
    // to be there.
    line.pop_back();
    Y4mHeader again;
    try {
        again = ParseY4mHeader(line, "serialised header");
    } catch (const CliError& e) {
        Fail("serialised header does not parse", e.what());
    }
    if (again.tokens != h.tokens || !SameFormat(again.format, h.format) ||
        again.rateNum != h.rateNum || again.rateDen != h.rateDen ||
        again.aspectNum != h.aspectNum || again.aspectDen != h.aspectDen ||
        again.interlace != h.interlace || again.colourRange != h.colourRange) {
        Fail("header changed in a round trip", line);
    }
}

// Writes the frames to memory and reads them back under the same header. An empty list is valid:
// the result must then read as a header followed by no frame.
void RoundTrip(const Y4mHeader& header, const std::vector<Y4mFrame>& frames) {
    std::unique_ptr<OutputFile> out = OutputFile::ToMemory("round trip");
    {
        // The inner scope destroys the writer before out->Bytes() is read below.
        Y4mWriter writer(*out, header);
        for (const Y4mFrame& f : frames) writer.WriteFrame(f);
        if (writer.FramesWritten() != static_cast<int64_t>(frames.size()))
            Fail("frames written", "");
    }
    std::unique_ptr<InputStream> in = InputStream::FromBytes(out->Bytes(), "round trip");
    try {
        Y4mReader reader(*in);
        if (reader.Header().tokens != header.tokens) Fail("header tokens after writing", "");
        Y4mFrame f;
        for (const Y4mFrame& want : frames) {
            if (!reader.ReadFrame(f))
                Fail("written frame missing", std::to_string(reader.FramesRead()));
            if (f.data != want.data || f.params != want.params) {
                Fail("written frame differs", std::to_string(reader.FramesRead()));
            }
        }
        // One read past the last expected frame must return false, which catches surplus data that
        // the loop above would not notice.
        if (reader.ReadFrame(f)) Fail("extra frame after writing", "");
    } catch (const CliError& e) {
        Fail("written stream does not read back", e.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<InputStream> in =
        InputStream::FromBytes(std::vector<uint8_t>(data, data + size), "fuzz.y4m");
    std::unique_ptr<Y4mReader> reader;
    try {
        // Built through a pointer so that the reader outlives the try block; it reads from *in,
        // which is declared earlier and so destroyed later.
        reader = std::make_unique<Y4mReader>(*in);
    } catch (const CliError& e) {
        if (std::string(e.what()).empty()) Fail("empty message", "header");
        return 0;
    }
    CheckHeader(reader->Header());
    std::vector<Y4mFrame> frames;
    try {
        Y4mFrame f;
        while (reader->FramesRead() < kMaxFrames && reader->ReadFrame(f)) {
            if (f.data.size() != reader->Header().format.FrameBytes()) Fail("frame size", "");
            frames.push_back(f);
        }
    } catch (const CliError& e) {
        // No return here: a bad frame ends the reading, but the frames before it are still
        // checked. If the third frame fails, two are kept, FramesRead() must be 2, and both go
        // through the round trip.
        if (std::string(e.what()).empty()) Fail("empty message", "frame");
    }
    if (reader->FramesRead() != static_cast<int64_t>(frames.size())) Fail("FramesRead", "");
    RoundTrip(reader->Header(), frames);
    return 0;
}
