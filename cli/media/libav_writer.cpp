// Writing the lossless containers through FFmpeg's libraries.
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
#include <vector>

#include "cli/media/errors.h"
#include "cli/media/io.h"
#include "cli/media/libav_shared.h"
#include "cli/media/streams.h"

using namespace libav;

namespace {

// Copied packets held for the writer at most, before they are written ahead.
constexpr size_t kCopyBudget = size_t{64} << 20;

// The muxer field is the short name handed to av_guess_format. The name field is shown in messages
// and also compared as text: AddCopies and WriteCopy test it against "Matroska", "AVI" and
// "QuickTime (.mov)", so rewording one of these in InfoOf changes which branch runs.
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
        case Container::kAvi:
            return {"avi", "AVI"};
        default:
            return {"matroska", "Matroska"};
    }
}

// The encoder and the layout it is given for a picture format; the codec
// is null when none holds it losslessly.
struct VideoCodec {
    const AVCodec* codec = nullptr;
    AVPixelFormat pix = AV_PIX_FMT_NONE;
    bool packRgb = false;  // 8-bit planar RGB handed over packed (bgr0/bgra, rgb24)
    std::string why;       // when codec is null
};

// An encoder without a format list states no limits and counts as taking the layout. Otherwise the
// list is walked up to its AV_PIX_FMT_NONE terminator, so callers rule out that value themselves
// before asking.
bool Takes(const AVCodec* codec, AVPixelFormat pix) {
    if (codec->pix_fmts == nullptr) return true;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        if (*p == pix) return true;
    }
    return false;
}

// An AVI of HuffYUV stays HuffYUV where the encoder of the input's variant
// (HuffYUV proper: 4:2:2 and RGB; FFmpeg's: more) takes the layout.
bool HuffyuvFor(AVCodecID source, const PictureFormat& f, VideoCodec* v) {
    // A false return leaves *v untouched, so CodecFor can carry on with the same object and choose
    // FFV1.
    if (source != AV_CODEC_ID_HUFFYUV && source != AV_CODEC_ID_FFVHUFF) return false;
    const AVCodec* codec = avcodec_find_encoder(source);
    if (codec == nullptr) return false;
    AVPixelFormat pix = PixelFormatOf(f);
    bool pack = false;
    // HuffYUV proper gets 8-bit RGB as packed bytes, so both the layout and the pack flag change
    // together. The FFmpeg variant keeps the planar layout from PixelFormatOf.
    if (f.rgb && f.bitDepth == 8 && source == AV_CODEC_ID_HUFFYUV) {
        pix = f.alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGB24;
        pack = true;
    }
    if (pix == AV_PIX_FMT_NONE || !Takes(codec, pix)) return false;
    v->codec = codec;
    v->pix = pix;
    v->packRgb = pack;
    return true;
}

VideoCodec CodecFor(Container c, const PictureFormat& f, AVCodecID source) {
    VideoCodec v;
    if (c == Container::kAvi && HuffyuvFor(source, f, &v)) return v;
    v.pix = PixelFormatOf(f);
    const std::string layout = LayoutName(f);
    if (c == Container::kMp4) {
        // MP4 holds no FFV1; H.264 at qp 0 is lossless for 8- and 10-bit
        // 4:2:0, 4:2:2, 4:4:4, gray, and (libx264rgb) 8-bit RGB.
        const bool rgb8 = f.rgb && !f.alpha && f.bitDepth == 8;
        // Looked up by name and not by codec id, because OpenEncoder later sets qp and preset,
        // which are options of this encoder. RGB has an encoder name of its own.
        v.codec = avcodec_find_encoder_by_name(rgb8 ? "libx264rgb" : "libx264");
        if (rgb8) {
            v.pix = AV_PIX_FMT_BGR0;
            v.packRgb = true;
        }
        // Tested before the layout, since Takes reads through the codec pointer.
        if (v.codec == nullptr) {
            v.why = "MP4 cannot hold FFV1, and FFmpeg's libraries here have no libx264 for a "
                    "lossless H.264 (use .mkv or .mov)";
            return v;
        }
        if (v.pix == AV_PIX_FMT_NONE || !Takes(v.codec, v.pix) || f.alpha ||
            (f.rgb && !rgb8)) {
            v.codec = nullptr;
            v.why = "MP4 cannot hold FFV1, and lossless H.264 cannot hold " + layout +
                    " (it takes 8- and 10-bit 4:2:0, 4:2:2, 4:4:4 and gray, and 8-bit RGB); "
                    "use .mkv or .mov";
        }
        return v;
    }
    // Both Matroska and QuickTime arrive here, and so does an AVI whose source was not HuffYUV or
    // whose layout that encoder did not take.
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
    // Only 8-bit RGB is repacked. Deeper RGB keeps the planar layout already set from
    // PixelFormatOf, and the check below then decides whether the encoder has it.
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

// Planar G, B, R (, A) samples of 8 bits into packed bytes: B, G, R, A/0
// (bgra, bgr0) or R, G, B (rgb24).
void PackRgb(const uint8_t* planes, int32_t w, int32_t h, bool alpha, AVPixelFormat pix,
             uint8_t* dst, int linesize) {
    // The planes follow one another without padding, n samples each. For a 4x2 picture n is 8, so
    // G starts at 0, B at 8, R at 16 and alpha, if present, at 24.
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    const uint8_t* g = planes;
    const uint8_t* b = planes + n;
    const uint8_t* r = planes + 2 * n;
    const uint8_t* a = alpha ? planes + 3 * n : nullptr;
    const bool rgb24 = pix == AV_PIX_FMT_RGB24;
    for (int32_t y = 0; y < h; ++y) {
        // The target row starts at a multiple of linesize, which may be wider than the pixels
        // because of alignment, while the source index counts only samples. The cast keeps the
        // product in pointer width on large pictures.
        uint8_t* row = dst + static_cast<ptrdiff_t>(y) * linesize;
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
        if (rgb24) {
            for (int32_t x = 0; x < w; ++x) {
                row[3 * x] = r[at + x];
                row[3 * x + 1] = g[at + x];
                row[3 * x + 2] = b[at + x];
            }
            continue;
        }
        for (int32_t x = 0; x < w; ++x) {
            row[4 * x] = b[at + x];
            row[4 * x + 1] = g[at + x];
            row[4 * x + 2] = r[at + x];
            // Without an alpha plane the fourth byte is still written, as 255, so the same picture
            // gives the same buffer contents.
            row[4 * x + 3] = a != nullptr ? a[at + x] : 255;
        }
    }
}

}  // namespace

std::string ContainerRefuses(Container container, const PictureFormat& format) {
    // Asks CodecFor without a source codec, so for AVI the answer is the one for FFV1. An empty
    // string means the container accepts the format.
    const VideoCodec v = CodecFor(container, format, AV_CODEC_ID_NONE);
    return v.codec == nullptr ? v.why : std::string();
}

const char* ContainerName(Container container) { return InfoOf(container).name; }

// The whole state of one output. Its address is handed to the I/O callbacks as their opaque
// pointer and captured by the packet drain, so the object must stay where it is; the writer keeps
// it behind a unique_ptr.
struct LibavOutput {
    OutputFile* file = nullptr;
    // The text of the first failed write to the file. WriteToFile stores it, and Check prefers it
    // to FFmpeg's bare I/O error, so the user sees the real cause.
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
    bool finished = false;
    bool seekable = false;
    // Timestamps: the frames' own (time base timeNum/timeDen), or numbered.
    bool ownTimes = false;
    // The last timestamp given to a picture, in the encoder's time base. WriteFrame keeps the
    // times strictly rising by comparing with it.
    int64_t lastPts = kNoTimestamp;
    std::map<int64_t, int64_t> durations;  // pts -> duration, for the packets
    // Copied streams: input index -> output stream, and each one's last dts.
    PassThrough* pass = nullptr;
    std::map<int, AVStream*> copies;
    std::map<int, int64_t> lastDts;
    // Input streams given up after a failed packet. Their later packets are dropped while the
    // video and the other copies go on.
    std::map<int, bool> copyFailed;
    std::map<int, bool> primingNoted;
    // The muxer is fed by the writer and, when the copied packets pile up,
    // by the reader's drain.
    std::mutex mux;
    void (*warn)(const std::string&) = nullptr;

    // With custom I/O, freeing the format context leaves the AVIOContext alone, so it is freed
    // separately afterwards. The buffer is freed through io->buffer because FFmpeg may have
    // replaced the one first allocated.
    ~LibavOutput() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&enc);
        if (fmt != nullptr) avformat_free_context(fmt);
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    void Warn(const std::string& text) {
        if (warn != nullptr) warn(text);
    }

    // Turns a negative FFmpeg result into a CliError and lets zero and positive results pass. A
    // stored file error comes first, since the code FFmpeg returns then is just the EIO from
    // WriteToFile.
    void Check(int err, const std::string& what) {
        if (err >= 0) return;
        if (!error.empty()) throw CliError(error);
        throw CliError("cannot write " + file->Name() + " (" + what + "): " + AvError(err));
    }

    // Moves the packets the encoder has ready into the muxer. It stops at EAGAIN, when the encoder
    // wants another picture, or at EOF after the flush in Finish, so it has to follow each
    // avcodec_send_frame.
    void Drain() {
        while (true) {
            const int err = avcodec_receive_packet(enc, packet);
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
            Check(err, codecName + " encoder");
            // The encoder may leave the duration unset, so it is looked up by the picture's pts.
            // This happens before the rescaling below, while both are still in the encoder's time
            // base.
            if (packet->duration <= 0) {
                auto it = durations.find(packet->pts);
                if (it != durations.end()) packet->duration = it->second;
            }
            // Drops the entries up to and including this pts, which keeps the map small. It relies
            // on packets leaving in pts order: with pictures reordered, a packet of pts 3 would
            // erase the durations for 1 and 2 before their own packets came.
            durations.erase(durations.begin(), durations.upper_bound(packet->pts));
            av_packet_rescale_ts(packet, enc->time_base, st->time_base);
            packet->stream_index = st->index;
            const int w = av_interleaved_write_frame(fmt, packet);
            // Emptied before the result is checked, so a throw leaves no data in the reused
            // packet.
            av_packet_unref(packet);
            Check(w, container);
        }
    }

    // The copied packets up to time t of the input's video (all at the end).
    void WriteCopies(int64_t t, bool all) {
        if (pass == nullptr || copies.empty()) return;
        const AVRational tb = enc->time_base;
        // The packets taken now belong to this function, so each is freed after WriteCopy,
        // including those that WriteCopy skips.
        std::vector<AVPacket*> ready = pass->packets.Take(pass->input, t, tb.num, tb.den, all);
        for (AVPacket*& p : ready) {
            WriteCopy(p);
            av_packet_free(&p);
        }
    }

    // Puts one copied packet into the output's time base, numbering and time order. The packet is
    // changed in place, so the input index is saved first; it is the key of the maps here and
    // names the stream in warnings.
    void WriteCopy(AVPacket* p) {
        const int index = p->stream_index;
        auto it = copies.find(index);
        // Streams that AddCopies left out have no entry in copies, so their packets end here.
        if (it == copies.end() || copyFailed[index]) return;
        AVStream* ost = it->second;
        av_packet_rescale_ts(p, pass->input->streams[index]->time_base, ost->time_base);
        // Per stream the time only goes forward, as a container needs it.
        auto last = lastDts.find(index);
        // A dts that does not advance is moved to one past the last. With the last at 100, a
        // packet of dts 98 and pts 99 gets 101 for both; with pts 120 only the dts changes, so pts
        // does not fall below dts.
        if (p->dts != AV_NOPTS_VALUE && last != lastDts.end() && p->dts <= last->second) {
            const int64_t fixed = last->second + 1;
            if (p->pts != AV_NOPTS_VALUE && p->pts < fixed) p->pts = fixed;
            p->dts = fixed;
        }
        if (p->dts != AV_NOPTS_VALUE) lastDts[index] = p->dts;
        if (container == "Matroska" && !primingNoted[index]) {
            size_t size = 0;
            // The first four bytes of this side data are the little-endian count of samples to
            // skip at the start. A missing or shorter entry reads as 0 and gives no warning.
            const uint8_t* skip = av_packet_get_side_data(p, AV_PKT_DATA_SKIP_SAMPLES, &size);
            const uint32_t n = skip != nullptr && size >= 4 ? AV_RL32(skip) : 0;
            if (n > 0) {
                primingNoted[index] = true;
                Warn("stream " + DescribeStream(pass->input, index) + ": Matroska cannot mark " +
                     "its first " + std::to_string(n) + " samples (the encoder's priming) to " +
                     "be skipped; they decode before the sound, which keeps its time (a .mov " +
                     "output keeps the mark)");
            }
        }
        // Input and output numbers can differ, because streams may be left out and the video is
        // created first. The byte position belonged to the input file and is cleared.
        p->stream_index = ost->index;
        p->pos = -1;
        const int err = av_interleaved_write_frame(fmt, p);
        // Two kinds of failure part here. If the output file itself failed, writing stops with its
        // error; if the muxer merely refused the packet, only this stream ends, with one warning.
        if (err < 0) {
            if (!error.empty()) throw CliError(error);
            copyFailed[index] = true;
            Warn("stream " + DescribeStream(pass->input, index) + ": a packet could not be " +
                 "written (" + AvError(err) + "); the rest of that stream is left out");
        }
    }
};

namespace {

// picture is large enough, fewer on small ones, 1 on the smallest.
int Ffv1Slices(AVPixelFormat pix, int32_t width, int32_t height) {
    // Sizes are measured on the chroma planes, the smallest ones, so that a slice has at least one
    // chroma sample in each direction.
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pix);
    const int cw = d != nullptr ? width >> d->log2_chroma_w : width;
    const int ch = d != nullptr ? height >> d->log2_chroma_h : height;
    static const int grid[][2] = {{4, 4}, {3, 4}, {3, 3}, {2, 3}, {2, 2}};  // {v, h}
    for (const auto& g : grid) {
        // The first grid that fits wins, from large to small. A 6x6 picture in 4:2:0 has 3x3
        // chroma: 4x4 and 3x4 need four columns, so 3x3 is taken and the result is 9.
        if (g[1] <= cw && g[0] <= ch) return g[0] * g[1];
    }
    return 1;
}

// Called from inside FFmpeg's C code, which a C++ exception must not pass through. It is caught
// here, its text kept in error, and a plain error code returned; Check turns that back into an
// exception.
int WriteToFile(void* opaque, uint8_t* buf, int size) {
    LibavOutput* o = static_cast<LibavOutput*>(opaque);
    try {
        o->file->Write(buf, static_cast<size_t>(size));
        return size;
    } catch (const std::exception& e) {
        if (o->error.empty()) o->error = e.what();
        return AVERROR(EIO);
    }
}

int64_t SeekFile(void* opaque, int64_t offset, int whence) {
    LibavOutput* o = static_cast<LibavOutput*>(opaque);
    // AVSEEK_SIZE asks for the file's size instead of a move; -1 says that it is not known.
    // AVSEEK_FORCE is a flag FFmpeg may add to whence and is masked out so that the file gets a
    // plain seek origin.
    if (whence == AVSEEK_SIZE) return -1;
    return o->file->Seek(offset, whence & ~AVSEEK_FORCE);
}

// Stream tags that describe the old file, not the new one.
void CopyTags(AVDictionary** dst, const AVDictionary* src, bool video) {
    const AVDictionaryEntry* e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches each entry in turn, which is FFmpeg's way to
    // walk a dictionary.
    while ((e = av_dict_get(src, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        const std::string key = e->key;
        if (key == "DURATION" || key == "duration" || key.rfind("_STATISTICS", 0) == 0) continue;
        // The video is encoded anew, so its old encoder name, bit rate and counts no longer hold.
        // Copied streams keep these tags, as their packets are the same.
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
    // Needs the video stream in o.st and must run before the header is written, since that fixes
    // the set of streams and their metadata.
    const AVFormatContext* in = o.pass->input;
    CopyTags(&o.fmt->metadata, in->metadata, false);
    // A null value deletes the entry. CopyTags was called without the video filter, so it let the
    // input's encoder name through.
    av_dict_set(&o.fmt->metadata, "encoder", nullptr, 0);
    CopyTags(&o.st->metadata, in->streams[o.pass->video]->metadata, true);
    o.st->disposition = in->streams[o.pass->video]->disposition;
    for (unsigned c = 0; c < in->nb_chapters; ++c) {
        const AVChapter* ic = in->chapters[c];
        AVChapter* oc = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (oc == nullptr) throw CliError("out of memory");
        oc->id = ic->id;
        oc->time_base = ic->time_base;
        oc->start = ic->start;
        oc->end = ic->end;
        av_dict_copy(&oc->metadata, ic->metadata, 0);
        // The new pointer is stored and the count raised only after both allocations have
        // succeeded, so a throw leaves the context with a chapter list that the destructor can
        // free.
        AVChapter** grown = static_cast<AVChapter**>(
            av_realloc_array(o.fmt->chapters, o.fmt->nb_chapters + 1, sizeof(AVChapter*)));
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
            if (o.container == "AVI") {
                o.Warn("stream " + DescribeStream(in, index) + " (timecode " + tc->value +
                       ") cannot go into AVI; it is left out (a .mov output keeps the track)");
                continue;
            }
            // The first timecode wins: a tag copied from the input's video stays, and a later
            // timecode track does not replace it.
            if (av_dict_get(o.st->metadata, "timecode", nullptr, 0) == nullptr)
                av_dict_set(&o.st->metadata, "timecode", tc->value, 0);
            if (o.container == "Matroska")
                o.Warn("stream " + DescribeStream(in, index) + " (timecode " + tc->value +
                       "): Matroska has no timecode track; it is kept only as the video's " +
                       "TIMECODE tag, which editors may not read (a .mov output keeps the track)");
            continue;
        }
        // Matroska keeps any attachment (a file with its name and type).
        const bool attachment = par->codec_type == AVMEDIA_TYPE_ATTACHMENT;
        // QuickTime and MP4 take FLAC only as an experiment of FFmpeg's.
        const bool experimental = o.container != "Matroska" && par->codec_id == AV_CODEC_ID_FLAC;
        // The query gives 1 for yes, 0 for no and a negative value when the muxer cannot tell.
        // Only 0 refuses below, so an uncertain codec is tried, and avformat_write_header has the
        // last word.
        int ok = attachment && o.container == "Matroska"
                     ? 1
                     : (experimental ? 0
                                     : avformat_query_codec(o.fmt->oformat, par->codec_id,
                                                            FF_COMPLIANCE_NORMAL));
        // QuickTime also takes a video codec under its AVI tag (FFV1 and the
        // like), which the query does not count.
        unsigned int tag = 0;
        const AVCodecTag* const riff[] = {avformat_get_riff_video_tags(), nullptr};
        if (ok == 0 && o.container == "QuickTime (.mov)" &&
            par->codec_type == AVMEDIA_TYPE_VIDEO &&
            av_codec_get_tag2(riff, par->codec_id, &tag) != 0) {
            ok = 1;
        }
        // A stream of unknown codec is refused even after an uncertain answer, except a Matroska
        // attachment, which is described by its name and type.
        if (ok == 0 || (par->codec_id == AV_CODEC_ID_NONE && !(attachment && ok == 1))) {
            o.Warn("stream " + DescribeStream(in, index) + " cannot go into " + o.container +
                   "; it is left out" +
                   (o.container == "Matroska" ? "" : " (Matroska, .mkv, may hold it)"));
            continue;
        }
        AVStream* ost = avformat_new_stream(o.fmt, nullptr);
        if (ost == nullptr) throw CliError("out of memory");
        o.Check(avcodec_parameters_copy(ost->codecpar, par), "stream copy");
        // The tag is the code used by the input's container. Zero lets the new muxer choose its
        // own.
        ost->codecpar->codec_tag = 0;
        // This is a request: writing the header may change the stream's time base. WriteCopy
        // therefore reads ost->time_base for each packet.
        ost->time_base = ist->time_base;
        ost->avg_frame_rate = ist->avg_frame_rate;
        ost->r_frame_rate = ist->r_frame_rate;
        ost->sample_aspect_ratio = ist->sample_aspect_ratio;
        ost->disposition = ist->disposition;
        CopyTags(&ost->metadata, ist->metadata, false);
        // Only streams entered here receive packets, so an empty map also means that no drain is
        // installed.
        o.copies[index] = ost;
    }
}

}  // namespace

namespace {

// The muxer writing through the output file, bit-exact: no date, no
// random identifiers, no library versions, so the same input and options
// give the same bytes on any machine and in any run.
void OpenMuxer(LibavOutput& o, const ContainerInfo& info, Container container) {
    const AVOutputFormat* muxer = av_guess_format(info.muxer, nullptr, nullptr);
    if (muxer == nullptr)
        throw CliError("cannot write " + o.file->Name() + ": FFmpeg's libraries have no " +
                       info.name + " writer");
    o.Check(avformat_alloc_output_context2(&o.fmt, muxer, nullptr, nullptr), o.container);
    constexpr int kBuffer = 1 << 16;
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    if (buffer == nullptr) throw CliError("out of memory");
    // Asking for the current position is the test for seeking; a negative result means that the
    // output can only be written forward, as a pipe.
    o.seekable = o.file->Seek(0, SEEK_CUR) >= 0;
    o.io = avio_alloc_context(buffer, kBuffer, 1, &o, nullptr, WriteToFile,
                              o.seekable ? SeekFile : nullptr);
    if (o.io == nullptr) {
        av_free(buffer);
        throw CliError("out of memory");
    }
    o.io->seekable = o.seekable ? AVIO_SEEKABLE_NORMAL : 0;
    o.fmt->pb = o.io;
    // The custom I/O flag tells FFmpeg that pb belongs to the caller, matching the separate
    // release in the destructor.
    o.fmt->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
    // Timestamps as the input has them: Matroska would otherwise move every
    // stream when one starts before 0 (an AAC stream's priming packet).
    if (container == Container::kMatroska)
        o.fmt->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
}

// The encoder's threads: a number fixed by the picture, never by the
// machine (H.264's bytes depend on it), fewer on large pictures, where each
// thread holds pictures of its own (within about 1 GB).
int EncoderThreads(const PictureFormat& f) {
    constexpr int64_t kMost = 8;
    // At least 1, so the division below cannot be by zero. A frame of 3,110,400 bytes gives 86,
    // cut to 8 threads; one of 100,000,000 bytes gives 2; a still larger one gets at least 1.
    const int64_t picture = std::max<int64_t>(1, static_cast<int64_t>(f.FrameBytes()));
    return static_cast<int>(std::clamp<int64_t>((int64_t{1} << 30) / (4 * picture), 1, kMost));
}

// The lossless encoder with the header's size, rate, field order, aspect
// and colour tags; FFV1 tries its slice grid, then its own count, then one.
void OpenEncoder(LibavOutput& o, const Y4mHeader& header, const MediaTags& tags,
                 const WriterOptions& options, AVRational rate) {
    const bool ffv1 = o.codec.codec->id == AV_CODEC_ID_FFV1;
    const bool x264 = options.container == Container::kMp4;
    const int slices = ffv1 ? Ffv1Slices(o.codec.pix, header.format.width, header.format.height) : 1;
    int opened = -1;
    // A fresh context is built for each attempt, since one that failed to open is not to be
    // reused. FFV1 goes through, say, 16, 0 and 1 slices, where 0 leaves the count to the encoder;
    // another codec stops after its first attempt.
    for (int tryWith : {slices, 0, 1}) {
        avcodec_free_context(&o.enc);
        o.enc = avcodec_alloc_context3(o.codec.codec);
        if (o.enc == nullptr) throw CliError("out of memory");
        o.enc->width = header.format.width;
        o.enc->height = header.format.height;
        o.enc->pix_fmt = o.codec.pix;
        // Without times of its own the output counts pictures: at 25/1 the time base is 1/25 and
        // the timestamps are 0, 1, 2.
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
        // Overrides the matrix from the tags: samples stored as RGB must not be marked as Y'CbCr,
        // or a player would convert them once more.
        if (header.format.rgb) o.enc->colorspace = AVCOL_SPC_RGB;
        o.enc->chroma_sample_location = static_cast<AVChromaLocation>(tags.chromaLocation);
        o.enc->thread_count = EncoderThreads(header.format);
        o.enc->flags |= AV_CODEC_FLAG_BITEXACT;
        // Some containers keep the codec's headers once in the file header instead of in the
        // packets. The encoder has to know before it is opened, because the constructor copies its
        // parameters to the stream right afterwards.
        if (o.fmt->oformat->flags & AVFMT_GLOBALHEADER)
            o.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* encOptions = nullptr;
        if (ffv1) {
            // Version 3 of FFV1 is the one with checksums per slice. With slicecrc on, a decoder
            // can tell which slice is damaged.
            o.enc->level = 3;
            av_opt_set_int(o.enc->priv_data, "slicecrc", 1, 0);
            o.enc->slices = tryWith;
        } else if (x264) {
            av_dict_set(&encOptions, "qp", "0", 0);
            av_dict_set(&encOptions, "preset", "veryfast", 0);
            // Without B-frames the packets come out in display order, which the clearing of
            // durations in Drain depends on.
            o.enc->max_b_frames = 0;
        }
        opened = avcodec_open2(o.enc, o.codec.codec, &encOptions);
        av_dict_free(&encOptions);
        if (opened >= 0 || tryWith == 1 || !ffv1) break;
    }
    o.Check(opened, o.codecName + " encoder");
}

// AVI has no field for the colour tags: a player takes its pictures as
// limited-range video in the matrix it guesses from the size.
void WarnAviTags(LibavOutput& o, const MediaTags& tags, const PictureFormat& f) {
    std::string lost;
    // Full range and the matrix concern Y'CbCr only, so RGB pictures are left out of both tests.
    if (tags.colorRange == AVCOL_RANGE_JPEG && !f.rgb) lost = "full range";
    const bool matrix = tags.colorSpace != AVCOL_SPC_UNSPECIFIED && !f.rgb;
    if (matrix || tags.colorPrimaries != AVCOL_PRI_UNSPECIFIED ||
        tags.colorTrc != AVCOL_TRC_UNSPECIFIED) {
        const AVColorSpace space = static_cast<AVColorSpace>(tags.colorSpace);
        // With full range and a BT.709 matrix the text becomes "full range, the colour tags
        // (bt709)". When only primaries or transfer are set there is no matrix to name, and the
        // fixed words are used.
        lost += std::string(lost.empty() ? "" : ", ") + "the colour tags (" +
                (matrix && av_color_space_name(space) != nullptr ? av_color_space_name(space)
                                                                 : "primaries, transfer") +
                ")";
    }
    if (!lost.empty())
        o.Warn("AVI cannot mark " + lost + "; players take the samples as they guess (a .mkv or "
               ".mov output keeps the tags); the samples themselves are kept");
}

// AV_CODEC_ID_NONE stands for an output without an FFmpeg input behind it; HuffyuvFor then
// declines and the usual choice applies.
AVCodecID SourceCodec(const PassThrough* pass) {
    if (pass == nullptr || pass->input == nullptr || pass->video < 0) return AV_CODEC_ID_NONE;
    return pass->input->streams[pass->video]->codecpar->codec_id;
}

}  // namespace

// The order of the steps matters. The muxer comes first, because the encoder's flags depend on it;
// the encoder is opened before its parameters are copied to the stream; the video stream exists
// before AddCopies adds to its tags; and the streams are complete before the header is written.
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
    o.codec = CodecFor(options.container, header.format, SourceCodec(o.pass));
    // Refused before the muxer exists, so no byte of an unsupported format has gone to the file.
    if (o.codec.codec == nullptr) throw CliError("cannot write " + file.Name() + ": " + o.codec.why);
    o.codecName = o.codec.codec->name;
    OpenMuxer(o, info, options.container);
    // A missing or invalid rate falls back to 25/1, since the encoder's time base is derived from
    // it and a zero would make it meaningless.
    const AVRational rate{header.rateNum > 0 ? header.rateNum : 25,
                          header.rateDen > 0 ? header.rateDen : 1};
    o.ownTimes = options.timeNum > 0 && options.timeDen > 0;
    OpenEncoder(o, header, tags, options, rate);
    o.st = avformat_new_stream(o.fmt, nullptr);
    if (o.st == nullptr) throw CliError("out of memory");
    o.Check(avcodec_parameters_from_context(o.st->codecpar, o.enc), o.container);
    o.st->time_base = o.enc->time_base;
    o.st->avg_frame_rate = rate;
    o.st->sample_aspect_ratio = o.enc->sample_aspect_ratio;
    if (options.container == Container::kAvi) WarnAviTags(o, tags, header.format);
    if (o.pass != nullptr) AddCopies(o);
    AVDictionary* muxOptions = nullptr;
    // A plain QuickTime or MP4 file needs a step back to complete its sizes at the end. With an
    // empty index up front and a fragment at each keyframe it can be written forward only, as a
    // pipe requires.
    if (!o.seekable && options.container != Container::kMatroska)
        av_dict_set(&muxOptions, "movflags", "frag_keyframe+empty_moov", 0);
    const int written = avformat_write_header(o.fmt, &muxOptions);
    av_dict_free(&muxOptions);
    o.Check(written, o.container + " header");
    o.frame = av_frame_alloc();
    o.packet = av_packet_alloc();
    if (o.frame == nullptr || o.packet == nullptr) throw CliError("out of memory");
    // Installed as the last step, when a throw is no longer possible after it: a constructor that
    // throws does not run the destructor that removes the drain.
    if (o.pass != nullptr && !o.copies.empty()) {
        LibavOutput* self = &o;
        o.pass->packets.SetDrain(
            [self] {
                std::lock_guard<std::mutex> hold(self->mux);
                // After Finish the trailer is written and no packet may follow, so a late call
                // does nothing.
                if (!self->finished) self->WriteCopies(0, true);
            },
            kCopyBudget);
    }
}

LibavWriter::~LibavWriter() {
    // The drain holds a bare pointer to the output, so it is removed before out_ is destroyed. The
    // packet queue belongs to the PassThrough and can outlive this writer.
    if (out_->pass != nullptr) out_->pass->packets.SetDrain(nullptr, 0);
}

void LibavWriter::WriteFrame(const Y4mFrame& frame) {
    LibavOutput& o = *out_;
    std::lock_guard<std::mutex> hold(o.mux);
    AVFrame* f = o.frame;
    // The encoder may still hold references to the previous picture's buffers. Letting go of them
    // and asking for new ones avoids overwriting a picture that is still being encoded.
    av_frame_unref(f);
    f->format = o.codec.pix;
    f->width = o.format.width;
    f->height = o.format.height;
    o.Check(av_frame_get_buffer(f, 0), "frame");
    if (o.codec.packRgb) {
        PackRgb(frame.data.data(), o.format.width, o.format.height, o.format.alpha, o.codec.pix,
                f->data[0], f->linesize[0]);
    } else {
        uint8_t* planes[4] = {};
        int lines[4] = {};
        // Alignment 1 describes the frame's planes as tightly packed, so this only computes
        // pointers into its data. The copy then goes row by row into the padded buffers of the
        // AVFrame.
        o.Check(av_image_fill_arrays(planes, lines, frame.data.data(), o.codec.pix,
                                     o.format.width, o.format.height, 1),
                "frame");
        av_image_copy(f->data, f->linesize, const_cast<const uint8_t**>(planes), lines,
                      o.codec.pix, o.format.width, o.format.height);
    }
    int64_t pts = o.ownTimes && frame.pts != kNoTimestamp ? frame.pts : kNoTimestamp;
    // A frame without a time (a raw stream) comes one frame after the last.
    const int64_t step = o.ownTimes ? std::max<int64_t>(1, av_rescale_q(1, av_inv_q(o.enc->framerate),
                                                                        o.enc->time_base))
                                    : 1;
    if (pts == kNoTimestamp) {
        pts = o.ownTimes ? (o.lastPts == kNoTimestamp ? 0 : o.lastPts + step) : framesWritten_;
    }
    // A repeated or backward time is moved to one past the last, for example a second 80 becomes
    // 81, because the encoder and muxer need rising timestamps and durations is keyed by them.
    if (o.lastPts != kNoTimestamp && pts <= o.lastPts) pts = o.lastPts + 1;
    o.lastPts = pts;
    // The copied packets due by this picture's time go first, so sound and video stay close
    // together in the file and the held packets do not pile up.
    o.WriteCopies(pts, false);
    f->pts = pts;
    const int64_t duration = o.ownTimes ? (frame.duration > 0 ? frame.duration : step) : 1;
    if (duration > 0) o.durations[pts] = duration;
    f->pkt_duration = duration;
    f->interlaced_frame = o.field == 't' || o.field == 'b';
    f->top_field_first = o.field == 't';
    f->sample_aspect_ratio = o.enc->sample_aspect_ratio;
    // Each earlier send was followed by a full Drain, so the encoder has room and EAGAIN is not
    // expected here; Check would treat it as an error.
    o.Check(avcodec_send_frame(o.enc, f), o.codecName + " encoder");
    o.Drain();
    ++framesWritten_;
}

void LibavWriter::Finish() {
    LibavOutput& o = *out_;
    std::lock_guard<std::mutex> hold(o.mux);
    if (o.finished) return;
    // Set before the work, so that a throw halfway does not let a second call flush the encoder
    // again or write another trailer.
    o.finished = true;
    // A null frame starts the flush: the encoder gives out the pictures it still holds, and the
    // Drain after it runs until EOF. The remaining copies follow, and only then the trailer, which
    // indexes what was written.
    o.Check(avcodec_send_frame(o.enc, nullptr), o.codecName + " encoder");
    o.Drain();
    o.WriteCopies(0, true);
    o.Check(av_write_trailer(o.fmt), o.container + " index");
    // The flush can still write buffered bytes and reports nothing itself, so a failure shows up
    // only in error, tested next.
    avio_flush(o.io);
    if (!o.error.empty()) throw CliError(o.error);
}
