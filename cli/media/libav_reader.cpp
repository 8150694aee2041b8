// Reading any video file through FFmpeg's libraries.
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
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/media/errors.h"
#include "cli/media/io.h"
#include "cli/media/libav_shared.h"
#include "cli/media/streams.h"

using namespace libav;

namespace {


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
    const bool rgb = d != nullptr && ((d->flags & AV_PIX_FMT_FLAG_RGB) != 0 || pal);
    bool alpha = d != nullptr && (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    if (pal) {
        depth = 8;
        alpha = false;  // a palette's alpha is almost always opaque filler
    }
    const bool gray = d != nullptr && !rgb && d->nb_components <= 2;
    if (gray) {
        f.chroma = Chroma::kMono;
    } else if (rgb) {
        f.chroma = Chroma::k444;
        f.rgb = true;
    } else if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0) {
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
        if (d->log2_chroma_w != 1 || d->log2_chroma_h != 1)
            *dropped = std::string("its chroma layout (") + d->name + ") becomes 4:2:0";
    }
    static const int depths[] = {8, 9, 10, 12, 14, 16};
    int chosen = 16;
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
    if (f.chroma == Chroma::k410 && chosen > 8) f.chroma = Chroma::k420;
    if (f.chroma == Chroma::k440 && (chosen == 9 || chosen > 12)) f.chroma = Chroma::k444;
    if (f.rgb && f.alpha && (chosen == 9 || chosen == 14)) f.bitDepth = chosen == 9 ? 10 : 16;
    if (!f.rgb && f.alpha && !(f.chroma == Chroma::k444 && chosen == 8)) {
        f.alpha = false;
        *dropped = std::string("its alpha plane (") + d->name + ") is left out";
    }
    if (f.bitDepth != depth && dropped->empty() && depth != 1)
        *dropped = std::string("its ") + std::to_string(depth) + "-bit samples (" + d->name +
                   ") are widened to " + std::to_string(f.bitDepth) + " bits";
    return f;
}

}  // namespace

// Bytes of input without a picture after which the rest is taken as no
// data at all (at least four raw pictures' worth).
constexpr int64_t kGarbageBound = int64_t{64} << 20;

struct LibavInput {
    std::string name;
    AVFormatContext* fmt = nullptr;
    AVIOContext* io = nullptr;  // custom I/O over an InputStream
    InputStream* stream = nullptr;
    std::string streamError;
    AVCodecContext* dec = nullptr;
    int index = -1;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* converted = nullptr;
    SwsContext* sws = nullptr;
    AVPixelFormat target = AV_PIX_FMT_NONE;
    PictureFormat format;
    bool pending = false;  // `frame` holds a decoded picture not handed out yet
    bool inputEnded = false;
    // The other streams the output copies (queued only once asked for), and
    // the --map choice they come from.
    std::vector<MapSpec> maps;
    std::unique_ptr<PassThrough> passThrough;
    bool keepPackets = false;
    std::string layoutDropped;  // what of the decoder's layout is not kept
    int64_t nextPts = kNoTimestamp;
    std::atomic<int64_t> received{0};  // pictures the decoder gave
    int64_t undecodable = 0;           // packets or pictures it could not decode
    int64_t firstBad = -1;             // pictures good before the first of them
    std::string badWhat;
    std::string refused;  // another file the input asked to open

    int64_t sent = 0;  // packets of the stream handed to the decoder
    bool drained = false;  // the decoder gave its last picture
    // Bytes read since the last picture (or copied packet); beyond `bound`
    // the rest of the input is taken as no data at all.
    int64_t sinceProgress = 0;
    int64_t bound = kGarbageBound;
    bool garbage = false;
    bool streamEnded = false;  // the input stream gave its last byte
    std::vector<uint8_t> head;  // its first bytes, to name a format that fails
    ReadDamage sizes;           // pictures left out for their size
    std::vector<std::string> streamsLeftOut;

    // `at`: the pictures in the stream's order before the damaged one.
    void Bad(const std::string& what, int64_t at) {
        if (firstBad < 0) {
            firstBad = at;
            badWhat = what;
        }
    }

    ~LibavInput() {
        if (Log().frameCounter == &received) Log().frameCounter = nullptr;
        sws_freeContext(sws);
        av_frame_free(&converted);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

namespace {

constexpr size_t kHeadBytes = 4096;

int ReadFromStream(void* opaque, uint8_t* buf, int size) {
    LibavInput* in = static_cast<LibavInput*>(opaque);
    if (in->garbage) return AVERROR_EOF;
    try {
        const size_t got = in->stream->Read(buf, static_cast<size_t>(size));
        if (got == 0) {
            in->streamEnded = true;
            return AVERROR_EOF;
        }
        if (in->head.size() < kHeadBytes)
            in->head.insert(in->head.end(), buf, buf + std::min(got, kHeadBytes - in->head.size()));
        in->sinceProgress += static_cast<int64_t>(got);
        if (in->sinceProgress > in->bound) {
            in->garbage = true;
            return AVERROR_EOF;
        }
        return static_cast<int>(got);
    } catch (const std::exception& e) {
        in->streamError = e.what();
        return AVERROR(EIO);
    }
}

// The video stream to clean, by --map or FFmpeg's choice, and the streams
// copied beside it; the streams nothing takes are not even read.
int ChooseVideo(LibavInput& in, const std::string& name, const AVCodec** codec) {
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
    const int best = av_find_best_stream(in.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const StreamChoice choice = ChooseStreams(in.maps, kinds, best, name);
    in.passThrough = std::make_unique<PassThrough>();
    in.passThrough->input = in.fmt;
    in.passThrough->video = choice.video;
    in.passThrough->streams = choice.copied;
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
    const std::vector<int>& copied = in.passThrough->streams;
    if (std::find(copied.begin(), copied.end(), in.packet->stream_index) != copied.end())
        in.passThrough->packets.Push(in.packet);
}

// A palette picture as planes G, B, R: each index looked up, exactly.
void ExpandPalette(const AVFrame* src, uint8_t* dst) {
    const size_t n = static_cast<size_t>(src->width) * static_cast<size_t>(src->height);
    const uint32_t* palette = reinterpret_cast<const uint32_t*>(src->data[1]);
    for (int y = 0; y < src->height; ++y) {
        const uint8_t* row = src->data[0] + static_cast<ptrdiff_t>(y) * src->linesize[0];
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(src->width);
        for (int x = 0; x < src->width; ++x) {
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
    in.nextPts = pts != AV_NOPTS_VALUE && frame.duration > 0 ? pts + frame.duration
                                                             : AV_NOPTS_VALUE;
}

int64_t SeekStream(void* opaque, int64_t offset, int whence) {
    LibavInput* in = static_cast<LibavInput*>(opaque);
    if (whence & AVSEEK_SIZE) return in->stream->FileSize();
    const int64_t at = in->stream->Seek(offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(EINVAL) : at;
}

// A container that names other files (playlists, segment lists, references)
// gets none of them: the input is the one file given.
int RefuseOtherFiles(AVFormatContext* s, AVIOContext**, const char* url, int, AVDictionary**) {
    LibavInput* in = static_cast<LibavInput*>(s->opaque);
    if (in != nullptr && in->refused.empty()) in->refused = url != nullptr ? url : "";
    return AVERROR(EPERM);
}

[[noreturn]] void CannotOpen(const std::string& name, const std::string& why) {
    throw CliError("input '" + name +
                   "' is not a YUV4MPEG2 stream, a PNG, or a video file that FFmpeg's libraries " +
                   "can open: " + why);
}

[[noreturn]] void RefusedReference(const LibavInput& in, const std::string& name) {
    const std::string kind = in.fmt != nullptr && in.fmt->iformat != nullptr
                                 ? std::string(" (") + in.fmt->iformat->name + ")"
                                 : std::string();
    throw CliError("input '" + name + "'" + kind + " refers to other files (" + in.refused +
                   "); velmora reads the one file it is given, not playlists or references");
}

// A refusal the protocol whitelist logged, taken as the input's.
void TakeRefusal(LibavInput& in) {
    LibavLog& log = Log();
    std::lock_guard<std::mutex> hold(log.lock);
    if (in.refused.empty() && !log.refused.empty()) in.refused = log.refused;
}

// The formats that are lists of other files: an input that fails to open as
// one of them is named as what it is.
void RefuseList(const LibavInput& in, const std::string& name) {
    static const char* const kLists[] = {"hls", "concat", "dash", "ffmetadata"};
    std::vector<uint8_t> data(in.head);
    data.resize(data.size() + AVPROBE_PADDING_SIZE, 0);
    AVProbeData pd{};
    pd.filename = "";
    pd.buf = data.data();
    pd.buf_size = static_cast<int>(in.head.size());
    int score = 0;
    const AVInputFormat* f = av_probe_input_format3(&pd, 1, &score);
    if (f == nullptr) return;
    for (const char* list : kLists) {
        if (std::strcmp(f->name, list) != 0) continue;
        throw CliError("input '" + name + "' is a list of other files (" + f->long_name +
                       "), not a video; velmora reads the one file it is given, not playlists or "
                       "references (give it a media file the list names)");
    }
}

// A copied stream whose parameters never became complete (a cut-off MPEG-TS
// whose sound never showed its sample rate) cannot go into a container: it
// is left out, and that is damage.
void DropIncompleteStreams(LibavInput& in) {
    std::vector<int>& copied = in.passThrough->streams;
    for (auto it = copied.begin(); it != copied.end();) {
        AVStream* st = in.fmt->streams[*it];
        const AVCodecParameters* p = st->codecpar;
        const bool incomplete =
            (p->codec_type == AVMEDIA_TYPE_AUDIO &&
             (p->sample_rate <= 0 || p->ch_layout.nb_channels <= 0 ||
              p->codec_id == AV_CODEC_ID_NONE)) ||
            (p->codec_type == AVMEDIA_TYPE_VIDEO && (p->width <= 0 || p->height <= 0));
        if (!incomplete) {
            ++it;
            continue;
        }
        in.streamsLeftOut.push_back("stream " + DescribeStream(in.fmt, *it) +
                                    " never showed its parameters (" +
                                    (p->codec_type == AVMEDIA_TYPE_AUDIO ? "sample rate, channels"
                                                                         : "picture size") +
                                    ") and is left out");
        st->discard = AVDISCARD_ALL;
        it = copied.erase(it);
    }
}

int64_t RawPictureBytes(const AVCodecParameters* p) {
    return static_cast<int64_t>(std::max(0, p->width)) * std::max(0, p->height) * 8;
}

std::string Megabytes(int64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// The decoder's threads: all cores, fewer where each holds a picture too
// large for them all (frame threads keep one picture each), within 1 GB.
int DecoderThreads(const AVCodecParameters* p) {
    const int64_t picture = std::max<int64_t>(1, RawPictureBytes(p) / 2);
    const int64_t byMemory = std::max<int64_t>(1, (int64_t{1} << 30) / picture);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return byMemory >= cores ? 0 : static_cast<int>(byMemory);
}

AVRational RateOf(const AVStream* st) {
    AVRational rate = st->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
    av_reduce(&rate.num, &rate.den, rate.num, rate.den, INT32_MAX);
    return rate;
}

// The picture's colour tags, the decoder's where the picture has none.
MediaTags TagsOf(const AVFrame* f, const AVCodecContext* dec) {
    MediaTags t;
    t.colorRange = f->color_range != AVCOL_RANGE_UNSPECIFIED ? f->color_range : dec->color_range;
    t.colorPrimaries =
        f->color_primaries != AVCOL_PRI_UNSPECIFIED ? f->color_primaries : dec->color_primaries;
    t.colorTrc = f->color_trc != AVCOL_TRC_UNSPECIFIED ? f->color_trc : dec->color_trc;
    t.colorSpace = f->colorspace != AVCOL_SPC_UNSPECIFIED ? f->colorspace : dec->colorspace;
    t.chromaLocation = f->chroma_location != AVCHROMA_LOC_UNSPECIFIED
                           ? f->chroma_location
                           : dec->chroma_sample_location;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    if (t.colorRange == AVCOL_RANGE_UNSPECIFIED && d != nullptr &&
        std::strncmp(d->name, "yuvj", 4) == 0) {
        t.colorRange = AVCOL_RANGE_JPEG;
    }
    return t;
}

// A picture in the decoder's layout converted to the reader's.
const AVFrame* Convert(LibavInput& in, const AVFrame* src) {
    const PictureFormat& fmt = in.format;
    in.sws = sws_getCachedContext(in.sws, src->width, src->height,
                                  static_cast<AVPixelFormat>(src->format), fmt.width, fmt.height,
                                  in.target, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                  nullptr, nullptr, nullptr);
    if (in.sws == nullptr) throw CliError("input '" + in.name + "': cannot convert its pictures");
    av_frame_unref(in.converted);
    in.converted->format = in.target;
    in.converted->width = fmt.width;
    in.converted->height = fmt.height;
    if (av_frame_get_buffer(in.converted, 0) < 0) throw CliError("out of memory");
    sws_scale(in.sws, src->data, src->linesize, 0, src->height, in.converted->data,
              in.converted->linesize);
    return in.converted;
}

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
        log.errors = 0;
        log.first.clear();
        log.refused.clear();
        log.framesAtFirst = -1;
        log.frameCounter = &in.received;
    }
    constexpr int kBuffer = 1 << 16;
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    if (buffer == nullptr) throw CliError("out of memory");
    const bool seekable = stream.Seekable();
    in.io = avio_alloc_context(buffer, kBuffer, 0, &in, ReadFromStream, nullptr,
                               seekable ? SeekStream : nullptr);
    if (in.io == nullptr) {
        av_free(buffer);
        throw CliError("out of memory");
    }
    in.io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    in.fmt = avformat_alloc_context();
    if (in.fmt == nullptr) throw CliError("out of memory");
    in.fmt->pb = in.io;
    in.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    in.fmt->opaque = &in;
    in.fmt->io_open = RefuseOtherFiles;
    // Demuxers that open files of their own (concat scripts) inherit the
    // whitelist: no protocol at all.
    in.fmt->protocol_whitelist = av_strdup("none");
    if (in.fmt->protocol_whitelist == nullptr) throw CliError("out of memory");
    // No name reaches the libraries: "" probes by content only.
    const int err = avformat_open_input(&in.fmt, "", nullptr, nullptr);
    TakeRefusal(in);
    if (err < 0 || !in.refused.empty()) {
        if (!in.refused.empty()) RefusedReference(in, stream.Name());
        if (in.streamError.empty()) RefuseList(in, stream.Name());
        CannotOpen(stream.Name(), in.streamError.empty() ? AvError(err) : in.streamError);
    }
    for (unsigned k = 0; k < in.fmt->nb_streams; ++k)
        in.bound = std::max(in.bound, 4 * RawPictureBytes(in.fmt->streams[k]->codecpar));
    r->Setup(stream.Name());
    return r;
}

LibavReader::~LibavReader() = default;

void LibavReader::Setup(const std::string& name) {
    in_->name = name;
    OpenDecoder(name);
    ReadFirstPicture(name);
    MakeHeader(name);
    CountFrames();
}

// The stream's parameters (the size it states refused before a picture is
// decoded), the video stream chosen, its decoder started; a copied stream
// whose parameters never became complete is left out.
void LibavReader::OpenDecoder(const std::string& name) {
    LibavInput& in = *in_;
    for (unsigned k = 0; k < in.fmt->nb_streams; ++k) {
        const AVCodecParameters* p = in.fmt->streams[k]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO) CheckStatedSize(name, p->width, p->height);
    }
    int err = avformat_find_stream_info(in.fmt, nullptr);
    TakeRefusal(in);
    if (!in.refused.empty()) RefusedReference(in, name);
    if (err < 0) CannotOpen(name, AvError(err));
    const AVCodec* codec = nullptr;
    in.index = ChooseVideo(in, name, &codec);
    if (in.index < 0 || codec == nullptr) {
        const AVStream* any = in.index >= 0 ? in.fmt->streams[in.index] : nullptr;
        throw CliError("input '" + name + "': no decoder for its video" +
                       (any != nullptr
                            ? std::string(" (") + avcodec_get_name(any->codecpar->codec_id) + ")"
                            : ""));
    }
    DropIncompleteStreams(in);
    AVStream* st = in.fmt->streams[in.index];
    CheckStatedSize(name, st->codecpar->width, st->codecpar->height);
    in.bound = std::max(kGarbageBound, 4 * RawPictureBytes(st->codecpar));
    in.dec = avcodec_alloc_context3(codec);
    if (in.dec == nullptr) throw CliError("out of memory");
    err = avcodec_parameters_to_context(in.dec, st->codecpar);
    if (err >= 0) {
        in.dec->thread_count = DecoderThreads(st->codecpar);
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
}

// The first picture fixes the size and layout of all.
void LibavReader::ReadFirstPicture(const std::string& name) {
    LibavInput& in = *in_;
    if (!DecodeNext()) {
        if (in.garbage)
            throw CliError("input '" + name + "': no picture could be decoded from its first " +
                           Megabytes(in.bound) + " of data");
        throw CliError("input '" + name + "' holds no picture that its decoder could read");
    }
    in.pending = true;
    const AVFrame* f = in.frame;
    if (f->width < 1 || f->height < 1 || f->width > kMaxSide || f->height > kMaxSide ||
        static_cast<int64_t>(f->width) * f->height > kMaxPixels) {
        throw CliError("input '" + name + "' has pictures of " + std::to_string(f->width) + "x" +
                       std::to_string(f->height) + ", outside what the tool takes (sides 1.." +
                       std::to_string(kMaxSide) + ", at most " + std::to_string(kMaxPixels) +
                       " pixels)");
    }
    in.format = NearestFormat(static_cast<AVPixelFormat>(f->format), f->width, f->height,
                              &in.layoutDropped);
    in.target = PixelFormatOf(in.format);
}

// Frame rate, field order, pixel aspect and colour tags, as the Y4M header
// a Y4M stream of these pictures would carry.
void LibavReader::MakeHeader(const std::string& name) {
    LibavInput& in = *in_;
    const AVStream* st = in.fmt->streams[in.index];
    const AVFrame* f = in.frame;
    const AVRational rate = RateOf(st);
    AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio
                                                     : st->codecpar->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0) sar = f->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0) sar = AVRational{0, 0};
    char field = FieldLetter(st->codecpar->field_order);
    if (field == '?') field = FieldLetter(in.dec->field_order);
    if (field == '?') field = f->interlaced_frame ? (f->top_field_first ? 't' : 'b') : 'p';
    tags_ = TagsOf(f, in.dec);
    // The header names the layout a Y4M stream would carry; the frames keep
    // the decoder's (format below).
    const PictureFormat y4m = Y4mFormOf(in.format);
    std::string c = ColourSpaceName(y4m.chroma, y4m.alpha, y4m.bitDepth);
    if (c == "420jpeg" && tags_.chromaLocation == AVCHROMA_LOC_LEFT) c = "420mpeg2";
    if (c == "420jpeg" && tags_.chromaLocation == AVCHROMA_LOC_TOPLEFT) c = "420paldv";
    std::string line = "YUV4MPEG2 W" + std::to_string(in.format.width) + " H" +
                       std::to_string(in.format.height) + " F" + std::to_string(rate.num) + ":" +
                       std::to_string(rate.den) + " I" + std::string(1, field) + " A" +
                       std::to_string(sar.num) + ":" + std::to_string(sar.den) + " C" + c;
    if (tags_.colorRange == AVCOL_RANGE_JPEG) line += " XCOLORRANGE=FULL";
    if (tags_.colorRange == AVCOL_RANGE_MPEG) line += " XCOLORRANGE=LIMITED";
    header_ = ParseY4mHeader(line, name);
    header_.format = in.format;
    timeNum_ = st->time_base.num;
    timeDen_ = st->time_base.den;
}

// The count the container holds (AVI's and QuickTime's indexes), which the
// frames read are held against; a count from the duration only estimates.
void LibavReader::CountFrames() {
    const LibavInput& in = *in_;
    const AVStream* st = in.fmt->streams[in.index];
    const AVRational rate = RateOf(st);
    if (st->nb_frames > 0) {
        estimated_ = st->nb_frames;
        const std::string demuxer = in.fmt->iformat->name;
        if (demuxer == "avi" || demuxer.rfind("mov", 0) == 0) announced_ = st->nb_frames;
    } else if (in.fmt->duration > 0) {
        estimated_ = static_cast<int64_t>(
            static_cast<double>(in.fmt->duration) / AV_TIME_BASE * rate.num / rate.den + 0.5);
    }
}

bool LibavReader::DecodeNext() {
    LibavInput& in = *in_;
    while (true) {
        int err = avcodec_receive_frame(in.dec, in.frame);
        if (err >= 0) {
            if (in.frame->decode_error_flags != 0 || (in.frame->flags & AV_FRAME_FLAG_CORRUPT)) {
                in.Bad("a picture decoded with errors", in.received + in.undecodable);
            }
            ++in.received;
            in.sinceProgress = 0;
            return true;
        }
        if (err == AVERROR_EOF) {
            in.drained = true;
            return false;
        }
        if (err != AVERROR(EAGAIN)) {
            // A picture the decoder could not finish: skipped, as ffmpeg does,
            // and counted.
            if (err == AVERROR(ENOMEM)) throw CliError("out of memory");
            in.Bad("a picture could not be decoded (" + AvError(err) + ")",
                   in.received + in.undecodable);
            ++in.undecodable;
            continue;
        }
        if (in.inputEnded) {
            in.drained = true;
            return false;
        }
        ReadPacket();
    }
}

// One packet of the input: the video's to the decoder, a copied stream's to
// the queue; at the end (or a damaged end) the decoder is drained.
void LibavReader::ReadPacket() {
    LibavInput& in = *in_;
    int err = av_read_frame(in.fmt, in.packet);
    if (err < 0) {
        if (!in.streamError.empty()) throw CliError(in.streamError);
        if (err == AVERROR(ENOMEM)) throw CliError("out of memory");
        if (in.garbage) {
            in.Bad("no picture could be decoded from the last " + Megabytes(in.bound) +
                       " of data; the rest of the input is not read",
                   in.received);
        } else if (err != AVERROR_EOF && err != AVERROR(EAGAIN)) {
            // A cut-off or damaged end of the file: what was decoded stands.
            in.Bad(in.streamEnded ? "the file ends in the middle of its data (cut short)"
                                  : "the container's data is damaged (" + AvError(err) + ")",
                   in.sent);
        }
        in.inputEnded = true;
        avcodec_send_packet(in.dec, nullptr);  // drain
        return;
    }
    if (in.packet->stream_index == in.index) {
        if (in.packet->flags & AV_PKT_FLAG_CORRUPT) in.Bad("a corrupt packet", in.sent);
        ++in.sent;
        err = avcodec_send_packet(in.dec, in.packet);
        if (err == AVERROR(ENOMEM)) {
            av_packet_unref(in.packet);
            throw CliError("out of memory");
        }
        if (err < 0 && err != AVERROR(EAGAIN) && err != AVERROR_EOF) {
            in.Bad("a picture could not be decoded (" + AvError(err) + ")",
                   in.received + in.undecodable);
            ++in.undecodable;
        }
    } else if (in.keepPackets) {
        in.sinceProgress = 0;
        QueueCopied(in);
    }
    av_packet_unref(in.packet);
}

ReadDamage LibavReader::Damage() const {
    const LibavInput& in = *in_;
    ReadDamage d = in.sizes;
    d.undecodable = in.undecodable;
    d.streamsLeftOut = in.streamsLeftOut;
    LibavLog& log = Log();
    std::string logged;
    int64_t loggedAt = -1;
    if (log.errors.load() > 0) {
        std::lock_guard<std::mutex> hold(log.lock);
        logged = log.first;
        loggedAt = log.framesAtFirst.load();
    }
    if (in.firstBad >= 0 && (d.firstFrame < 0 || in.firstBad < d.firstFrame)) {
        d.firstFrame = in.firstBad;
        d.what = in.badWhat;
        if (!logged.empty()) d.what += "; " + logged;
    } else if (!logged.empty() && d.firstFrame < 0) {
        d.firstFrame = std::max<int64_t>(0, loggedAt);
        d.what = logged;
    }
    // Only a reader that came to the end holds its count against the
    // container's.
    if (announced_ > 0 && in.drained && !in.garbage && Received() < announced_) {
        const std::string shortBy = "the container announces " + std::to_string(announced_) +
                                    " frames, " + std::to_string(Received()) + " could be read";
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

int64_t LibavReader::Received() const { return in_->received.load(); }

bool LibavReader::ReadFrame(Y4mFrame& frame) {
    LibavInput& in = *in_;
    const PictureFormat& fmt = in.format;
    while (true) {
        if (!in.pending && !DecodeNext()) return false;
        in.pending = false;
        if (in.frame->width == fmt.width && in.frame->height == fmt.height) break;
        // A picture of another size is left out: the stream keeps its first.
        NoteOtherSize(in.sizes, framesRead_,
                      std::to_string(in.frame->width) + "x" + std::to_string(in.frame->height),
                      std::to_string(fmt.width) + "x" + std::to_string(fmt.height));
        av_frame_unref(in.frame);
    }
    const AVFrame* src = in.frame;
    const size_t bytes = fmt.FrameBytes();
    frame.params.clear();
    frame.data.resize(bytes);
    const AVFrame* from = src;
    if (src->format == AV_PIX_FMT_PAL8 && in.target == AV_PIX_FMT_GBRP) {
        ExpandPalette(src, frame.data.data());
        StampFrame(in, src, frame);
        av_frame_unref(in.frame);
        ++framesRead_;
        return true;
    }
    if (src->format != in.target) from = Convert(in, src);
    const int n = av_image_copy_to_buffer(frame.data.data(), static_cast<int>(bytes), from->data,
                                          from->linesize, in.target, fmt.width, fmt.height, 1);
    if (n != static_cast<int>(bytes))
        throw CliError("input '" + in.name + "': a picture does not fit its format");
    StampFrame(in, src, frame);
    if (from == src) av_frame_unref(in.frame);
    ++framesRead_;
    return true;
}

PassThrough* LibavReader::Streams() const { return in_->passThrough.get(); }

const std::string& LibavReader::LayoutNote() const { return in_->layoutDropped; }

std::string LibavReader::Describe() const {
    const AVStream* st = in_->fmt->streams[in_->index];
    return std::string(avcodec_get_name(st->codecpar->codec_id)) + " (" + in_->fmt->iformat->name +
           ")";
}
