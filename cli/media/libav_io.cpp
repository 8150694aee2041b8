/*
 * Decodes video through FFmpeg's libraries into planar pictures, and encodes such pictures
 * losslessly as FFV1 or H.264 into Matroska, QuickTime or MP4. On the reading side OpenStream ties
 * the demuxer to the caller's stream, Setup decodes one picture to settle the format and the
 * Y4M-style header, and ReadFrame hands the pictures out in turn. Packets of copied streams met on
 * the way are queued in a PassThrough, which the writer empties between its own packets. A
 * process-wide log gathers the libraries' messages for the reader opened last, and Damage merges
 * them with what the reader saw itself. The writer needs Finish after the last picture, or the
 * file gets no trailer.
 */
#include "cli/media/libav_io.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/media/errors.h"
#include "cli/media/io.h"
#include "cli/media/streams.h"

namespace {

// The libraries' own messages stay quiet (with -v they go to stderr): what
// goes wrong is reported once, by the tool, naming the file. Their errors
// while reading (a decoder's or demuxer's) are the signs of a damaged input
// and are counted; so is the warning of a file that ends early.
struct LibavLog {
    // The counters and the flag are atomic because decoder threads may call the log callback at
    // the same time.
    std::atomic<bool> verbose{false};
    std::atomic<int64_t> errors{0};
    // Stays -1 until the first counted error, then holds how many pictures the decoder had given
    // by then.
    std::atomic<int64_t> framesAtFirst{-1};
    std::atomic<int64_t>* frameCounter = nullptr;  // the reader's pictures so far
    // Guards the two strings below; the callback fills them while OpenStream, Setup and Damage
    // read or clear them.
    std::mutex lock;
    std::string first;    // the first of them
    std::string refused;  // a file the input named, refused by the protocol whitelist
};

// A function-local static is built on first use and its construction is thread-safe, so the
// callback can reach the log from whichever thread calls first.
LibavLog& Log() {
    static LibavLog log;
    return log;
}

// "[mjpeg @ 0x...] error y=0 x=0\n" -> "mjpeg: error y=0 x=0"
std::string CleanLine(const char* line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Both marks must be found, else the line is returned as it came. As the text starts with '[',
    // `at` is at least 1 and `at - 1` cannot wrap: for "[mjpeg @ 0x..." it is 6, and five letters
    // are kept.
    const size_t at = text.find(" @ 0x");
    const size_t close = text.find("] ");
    if (!text.empty() && text[0] == '[' && at != std::string::npos && close != std::string::npos)
        text = text.substr(1, at - 1) + ": " + text.substr(close + 2);
    return text;
}

// Called by libavutil for its log messages, possibly from several threads. It formats the message,
// prints it when verbose, keeps the first whitelist refusal, and counts reading errors with the
// first of them stored as text.
void OnLibavMessage(void* avcl, int level, const char* fmt, va_list args) {
    LibavLog& log = Log();
    // Lower levels are more severe, so this drops what is less important than a warning.
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    // Asks the formatter for the "[name @ 0x...]" prefix, which CleanLine later turns into "name:
    // ".
    int printPrefix = 1;
    va_list copy;
    // Formatting uses up a va_list, so it works on a copy and leaves the caller's list as it was.
    va_copy(copy, args);
    av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &printPrefix);
    va_end(copy);
    if (log.verbose.load()) {
        std::fprintf(stderr, "velmora: libav: %s", line);
        // A message cut off at the buffer's size, or one logged in pieces, may lack its newline;
        // one is added so that the next message starts on its own line.
        const size_t n = std::strlen(line);
        if (n == 0 || line[n - 1] != '\n') std::fputc('\n', stderr);
    }
    // Looked for before the category test below, because the refusal may be logged by an object
    // that is neither a decoder nor a demuxer.
    if (std::strstr(line, "not on whitelist") != nullptr) {
        std::lock_guard<std::mutex> hold(log.lock);
        if (log.refused.empty()) log.refused = CleanLine(line);
    }
    AVClassCategory category = AV_CLASS_CATEGORY_NA;
    if (avcl != nullptr) {
        // An object that logs holds a pointer to its AVClass as its first member, hence the double
        // indirection.
        const AVClass* c = *static_cast<AVClass* const*>(avcl);
        // The class's function, where there is one, tells the category of this very object; the
        // fixed field serves the rest.
        if (c != nullptr) category = c->get_category ? c->get_category(avcl) : c->category;
    }
    const bool reading =
        category == AV_CLASS_CATEGORY_DECODER || category == AV_CLASS_CATEGORY_DEMUXER;
    // "runcated" matches both "Truncated" and "truncated".
    const bool endsEarly = std::strstr(line, "ended prematurely") != nullptr ||
                           std::strstr(line, "runcated") != nullptr;
    // Errors from a decoder or demuxer count as they are; a warning counts only when it tells of
    // an early end.
    if (!reading || (level > AV_LOG_ERROR && !endsEarly)) return;
    // fetch_add returns the old value, so just one thread sees 0 after a reset and stores the text
    // and the position.
    if (log.errors.fetch_add(1) == 0) {
        std::lock_guard<std::mutex> hold(log.lock);
        log.first = CleanLine(line);
        log.framesAtFirst = log.frameCounter != nullptr ? log.frameCounter->load() : 0;
    }
}

// The initialiser of the static runs once per process, so callers may call this as often as they
// like.
void QuietLibraries() {
    static const bool done = [] {
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(OnLibavMessage);
        return true;
    }();
    (void)done;
}

}  // namespace

void SetLibavVerbose(bool verbose) {
    // Installs the callback first, so that the flag has an effect even before a reader or writer
    // exists.
    QuietLibraries();
    Log().verbose = verbose;
}

namespace {

std::string AvError(int err) {
    // av_strerror writes a generic text for a code it does not know, so the result can go straight
    // into a message.
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// The planar layouts the tool works on, as FFmpeg names them.
AVPixelFormat PixelFormatOf(const PictureFormat& f) {
    // RGB is looked up by alpha and depth alone; the chroma field plays no part. The tables have
    // gaps (no RGB with alpha at 9 or 14 bits, alpha beside luma and chroma only on 8-bit 4:4:4),
    // and NearestFormat steers round the same gaps, so the two must change together.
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
    // 4:1:1 and 4:1:0 exist at 8 bits only and 4:4:0 at 8, 10 and 12. Samples deeper than 8 bits
    // are little-endian throughout, which is the byte order frame data has in memory here.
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

// The tool's layout nearest to a decoder's, kept where the tool has it: the
// same subsampling (4:2:0 for the few it has not), the same bit depth (the
// next one up where FFmpeg has no planar layout of it), RGB as planar RGB
// (a palette expanded), alpha on 8-bit 4:4:4 and on RGB. `dropped` tells
// what could not be kept, for a warning.
PictureFormat NearestFormat(AVPixelFormat src, int32_t w, int32_t h, std::string* dropped) {
    PictureFormat f;
    f.width = w;
    f.height = h;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(src);
    int depth = d != nullptr ? d->comp[0].depth : 8;
    const bool pal = d != nullptr && (d->flags & AV_PIX_FMT_FLAG_PAL) != 0;
    // A palette picture counts as RGB, since its indices stand for colours and become G, B and R
    // planes.
    const bool rgb = d != nullptr && ((d->flags & AV_PIX_FMT_FLAG_RGB) != 0 || pal);
    bool alpha = d != nullptr && (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    if (pal) {
        depth = 8;
        alpha = false;  // a palette's alpha is almost always opaque filler
    }
    // Up to two components covers gray and gray with alpha; the alpha of the latter is dropped
    // further down, because only 4:4:4 and RGB can carry it.
    const bool gray = d != nullptr && !rgb && d->nb_components <= 2;
    if (gray) {
        f.chroma = Chroma::kMono;
    } else if (rgb) {
        f.chroma = Chroma::k444;
        // Planar RGB has three planes of full size, so the chroma is set to 4:4:4 to match.
        f.rgb = true;
    } else if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0) {
        // The log2 values are shifts: 1 across and 0 down means chroma of half the width and full
        // height, which is 4:2:2. The branches below read the same way.
        f.chroma = Chroma::k422;
    } else if (d->log2_chroma_w == 2 && d->log2_chroma_h == 0) {
        f.chroma = Chroma::k411;
    } else if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0) {
        f.chroma = Chroma::k444;
    } else if (d->log2_chroma_w == 0 && d->log2_chroma_h == 1) {
        f.chroma = Chroma::k440;
    } else if (d->log2_chroma_w == 2 && d->log2_chroma_h == 2) {
        f.chroma = Chroma::k410;
    } else {
        f.chroma = Chroma::k420;
        // Real 4:2:0 has shifts 1 and 1 and needs no note; another layout that ends here does.
        if (d->log2_chroma_w != 1 || d->log2_chroma_h != 1)
            *dropped = std::string("its chroma layout (") + d->name + ") becomes 4:2:0";
    }
    static const int depths[] = {8, 9, 10, 12, 14, 16};
    // Depths above 16, such as 32-bit float samples, find no entry in the list and stay at 16.
    int chosen = 16;
    // The list ascends, so the first fit is the narrowest: 1 gives 8, 10 gives 10, 11 gives 12 and
    // 13 gives 14.
    for (int dd : depths) {
        if (dd >= depth) {
            chosen = dd;
            break;
        }
    }
    f.bitDepth = chosen;
    f.alpha = alpha;
    // What FFmpeg has no planar layout for goes to the nearest it has.
    if (f.chroma == Chroma::k411 && chosen > 8) f.chroma = Chroma::k422;
    // At more than 8 bits 4:1:1 becomes 4:2:2, 4:1:0 becomes 4:2:0 and, at 9, 14 or 16 bits, 4:4:0
    // becomes 4:4:4. Each step goes to a layout with more chroma samples, so none are thrown away.
    if (f.chroma == Chroma::k410 && chosen > 8) f.chroma = Chroma::k420;
    if (f.chroma == Chroma::k440 && (chosen == 9 || chosen > 12)) f.chroma = Chroma::k444;
    // Planar RGB with alpha has no 9- or 14-bit layout: 9 goes to 10 and 14 to 16.
    if (f.rgb && f.alpha && (chosen == 9 || chosen == 14)) f.bitDepth = chosen == 9 ? 10 : 16;
    // For instance 8-bit 4:2:0 with alpha loses its alpha plane, while 8-bit 4:4:4 keeps it.
    if (!f.rgb && f.alpha && !(f.chroma == Chroma::k444 && chosen == 8)) {
        f.alpha = false;
        *dropped = std::string("its alpha plane (") + d->name + ") is left out";
    }
    // One note is kept: the one on alpha replaces the one on chroma, and this one is written only
    // if neither was. 1-bit samples become 8-bit ones without a note.
    if (f.bitDepth != depth && dropped->empty() && depth != 1)
        *dropped = std::string("its ") + std::to_string(depth) + "-bit samples (" + d->name +
                   ") are widened to " + std::to_string(f.bitDepth) + " bits";
    return f;
}

// The letter follows the field shown first, not the one coded first: the second letter of FFmpeg's
// constant names it, so BT gives 't' and TB gives 'b'.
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

// Not an exact inverse of FieldLetter: a stream read as BT goes out as TT, since the letter holds
// no coding order.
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

}  // namespace

// Colour tags are taken from the header's range and its C token; what neither names stays at the
// defaults of MediaTags. The three 4:2:0 spellings differ in where the chroma samples lie, not in
// the layout of the data.
MediaTags TagsFromY4mHeader(const Y4mHeader& header) {
    MediaTags t;
    if (header.colourRange == "FULL") t.colorRange = AVCOL_RANGE_JPEG;
    if (header.colourRange == "LIMITED") t.colorRange = AVCOL_RANGE_MPEG;
    for (const std::string& tok : header.tokens) {
        if (tok == "C420mpeg2") t.chromaLocation = AVCHROMA_LOC_LEFT;
        if (tok == "C420jpeg" || tok == "C420") t.chromaLocation = AVCHROMA_LOC_CENTER;
        if (tok == "C420paldv") t.chromaLocation = AVCHROMA_LOC_TOPLEFT;
    }
    return t;
}

// --- reader ------------------------------------------------------------------

struct LibavInput {
    std::string name;
    AVFormatContext* fmt = nullptr;
    AVIOContext* io = nullptr;  // custom I/O over an InputStream
    // Borrowed from the caller and read through the callbacks, so it must outlive the reader.
    InputStream* stream = nullptr;
    // The text of an exception caught in ReadFromStream, which the C library in between could not
    // pass on.
    std::string streamError;
    AVCodecContext* dec = nullptr;
    int index = -1;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* converted = nullptr;
    SwsContext* sws = nullptr;
    // FFmpeg's name for `format`; pictures that arrive in another layout are converted to it.
    AVPixelFormat target = AV_PIX_FMT_NONE;
    // Settled by the first picture in Setup and kept for the whole stream.
    PictureFormat format;
    bool pending = false;  // `frame` holds a decoded picture not handed out yet
    // Set once the demuxer gives no more packets and the decoder has been told to give up what it
    // holds.
    bool inputEnded = false;
    // The other streams the output copies (queued only once asked for), and
    // the --map choice they come from.
    std::vector<MapSpec> maps;
    std::unique_ptr<PassThrough> passThrough;
    bool keepPackets = false;
    std::string layoutDropped;  // what of the decoder's layout is not kept
    // The time the next picture gets if it has none of its own: the last picture's time plus its
    // duration.
    int64_t nextPts = kNoTimestamp;
    std::atomic<int64_t> received{0};  // pictures the decoder gave
    int64_t undecodable = 0;           // packets or pictures it could not decode
    int64_t firstBad = -1;             // pictures good before the first of them
    std::string badWhat;
    std::string refused;  // another file the input asked to open

    int64_t sent = 0;  // packets of the stream handed to the decoder

    // `at`: the pictures in the stream's order before the damaged one.
    void Bad(const std::string& what, int64_t at) {
        // The first report wins; later ones change neither the place nor the text.
        if (firstBad < 0) {
            firstBad = at;
            badWhat = what;
        }
    }

    ~LibavInput() {
        // The log outlives this object, so its pointer to `received` has to go. The comparison
        // leaves it alone when a later reader has already put its own counter there.
        if (Log().frameCounter == &received) Log().frameCounter = nullptr;
        sws_freeContext(sws);
        av_frame_free(&converted);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
        // With custom I/O, closing the input leaves this context to its owner, so it is freed
        // afterwards. The buffer is taken from the context and not from a saved pointer, because
        // libavformat may have replaced the one it was given.
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

namespace {

// Read callback for libavformat. The demuxer treats a return of 0 as an error in the callback, so
// an empty read becomes AVERROR_EOF.
int ReadFromStream(void* opaque, uint8_t* buf, int size) {
    LibavInput* in = static_cast<LibavInput*>(opaque);
    try {
        const size_t got = in->stream->Read(buf, static_cast<size_t>(size));
        return got == 0 ? AVERROR_EOF : static_cast<int>(got);
    } catch (const std::exception& e) {
        // An exception must not unwind through C code: its text is stored and an error code
        // returned. OpenStream puts the text in its message, and DecodeNext throws it again.
        in->streamError = e.what();
        return AVERROR(EIO);
    }
}

// The video stream to clean, by --map or FFmpeg's choice, and the streams
// copied beside it; the streams nothing takes are not even read.
int ChooseVideo(LibavInput& in, const std::string& name, const AVCodec** codec) {
    // Filled in stream order, so that kinds[i] describes stream i and the choice can be given back
    // as plain indices.
    std::vector<StreamKind> kinds;
    for (unsigned i = 0; i < in.fmt->nb_streams; ++i) {
        const AVStream* st = in.fmt->streams[i];
        StreamKind k;
        switch (st->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                k.type = 'v';
                break;
            case AVMEDIA_TYPE_AUDIO:
                k.type = 'a';
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                k.type = 's';
                break;
            case AVMEDIA_TYPE_ATTACHMENT:
                k.type = 't';
                break;
            default:
                k.type = 'd';
                break;
        }
        k.coverPicture = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        kinds.push_back(k);
    }
    // FFmpeg's own pick, negative when there is no video; ChooseStreams gets it together with the
    // --map choice.
    const int best = av_find_best_stream(in.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const StreamChoice choice = ChooseStreams(in.maps, kinds, best, name);
    in.passThrough = std::make_unique<PassThrough>();
    // Borrowed: the demuxer context belongs to the reader, so the PassThrough is of use only while
    // the reader lives.
    in.passThrough->input = in.fmt;
    in.passThrough->video = choice.video;
    in.passThrough->streams = choice.copied;
    // A discarded stream saves the demuxer its work. Streams picked for copying are discarded too
    // unless copying was asked for, as their packets would pile up with nobody to take them.
    for (unsigned i = 0; i < in.fmt->nb_streams; ++i) {
        const int s = static_cast<int>(i);
        const bool copied = std::find(choice.copied.begin(), choice.copied.end(), s) !=
                            choice.copied.end();
        if (s != choice.video && !(copied && in.keepPackets))
            in.fmt->streams[i]->discard = AVDISCARD_ALL;
    }
    *codec = avcodec_find_decoder(in.fmt->streams[choice.video]->codecpar->codec_id);
    return choice.video;
}

// A packet of a copied stream, queued for the writer.
void QueueCopied(LibavInput& in) {
    // Packets of streams that are not in the list are left alone, and DecodeNext drops them.
    const std::vector<int>& copied = in.passThrough->streams;
    if (std::find(copied.begin(), copied.end(), in.packet->stream_index) != copied.end())
        in.passThrough->packets.Push(in.packet);
}

// A palette picture as planes G, B, R: each index looked up, exactly.
void ExpandPalette(const AVFrame* src, uint8_t* dst) {
    // The size of one plane; the output holds G, B and R one after another without padding. In a
    // 4x2 picture n is 8, and the second pixel of the second row lands at 5, 13 and 21.
    const size_t n = static_cast<size_t>(src->width) * static_cast<size_t>(src->height);
    // The second data pointer of a PAL8 picture is its table of 32-bit ARGB entries in native byte
    // order.
    const uint32_t* palette = reinterpret_cast<const uint32_t*>(src->data[1]);
    for (int y = 0; y < src->height; ++y) {
        // Source rows may be padded, so they are stepped by linesize, while the output rows are
        // exactly as wide as the picture.
        const uint8_t* row = src->data[0] + static_cast<ptrdiff_t>(y) * src->linesize[0];
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(src->width);
        for (int x = 0; x < src->width; ++x) {
            // An entry 0xFF102030 gives G 0x20, B 0x30 and R 0x10; the top byte, alpha, is
            // dropped.
            const uint32_t argb = palette[row[x]];
            dst[at + x] = static_cast<uint8_t>(argb >> 8);           // G
            dst[n + at + x] = static_cast<uint8_t>(argb);            // B
            dst[2 * n + at + x] = static_cast<uint8_t>(argb >> 16);  // R
        }
    }
}

// The picture's time: the decoder's best guess, else one duration after the
// one before.
void StampFrame(LibavInput& in, const AVFrame* src, Y4mFrame& frame) {
    int64_t pts = src->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = src->pts;
    if (pts == AV_NOPTS_VALUE) pts = in.nextPts;
    frame.pts = pts == AV_NOPTS_VALUE ? kNoTimestamp : pts;
    frame.duration = src->pkt_duration > 0 ? src->pkt_duration : 0;
    // After time 100 with duration 40 a picture without a time gets 140. If the time or the
    // duration is unknown there is nothing to count on from, and such a picture stays without a
    // time.
    in.nextPts = pts != AV_NOPTS_VALUE && frame.duration > 0 ? pts + frame.duration
                                                             : AV_NOPTS_VALUE;
}

int64_t SeekStream(void* opaque, int64_t offset, int whence) {
    LibavInput* in = static_cast<LibavInput*>(opaque);
    // With AVSEEK_SIZE the library asks for the length and expects no move.
    if (whence & AVSEEK_SIZE) return in->stream->FileSize();
    // AVSEEK_FORCE is a hint mixed into `whence`; without it a plain SEEK_SET, SEEK_CUR or
    // SEEK_END is left.
    const int64_t at = in->stream->Seek(offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(EINVAL) : at;
}

// A container that names other files (playlists, segment lists, references)
// gets none of them: the input is the one file given.
int RefuseOtherFiles(AVFormatContext* s, AVIOContext**, const char* url, int, AVDictionary**) {
    // OpenStream stores the reader's state in the context's opaque pointer for this callback.
    LibavInput* in = static_cast<LibavInput*>(s->opaque);
    // Kept apart from the return value because a demuxer may carry on after a failed open;
    // OpenStream and Setup refuse the input by this string, whatever error code they get.
    if (in != nullptr && in->refused.empty()) in->refused = url != nullptr ? url : "";
    return AVERROR(EPERM);
}

[[noreturn]] void CannotOpen(const std::string& name, const std::string& why) {
    throw CliError("input '" + name +
                   "' is not a YUV4MPEG2 stream, a PNG, or a video file that FFmpeg's libraries " +
                   "can open: " + why);
}

[[noreturn]] void RefusedReference(const LibavInput& in, const std::string& name) {
    // When opening fails, avformat_open_input frees the context and sets the pointer to null, so
    // the container's name may not be known here.
    const std::string kind = in.fmt != nullptr && in.fmt->iformat != nullptr
                                 ? std::string(" (") + in.fmt->iformat->name + ")"
                                 : std::string();
    throw CliError("input '" + name + "'" + kind + " refers to other files (" + in.refused +
                   "); velmora reads the one file it is given, not playlists or references");
}

// A colour tag as the demuxer or the decoder left it. A container may hold any
// number there (Matroska's colour elements are free integers) and libavformat
// passes it on; a value outside the enumeration is no tag at all. Read as the
// integer it is: an enum-typed load of such a value is undefined.
template <typename E>
int KnownTag(const E& field, int count, int unspecified) {
    // The copy below reads exactly sizeof(int) bytes, so the enum has to be of that size.
    static_assert(sizeof(E) == sizeof(int));
    int v = 0;
    std::memcpy(&v, &field, sizeof v);
    return v >= 0 && v < count ? v : unspecified;
}

// The sides come in as 64-bit values, so the product of two stated int sizes cannot overflow. A
// side of 0 passes, since a container may leave the size open; Setup checks the decoded picture as
// well.
void CheckStatedSize(const std::string& name, int64_t w, int64_t h) {
    if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
        throw CliError("input '" + name + "' states pictures of " + std::to_string(w) + "x" +
                       std::to_string(h) + ", outside what the tool takes (sides 1.." +
                       std::to_string(kMaxSide) + ", at most " + std::to_string(kMaxPixels) +
                       " pixels)");
    }
}

}  // namespace

std::unique_ptr<LibavReader> LibavReader::OpenStream(InputStream& stream,
                                                     const StreamOptions& streams) {
    // Comes before other library calls, so that even the messages of the first probe reach the
    // callback.
    QuietLibraries();
    std::unique_ptr<LibavReader> r(new LibavReader());
    r->in_ = std::make_unique<LibavInput>();
    LibavInput& in = *r->in_;
    in.maps = streams.maps;
    in.keepPackets = streams.copy;
    in.stream = &stream;
    {
        LibavLog& log = Log();
        std::lock_guard<std::mutex> hold(log.lock);
        // The log serves the whole process: clearing it and pointing it at this reader's counter
        // makes Damage speak of this input, and ends the counting for a reader opened earlier.
        log.errors = 0;
        log.first.clear();
        log.refused.clear();
        log.framesAtFirst = -1;
        log.frameCounter = &in.received;
    }
    constexpr int kBuffer = 1 << 16;
    // Must come from av_malloc, because libavformat may free or enlarge the buffer itself.
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    if (buffer == nullptr) throw CliError("out of memory");
    const bool seekable = stream.Seekable();
    // The 0 marks a context for reading. Without a seek callback the demuxer has to take the data
    // in order, as from a pipe.
    in.io = avio_alloc_context(buffer, kBuffer, 0, &in, ReadFromStream, nullptr,
                               seekable ? SeekStream : nullptr);
    // Until the context exists the buffer has no other owner; from here on LibavInput's destructor
    // frees both.
    if (in.io == nullptr) {
        av_free(buffer);
        throw CliError("out of memory");
    }
    in.io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    in.fmt = avformat_alloc_context();
    if (in.fmt == nullptr) throw CliError("out of memory");
    in.fmt->pb = in.io;
    // Tells libavformat that `pb` is not its own, so closing the input leaves it to the
    // destructor.
    in.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    in.fmt->opaque = &in;
    in.fmt->io_open = RefuseOtherFiles;
    // Demuxers that open files of their own (concat scripts) inherit the
    // whitelist: no protocol at all.
    in.fmt->protocol_whitelist = av_strdup("none");
    // The string belongs to the context, which frees it with the rest.
    if (in.fmt->protocol_whitelist == nullptr) throw CliError("out of memory");
    // No name reaches the libraries: "" probes by content only.
    const int err = avformat_open_input(&in.fmt, "", nullptr, nullptr);
    {
        // A protocol refused by the whitelist shows up as a log message and not through io_open;
        // copying it here brings both kinds of refusal to the same error.
        LibavLog& log = Log();
        std::lock_guard<std::mutex> hold(log.lock);
        if (in.refused.empty() && !log.refused.empty()) {
            in.refused = log.refused;
        }
    }
    // The most telling reason goes first: a refused file, then the text of a failed read, and last
    // FFmpeg's description of the code.
    if (err < 0 || !in.refused.empty()) {
        if (!in.refused.empty()) RefusedReference(in, stream.Name());
        CannotOpen(stream.Name(), in.streamError.empty() ? AvError(err) : in.streamError);
    }
    r->Setup(stream.Name());
    return r;
}

LibavReader::~LibavReader() = default;

void LibavReader::Setup(const std::string& name) {
    LibavInput& in = *in_;
    in.name = name;
    // The size the container states, refused before a picture is decoded
    // (finding the stream's parameters decodes one).
    for (unsigned k = 0; k < in.fmt->nb_streams; ++k) {
        const AVCodecParameters* p = in.fmt->streams[k]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO) CheckStatedSize(name, p->width, p->height);
    }
    // Reads ahead, and may decode, to fill in what the container does not state. It can run into
    // further references, so the log is looked at again before the error code.
    int err = avformat_find_stream_info(in.fmt, nullptr);
    {
        LibavLog& log = Log();
        std::lock_guard<std::mutex> hold(log.lock);
        if (in.refused.empty() && !log.refused.empty()) in.refused = log.refused;
    }
    if (!in.refused.empty()) RefusedReference(in, name);
    if (err < 0) CannotOpen(name, AvError(err));
    const AVCodec* codec = nullptr;
    in.index = ChooseVideo(in, name, &codec);
    // A negative index or a codec this build of FFmpeg cannot decode ends here; the codec is named
    // when the stream is known.
    if (in.index < 0 || codec == nullptr) {
        const AVStream* any = in.index >= 0 ? in.fmt->streams[in.index] : nullptr;
        throw CliError("input '" + name + "': no decoder for its video" +
                       (any != nullptr
                            ? std::string(" (") + avcodec_get_name(any->codecpar->codec_id) + ")"
                            : ""));
    }
    AVStream* st = in.fmt->streams[in.index];
    // Checked once more because finding the stream information may have filled in or changed the
    // size, and the decoder is about to be set up with it.
    CheckStatedSize(name, st->codecpar->width, st->codecpar->height);
    in.dec = avcodec_alloc_context3(codec);
    if (in.dec == nullptr) throw CliError("out of memory");
    err = avcodec_parameters_to_context(in.dec, st->codecpar);
    if (err >= 0) {
        // 0 lets the library choose the number of threads. With several of them pictures come out
        // some packets after they went in, which is why damage is placed by packets in some cases
        // and by pictures in others.
        in.dec->thread_count = 0;
        err = avcodec_open2(in.dec, codec, nullptr);
    }
    if (err < 0)
        throw CliError("input '" + name + "': cannot start the " + codec->name +
                       " decoder: " + AvError(err));
    in.packet = av_packet_alloc();
    in.frame = av_frame_alloc();
    in.converted = av_frame_alloc();
    if (in.packet == nullptr || in.frame == nullptr || in.converted == nullptr)
        throw CliError("out of memory");

    // The first picture fixes the format of all (a later change of size or
    // layout is scaled to it).
    if (!DecodeNext())
        throw CliError("input '" + name + "' holds no picture that its decoder could read");
    // The picture decoded for its format is also the first of the output; ReadFrame hands it out
    // before it decodes another.
    in.pending = true;
    const AVFrame* f = in.frame;
    // The decoder's size may differ from the one the container states, so the limits are applied
    // to the real picture too, with sides below 1 refused as well.
    if (f->width < 1 || f->height < 1 || f->width > kMaxSide || f->height > kMaxSide ||
        static_cast<int64_t>(f->width) * f->height > kMaxPixels) {
        throw CliError("input '" + name + "' has pictures of " + std::to_string(f->width) + "x" +
                       std::to_string(f->height) + ", outside what the tool takes (sides 1.." +
                       std::to_string(kMaxSide) + ", at most " + std::to_string(kMaxPixels) +
                       " pixels)");
    }
    in.format = NearestFormat(static_cast<AVPixelFormat>(f->format), f->width, f->height,
                              &in.layoutDropped);
    // The formats NearestFormat can give all have an entry in the tables of PixelFormatOf, so this
    // finds one.
    in.target = PixelFormatOf(in.format);

    // Stream properties: frame rate, field order, pixel aspect, colour tags.
    AVRational rate = st->avg_frame_rate;
    // The average rate is preferred, then the stream's base rate, and 25 a second when neither is
    // usable. The reduction below turns 50/2 into 25/1.
    if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
    av_reduce(&rate.num, &rate.den, rate.num, rate.den, INT32_MAX);
    AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio
                                                     : st->codecpar->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0) sar = f->sample_aspect_ratio;
    // 0:0 is how a Y4M header says that the pixel aspect is unknown.
    if (sar.num <= 0 || sar.den <= 0) sar = AVRational{0, 0};
    // Asked in turn: the container, the decoder, and the flags of the first picture, which settle
    // it one way or the other.
    char field = FieldLetter(st->codecpar->field_order);
    if (field == '?') field = FieldLetter(in.dec->field_order);
    if (field == '?') field = f->interlaced_frame ? (f->top_field_first ? 't' : 'b') : 'p';
    // The frame's tag, else the decoder's; unknown values count as none.
    const auto tag = [](const auto& frame, const auto& dec, int count, int unspecified) {
        const int t = KnownTag(frame, count, unspecified);
        return t != unspecified ? t : KnownTag(dec, count, unspecified);
    };
    tags_.colorRange =
        tag(f->color_range, in.dec->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
    tags_.colorPrimaries = tag(f->color_primaries, in.dec->color_primaries, AVCOL_PRI_NB,
                               AVCOL_PRI_UNSPECIFIED);
    tags_.colorTrc = tag(f->color_trc, in.dec->color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
    tags_.colorSpace = tag(f->colorspace, in.dec->colorspace, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
    tags_.chromaLocation = tag(f->chroma_location, in.dec->chroma_sample_location,
                               AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    // The yuvj layouts are ordinary YUV with full range implied by the name. As the layout becomes
    // a plain one here, the range would be lost unless it went into the tag.
    if (tags_.colorRange == AVCOL_RANGE_UNSPECIFIED && d != nullptr &&
        std::strncmp(d->name, "yuvj", 4) == 0) {
        tags_.colorRange = AVCOL_RANGE_JPEG;
    }

    // The header names the layout a Y4M stream would carry; the frames keep
    // the decoder's (format below).
    const PictureFormat y4m = Y4mFormOf(in.format);
    std::string c = ColourSpaceName(y4m.chroma, y4m.alpha, y4m.bitDepth);
    // The colour space name for 8-bit 4:2:0 is refined by the chroma position; TagsFromY4mHeader
    // reads the same spellings back.
    if (c == "420jpeg" && tags_.chromaLocation == AVCHROMA_LOC_LEFT) c = "420mpeg2";
    if (c == "420jpeg" && tags_.chromaLocation == AVCHROMA_LOC_TOPLEFT) c = "420paldv";
    // Gives for instance "YUV4MPEG2 W1920 H1080 F25:1 Ip A1:1 C420jpeg".
    std::string line = "YUV4MPEG2 W" + std::to_string(in.format.width) + " H" +
                       std::to_string(in.format.height) + " F" + std::to_string(rate.num) + ":" +
                       std::to_string(rate.den) + " I" + std::string(1, field) + " A" +
                       std::to_string(sar.num) + ":" + std::to_string(sar.den) + " C" + c;
    if (tags_.colorRange == AVCOL_RANGE_JPEG) line += " XCOLORRANGE=FULL";
    if (tags_.colorRange == AVCOL_RANGE_MPEG) line += " XCOLORRANGE=LIMITED";
    // Going through the parser fills the header the same way as for a Y4M input; the format is
    // then put back, since the Y4M form may differ from it.
    header_ = ParseY4mHeader(line, name);
    header_.format = in.format;
    // The unit of the times in the frames ReadFrame gives.
    timeNum_ = st->time_base.num;
    timeDen_ = st->time_base.den;

    // A frame count stated by the container is both the estimate and a promise that Damage holds
    // the file to. A count worked out from the duration is an estimate only: 10 seconds at
    // 30000/1001 give 299.7, rounded to 300.
    if (st->nb_frames > 0) {
        estimated_ = st->nb_frames;
        announced_ = st->nb_frames;
    } else if (in.fmt->duration > 0) {
        estimated_ = static_cast<int64_t>(
            static_cast<double>(in.fmt->duration) / AV_TIME_BASE * rate.num / rate.den + 0.5);
    }
}

// Leaves the next picture in `frame` and returns true, or returns false at the end. The decoder is
// asked first and fed one packet whenever it wants more, so it has been emptied before each send.
bool LibavReader::DecodeNext() {
    LibavInput& in = *in_;
    while (true) {
        int err = avcodec_receive_frame(in.dec, in.frame);
        if (err >= 0) {
            if (in.frame->decode_error_flags != 0 || (in.frame->flags & AV_FRAME_FLAG_CORRUPT)) {
                // The picture is still handed out, just noted. Its place is the number of pictures
                // before it, decoded or lost: after 10 good ones and 1 lost one it is 11.
                in.Bad("a picture decoded with errors", in.received + in.undecodable);
            }
            ++in.received;
            return true;
        }
        if (err == AVERROR_EOF) return false;
        if (err != AVERROR(EAGAIN)) {
            // A picture the decoder could not finish: skipped, as ffmpeg does,
            // and counted.
            if (err == AVERROR(ENOMEM)) throw CliError("out of memory");
            in.Bad("a picture could not be decoded (" + AvError(err) + ")",
                   in.received + in.undecodable);
            ++in.undecodable;
            continue;
        }
        // After the drain there is nothing more to feed, so a decoder that still asks for input
        // must not start another read.
        if (in.inputEnded) return false;
        err = av_read_frame(in.fmt, in.packet);
        if (err < 0) {
            // A failed read of the input itself ends the run with its own message; damage inside
            // the data merely ends the stream early.
            if (!in.streamError.empty()) throw CliError(in.streamError);
            if (err == AVERROR(ENOMEM)) throw CliError("out of memory");
            if (err != AVERROR_EOF && err != AVERROR(EAGAIN)) {
                // A cut-off or damaged end of the file: what was decoded stands.
                in.Bad("the container's data is damaged (" + AvError(err) + ")", in.sent);
            }
            in.inputEnded = true;
            // A null packet makes the decoder release the pictures it still holds, and the loop
            // goes on to collect them.
            avcodec_send_packet(in.dec, nullptr);  // drain
            continue;
        }
        if (in.packet->stream_index == in.index) {
            // Placed by packets sent, since the decoder may lag behind: with 8 packets sent and 5
            // pictures back, a corrupt ninth packet is put at 8 and not at 5.
            if (in.packet->flags & AV_PKT_FLAG_CORRUPT) in.Bad("a corrupt packet", in.sent);
            ++in.sent;
            err = avcodec_send_packet(in.dec, in.packet);
            if (err == AVERROR(ENOMEM)) {
                av_packet_unref(in.packet);
                throw CliError("out of memory");
            }
            // A packet the decoder rejects costs one picture in the count; reading goes on with
            // the next packet.
            if (err < 0 && err != AVERROR(EAGAIN) && err != AVERROR_EOF) {
                in.Bad("a picture could not be decoded (" + AvError(err) + ")",
                       in.received + in.undecodable);
                ++in.undecodable;
            }
        } else if (in.keepPackets) {
            QueueCopied(in);
        }
        av_packet_unref(in.packet);
    }
}

// Puts together three signs of damage: what the reader noted, what the libraries logged, and a
// shortfall against the announced count. The place is taken from the first of these that has one;
// the texts are joined with "; ".
ReadDamage LibavReader::Damage() const {
    const LibavInput& in = *in_;
    ReadDamage d;
    d.undecodable = in.undecodable;
    LibavLog& log = Log();
    std::string logged;
    int64_t loggedAt = -1;
    // The count is tested without the lock; the text and the place are then read together under
    // it, as the callback writes them.
    if (log.errors.load() > 0) {
        std::lock_guard<std::mutex> hold(log.lock);
        logged = log.first;
        loggedAt = log.framesAtFirst.load();
    }
    if (in.firstBad >= 0) {
        d.firstFrame = in.firstBad;
        d.what = in.badWhat;
        if (!logged.empty()) d.what += "; " + logged;
    } else if (!logged.empty()) {
        d.firstFrame = std::max<int64_t>(0, loggedAt);
        d.what = logged;
    }
    // Judged only when the input has ended and the last picture has been handed out, for until
    // then a low count means nothing. With 250 announced and 240 read, the damage is put at frame
    // 240.
    if (announced_ > 0 && in.inputEnded && framesRead_ < announced_ && !in.pending) {
        const std::string shortBy = "the container announces " + std::to_string(announced_) +
                                    " frames, " + std::to_string(framesRead_) + " could be read";
        if (d.firstFrame < 0) {
            d.firstFrame = framesRead_;
            d.what = shortBy;
        } else {
            d.what += "; " + shortBy;
        }
    }
    // Pictures the decoder gave are all handed out; the damage cannot begin
    // after the last of them.
    if (d.firstFrame > framesRead_) d.firstFrame = framesRead_;
    return d;
}

// Fills the frame with the next picture as tightly packed planes in the stream's format and
// returns false at the end. The buffer of `frame` is resized in place, so a caller who passes the
// same frame again saves the allocation.
bool LibavReader::ReadFrame(Y4mFrame& frame) {
    LibavInput& in = *in_;
    if (!in.pending && !DecodeNext()) return false;
    in.pending = false;
    const AVFrame* src = in.frame;
    const PictureFormat& fmt = in.format;
    const size_t bytes = fmt.FrameBytes();
    frame.params.clear();
    frame.data.resize(bytes);
    const AVFrame* from = src;
    // One size holds for the stream, so a change ends the run; a change of layout alone is
    // converted below.
    if (src->width != fmt.width || src->height != fmt.height) {
        throw CliError("input '" + in.name + "': the pictures change size at frame " +
                       std::to_string(framesRead_) + ", from " + std::to_string(fmt.width) + "x" +
                       std::to_string(fmt.height) + " to " + std::to_string(src->width) + "x" +
                       std::to_string(src->height) +
                       "; velmora keeps one size per stream (cut the input where the size "
                       "changes, e.g. with ffmpeg -t or -ss, and process the parts apart)");
    }
    // A palette needs no scaler: looking up the colours is exact, and the result is already in the
    // packed plane order of the output.
    if (src->format == AV_PIX_FMT_PAL8 && in.target == AV_PIX_FMT_GBRP) {
        ExpandPalette(src, frame.data.data());
        // Comes before the unref, which would wipe the picture's times.
        StampFrame(in, src, frame);
        av_frame_unref(in.frame);
        ++framesRead_;
        return true;
    }
    // True for layouts that had no equal in the tables from the start, and for pictures whose
    // layout changes midway.
    if (src->format != in.target) {
        // Returns the same context as long as the sizes and layouts stay the same and builds a new
        // one when they change; the old one is freed by the call.
        in.sws = sws_getCachedContext(
            in.sws, src->width, src->height, static_cast<AVPixelFormat>(src->format), fmt.width,
            fmt.height, in.target, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
            nullptr, nullptr);
        if (in.sws == nullptr)
            throw CliError("input '" + in.name + "': cannot convert its pictures");
        // Unref also resets the fields of the frame, so the format and size have to be set again
        // before a new buffer is asked for.
        av_frame_unref(in.converted);
        in.converted->format = in.target;
        in.converted->width = fmt.width;
        in.converted->height = fmt.height;
        if (av_frame_get_buffer(in.converted, 0) < 0) throw CliError("out of memory");
        sws_scale(in.sws, src->data, src->linesize, 0, src->height, in.converted->data,
                  in.converted->linesize);
        from = in.converted;
    }
    // Alignment 1 packs the rows without padding. The count returned must equal FrameBytes, which
    // shows that the tool and FFmpeg agree on the layout.
    const int n = av_image_copy_to_buffer(frame.data.data(), static_cast<int>(bytes), from->data,
                                          from->linesize, in.target, fmt.width, fmt.height, 1);
    if (n != static_cast<int>(bytes))
        throw CliError("input '" + in.name + "': a picture does not fit its format");
    // The times come from the decoded picture; the converted one carries none.
    StampFrame(in, src, frame);
    // After a conversion the decoded picture may stay, since avcodec_receive_frame releases it
    // before it fills the frame again.
    if (from == src) av_frame_unref(in.frame);
    ++framesRead_;
    return true;
}

// Still owned by the reader. A writer that gets it in its options uses it up to its destructor, so
// the reader must outlive that writer.
PassThrough* LibavReader::Streams() const { return in_->passThrough.get(); }

const std::string& LibavReader::LayoutNote() const { return in_->layoutDropped; }

std::string LibavReader::Describe() const {
    // Gives the codec and the demuxer's name, for instance "h264 (matroska,webm)".
    const AVStream* st = in_->fmt->streams[in_->index];
    return std::string(avcodec_get_name(st->codecpar->codec_id)) + " (" + in_->fmt->iformat->name +
           ")";
}

// --- writer ------------------------------------------------------------------

namespace {

// Copied packets held for the writer at most, before they are written ahead.
constexpr size_t kCopyBudget = size_t{64} << 20;

// `muxer` is FFmpeg's name for the format, `name` the one for messages. WriteCopy and AddCopies
// compare `name` with fixed texts to tell the containers apart, so a change of wording here must
// be made there as well.
struct ContainerInfo {
    const char* muxer;
    const char* name;
};

ContainerInfo InfoOf(Container c) {
    switch (c) {
        case Container::kMov:
            return {"mov", "QuickTime (.mov)"};
        case Container::kMp4:
            return {"mp4", "MP4"};
        default:
            return {"matroska", "Matroska"};
    }
}

// The encoder and the layout it is given for a picture format; the codec
// is null when none holds it losslessly.
struct VideoCodec {
    const AVCodec* codec = nullptr;
    AVPixelFormat pix = AV_PIX_FMT_NONE;
    bool packRgb = false;  // 8-bit planar RGB handed over packed (bgr0/bgra)
    std::string why;       // when codec is null
};

// A codec without a list sets no limit and counts as taking the layout; a list ends with
// AV_PIX_FMT_NONE.
bool Takes(const AVCodec* codec, AVPixelFormat pix) {
    if (codec->pix_fmts == nullptr) return true;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        if (*p == pix) return true;
    }
    return false;
}

// Picks encoder and layout for a picture format, or gives the reason why there is none. The
// writer's constructor and ContainerRefuses both ask here, so a question asked beforehand gets the
// same answer as the attempt.
VideoCodec CodecFor(Container c, const PictureFormat& f) {
    VideoCodec v;
    v.pix = PixelFormatOf(f);
    const std::string layout = LayoutName(f);
    if (c == Container::kMp4) {
        // MP4 holds no FFV1; H.264 at qp 0 is lossless for 8- and 10-bit
        // 4:2:0, 4:2:2, 4:4:4, gray, and (libx264rgb) 8-bit RGB.
        const bool rgb8 = f.rgb && !f.alpha && f.bitDepth == 8;
        v.codec = avcodec_find_encoder_by_name(rgb8 ? "libx264rgb" : "libx264");
        // The RGB build of the encoder takes packed pixels, so the planes are woven together by
        // PackRgb before each picture is sent.
        if (rgb8) {
            v.pix = AV_PIX_FMT_BGR0;
            v.packRgb = true;
        }
        if (v.codec == nullptr) {
            v.why = "MP4 cannot hold FFV1, and FFmpeg's libraries here have no libx264 for a "
                    "lossless H.264 (use .mkv or .mov)";
            return v;
        }
        // The missing layout is tested apart from the list, because Takes says yes to whatever it
        // is asked when the codec has no list.
        if (v.pix == AV_PIX_FMT_NONE || !Takes(v.codec, v.pix) || f.alpha ||
            (f.rgb && !rgb8)) {
            v.codec = nullptr;
            v.why = "MP4 cannot hold FFV1, and lossless H.264 cannot hold " + layout +
                    " (it takes 8- and 10-bit 4:2:0, 4:2:2, 4:4:4 and gray, and 8-bit RGB); "
                    "use .mkv or .mov";
        }
        return v;
    }
    v.codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    if (v.codec == nullptr) {
        v.why = "FFmpeg's libraries here have no FFV1 encoder";
        return v;
    }
    if (f.width < 2 || f.height < 2) {
        // FFmpeg's FFV1 loses the samples of such pictures (it decodes zeros).
        v.codec = nullptr;
        v.why = "FFV1 does not keep pictures " + std::to_string(f.width) + "x" +
                std::to_string(f.height) + " (a side of 1 pixel); write a Y4M output (.y4m or -) for them";
        return v;
    }
    // 8-bit RGB goes to the encoder packed, with or without alpha; deeper RGB keeps its planes.
    if (f.rgb && f.bitDepth == 8) {
        v.pix = f.alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0;
        v.packRgb = true;
    }
    if (v.pix == AV_PIX_FMT_NONE || !Takes(v.codec, v.pix)) {
        v.codec = nullptr;
        v.why = "FFV1 has no layout " + layout + "; write a Y4M output (.y4m or -) for it";
    }
    return v;
}

// Planar G, B, R (, A) samples of 8 bits into packed B, G, R, A/0 bytes.
void PackRgb(const uint8_t* planes, int32_t w, int32_t h, bool alpha, uint8_t* dst,
             int linesize) {
    // The planes follow each other without padding, n bytes each, so the fourth starts at 3 * n
    // and exists only with alpha.
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    const uint8_t* g = planes;
    const uint8_t* b = planes + n;
    const uint8_t* r = planes + 2 * n;
    const uint8_t* a = alpha ? planes + 3 * n : nullptr;
    for (int32_t y = 0; y < h; ++y) {
        // The encoder's rows may be longer than 4 * w bytes; stepping by linesize skips the
        // padding.
        uint8_t* row = dst + static_cast<ptrdiff_t>(y) * linesize;
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int32_t x = 0; x < w; ++x) {
            row[4 * x] = b[at + x];
            row[4 * x + 1] = g[at + x];
            row[4 * x + 2] = r[at + x];
            // Without alpha the fourth byte is filled with 255. A pixel with R 1, G 2 and B 3
            // becomes the bytes 3, 2, 1, 255.
            row[4 * x + 3] = a != nullptr ? a[at + x] : 255;
        }
    }
}

}  // namespace

std::string ContainerRefuses(Container container, const PictureFormat& format) {
    const VideoCodec v = CodecFor(container, format);
    return v.codec == nullptr ? v.why : std::string();
}

const char* ContainerName(Container container) { return InfoOf(container).name; }

// What the writer holds between calls. The encoder, the muxer and the I/O context are owned; the
// file, the PassThrough and the warning function are borrowed and must outlive it.
struct LibavOutput {
    OutputFile* file = nullptr;
    // The text of the first failed write to the file. Check and WriteCopy prefer it to FFmpeg's
    // code, which would just say that there was an I/O error.
    std::string error;
    AVFormatContext* fmt = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* enc = nullptr;
    AVStream* st = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    PictureFormat format;
    VideoCodec codec;
    std::string codecName;
    std::string container;
    char field = 'p';
    // Set under `mux` by Finish; after that the reader's drain must not add packets, as the
    // trailer is being written.
    bool finished = false;
    // Timestamps: the frames' own (time base timeNum/timeDen), or numbered.
    bool ownTimes = false;
    // In the encoder's time base; WriteFrame keeps the times strictly rising by it.
    int64_t lastPts = kNoTimestamp;
    std::map<int64_t, int64_t> durations;  // pts -> duration, for the packets
    // Copied streams: input index -> output stream, and each one's last dts.
    PassThrough* pass = nullptr;
    std::map<int, AVStream*> copies;
    std::map<int, int64_t> lastDts;
    // Set when a packet of the stream could not be written; the stream's later packets are then
    // skipped, and the warning comes once.
    std::map<int, bool> copyFailed;
    std::map<int, bool> primingNoted;
    // The muxer is fed by the writer and, when the copied packets pile up,
    // by the reader's drain.
    std::mutex mux;
    void (*warn)(const std::string&) = nullptr;

    ~LibavOutput() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&enc);
        if (fmt != nullptr) avformat_free_context(fmt);
        // Freeing the format context leaves custom I/O alone, so the buffer and its context are
        // freed here.
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    void Warn(const std::string& text) {
        if (warn != nullptr) warn(text);
    }

    // Turns a failed library call into an exception. Results of 0 and above pass, including calls
    // that return a size.
    void Check(int err, const std::string& what) {
        if (err >= 0) return;
        if (!error.empty()) throw CliError(error);
        throw CliError("cannot write " + file->Name() + " (" + what + "): " + AvError(err));
    }

    // Writes the packets the encoder has ready. It stops when the encoder wants another picture,
    // or at its end after the flush.
    void Drain() {
        while (true) {
            const int err = avcodec_receive_packet(enc, packet);
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
            Check(err, codecName + " encoder");
            // The encoder may not pass the duration on, so it is looked up by the time WriteFrame
            // filed it under.
            if (packet->duration <= 0) {
                auto it = durations.find(packet->pts);
                if (it != durations.end()) packet->duration = it->second;
            }
            // Forgets this packet's entry and the earlier ones, which keeps the map small. It
            // relies on packets leaving in order of time, as they do without B-frames: after the
            // packet at 40, the entries 0 and 40 are gone and 80 stays.
            durations.erase(durations.begin(), durations.upper_bound(packet->pts));
            // The muxer may choose another time base when the header is written. Matroska counts
            // in milliseconds, so time 3 at 1/25 becomes 120.
            av_packet_rescale_ts(packet, enc->time_base, st->time_base);
            packet->stream_index = st->index;
            const int w = av_interleaved_write_frame(fmt, packet);
            // The muxer has taken over the packet's data, so this just leaves the packet blank for
            // the next round, also when the write failed. The result is checked afterwards.
            av_packet_unref(packet);
            Check(w, container);
        }
    }

    // The copied packets up to time t of the input's video (all at the end).
    void WriteCopies(int64_t t, bool all) {
        // Called with `mux` held, by WriteFrame, Finish and the drain.
        if (pass == nullptr || copies.empty()) return;
        // `t` counts in the encoder's time base, so that base goes along for the comparison with
        // the times of the input's packets.
        const AVRational tb = enc->time_base;
        std::vector<AVPacket*> ready = pass->packets.Take(pass->input, t, tb.num, tb.den, all);
        for (AVPacket*& p : ready) {
            WriteCopy(p);
            av_packet_free(&p);
        }
    }

    void WriteCopy(AVPacket* p) {
        const int index = p->stream_index;
        // A stream AddCopies left out has no entry, and its packets end here.
        auto it = copies.find(index);
        if (it == copies.end() || copyFailed[index]) return;
        AVStream* ost = it->second;
        av_packet_rescale_ts(p, pass->input->streams[index]->time_base, ost->time_base);
        // Per stream the time only goes forward, as a container needs it.
        auto last = lastDts.find(index);
        if (p->dts != AV_NOPTS_VALUE && last != lastDts.end() && p->dts <= last->second) {
            // After dts 100, a packet with dts 98 and pts 99 gets 101 for both, since a packet
            // must not be shown before it is decoded.
            const int64_t fixed = last->second + 1;
            if (p->pts != AV_NOPTS_VALUE && p->pts < fixed) p->pts = fixed;
            p->dts = fixed;
        }
        if (p->dts != AV_NOPTS_VALUE) lastDts[index] = p->dts;
        if (container == "Matroska" && !primingNoted[index]) {
            size_t size = 0;
            const uint8_t* skip = av_packet_get_side_data(p, AV_PKT_DATA_SKIP_SAMPLES, &size);
            // The first four bytes of this side data, little-endian, say how many samples to skip
            // at the start; shorter data counts as none.
            const uint32_t n = skip != nullptr && size >= 4 ? AV_RL32(skip) : 0;
            if (n > 0) {
                primingNoted[index] = true;
                Warn("stream " + DescribeStream(pass->input, index) + ": Matroska cannot mark " +
                     "its first " + std::to_string(n) + " samples (the encoder's priming) to " +
                     "be skipped; they decode before the sound, which keeps its time (a .mov " +
                     "output keeps the mark)");
            }
        }
        p->stream_index = ost->index;
        // The byte position belonged to the input file; -1 marks it as unknown.
        p->pos = -1;
        const int err = av_interleaved_write_frame(fmt, p);
        if (err < 0) {
            // If the file itself failed, the run ends. If the muxer alone refused the packet, the
            // output goes on without the rest of this stream.
            if (!error.empty()) throw CliError(error);
            copyFailed[index] = true;
            Warn("stream " + DescribeStream(pass->input, index) + ": a packet could not be " +
                 "written (" + AvError(err) + "); the rest of that stream is left out");
        }
    }
};

namespace {

// Whether the encoder takes the layout as it is.
bool EncoderTakes(const AVCodec* codec, AVPixelFormat pix) {
    if (codec->pix_fmts == nullptr) return true;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        if (*p == pix) return true;
    }
    return false;
}

// FFV1 slices for a picture: FFV1 cuts it into v rows of h slices (v <= h <
// 2v), each at least one whole chroma sample on a side; 16 where the
// picture is large enough, fewer on small ones, 1 on the smallest.
int Ffv1Slices(AVPixelFormat pix, int32_t width, int32_t height) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pix);
    // The grid is fitted to the chroma plane, the smaller one: 1920x1080 in 4:2:0 has 960x540
    // chroma samples and takes 4x4, while 6x6 has 3x3 and gets 9 slices.
    const int cw = d != nullptr ? width >> d->log2_chroma_w : width;
    const int ch = d != nullptr ? height >> d->log2_chroma_h : height;
    static const int grid[][2] = {{4, 4}, {3, 4}, {3, 3}, {2, 3}, {2, 2}};  // {v, h}
    for (const auto& g : grid) {
        // The grids go from many slices to few, so the first that fits gives the most.
        if (g[1] <= cw && g[0] <= ch) return g[0] * g[1];
    }
    return 1;
}

int WriteToFile(void* opaque, uint8_t* buf, int size) {
    LibavOutput* o = static_cast<LibavOutput*>(opaque);
    try {
        o->file->Write(buf, static_cast<size_t>(size));
        return size;
    } catch (const std::exception& e) {
        // The first failure is the cause; later writes may fail just because of it.
        if (o->error.empty()) o->error = e.what();
        return AVERROR(EIO);
    }
}

int64_t SeekFile(void* opaque, int64_t offset, int whence) {
    LibavOutput* o = static_cast<LibavOutput*>(opaque);
    // The length is not offered; a negative answer tells the library that it is unknown.
    if (whence == AVSEEK_SIZE) return -1;
    return o->file->Seek(offset, whence & ~AVSEEK_FORCE);
}

// Stream tags that describe the old file, not the new one.
void CopyTags(AVDictionary** dst, const AVDictionary* src, bool video) {
    const AVDictionaryEntry* e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches each entry in turn, which is how a
    // dictionary is walked.
    while ((e = av_dict_get(src, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        const std::string key = e->key;
        // A new container measures its own durations and statistics. The rfind from position 0 is
        // a test for the prefix.
        if (key == "DURATION" || key == "duration" || key.rfind("_STATISTICS", 0) == 0) continue;
        // The video is encoded anew, so its old encoder, bit rate and byte counts no longer hold;
        // copied streams keep theirs.
        if (video && (key == "ENCODER" || key == "encoder" || key == "BPS" ||
                      key == "NUMBER_OF_FRAMES" || key == "NUMBER_OF_BYTES" || key == "handler_name" ||
                      key == "vendor_id"))
            continue;
        av_dict_set(dst, e->key, e->value, 0);
    }
}

// The input's metadata, chapters and copied streams in the output; a stream
// the container cannot hold is named in a warning and left out.
void AddCopies(LibavOutput& o) {
    // Has to run once the video stream exists and before the header is written, because the muxer
    // fixes streams, tags and chapters at that point.
    const AVFormatContext* in = o.pass->input;
    CopyTags(&o.fmt->metadata, in->metadata, false);
    // A null value removes the key: the input's tag names the program that wrote the old file.
    av_dict_set(&o.fmt->metadata, "encoder", nullptr, 0);
    CopyTags(&o.st->metadata, in->streams[o.pass->video]->metadata, true);
    o.st->disposition = in->streams[o.pass->video]->disposition;
    for (unsigned c = 0; c < in->nb_chapters; ++c) {
        const AVChapter* ic = in->chapters[c];
        // Allocated with FFmpeg's own functions, since the format context frees its chapters with
        // them.
        AVChapter* oc = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (oc == nullptr) throw CliError("out of memory");
        oc->id = ic->id;
        oc->time_base = ic->time_base;
        oc->start = ic->start;
        oc->end = ic->end;
        av_dict_copy(&oc->metadata, ic->metadata, 0);
        AVChapter** grown = static_cast<AVChapter**>(
            av_realloc_array(o.fmt->chapters, o.fmt->nb_chapters + 1, sizeof(AVChapter*)));
        // The new chapter is in no list yet and must be freed by hand; the old array is still
        // valid and stays with the context.
        if (grown == nullptr) {
            av_free(oc);
            throw CliError("out of memory");
        }
        o.fmt->chapters = grown;
        o.fmt->chapters[o.fmt->nb_chapters++] = oc;
    }
    for (int index : o.pass->streams) {
        const AVStream* ist = in->streams[index];
        const AVCodecParameters* par = ist->codecpar;
        // A timecode track travels as the video's timecode tag (QuickTime
        // writes its own track from it, Matroska keeps the tag).
        const AVDictionaryEntry* tc = av_dict_get(ist->metadata, "timecode", nullptr, 0);
        if (par->codec_type == AVMEDIA_TYPE_DATA && tc != nullptr) {
            // The video's own timecode wins over that of the track. The track itself is not copied
            // in either case.
            if (av_dict_get(o.st->metadata, "timecode", nullptr, 0) == nullptr)
                av_dict_set(&o.st->metadata, "timecode", tc->value, 0);
            continue;
        }
        // Matroska keeps any attachment (a file with its name and type).
        const bool attachment = par->codec_type == AVMEDIA_TYPE_ATTACHMENT;
        // QuickTime and MP4 take FLAC only as an experiment of FFmpeg's.
        const bool experimental = o.container != "Matroska" && par->codec_id == AV_CODEC_ID_FLAC;
        // The query answers 1 for yes, 0 for no and a negative number when the muxer cannot tell;
        // just 0 leads to refusal, so an uncertain codec is tried.
        int ok = attachment && o.container == "Matroska"
                     ? 1
                     : (experimental ? 0
                                     : avformat_query_codec(o.fmt->oformat, par->codec_id,
                                                            FF_COMPLIANCE_NORMAL));
        // QuickTime also takes a video codec under its AVI tag (FFV1 and the
        // like), which the query does not count.
        unsigned int tag = 0;
        // av_codec_get_tag2 takes a list of tables that ends with a null pointer.
        const AVCodecTag* const riff[] = {avformat_get_riff_video_tags(), nullptr};
        if (ok == 0 && o.container == "QuickTime (.mov)" &&
            par->codec_type == AVMEDIA_TYPE_VIDEO &&
            av_codec_get_tag2(riff, par->codec_id, &tag) != 0) {
            ok = 1;
        }
        // A stream without a known codec is refused unless it is an attachment for Matroska, which
        // is stored as a plain file.
        if (ok == 0 || (par->codec_id == AV_CODEC_ID_NONE && !(attachment && ok == 1))) {
            o.Warn("stream " + DescribeStream(in, index) + " cannot go into " + o.container +
                   "; it is left out" +
                   (o.container == "Matroska" ? "" : " (Matroska, .mkv, may hold it)"));
            continue;
        }
        AVStream* ost = avformat_new_stream(o.fmt, nullptr);
        if (ost == nullptr) throw CliError("out of memory");
        o.Check(avcodec_parameters_copy(ost->codecpar, par), "stream copy");
        // Tags for the same codec differ between containers; 0 lets the muxer choose the one that
        // fits.
        ost->codecpar->codec_tag = 0;
        // A wish rather than a setting: the muxer may change it with the header, so WriteCopy
        // converts to the base the stream has then.
        ost->time_base = ist->time_base;
        ost->avg_frame_rate = ist->avg_frame_rate;
        ost->r_frame_rate = ist->r_frame_rate;
        ost->sample_aspect_ratio = ist->sample_aspect_ratio;
        ost->disposition = ist->disposition;
        CopyTags(&ost->metadata, ist->metadata, false);
        // Keyed by the index in the input, which is what queued packets carry.
        o.copies[index] = ost;
    }
}

}  // namespace

// Sets up the codec, the muxer and its I/O, the encoder, the streams and the header, in that
// order. Later steps depend on earlier ones: the video stream takes its parameters from the opened
// encoder, and the header needs the streams complete.
LibavWriter::LibavWriter(OutputFile& file, const Y4mHeader& header, const MediaTags& tags,
                         const WriterOptions& options)
    : out_(std::make_unique<LibavOutput>()) {
    QuietLibraries();
    LibavOutput& o = *out_;
    o.file = &file;
    o.format = header.format;
    o.field = header.interlace;
    o.warn = options.warn;
    o.pass = options.streams;
    const ContainerInfo info = InfoOf(options.container);
    o.container = info.name;
    o.codec = CodecFor(options.container, header.format);
    // An unsuitable format ends here, before a byte is written.
    if (o.codec.codec == nullptr) throw CliError("cannot write " + file.Name() + ": " + o.codec.why);
    o.codecName = o.codec.codec->name;
    const AVOutputFormat* muxer = av_guess_format(info.muxer, nullptr, nullptr);
    if (muxer == nullptr)
        throw CliError("cannot write " + file.Name() + ": FFmpeg's libraries have no " +
                       info.name + " writer");
    o.Check(avformat_alloc_output_context2(&o.fmt, muxer, nullptr, nullptr), o.container);
    constexpr int kBuffer = 1 << 16;
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    if (buffer == nullptr) throw CliError("out of memory");
    // A seek by 0 moves nothing but fails on a pipe, which tells whether the muxer may go back in
    // the file.
    const bool seekable = file.Seek(0, SEEK_CUR) >= 0;
    o.io = avio_alloc_context(buffer, kBuffer, 1, &o, nullptr, WriteToFile,
                              seekable ? SeekFile : nullptr);
    if (o.io == nullptr) {
        av_free(buffer);
        throw CliError("out of memory");
    }
    o.io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    o.fmt->pb = o.io;
    o.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Timestamps as the input has them: Matroska would otherwise move every
    // stream when one starts before 0 (an AAC stream's priming packet).
    if (options.container == Container::kMatroska)
        o.fmt->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;

    AVRational rate{header.rateNum > 0 ? header.rateNum : 25,
                    header.rateDen > 0 ? header.rateDen : 1};
    // With a valid time base from the options the frames' own times are used; without one the
    // pictures are numbered at the frame rate.
    o.ownTimes = options.timeNum > 0 && options.timeDen > 0;
    const bool ffv1 = options.container != Container::kMp4;
    // A picture the slice grid does not fit: a large one gets the encoder's
    // own count (slices small enough for its limit on a slice's samples), a
    // small one a single slice.
    const int slices = ffv1 ? Ffv1Slices(o.codec.pix, header.format.width, header.format.height) : 1;
    int opened = -1;
    // A codec context that failed to open is not used again; each try builds a fresh one. 0 leaves
    // the slice count to the encoder and 1 is the last resort. H.264 has no slices to vary and
    // gets a single try.
    for (int tryWith : {slices, 0, 1}) {
        avcodec_free_context(&o.enc);
        o.enc = avcodec_alloc_context3(o.codec.codec);
        if (o.enc == nullptr) throw CliError("out of memory");
        o.enc->width = header.format.width;
        o.enc->height = header.format.height;
        o.enc->pix_fmt = o.codec.pix;
        o.enc->time_base =
            o.ownTimes ? AVRational{options.timeNum, options.timeDen} : av_inv_q(rate);
        o.enc->framerate = rate;
        if (header.aspectNum > 0 && header.aspectDen > 0)
            o.enc->sample_aspect_ratio = AVRational{header.aspectNum, header.aspectDen};
        o.enc->field_order = FieldOrderOf(header.interlace);
        o.enc->color_range = static_cast<AVColorRange>(tags.colorRange);
        o.enc->color_primaries = static_cast<AVColorPrimaries>(tags.colorPrimaries);
        o.enc->color_trc = static_cast<AVColorTransferCharacteristic>(tags.colorTrc);
        o.enc->colorspace = static_cast<AVColorSpace>(tags.colorSpace);
        // RGB samples have no YUV matrix, so a matrix tag from the input is replaced.
        if (header.format.rgb) o.enc->colorspace = AVCOL_SPC_RGB;
        o.enc->chroma_sample_location = static_cast<AVChromaLocation>(tags.chromaLocation);
        o.enc->thread_count = 0;
        // Containers with this flag keep the codec's headers once in the file's own header, and
        // the encoder has to put them there instead of into the packets.
        if (o.fmt->oformat->flags & AVFMT_GLOBALHEADER)
            o.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* encOptions = nullptr;
        if (ffv1) {
            // Version 3 of FFV1 is the one with slices and checksums; slicecrc adds a checksum to
            // each slice, by which a decoder can tell damage.
            o.enc->level = 3;
            av_opt_set_int(o.enc->priv_data, "slicecrc", 1, 0);
            o.enc->slices = tryWith;
        } else {
            // In x264 a quantiser of 0 selects lossless coding; the preset then affects speed and
            // size, not the samples.
            av_dict_set(&encOptions, "qp", "0", 0);
            av_dict_set(&encOptions, "preset", "veryfast", 0);
            // Without B-frames packets come out in the order of their times, which the cleaning of
            // `durations` in Drain counts on.
            o.enc->max_b_frames = 0;
        }
        opened = avcodec_open2(o.enc, o.codec.codec, &encOptions);
        av_dict_free(&encOptions);
        if (opened >= 0 || tryWith == 1 || !ffv1) break;
    }
    o.Check(opened, o.codecName + " encoder");
    o.st = avformat_new_stream(o.fmt, nullptr);
    if (o.st == nullptr) throw CliError("out of memory");
    o.Check(avcodec_parameters_from_context(o.st->codecpar, o.enc), o.container);
    o.st->time_base = o.enc->time_base;
    o.st->avg_frame_rate = rate;
    o.st->sample_aspect_ratio = o.enc->sample_aspect_ratio;
    if (o.pass != nullptr) AddCopies(o);
    AVDictionary* muxOptions = nullptr;
    // MOV and MP4 normally go back to fill in sizes and the index. On a pipe they cannot, so the
    // file is written in fragments that start at keyframes, with an empty index in front.
    if (!seekable && options.container != Container::kMatroska)
        av_dict_set(&muxOptions, "movflags", "frag_keyframe+empty_moov", 0);
    // From here on the streams' time bases are final, which is why packets are converted at the
    // time of writing.
    const int written = avformat_write_header(o.fmt, &muxOptions);
    av_dict_free(&muxOptions);
    o.Check(written, o.container + " header");
    o.frame = av_frame_alloc();
    o.packet = av_packet_alloc();
    if (o.frame == nullptr || o.packet == nullptr) throw CliError("out of memory");
    if (o.pass != nullptr && !o.copies.empty()) {
        // The drain keeps a plain pointer. LibavOutput lives on the heap and does not move, and
        // the destructor takes the drain away before it is freed.
        LibavOutput* self = &o;
        o.pass->packets.SetDrain(
            [self] {
                // Takes the same lock as WriteFrame and Finish, so that one thread at a time feeds
                // the muxer. All queued packets go out, whatever their time, to free the memory
                // held up to the budget of 64 MiB.
                std::lock_guard<std::mutex> hold(self->mux);
                if (!self->finished) self->WriteCopies(0, true);
            },
            kCopyBudget);
    }
}

LibavWriter::~LibavWriter() {
    // Runs before the output is freed, so that the reader cannot call into it any more. The file
    // is not completed here: that takes Finish.
    if (out_->pass != nullptr) out_->pass->packets.SetDrain(nullptr, 0);
}

void LibavWriter::WriteFrame(const Y4mFrame& frame) {
    LibavOutput& o = *out_;
    std::lock_guard<std::mutex> hold(o.mux);
    AVFrame* f = o.frame;
    // The encoder may still hold a reference to the last picture, so each picture gets a new
    // buffer instead of overwriting the old one.
    av_frame_unref(f);
    f->format = o.codec.pix;
    f->width = o.format.width;
    f->height = o.format.height;
    o.Check(av_frame_get_buffer(f, 0), "frame");
    if (o.codec.packRgb) {
        PackRgb(frame.data.data(), o.format.width, o.format.height, o.format.alpha, f->data[0],
                f->linesize[0]);
    } else {
        uint8_t* planes[4] = {};
        int lines[4] = {};
        // Works out where the planes lie in the packed data without copying; the copy that follows
        // allows for the padding of the encoder's rows.
        o.Check(av_image_fill_arrays(planes, lines, frame.data.data(), o.codec.pix,
                                     o.format.width, o.format.height, 1),
                "frame");
        av_image_copy(f->data, f->linesize, const_cast<const uint8_t**>(planes), lines,
                      o.codec.pix, o.format.width, o.format.height);
    }
    // Times of the frames are used only when their time base was given; otherwise the unit would
    // not be known.
    int64_t pts = o.ownTimes && frame.pts != kNoTimestamp ? frame.pts : kNoTimestamp;
    // A frame without a time (a raw stream) comes one frame after the last.
    const int64_t step = o.ownTimes ? std::max<int64_t>(1, av_rescale_q(1, av_inv_q(o.enc->framerate),
                                                                        o.enc->time_base))
                                    : 1;
    if (pts == kNoTimestamp) {
        pts = o.ownTimes ? (o.lastPts == kNoTimestamp ? 0 : o.lastPts + step) : framesWritten_;
    }
    // Encoder and muxer need rising times: a frame at 80 after one at 80 moves to 81.
    if (o.lastPts != kNoTimestamp && pts <= o.lastPts) pts = o.lastPts + 1;
    o.lastPts = pts;
    // Sends the sound and other copies up to this picture's time first, which keeps the queue
    // short and the streams close together in the file.
    o.WriteCopies(pts, false);
    f->pts = pts;
    // A frame without a duration counts as one frame long: at 25 a second and a time base of
    // 1/1000 the step is 40.
    const int64_t duration = o.ownTimes ? (frame.duration > 0 ? frame.duration : step) : 1;
    if (duration > 0) o.durations[pts] = duration;
    f->pkt_duration = duration;
    f->interlaced_frame = o.field == 't' || o.field == 'b';
    f->top_field_first = o.field == 't';
    f->sample_aspect_ratio = o.enc->sample_aspect_ratio;
    o.Check(avcodec_send_frame(o.enc, f), o.codecName + " encoder");
    // Emptying the encoder after each picture means that the next send does not find it full.
    o.Drain();
    ++framesWritten_;
}

void LibavWriter::Finish() {
    LibavOutput& o = *out_;
    std::lock_guard<std::mutex> hold(o.mux);
    // A second call does nothing. As the flag is set before the work, that also holds after a call
    // that threw.
    if (o.finished) return;
    o.finished = true;
    // A null picture ends the input, so that the encoder releases the packets it still holds;
    // Drain then runs to the end.
    o.Check(avcodec_send_frame(o.enc, nullptr), o.codecName + " encoder");
    o.Drain();
    // What is left in the queue goes out before the trailer, after which the muxer takes no more
    // packets.
    o.WriteCopies(0, true);
    o.Check(av_write_trailer(o.fmt), o.container + " index");
    avio_flush(o.io);
    // The flush returns no result of its own; a write that failed in it shows up only in this
    // text.
    if (!o.error.empty()) throw CliError(o.error);
}
