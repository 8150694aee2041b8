// How `process` drives the clip's analysis (analysis/clip_analysis.h) over
// a media input: the sample frames read (the first ones held for processing,
// the later ones from a second reader of the same file, or from the frames
// held ahead of a stream), the analysis on a thread of its own while the
// input goes on being read, and the reading and tracker threads that hand
// each frame to the workers with its frequencies.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/clip_analysis.h"
#include "cli/media/media.h"

// Sample planes (the store owns them) for the analysis.
struct ClipSamples {
    std::vector<std::unique_ptr<std::vector<int16_t>>> store;
    std::vector<ClipSample> samples;
};

struct SampleRequest {
    std::string path;               // of the input ("-": a stream)
    std::vector<int32_t> channels;  // loaded
    int64_t first = 10;             // frames from the start
    bool firstGiven = false;        // else fewer on large pictures (the same pixel budget)
    int64_t spread = 8;             // more, evenly over the rest of the clip
};

// Reads the samples; the first frames stay prefetched on `in` for processing.
// A read error among them is left for the reader to meet again.
ClipSamples ReadSamples(MediaInput& in, const SampleRequest& r);

// Every task on a thread of its own (the calling thread takes the first);
// the first exception is rethrown once all are done.
void RunTasks(const std::vector<std::function<void()>>& tasks);

// Runs `work` on a thread of its own while frames of `in` go on being
// prefetched (up to `budget` bytes ahead), so that the source upstream is
// drained while the analysis takes its time; then returns (or throws) what
// `work` did.
void WhileReading(MediaInput& in, size_t budget, const std::function<void()>& work);

// The frames of the input in order for the pipeline, each with its
// frequencies: tracked carriers from the tracker (smoothed over neighbouring
// frames, which are read a few ahead and observed on the tracker's thread),
// the rest at their own frequency.
class TrackedSource {
  public:
    // `freqs`: every carrier's own frequency; `track`: one per carrier
    // (channel -1: not tracked).
    TrackedSource(MediaInput& in, std::vector<FreqD> freqs,
                  const std::vector<TrackedCarrier>& track);
    ~TrackedSource();
    TrackedSource(const TrackedSource&) = delete;
    TrackedSource& operator=(const TrackedSource&) = delete;

    bool Tracking() const { return tracking_; }
    // The next frame (the pipeline's read callback; one thread).
    bool Read(Y4mFrame& frame);
    // Frame n's frequency of every carrier, once; empty when not tracking.
    std::vector<FreqD> Take(int64_t n);

  private:
    void Observe(const Y4mFrame& frame);
    void Publish(int64_t n);
    bool Step(std::unique_lock<std::mutex>& lock);

    MediaInput& in_;
    PictureFormat format_;
    std::vector<FreqD> freqs_;
    std::vector<TrackedCarrier> tracked_;
    std::vector<size_t> trackedIndex_;  // carrier of each tracked entry
    std::unique_ptr<FrequencyTracker> tracker_;
    bool tracking_ = false;
    int64_t span_ = 0;
    std::mutex lock_;  // guards what follows
    std::condition_variable changed_;
    std::deque<Y4mFrame> ahead_;  // read, not handed out
    std::deque<const Y4mFrame*> toObserve_;
    std::exception_ptr aheadError_;
    bool inputEnded_ = false;
    bool stop_ = false;
    bool finished_ = false;  // every frame read is observed and smoothed
    int64_t read_ = 0;
    int64_t smoothed_ = 0;
    int64_t handedOut_ = 0;
    std::map<int64_t, std::vector<FreqD>> frameFreqs_;
    std::vector<std::vector<int16_t>> planes_;
    std::thread thread_;
};
