// What the FFmpeg reader and writer share: the libraries' log (quiet, with
// the reading errors counted as damage), their error texts, and the planar
// layouts and field orders as FFmpeg names them.
#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "cli/media/y4m.h"

namespace libav {


// The libraries' own messages stay quiet (with -v they go to stderr): what
// goes wrong is reported once, by the tool, naming the file. Their errors
// while reading (a decoder's or demuxer's) are the signs of a damaged input
// and are counted; so is the warning of a file that ends early.
struct LibavLog {
    std::atomic<bool> verbose{false};
    std::atomic<int64_t> errors{0};
    std::atomic<int64_t> framesAtFirst{-1};
    std::atomic<int64_t>* frameCounter = nullptr;  // the reader's pictures so far
    std::mutex lock;
    std::string first;    // the first of them
    std::string refused;  // a file the input named, refused by the protocol whitelist
};

LibavLog& Log();
// Installs the log callback once.
void QuietLibraries();
std::string AvError(int err);
// The planar layouts the tool works on, as FFmpeg names them.
AVPixelFormat PixelFormatOf(const PictureFormat& f);
char FieldLetter(AVFieldOrder order);
AVFieldOrder FieldOrderOf(char letter);

}  // namespace libav
