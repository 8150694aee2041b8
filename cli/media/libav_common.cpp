/*
 * Connects the program to the libav libraries: it collects their log messages in one process-wide
 * record and translates formats, field orders and stream tags into libav's constants. Once the log
 * callback is installed, libav calls it with each message, and it prints, classifies and counts
 * them in the object that Log() returns. Decoding may log from several threads, so the counters
 * there are atomics and the texts are written under its lock. The translation functions keep no
 * state and answer unknown input with a "none" or "unknown" value, or by leaving a tag at its
 * default.
 */
#include "cli/media/libav_shared.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/media/libav_io.h"

namespace libav {

// Built on the first call, so the callback can use it however early a message comes.
LibavLog& Log() {
    static LibavLog log;
    return log;
}

namespace {

// "[mjpeg @ 0x...] error y=0 x=0\n" -> "mjpeg: error y=0 x=0"
std::string CleanLine(const char* line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Both marks must be there, else the trimmed line is returned as it is. With " @ 0x" at index
    // 6, substr(1, 5) gives "mjpeg".
    const size_t at = text.find(" @ 0x");
    const size_t close = text.find("] ");
    if (!text.empty() && text[0] == '[' && at != std::string::npos && close != std::string::npos)
        text = text.substr(1, at - 1) + ": " + text.substr(close + 2);
    return text;
}

void OnLibavMessage(void* avcl, int level, const char* fmt, va_list args) {
    LibavLog& log = Log();
    // Levels grow as messages get less serious. libav passes a custom callback messages of every
    // level, so the limit has to be applied here too.
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    // Set afresh for each message, so that the "[name @ 0x...]" prefix CleanLine() looks for is
    // written each time.
    int printPrefix = 1;
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &printPrefix);
    va_end(copy);
    if (log.verbose.load()) {
        std::fprintf(stderr, "velmora: libav: %s", line);
        const size_t n = std::strlen(line);
        // A message cut to fit the 1024 bytes loses its newline; adding one keeps the next message
        // on its own line.
        if (n == 0 || line[n - 1] != '\n') std::fputc('\n', stderr);
    }
    // Tested before the category filter below, so a refusal counts whichever component reports it.
    // The first one is kept.
    if (std::strstr(line, "not on whitelist") != nullptr) {
        std::lock_guard<std::mutex> hold(log.lock);
        if (log.refused.empty()) log.refused = CleanLine(line);
    }
    AVClassCategory category = AV_CLASS_CATEGORY_NA;
    if (avcl != nullptr) {
        // A libav context that can log starts with a pointer to its AVClass. One class may serve
        // several roles, so get_category, where set, is preferred to the fixed field.
        const AVClass* c = *static_cast<AVClass* const*>(avcl);
        if (c != nullptr) category = c->get_category ? c->get_category(avcl) : c->category;
    }
    const bool reading =
        category == AV_CLASS_CATEGORY_DECODER || category == AV_CLASS_CATEGORY_DEMUXER;
    // "runcated" matches both "Truncated" and "truncated". These texts make a mere warning count
    // as an error, since they mean that data is missing.
    const bool endsEarly = std::strstr(line, "ended prematurely") != nullptr ||
                           std::strstr(line, "runcated") != nullptr;
    if (!reading || (level > AV_LOG_ERROR && !endsEarly)) return;
    // fetch_add returns the old count, so just one thread sees 0 and records the text and frame
    // number; later errors only raise the count.
    if (log.errors.fetch_add(1) == 0) {
        std::lock_guard<std::mutex> hold(log.lock);
        log.first = CleanLine(line);
        log.framesAtFirst = log.frameCounter != nullptr ? log.frameCounter->load() : 0;
    }
}

}  // namespace

// The static's initialiser runs once even with concurrent callers, so this can be called before
// any use of libav.
void QuietLibraries() {
    static const bool done = [] {
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(OnLibavMessage);
        return true;
    }();
    (void)done;
}

std::string AvError(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}


// Needs an exact match of layout, alpha and depth, and never picks a near format: 4:4:4 with alpha
// at 10 bits gives AV_PIX_FMT_NONE, which callers must expect. For RGB the chroma field is
// ignored. Samples deeper than 8 bits are little-endian on every host.
AVPixelFormat PixelFormatOf(const PictureFormat& f) {
    if (f.rgb) {
        struct Rgb {
            bool alpha;
            int32_t depth;
            AVPixelFormat fmt;
        };
        static const Rgb rgb[] = {
            {false, 8, AV_PIX_FMT_GBRP},       {false, 9, AV_PIX_FMT_GBRP9LE},
            {false, 10, AV_PIX_FMT_GBRP10LE},  {false, 12, AV_PIX_FMT_GBRP12LE},
            {false, 14, AV_PIX_FMT_GBRP14LE},  {false, 16, AV_PIX_FMT_GBRP16LE},
            {true, 8, AV_PIX_FMT_GBRAP},       {true, 10, AV_PIX_FMT_GBRAP10LE},
            {true, 12, AV_PIX_FMT_GBRAP12LE},  {true, 16, AV_PIX_FMT_GBRAP16LE},
        };
        for (const Rgb& e : rgb) {
            if (e.alpha == f.alpha && e.depth == f.bitDepth) return e.fmt;
        }
        return AV_PIX_FMT_NONE;
    }
    struct Entry {
        Chroma chroma;
        bool alpha;
        int32_t depth;
        AVPixelFormat fmt;
    };
    static const Entry table[] = {
        {Chroma::k420, false, 8, AV_PIX_FMT_YUV420P},
        {Chroma::k422, false, 8, AV_PIX_FMT_YUV422P},
        {Chroma::k411, false, 8, AV_PIX_FMT_YUV411P},
        {Chroma::k444, false, 8, AV_PIX_FMT_YUV444P},
        {Chroma::k444, true, 8, AV_PIX_FMT_YUVA444P},
        {Chroma::kMono, false, 8, AV_PIX_FMT_GRAY8},
        {Chroma::k440, false, 8, AV_PIX_FMT_YUV440P},
        {Chroma::k410, false, 8, AV_PIX_FMT_YUV410P},
        {Chroma::k420, false, 9, AV_PIX_FMT_YUV420P9LE},
        {Chroma::k422, false, 9, AV_PIX_FMT_YUV422P9LE},
        {Chroma::k444, false, 9, AV_PIX_FMT_YUV444P9LE},
        {Chroma::kMono, false, 9, AV_PIX_FMT_GRAY9LE},
        {Chroma::k420, false, 10, AV_PIX_FMT_YUV420P10LE},
        {Chroma::k422, false, 10, AV_PIX_FMT_YUV422P10LE},
        {Chroma::k444, false, 10, AV_PIX_FMT_YUV444P10LE},
        {Chroma::kMono, false, 10, AV_PIX_FMT_GRAY10LE},
        {Chroma::k440, false, 10, AV_PIX_FMT_YUV440P10LE},
        {Chroma::k420, false, 12, AV_PIX_FMT_YUV420P12LE},
        {Chroma::k422, false, 12, AV_PIX_FMT_YUV422P12LE},
        {Chroma::k444, false, 12, AV_PIX_FMT_YUV444P12LE},
        {Chroma::kMono, false, 12, AV_PIX_FMT_GRAY12LE},
        {Chroma::k440, false, 12, AV_PIX_FMT_YUV440P12LE},
        {Chroma::k420, false, 14, AV_PIX_FMT_YUV420P14LE},
        {Chroma::k422, false, 14, AV_PIX_FMT_YUV422P14LE},
        {Chroma::k444, false, 14, AV_PIX_FMT_YUV444P14LE},
        {Chroma::kMono, false, 14, AV_PIX_FMT_GRAY14LE},
        {Chroma::k420, false, 16, AV_PIX_FMT_YUV420P16LE},
        {Chroma::k422, false, 16, AV_PIX_FMT_YUV422P16LE},
        {Chroma::k444, false, 16, AV_PIX_FMT_YUV444P16LE},
        {Chroma::kMono, false, 16, AV_PIX_FMT_GRAY16LE},
    };
    for (const Entry& e : table) {
        if (e.chroma == f.chroma && e.alpha == f.alpha && e.depth == f.bitDepth) return e.fmt;
    }
    return AV_PIX_FMT_NONE;
}

// The letter follows the field displayed first, the second letter of libav's names: BT is coded
// bottom first but shown top first, so it gives 't'.
char FieldLetter(AVFieldOrder order) {
    switch (order) {
        case AV_FIELD_PROGRESSIVE:
            return 'p';
        case AV_FIELD_TT:
        case AV_FIELD_BT:
            return 't';
        case AV_FIELD_BB:
        case AV_FIELD_TB:
            return 'b';
        default:
            return '?';
    }
}

// Not a full inverse of FieldLetter(): coding order is lost, so BT becomes 't' and comes back as
// TT.
AVFieldOrder FieldOrderOf(char letter) {
    switch (letter) {
        case 'p':
            return AV_FIELD_PROGRESSIVE;
        case 't':
            return AV_FIELD_TT;
        case 'b':
            return AV_FIELD_BB;
        default:
            return AV_FIELD_UNKNOWN;
    }
}

}  // namespace libav

// Installs the callback even when verbose is false, because errors are recorded either way.
void SetLibavVerbose(bool verbose) {
    libav::QuietLibraries();
    libav::Log().verbose = verbose;
}

MediaTags TagsFromY4mHeader(const Y4mHeader& header) {
    MediaTags t;
    if (header.colourRange == "FULL") t.colorRange = AVCOL_RANGE_JPEG;
    if (header.colourRange == "LIMITED") t.colorRange = AVCOL_RANGE_MPEG;
    // Tokens must match whole, so "C420p10" sets no location. If several match, the last one wins.
    for (const std::string& tok : header.tokens) {
        if (tok == "C420mpeg2") t.chromaLocation = AVCHROMA_LOC_LEFT;
        if (tok == "C420jpeg" || tok == "C420") t.chromaLocation = AVCHROMA_LOC_CENTER;
        if (tok == "C420paldv") t.chromaLocation = AVCHROMA_LOC_TOPLEFT;
    }
    return t;
}
