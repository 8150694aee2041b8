/*
 * Turns --map arguments into a choice of streams and carries the copied streams' packets from
 * reader to writer. ParseMapSpec reads each argument into a MapSpec, and ChooseStreams applies
 * those in order to the input's stream kinds, giving one video to decode and a list to copy.
 * PacketQueue then holds the copied packets: Push takes them over and Take hands them out up to a
 * given time, both under one mutex that also guards the byte count. DescribeStream only formats a
 * stream for messages.
 */
#include "cli/media/streams.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>

#include "cli/media/errors.h"

namespace {

[[noreturn]] void BadMap(const std::string& text, const std::string& why) {
    throw UsageError("--map " + text + ": " + why +
                   " (the forms taken: 0, 0:v, 0:a:1, 0:3, -0:s, 0:a? - one input, 0)");
}

// The limit of six digits keeps std::stoi within int, so the callers convert without catching an
// overflow.
bool AllDigits(const std::string& s) {
    return !s.empty() && s.size() <= 6 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A map without a type compares its index with the position in the file, one with a type with the
// position among streams of that type. With kinds v, a, a the map 0:a:1 matches stream 2: one
// audio stream comes before it, so nth is 1.
bool Matches(const MapSpec& m, const std::vector<StreamKind>& kinds, int stream) {
    const StreamKind& k = kinds[static_cast<size_t>(stream)];
    if (m.type == 0) return m.index < 0 || m.index == stream;
    const bool typeOk = m.type == 'V' ? (k.type == 'v' && !k.coverPicture) : k.type == m.type;
    if (!typeOk) return false;
    if (m.index < 0) return true;
    int nth = 0;
    for (int s = 0; s < stream; ++s) {
        const StreamKind& o = kinds[static_cast<size_t>(s)];
        if (m.type == 'V' ? (o.type == 'v' && !o.coverPicture) : o.type == m.type) ++nth;
    }
    return nth == m.index;
}

}  // namespace

MapSpec ParseMapSpec(const std::string& text) {
    MapSpec m;
    m.text = text;
    std::string s = text;
    if (!s.empty() && s[0] == '-') {
        m.negative = true;
        s.erase(0, 1);
    }
    // Sign and question mark come off before the split, so "-0:a?" is split as "0:a" and the last
    // part holds no '?'.
    if (!s.empty() && s.back() == '?') {
        m.optional = true;
        s.pop_back();
    }
    std::vector<std::string> parts;
    size_t at = 0;
    while (true) {
        const size_t colon = s.find(':', at);
        // Empty parts are kept, so there is at least one, and "0:" yields "0" and "", the latter
        // refused below as neither index nor type.
        parts.push_back(s.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    if (!AllDigits(parts[0])) BadMap(text, "it must start with the input's number");
    // Compared as text: "00" passes the digit test but is refused here.
    if (parts[0] != "0") BadMap(text, "there is one input, 0");
    if (parts.size() > 3) BadMap(text, "too many parts");
    if (parts.size() >= 2) {
        const std::string& p = parts[1];
        if (AllDigits(p)) {
            if (parts.size() == 3) BadMap(text, "a stream index takes nothing after it");
            m.index = std::stoi(p);
        } else if (p.size() == 1 && std::string("vVasdt").find(p[0]) != std::string::npos) {
            m.type = p[0];
            if (parts.size() == 3) {
                if (!AllDigits(parts[2])) BadMap(text, "'" + parts[2] + "' is not a number");
                m.index = std::stoi(parts[2]);
            }
        } else {
            BadMap(text, "'" + p + "' is not a stream type (v, V, a, s, d, t) or index");
        }
    }
    return m;
}

std::vector<MapSpec> ParseMapSpecs(const std::vector<std::string>& texts) {
    std::vector<MapSpec> maps;
    for (const std::string& t : texts) maps.push_back(ParseMapSpec(t));
    return maps;
}

// Three steps settle the video: the first that a positive map names, else preferredVideo if still
// taken, else the first video stream left. What else is taken is copied.
StreamChoice ChooseStreams(const std::vector<MapSpec>& maps, const std::vector<StreamKind>& kinds,
                           int preferredVideo, const std::string& inputName) {
    const int n = static_cast<int>(kinds.size());
    const bool anyPositive =
        std::any_of(maps.begin(), maps.end(), [](const MapSpec& m) { return !m.negative; });
    // Without a positive map everything starts as taken and negative maps only remove; one
    // positive map makes everything start as dropped.
    std::vector<bool> taken(kinds.size(), !anyPositive);
    StreamChoice choice;
    for (const MapSpec& m : maps) {
        bool any = false;
        for (int s = 0; s < n; ++s) {
            if (!Matches(m, kinds, s)) continue;
            any = true;
            // The last map that matches a stream decides, so the order counts: 0:a then -0:a:0
            // drops the first audio stream, while the reverse order brings it back.
            taken[static_cast<size_t>(s)] = !m.negative;
            if (!m.negative && choice.video < 0 && kinds[static_cast<size_t>(s)].type == 'v' &&
                !kinds[static_cast<size_t>(s)].coverPicture) {
                choice.video = s;
            }
        }
        if (!any && !m.optional)
            throw CliError("--map " + m.text + " matches no stream of '" + inputName + "'");
    }
    // A later negative map may have dropped the video noted above; it is given up here so that the
    // fallbacks look for another.
    if (choice.video >= 0 && !taken[static_cast<size_t>(choice.video)]) choice.video = -1;
    if (choice.video < 0 && preferredVideo >= 0 && preferredVideo < n &&
        taken[static_cast<size_t>(preferredVideo)]) {
        choice.video = preferredVideo;
    }
    // The last resort accepts a cover picture too, so an input whose only video is a cover still
    // has something to decode.
    for (int s = 0; s < n && choice.video < 0; ++s) {
        if (taken[static_cast<size_t>(s)] && kinds[static_cast<size_t>(s)].type == 'v') {
            choice.video = s;
        }
    }
    if (choice.video < 0) {
        throw CliError(maps.empty() ? "input '" + inputName + "' holds no video stream"
                                    : "--map leaves no video stream of '" + inputName +
                                          "' to clean");
    }
    for (int s = 0; s < n; ++s) {
        if (taken[static_cast<size_t>(s)] && s != choice.video) choice.copied.push_back(s);
    }
    return choice;
}

// Frees the packets that were never taken; those handed out by Take belong to its caller.
PacketQueue::~PacketQueue() {
    for (AVPacket*& p : packets_) av_packet_free(&p);
}

void PacketQueue::Push(AVPacket* packet) {
    AVPacket* p = av_packet_alloc();
    if (p == nullptr) throw CliError("out of memory");
    av_packet_move_ref(p, packet);
    bool over = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Only payload bytes count, with a negative size as 0. Take subtracts the same expression,
        // which brings the count back to 0 when the queue empties.
        bytes_ += static_cast<size_t>(std::max(0, p->size));
        packets_.push_back(p);
        over = drain_ && bytes_ > budget_;
    }
    // Runs after the lock is released, because a drain that calls Take locks the same
    // non-recursive mutex and would otherwise deadlock.
    if (over) drain_();
}

void PacketQueue::SetDrain(std::function<void()> drain, size_t budget) {
    std::lock_guard<std::mutex> hold(lock_);
    drain_ = std::move(drain);
    budget_ = budget;
}

// `input` must be valid even when `all` is set, since its stream count sizes `blocked`, and every
// queued stream_index must lie below that count.
std::vector<AVPacket*> PacketQueue::Take(const AVFormatContext* input, int64_t t, int tbNum,
                                         int tbDen, bool all) {
    std::vector<AVPacket*> out;
    std::lock_guard<std::mutex> hold(lock_);
    // Per stream in the order read; a stream whose next packet lies beyond t
    // keeps it and the ones after it.
    std::vector<bool> blocked(input->nb_streams, false);
    for (auto it = packets_.begin(); it != packets_.end();) {
        AVPacket* p = *it;
        const size_t s = static_cast<size_t>(p->stream_index);
        bool go = all;
        if (!go && !blocked[s]) {
            // Decoding time goes first because it is the order in which a stream's packets are
            // stored; a packet with neither time goes out unless its stream is already blocked.
            // With t = 50 in 1/25 s, which is 2 s, a packet at 96000 in 1/48000 s goes and one at
            // 96001 stays.
            const int64_t when = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
            go = when == AV_NOPTS_VALUE ||
                 av_compare_ts(when, input->streams[s]->time_base, t, AVRational{tbNum, tbDen}) <= 0;
            if (!go) blocked[s] = true;
        }
        if (go) {
            bytes_ -= static_cast<size_t>(std::max(0, p->size));
            out.push_back(p);
            it = packets_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

size_t PacketQueue::Bytes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return bytes_;
}

std::string DescribeStream(const AVFormatContext* input, int index) {
    const AVStream* st = input->streams[index];
    const char* type = av_get_media_type_string(st->codecpar->codec_type);
    std::string codec = avcodec_get_name(st->codecpar->codec_id);
    // A codec FFmpeg has no id for would be named "none"; the container's four-character tag tells
    // the user more.
    if (st->codecpar->codec_id == AV_CODEC_ID_NONE && st->codecpar->codec_tag != 0) {
        char fourcc[AV_FOURCC_MAX_STRING_SIZE] = {};
        av_fourcc_make_string(fourcc, st->codecpar->codec_tag);
        codec = fourcc;
    }
    return "#0:" + std::to_string(index) + " (" + codec + " " + (type != nullptr ? type : "data") +
           ")";
}
