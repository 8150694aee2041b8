// PNG pictures through libpng: 8- and 16-bit gray and RGB, with or without
// alpha (alpha is carried along untouched); palette and low-bit gray are
// expanded to 8 bits on reading.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class InputStream;
class OutputFile;

struct PngImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;           // 1 gray, 2 gray + alpha, 3 RGB, 4 RGBA
    int32_t bitDepth = 8;           // 8 or 16
    std::vector<uint16_t> samples;  // width * height * channels, rows top to bottom

    bool IsGray() const { return channels <= 2; }
    bool HasAlpha() const { return channels == 2 || channels == 4; }
    uint16_t* Pixel(int32_t x, int32_t y) {
        return samples.data() + (static_cast<size_t>(y) * width + x) * channels;
    }
    const uint16_t* Pixel(int32_t x, int32_t y) const {
        return samples.data() + (static_cast<size_t>(y) * width + x) * channels;
    }
};

// Decodes a PNG held in memory. Throws CliError naming `source` and the
// problem (not a PNG, damaged data, a size beyond the limits or one the file
// cannot hold).
PngImage DecodePng(const uint8_t* data, size_t size, const std::string& source);
// Decodes the PNG a stream holds from its current position: a regular file
// read whole (its size bounds what the header may claim), a pipe streamed
// into libpng, the picture growing row by row as the data arrives.
PngImage ReadPngStream(InputStream& stream);
// Reads and decodes a file.
PngImage ReadPng(const std::string& path);
// Encodes and writes the picture (zlib level 6).
void WritePng(OutputFile& out, const PngImage& image);
std::vector<uint8_t> EncodePng(const PngImage& image);

bool LooksLikePng(const uint8_t* bytes, size_t n);
