// Fuzz target: the media input on arbitrary bytes, the way `velmora` opens a
// file (a seekable stream told apart by its first bytes: Y4M, PNG, or any
// container FFmpeg's libraries read, through the tool's own I/O and never by
// name). Every failure must be a CliError with a message; a stream that opens
// yields frames of its header's size, and the damage it reports begins no
// later than the frames it gave.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/media/errors.h"
#include "cli/media/io.h"
#include "cli/media/media.h"

namespace {

constexpr int64_t kMaxFrames = 32;

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "media fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetLibavVerbose(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    try {
        std::unique_ptr<MediaInput> in =
            MediaInput::FromStream(InputStream::FromBytes(std::move(bytes), "fuzz"));
        if (in->IsPng()) return 0;
        const size_t frameBytes = in->Header().format.FrameBytes();
        Y4mFrame frame;
        int64_t n = 0;
        while (n < kMaxFrames && in->NextFrame(frame)) {
            if (frame.data.size() != frameBytes)
                Fail("frame size",
                     std::to_string(frame.data.size()) + " for " + std::to_string(frameBytes));
            ++n;
        }
        const ReadDamage d = in->Damage();
        if (d.Any() && (d.firstFrame > in->FramesRead() || d.what.empty()))
            Fail("damage", "at " + std::to_string(d.firstFrame) + " of " +
                               std::to_string(in->FramesRead()) + ": " + d.what);
    } catch (const CliError& e) {
        if (std::string(e.what()).empty()) Fail("empty message", "");
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
