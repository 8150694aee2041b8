// The streams of an input besides the video that is cleaned: which ones the
// output takes (--map, in ffmpeg's syntax), and their packets on their way
// from the reader to the writer, which run on different threads and at
// different paces.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVPacket;

// One --map argument: [-]0[:TYPE[:N] | :N][?]. TYPE is v, V (video that is
// not a cover picture), a, s, d or t; N the n-th stream of that type, or
// without TYPE the stream's index in the file.
struct MapSpec {
    std::string text;       // as given, for messages
    bool negative = false;  // -0:a: drop what it names
    bool optional = false;  // trailing ?: no error when nothing matches
    char type = 0;          // 0: any
    int index = -1;         // -1: every stream of the type
};

// Throws CliError for what it cannot read (with the syntax it takes); only
// input 0 exists.
MapSpec ParseMapSpec(const std::string& text);
std::vector<MapSpec> ParseMapSpecs(const std::vector<std::string>& texts);

// What a stream of the input is, for the choice below: 'v', 'a', 's', 'd' or
// 't' (attachment); coverPicture for a video stream that only holds a picture
// (a cover, a thumbnail).
struct StreamKind {
    char type = 'd';
    bool coverPicture = false;
};

struct StreamChoice {
    int video = -1;           // the stream that is decoded and cleaned
    std::vector<int> copied;  // the others the output carries, in file order
};

// Without a positive map every stream is taken, and `preferredVideo` (the one
// FFmpeg calls best) is cleaned; with positive maps only what they name, the
// first video stream they name cleaned. Negative maps then drop what they
// name. Throws CliError when a map (not marked ?) names no stream, or when no
// video stream is left to clean.
StreamChoice ChooseStreams(const std::vector<MapSpec>& maps, const std::vector<StreamKind>& kinds,
                           int preferredVideo, const std::string& inputName);

// Packets of the copied streams, queued by the reader as it meets them and
// taken by the writer up to the time of each picture it writes. Thread-safe.
// The queue holds what the reader has read beyond the writer: the frames in
// flight and their sound. Beyond a budget (a long tail of sound after the
// video's end, a reader far ahead) the writer's drain takes the packets
// at once, so the queue stays bounded.
class PacketQueue {
  public:
    PacketQueue() = default;
    ~PacketQueue();
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // Takes the packet's data over (the packet is left empty).
    void Push(AVPacket* packet);
    // Hands out, in the order read, the packets of `input` whose time is at
    // most t (in tbNum/tbDen seconds), or every packet when all is set; the
    // caller frees them (av_packet_free).
    std::vector<AVPacket*> Take(const AVFormatContext* input, int64_t t, int tbNum, int tbDen,
                                bool all);
    size_t Bytes() const;
    // Called (on the reader's thread, the queue unlocked) when a Push brings
    // the queue beyond `budget` bytes.
    void SetDrain(std::function<void()> drain, size_t budget);

  private:
    std::function<void()> drain_;
    size_t budget_ = 0;
    mutable std::mutex lock_;
    std::deque<AVPacket*> packets_;
    size_t bytes_ = 0;
};

// Everything of a decoded input that a container writer copies: the file (its
// metadata, chapters, streams' parameters), which streams, and their packets.
struct PassThrough {
    const AVFormatContext* input = nullptr;
    int video = -1;
    std::vector<int> streams;  // input indices copied
    PacketQueue packets;
};

// "#0:1 (pcm_s16le audio)" for messages.
std::string DescribeStream(const AVFormatContext* input, int index);
