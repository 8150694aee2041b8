/*
 * Decodes PNG data from memory or a stream into 16-bit samples, and encodes such samples back into
 * PNG bytes, using libpng with callbacks for input, output and errors. Decode owns the buffers and
 * turns a failure into a CliError, while DecodeInto makes the libpng calls under a setjmp. A
 * callback that fails writes its reason into the shared context and jumps back to that setjmp,
 * where the libpng structs are freed. Encoding is split between EncodePng and EncodeInto in the
 * same way.
 */
#include "cli/media/png_io.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "cli/media/errors.h"
#include "cli/media/io.h"
#include "cli/media/y4m.h"

namespace {

// Deflate cannot compress better than about 1032:1; a header claiming more
// image data than that from the bytes at hand is refused before allocating.
constexpr uint64_t kMaxInflateRatio = 1100;

// Serves as both the error pointer and the input pointer of libpng. A null `stream` means the
// input is `data` with `size` bytes; otherwise both of those are unused.
struct ReadContext {
    const uint8_t* data;
    size_t size;
    size_t pos;
    InputStream* stream;  // instead of data: a pipe, read as libpng asks
    // An empty string means that no reason has been recorded yet.
    char error[512];
    // Both stay 0 until the header has been read, which is how Decode knows whether there is a
    // size to report.
    uint32_t claimedW;  // from the header, once read
    uint32_t claimedH;
};

struct WriteContext {
    std::vector<uint8_t>* out;
    char error[512];
};

// libpng requires that an error handler does not return, hence the jump. A reason already recorded
// is kept, being closer to the cause.
void ReadError(png_structp png, png_const_charp message) {
    ReadContext* ctx = static_cast<ReadContext*>(png_get_error_ptr(png));
    if (ctx->error[0] == '\0') std::snprintf(ctx->error, sizeof ctx->error, "%s", message);
    png_longjmp(png, 1);
}

void WriteError(png_structp png, png_const_charp message) {
    WriteContext* ctx = static_cast<WriteContext*>(png_get_error_ptr(png));
    std::snprintf(ctx->error, sizeof ctx->error, "%s", message);
    png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

// libpng expects exactly n bytes and has no way to be told of a short read, so anything less ends
// the decoding.
void ReadBytes(png_structp png, png_bytep out, size_t n) {
    ReadContext* ctx = static_cast<ReadContext*>(png_get_io_ptr(png));
    if (ctx->stream != nullptr) {
        size_t got = 0;
        try {
            got = ctx->stream->Read(out, n);
        } catch (const std::exception& e) {
            std::snprintf(ctx->error, sizeof ctx->error, "%s", e.what());
            png_longjmp(png, 1);
        }
        if (got != n) {
            std::snprintf(ctx->error, sizeof ctx->error,
                          "the file ends before its image data does");
            png_longjmp(png, 1);
        }
        ctx->pos += n;
        return;
    }
    // pos never passes size, so the subtraction cannot wrap, whereas pos + n could for a huge n.
    if (n > ctx->size - ctx->pos) {
        std::snprintf(ctx->error, sizeof ctx->error, "the file ends before its image data does");
        png_longjmp(png, 1);
    }
    std::memcpy(out, ctx->data + ctx->pos, n);
    ctx->pos += n;
}

void WriteBytes(png_structp png, png_bytep data, size_t n) {
    WriteContext* ctx = static_cast<WriteContext*>(png_get_io_ptr(png));
    ctx->out->insert(ctx->out->end(), data, data + n);
}

void FlushNothing(png_structp) {}

// Everything libpng touches between setjmp and longjmp is a plain value or
// lives in the caller; returns false with the reason in ctx->error.
bool DecodeInto(ReadContext* ctx, PngImage* image, std::vector<uint8_t>* raw,
                std::vector<png_bytep>* rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, ctx, ReadError, IgnoreWarning);
    if (png == nullptr) {
        std::snprintf(ctx->error, sizeof ctx->error, "libpng could not start");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(ctx->error, sizeof ctx->error, "libpng could not start");
        return false;
    }
    // Failures further down come back here a second time, with a nonzero value. It has to be set
    // before the calls that can fail; png and info are not changed between here and the jump, so
    // they are still valid to destroy.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, ctx, ReadBytes);
    // Only IHDR, PLTE, tRNS, IDAT and IEND matter here; every other chunk is
    // skipped unread. libpng would otherwise allocate what an ancillary chunk's
    // length claims (2 GB from a 90-byte file) before finding the data missing.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    // Recorded before the checks, so that an error later in the data can be reported with the
    // claimed size.
    ctx->claimedW = w;
    ctx->claimedH = h;
    // The area is computed in 64 bits: 65536 x 65536 would wrap to 0 in 32.
    if (w > static_cast<png_uint_32>(kMaxSide) || h > static_cast<png_uint_32>(kMaxSide) ||
        static_cast<uint64_t>(w) * h > static_cast<uint64_t>(kMaxPixels)) {
        std::snprintf(ctx->error, sizeof ctx->error,
                      "the picture is %ux%u, too large (at most %d per side and %lld pixels)", w, h,
                      static_cast<int>(kMaxSide), static_cast<long long>(kMaxPixels));
        png_longjmp(png, 1);
    }
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    // After these two conversions samples have 8 or 16 bits: a 4-bit palette picture becomes 8-bit
    // colour, a 1-bit gray one 8-bit gray.
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    (void)png_set_interlace_handling(png);
    // Makes the conversions take effect in info. Channels, depth and row size must be read after
    // this call, or the buffers would be sized for the stored format.
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const int outDepth = png_get_bit_depth(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const uint64_t need = static_cast<uint64_t>(rowBytes) * h;
    // Checked before the buffer is allocated. A header claiming 2000x1000 RGB at 8 bits needs
    // 6000000 bytes, and 6000000 / 1100 = 5454, so a file of 1000 bytes is refused. A stream is
    // left out because its size is not known.
    if (ctx->stream == nullptr && need / kMaxInflateRatio > ctx->size) {
        std::snprintf(ctx->error, sizeof ctx->error,
                      "its header claims %ux%u pixels, more than its %zu bytes can hold", w, h,
                      ctx->size);
        png_longjmp(png, 1);
    }
    if (ctx->stream != nullptr && png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) {
        // From a pipe the size is not known: the picture grows row by row as
        // its data arrives, so a header that lies costs no more than the data.
        raw->clear();
        for (png_uint_32 y = 0; y < h; ++y) {
            raw->resize(raw->size() + rowBytes);
            // The row's address is taken after the resize, which may have moved the buffer.
            png_read_row(png, raw->data() + raw->size() - rowBytes, nullptr);
        }
    } else {
        // Interlaced pictures are filled in several passes over the same rows, so they need the
        // full buffer from the start, even when read from a pipe.
        raw->resize(static_cast<size_t>(need));
        rows->resize(h);
        for (png_uint_32 y = 0; y < h; ++y) (*rows)[y] = raw->data() + rowBytes * y;
        png_read_image(png, rows->data());
    }
    // Reads on to the end chunk, so a file cut off after its pixels fails as well.
    png_read_end(png, nullptr);
    image->width = static_cast<int32_t>(w);
    image->height = static_cast<int32_t>(h);
    image->channels = channels;
    image->bitDepth = outDepth;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool EncodeInto(WriteContext* ctx, const PngImage& image, const std::vector<png_bytep>& rows) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, ctx, WriteError, IgnoreWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    // Indexed by the channel count, from 1 for gray to 4 for RGB with alpha, so image.channels
    // must lie in that range; entry 0 is a filler.
    static const int types[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_write_fn(png, ctx, WriteBytes, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), image.bitDepth, types[image.channels],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool LooksLikePng(const uint8_t* bytes, size_t n) {
    // The length is tested first because png_sig_cmp reads eight bytes.
    return n >= 8 && png_sig_cmp(bytes, 0, 8) == 0;
}

namespace {

PngImage Decode(ReadContext& ctx, const std::string& source) {
    PngImage image;
    std::vector<uint8_t> raw;
    std::vector<png_bytep> rows;
    if (!DecodeInto(&ctx, &image, &raw, &rows)) {
        std::string why = ctx.error;
        // The size is added unless the message already gives it. The two searched phrases come
        // from the messages in DecodeInto, so rewording those means changing this test too.
        if (ctx.claimedW != 0 && why.find("claims") == std::string::npos &&
            why.find("too large") == std::string::npos) {
            why += " (its header claims " + std::to_string(ctx.claimedW) + "x" +
                   std::to_string(ctx.claimedH) + " pixels)";
        }
        throw CliError("cannot read PNG " + source + ": " + why);
    }
    const size_t count = static_cast<size_t>(image.width) * image.height * image.channels;
    image.samples.resize(count);
    // PNG stores 16-bit samples high byte first: 0x12 0x34 becomes 0x1234. 8-bit samples keep
    // their 0 to 255 range and are not scaled up; bitDepth tells users which range applies.
    if (image.bitDepth == 16) {
        for (size_t i = 0; i < count; ++i) {
            image.samples[i] = static_cast<uint16_t>((raw[2 * i] << 8) | raw[2 * i + 1]);
        }
    } else {
        for (size_t i = 0; i < count; ++i) image.samples[i] = raw[i];
    }
    return image;
}

}  // namespace

PngImage DecodePng(const uint8_t* data, size_t size, const std::string& source) {
    // Tested ahead of the signature, so an empty input is reported as empty and not as another
    // format.
    if (size == 0) throw CliError("input " + source + " is empty");
    if (!LooksLikePng(data, size)) throw CliError(source + " is not a PNG file");
    ReadContext ctx{data, size, 0, nullptr, {0}, 0, 0};
    return Decode(ctx, source);
}

PngImage ReadPngStream(InputStream& stream) {
    if (stream.Seekable()) {
        // A regular file: its size bounds what its header may claim.
        const int64_t size = stream.Remaining();
        // The limit is 2^31 = 2147483648 bytes, the same as in ReadPng.
        if (size > (int64_t{1} << 31)) throw CliError("input " + stream.Name() + " is too large");
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        // Cut down to what was really read, so that the checks in DecodePng work with the true
        // size.
        bytes.resize(stream.Read(bytes.data(), bytes.size()));
        return DecodePng(bytes.data(), bytes.size(), stream.Name());
    }
    // With no data and size 0, the context makes ReadBytes pull from the stream. The signature is
    // left to libpng, which checks it while reading the header.
    ReadContext ctx{nullptr, 0, 0, &stream, {0}, 0, 0};
    return Decode(ctx, stream.Name());
}

PngImage ReadPng(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadWholeFile(path, size_t{1} << 31);
    return DecodePng(bytes.data(), bytes.size(), path == "-" ? "stdin" : path);
}

std::vector<uint8_t> EncodePng(const PngImage& image) {
    const size_t perRow =
        static_cast<size_t>(image.width) * image.channels * (image.bitDepth == 16 ? 2 : 1);
    std::vector<uint8_t> raw(perRow * image.height);
    const size_t count = static_cast<size_t>(image.width) * image.height * image.channels;
    if (image.bitDepth == 16) {
        for (size_t i = 0; i < count; ++i) {
            // High byte first, as PNG wants it and as Decode reads it back.
            raw[2 * i] = static_cast<uint8_t>(image.samples[i] >> 8);
            raw[2 * i + 1] = static_cast<uint8_t>(image.samples[i] & 0xFF);
        }
    } else {
        for (size_t i = 0; i < count; ++i) raw[i] = static_cast<uint8_t>(image.samples[i]);
    }
    std::vector<png_bytep> rows(image.height);
    // These point into raw, which must be neither resized nor freed until EncodeInto returns.
    for (int32_t y = 0; y < image.height; ++y) rows[y] = raw.data() + perRow * y;
    std::vector<uint8_t> encoded;
    WriteContext ctx{&encoded, {0}};
    if (!EncodeInto(&ctx, image, rows))
        throw CliError(std::string("cannot encode PNG: ") + ctx.error);
    return encoded;
}

void WritePng(OutputFile& out, const PngImage& image) {
    // The picture is fully encoded before the first byte is written, so a failed encoding puts
    // nothing into the output.
    const std::vector<uint8_t> encoded = EncodePng(image);
    out.Write(encoded.data(), encoded.size());
}
