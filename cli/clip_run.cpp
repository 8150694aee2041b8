#include "cli/clip_run.h"

#include <algorithm>
#include <system_error>

#include "cli/commands.h"
#include "cli/media/errors.h"
#include "cli/media/picture.h"

namespace {

// Frames read beyond the ones the smoothing needs, so that the source is
// drained while the tracker works.
constexpr int64_t kReadAhead = 4;
// A stream cannot be read twice: its later samples come from the frames held
// ahead, at most this many (and 96 MB).
constexpr int64_t kStreamWindow = 40;
constexpr size_t kStreamWindowBytes = size_t{96} << 20;

// The sample frames held at once for the analysis (the first frames, which
// stay prefetched for processing): at most this many bytes of decoded frames,
// and at least one frame. Later ones come from a second reader of the file,
// one frame at a time; 3 frames of 1920x1080 16-bit 4:4:4 with alpha fit.
constexpr size_t kHeldSampleBytes = size_t{256} << 20;

// Each channel's analysis window of the frame (all of a plane of up to
// kAnalysisSamples samples).
void LoadSample(const PictureAccess& picture, int64_t index, const std::vector<int32_t>& channels,
                ClipSamples* out) {
    ClipSample s;
    s.index = index;
    for (const int32_t ch : channels) {
        const Window win = AnalysisWindow(picture.Width(ch), picture.Height(ch));
        out->store.push_back(
            std::make_unique<std::vector<int16_t>>(static_cast<size_t>(win.w) * win.h));
        picture.LoadWindow(ch, win.x, win.y, win.w, win.h, out->store.back()->data(), win.w);
        s.planes[ch] = PlaneRef{out->store.back()->data(), win.w, win.h, win.w};
    }
    out->samples.push_back(s);
}

void LoadSample(const PictureFormat& format, const Y4mFrame& frame, int64_t index,
                const std::vector<int32_t>& channels, ClipSamples* out) {
    LoadSample(Y4mPicture(format, const_cast<uint8_t*>(frame.data.data())), index, channels, out);
}

}  // namespace

ClipSamples ReadSamples(MediaInput& in, const SampleRequest& r) {
    ClipSamples out;
    if (in.IsPng()) {
        LoadSample(PngPicture(in.Png()), 0, r.channels, &out);
        return out;
    }
    const PictureFormat format = in.Header().format;
    const bool stream = r.path == "-" || in.EstimatedFrames() < 0 || !in.IsRegularFile();
    const size_t frameBytes = std::max<size_t>(1, format.FrameBytes());
    const int64_t heldMost =
        std::max<int64_t>(1, static_cast<int64_t>(kHeldSampleBytes / frameBytes));
    const SampleCounts counts =
        ClipSampleCounts(format.width, format.height, r.first, r.firstGiven, r.spread);
    const int64_t first = counts.first, spread = counts.spread;
    // a stream's later samples come from the frames held ahead of it
    const int64_t window = std::max<int64_t>(
        std::min(r.first, heldMost),
        std::min<int64_t>(kStreamWindow + r.first,
                          static_cast<int64_t>(kStreamWindowBytes / frameBytes)));
    const std::vector<int64_t> wanted = ClipSampleFrames(
        stream ? -1 : in.EstimatedFrames(), first, spread, stream ? window : 0);
    in.Prefetch(static_cast<size_t>(stream ? window : std::min(first, heldMost)));
    // Not one frame could be read: that is the answer, before any other.
    if (in.Prefetched().empty()) in.ThrowPendingError();
    const std::deque<Y4mFrame>& held = in.Prefetched();
    std::unique_ptr<MediaInput> again;
    int64_t againAt = 0;
    for (const int64_t f : wanted) {
        if (f < static_cast<int64_t>(held.size())) {
            LoadSample(format, held[static_cast<size_t>(f)], f, r.channels, &out);
            continue;
        }
        if (stream) break;
        // a second reader of the file for the later samples; any problem
        // there ends the sampling (the main reader meets it again)
        try {
            if (!again) {
                again = MediaInput::Open(r.path, in.ReopenOptions());
                if (again->IsPng() || again->Header().format.FrameBytes() != format.FrameBytes())
                    break;
            }
            Y4mFrame frame;
            bool got = false;
            while (againAt <= f && (got = again->NextFrame(frame))) ++againAt;
            if (!got && againAt <= f) break;
            LoadSample(format, frame, f, r.channels, &out);
        } catch (const std::exception&) {
            break;
        }
    }
    return out;
}

void RunTasks(const std::vector<std::function<void()>>& tasks) {
    std::vector<std::exception_ptr> errors(tasks.size());
    auto run = [&](size_t k) {
        try {
            tasks[k]();
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (size_t k = 1; k < tasks.size(); ++k) {
        try {
            threads.emplace_back(run, k);
        } catch (const std::system_error&) {
            run(k);
        }
    }
    if (!tasks.empty()) run(0);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

void WhileReading(MediaInput& in, size_t budget, const std::function<void()>& work) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    auto run = [&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    };
    std::thread t;
    try {
        t = std::thread(run);
    } catch (const std::system_error&) {
        run();
    }
    if (t.joinable()) {
        const size_t frameBytes = in.IsPng() ? 0 : std::max<size_t>(1, in.Header().format.FrameBytes());
        const size_t most = frameBytes == 0 ? 0 : budget / frameBytes;
        while (true) {
            {
                std::lock_guard<std::mutex> lock(m);
                if (done) break;
            }
            const size_t have = in.Prefetched().size();
            if (have >= most) break;
            in.Prefetch(have + 1);
            if (in.Prefetched().size() == have) break;  // the end, or a read error kept
        }
        t.join();
    }
    if (error) std::rethrow_exception(error);
}

TrackedSource::TrackedSource(MediaInput& in, std::vector<FreqD> freqs,
                             const std::vector<TrackedCarrier>& track)
    : in_(in), freqs_(std::move(freqs)), planes_(3) {
    if (!in.IsPng()) format_ = in.Header().format;
    for (size_t k = 0; k < track.size(); ++k) {
        if (track[k].channel >= 0) {
            tracked_.push_back(track[k]);
            trackedIndex_.push_back(k);
        }
    }
    tracking_ = !tracked_.empty() && !in.IsPng();
    tracker_ = std::make_unique<FrequencyTracker>(tracked_, 3);
    span_ = tracker_->Span();
    if (!tracking_) return;
    try {
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(lock_);
            while (!stop_) {
                if (!Step(lock)) changed_.wait(lock);
            }
        });
    } catch (const std::system_error&) {
        // without a thread of its own the reading thread does its steps
    }
}

TrackedSource::~TrackedSource() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(lock_);
        stop_ = true;
        changed_.notify_all();
    }
    thread_.join();
}

// The tracker reads every s-th row of its channels straight from the frame's
// samples (their scale and offset do not matter to it).
void TrackedSource::Observe(const Y4mFrame& frame) {
    PlaneRef planes[3] = {};
    int32_t spacing[3] = {1, 1, 1};
    const int32_t bytes = format_.BytesPerSample();
    for (const TrackedCarrier& t : tracked_) {
        const int32_t ch = t.channel;
        if (planes[ch].data != nullptr) continue;
        const int32_t w = format_.PlaneWidth(ch), h = format_.PlaneHeight(ch);
        const int32_t s = TrackRowSpacing(h), rows = (h + s - 1) / s;
        std::vector<int16_t>& dst = planes_[static_cast<size_t>(ch)];
        dst.resize(static_cast<size_t>(w) * static_cast<size_t>(rows));
        if (format_.rgb) {
            // RGB: the channel through the matrix, as the removal sees it,
            // row by row
            const Y4mPicture picture(format_, const_cast<uint8_t*>(frame.data.data()));
            for (int32_t r = 0; r < rows; ++r)
                picture.LoadWindow(ch, 0, r * s, w, 1, dst.data() + static_cast<size_t>(r) * w, w);
            planes[ch] = PlaneRef{dst.data(), w, rows, w};
            spacing[ch] = s;
            continue;
        }
        const uint8_t* base = frame.data.data() + format_.PlaneOffset(ch);
        for (int32_t r = 0; r < rows; ++r) {
            const uint8_t* src = base + static_cast<size_t>(r) * s * w * bytes;
            int16_t* out = dst.data() + static_cast<size_t>(r) * w;
            if (bytes == 1) {
                for (int32_t x = 0; x < w; ++x) out[x] = static_cast<int16_t>(src[x] << 4);
            } else {
                for (int32_t x = 0; x < w; ++x)
                    out[x] = static_cast<int16_t>((src[2 * x] | (src[2 * x + 1] << 8)) >> 4);
            }
        }
        planes[ch] = PlaneRef{dst.data(), w, rows, w};
        spacing[ch] = s;
    }
    tracker_->Observe(planes, spacing);
}

// Frame n's frequencies, once frames up to n + span are observed (or all
// there are).
void TrackedSource::Publish(int64_t n) {
    const std::vector<FreqD> smooth = tracker_->Smoothed(n);
    std::vector<FreqD> perCarrier = freqs_;
    for (size_t t = 0; t < smooth.size(); ++t) perCarrier[trackedIndex_[t]] = smooth[t];
    std::lock_guard<std::mutex> lock(lock_);
    frameFreqs_[n] = std::move(perCarrier);
    smoothed_ = n + 1;
}

// One step of the tracker, called with the lock held (it lets go while it
// works): observes the next frame read, or, once the input has ended and all
// are observed, smooths the last ones. False when there was nothing to do.
bool TrackedSource::Step(std::unique_lock<std::mutex>& lock) {
    if (finished_) return false;
    if (!toObserve_.empty()) {
        const Y4mFrame* f = toObserve_.front();
        toObserve_.pop_front();
        lock.unlock();
        Observe(*f);
        const int64_t m = tracker_->Observed() - 1;
        if (m >= span_) Publish(m - span_);
        lock.lock();
    } else if (inputEnded_) {
        const int64_t from = smoothed_, to = tracker_->Observed();
        lock.unlock();
        for (int64_t n = from; n < to; ++n) Publish(n);
        lock.lock();
        finished_ = true;
    } else {
        return false;
    }
    changed_.notify_all();
    return true;
}

bool TrackedSource::Read(Y4mFrame& frame) {
    if (!tracking_) return in_.NextFrame(frame);
    std::unique_lock<std::mutex> lock(lock_);
    while (smoothed_ <= handedOut_ && !finished_) {
        if (!inputEnded_ && read_ - handedOut_ <= span_ + kReadAhead) {
            lock.unlock();
            Y4mFrame next;
            bool more = false;
            std::exception_ptr error;
            try {
                more = in_.NextFrame(next);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (more) {
                ahead_.push_back(std::move(next));
                toObserve_.push_back(&ahead_.back());
                ++read_;
            } else {
                aheadError_ = error;
                inputEnded_ = true;
            }
            changed_.notify_all();
        } else if (!thread_.joinable()) {
            Step(lock);
        } else {
            changed_.wait(lock);
        }
    }
    if (smoothed_ <= handedOut_) {
        if (aheadError_) std::rethrow_exception(aheadError_);
        return false;
    }
    frame = std::move(ahead_.front());
    ahead_.pop_front();
    ++handedOut_;
    return true;
}

std::vector<FreqD> TrackedSource::Take(int64_t n) {
    std::vector<FreqD> out;
    if (!tracking_) return out;
    std::lock_guard<std::mutex> lock(lock_);
    auto it = frameFreqs_.find(n);
    if (it != frameFreqs_.end()) {
        out = std::move(it->second);
        frameFreqs_.erase(it);
    }
    return out;
}
