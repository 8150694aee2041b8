// Fuzz target: the PNG reader on arbitrary bytes. Every failure must be a
// CliError with a message; a picture that decodes must be consistent (sample
// count, channels, depth, sample range) and survive EncodePng + DecodePng
// unchanged. The custom mutator repairs the chunk CRCs after each mutation
// (most of the time), so that mutated headers and chunk layouts get past
// libpng's CRC check and reach the size checks and the sample unpacking.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/media/errors.h"
#include "cli/media/png_io.h"
#include "cli/media/y4m.h"  // kMaxSide, kMaxPixels

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "png fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
}

uint32_t Load32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void Store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Rewrites the CRC of every whole chunk after the signature.
void FixChunkCrcs(uint8_t* data, size_t size) {
    size_t pos = 8;
    while (pos + 12 <= size) {
        const uint32_t len = Load32(data + pos);
        if (len > size - pos - 12) return;
        const uLong crc = crc32(0L, data + pos + 4, static_cast<uInt>(len + 4));
        Store32(data + pos + 8 + len, static_cast<uint32_t>(crc));
        pos += 12 + static_cast<size_t>(len);
    }
}

void CheckImage(const PngImage& img) {
    const std::string geometry = std::to_string(img.width) + "x" + std::to_string(img.height) +
                                 "x" + std::to_string(img.channels) + " depth " +
                                 std::to_string(img.bitDepth);
    if (img.width < 1 || img.height < 1 || img.width > kMaxSide || img.height > kMaxSide ||
        static_cast<int64_t>(img.width) * img.height > kMaxPixels) {
        Fail("decoded geometry beyond the limits", geometry);
    }
    if (img.channels < 1 || img.channels > 4) Fail("channels", geometry);
    if (img.bitDepth != 8 && img.bitDepth != 16) Fail("bit depth", geometry);
    if (img.samples.size() != static_cast<size_t>(img.width) * img.height * img.channels) {
        Fail("sample count", geometry);
    }
    if (img.bitDepth == 8) {
        for (uint16_t s : img.samples) {
            if (s > 255) Fail("8-bit sample above 255", geometry);
        }
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, maxSize);
    if (seed % 8 != 0) FixChunkCrcs(data, size);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PngImage img;
    try {
        img = DecodePng(data, size, "fuzz.png");
    } catch (const CliError& e) {
        if (std::string(e.what()).empty()) Fail("empty message", "decode");
        return 0;
    }
    CheckImage(img);
    std::vector<uint8_t> encoded;
    PngImage again;
    try {
        encoded = EncodePng(img);
        again = DecodePng(encoded.data(), encoded.size(), "re-encoded");
    } catch (const CliError& e) {
        Fail("a decoded picture does not survive encoding", e.what());
    }
    if (again.width != img.width || again.height != img.height || again.channels != img.channels ||
        again.bitDepth != img.bitDepth || again.samples != img.samples) {
        Fail("round trip changed the picture", "");
    }
    return 0;
}
