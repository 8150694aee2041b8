/*
 * Removes the carrier from live video frames while a worker thread does the slow searching. Each
 * frame takes over the latest settings, reads one channel into a plane, collects any finished
 * answer, posts a copy of the plane when a search or a new choice of fit is due, and then removes
 * the carrier with what is known so far. Until both a carrier and a fit are known, frames pass
 * unchanged. Settings, worker jobs and status each have their own mutex, and no two of them are
 * held at once; the rest of the state belongs to the frames' thread.
 */
#include "shell/obs/obs_filter.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace {

// The method setting (ObsMethod, as scenes store it) as the core's.
RemovalMethod MethodOf(int32_t setting) {
    // Any stored value other than whole or local, unknown ones included, falls back to auto.
    return setting == kObsMethodWhole ? kMethodWhole
                                      : (setting == kObsMethodLocal ? kMethodLocal : kMethodAuto);
}

// Compares what a search or a fit depends on. The threshold is left out on purpose: changing it
// must not throw away the carrier, and Frame takes it over separately.
bool SameRun(const ObsSettings& a, const ObsSettings& b) {
    return a.automatic == b.automatic && a.channel == b.channel && a.periodPx == b.periodPx &&
           a.angleDeg == b.angleDeg && a.method == b.method;
}

// The limit matches ObsFrequencyOf, which gives 0, 0 below 2 px, so a carrier set by hand has a
// real frequency.
bool ByHand(const ObsSettings& s) { return s.periodPx >= 2.0; }

}  // namespace

struct ObsFilter {
    // settings, written from any thread
    std::mutex settingsMutex;
    ObsSettings settings;
    // Starts one ahead of appliedGen, so the first frame goes through StartOver and applies the
    // initial settings.
    uint64_t settingsGen = 1;
    bool findNow = false;

    // the worker and its one job
    std::thread worker;
    // Guards the job and result fields below. The worker reads the samples behind jobPlane without
    // it, which holds only because Post leaves them alone while busy is set.
    std::mutex m;
    std::condition_variable cv;
    bool stop = false, jobPending = false, busy = false;
    int16_t* jobPlane = nullptr;
    size_t jobCapacity = 0;  // entries
    ObsPlane job;
    bool jobSearch = false;
    int32_t jobChannel = 0;
    double jobH = 0.0, jobV = 0.0;
    RemovalMethod jobMethod = kMethodAuto;
    // The settings generation the job was posted under; it travels with the result so that Collect
    // can drop an answer to older settings.
    uint64_t jobGen = 0;
    bool resultReady = false, resultSearch = false;
    uint64_t resultGen = 0;
    ObsFinding result;

    // the frames' thread only
    uint64_t appliedGen = 0;
    ObsSettings applied;
    ObsRemover* remover = nullptr;
    int16_t* plane = nullptr;
    size_t planeCapacity = 0;  // entries
    uint8_t* rgba = nullptr;
    size_t rgbaCapacity = 0;   // bytes
    int32_t planeW = 0, planeH = 0;
    // known means that h and v are a carrier, haveChoice that a fit for it has arrived; removal
    // needs both. searchedOnce keeps a first job from being posted again on each frame.
    bool known = false, haveChoice = false, searchedOnce = false;
    double h = 0.0, v = 0.0;
    ObsChoice choice;
    int64_t lastPost = 0;
    int64_t index = -1;
    bool haveTs = false;
    uint64_t lastTs = 0;
    ObsLast last;

    // the status line, read from any thread
    mutable std::mutex statusMutex;
    ObsStatusInfo status;
};

namespace {

void WorkerLoop(ObsFilter* f) {
    for (;;) {
        std::unique_lock<std::mutex> lock(f->m);
        f->cv.wait(lock, [f] { return f->stop || f->jobPending; });
        // Tested before the job, so a pending job is dropped at shutdown.
        if (f->stop) return;
        f->jobPending = false;
        // Set under the same lock that clears jobPending, so nobody can see the worker as idle
        // between the two.
        f->busy = true;
        const ObsPlane plane = f->job;
        const bool search = f->jobSearch;
        const int32_t channel = f->jobChannel;
        const double h = f->jobH, v = f->jobV;
        const RemovalMethod method = f->jobMethod;
        const uint64_t gen = f->jobGen;
        // The job runs unlocked, so the frames' thread can go on checking for results while a long
        // search is under way.
        lock.unlock();
        ObsFinding r;
        try {
            r = search ? ObsSearch(plane, channel, method) : ObsChooseAt(plane, h, v, method);
        } catch (...) {
            // An exception leaving a thread function would end the process, so it is reported as a
            // failed job instead.
            r = ObsFinding{};
            r.ok = false;
        }
        lock.lock();
        f->result = r;
        f->resultReady = true;
        f->resultSearch = search;
        f->resultGen = gen;
        f->busy = false;
        // Wakes ObsWaitIdle, which waits on the same condition variable.
        f->cv.notify_all();
    }
}

// Sizes are in bytes. The old block is freed before the new one is allocated, so contents are lost
// and, on failure, the pointer is null with capacity 0. Callers must store both back in either
// case.
bool Grow(void** p, size_t* capacity, size_t need) {
    if (*p != nullptr && *capacity >= need) return true;
    ObsFree(*p);
    *p = ObsAlloc(need);
    *capacity = *p != nullptr ? need : 0;
    return *p != nullptr;
}

// Hands the plane to the worker if it is idle; never waits for it.
bool Post(ObsFilter* f, const ObsPlane& plane, bool search) {
    // try_to_lock keeps the video thread from stalling; a missed chance only means that a later
    // frame has to post.
    std::unique_lock<std::mutex> lock(f->m, std::try_to_lock);
    if (!lock.owns_lock() || f->jobPending || f->busy) return false;
    const size_t entries = static_cast<size_t>(plane.stride) * static_cast<size_t>(plane.h);
    size_t bytes = f->jobCapacity * sizeof(int16_t);
    void* p = f->jobPlane;
    if (!Grow(&p, &bytes, entries * sizeof(int16_t))) {
        f->jobPlane = nullptr;
        f->jobCapacity = 0;
        return false;
    }
    f->jobPlane = static_cast<int16_t*>(p);
    f->jobCapacity = bytes / sizeof(int16_t);
    // The worker needs its own copy: its calls change the plane, and the frames' thread goes on to
    // use the original.
    std::memcpy(f->jobPlane, plane.data, entries * sizeof(int16_t));
    f->job = ObsPlane{f->jobPlane, plane.w, plane.h, plane.stride};
    f->jobSearch = search;
    f->jobChannel = f->applied.channel;
    // Only a choice of fit at a known carrier uses these two; a search ignores them.
    f->jobH = f->h;
    f->jobV = f->v;
    f->jobMethod = MethodOf(f->applied.method);
    f->jobGen = f->appliedGen;
    f->jobPending = true;
    f->cv.notify_all();
    return true;
}

// The worker's answer, if one is waiting for these settings.
void Collect(ObsFilter* f) {
    ObsFinding r;
    bool search = false;
    {
        std::unique_lock<std::mutex> lock(f->m, std::try_to_lock);
        if (!lock.owns_lock() || !f->resultReady) return;
        f->resultReady = false;
        // resultReady is already cleared, so an answer to older settings is discarded for good.
        if (f->resultGen != f->appliedGen) return;
        r = f->result;
        search = f->resultSearch;
    }
    std::lock_guard<std::mutex> s(f->statusMutex);
    if (!r.ok) {
        // memory ran out on the worker: the next chance tries again
        f->searchedOnce = false;
        return;
    }
    // Only a search may change the carrier. A choice of fit keeps h and v as they are, so its
    // refined frequency is not taken over.
    if (search) {
        f->known = r.found;
        f->status.state = r.found ? kObsFound : kObsNone;
        if (r.found) {
            f->h = r.h;
            f->v = r.v;
        }
    }
    if (r.found) {
        f->choice = r.choice;
        f->haveChoice = true;
        f->status.choice = r.choice;
        f->status.measured = true;
        f->status.dbRemoved = r.dbRemoved;
        f->status.periodPx = ObsPeriodPx(f->h, f->v);
        f->status.angleDeg = ObsAngleDeg(f->h, f->v);
    }
}

// Runs for new settings and for a new plane size. A carrier set by hand is known at once, yet
// removal still waits for the worker to choose its fit.
void StartOver(ObsFilter* f, const ObsSettings& s, uint64_t gen) {
    f->applied = s;
    f->appliedGen = gen;
    ResetObsRemover(f->remover);
    f->haveChoice = false;
    f->searchedOnce = false;
    f->known = ByHand(s);
    f->h = f->v = 0.0;
    if (f->known) ObsFrequencyOf(s.periodPx, s.angleDeg, &f->h, &f->v);
    std::lock_guard<std::mutex> lock(f->statusMutex);
    f->status = ObsStatusInfo{};
    f->status.state = f->known ? kObsSet : kObsIdle;
    if (f->known) {
        f->status.periodPx = ObsPeriodPx(f->h, f->v);
        f->status.angleDeg = ObsAngleDeg(f->h, f->v);
    }
}

int64_t NextIndex(ObsFilter* f, uint64_t ts) {
    if (!f->haveTs) {
        f->haveTs = true;
        f->lastTs = ts;
        return f->index = 0;
    }
    // Timestamps are in nanoseconds, so the limit is one second. An equal timestamp counts as out
    // of order.
    const bool inOrder = ts > f->lastTs && ts - f->lastTs <= 1000000000ull;
    f->lastTs = ts;
    // a step back (a loop, a seek) or a long gap: the following starts over
    f->index += inOrder ? 1 : 2;
    return f->index;
}

void Frame(ObsFilter* f, const ObsFrameRef& frame, uint64_t ts) {
    ObsLast& last = f->last;
    last = ObsLast{};
    ObsSettings s;
    uint64_t gen;
    bool findNow;
    {
        std::lock_guard<std::mutex> lock(f->settingsMutex);
        s = f->settings;
        gen = f->settingsGen;
        findNow = f->findNow;
        // Cleared on reading, so one request counts for one frame.
        f->findNow = false;
    }
    if (gen != f->appliedGen) StartOver(f, s, gen);
    // Taken over on each frame, as a threshold change alone does not raise the generation.
    f->applied.threshold = s.threshold;
    const int64_t index = NextIndex(f, ts);
    last.frame = index;

    int32_t pw = 0, ph = 0;
    if (frame.w > kObsMaxSide || frame.h > kObsMaxSide ||
        !ObsChannelSize(frame, f->applied.channel, &pw, &ph)) {
        last.passed = true;
        std::lock_guard<std::mutex> lock(f->statusMutex);
        f->status.unsupported = ObsLayoutName(frame.layout);
        return;
    }
    if (pw != f->planeW || ph != f->planeH) {
        // another size: another picture; a carrier set by hand stays
        StartOver(f, f->applied, gen);
        f->planeW = pw;
        f->planeH = ph;
    }
    const ObsPlane plane{nullptr, pw, ph, ObsPaddedWidth(pw)};
    void* p = f->plane;
    size_t bytes = f->planeCapacity * sizeof(int16_t);
    const bool planeOk = Grow(&p, &bytes, static_cast<size_t>(plane.stride) * ph * sizeof(int16_t));
    // Stored back before the success test, because Grow may already have freed the block that
    // f->plane pointed to.
    f->plane = static_cast<int16_t*>(p);
    f->planeCapacity = bytes / sizeof(int16_t);
    void* q = f->rgba;
    const bool rgbaOk = !ObsNeedsRgba(frame.layout) ||
                        Grow(&q, &f->rgbaCapacity, static_cast<size_t>(frame.w) * frame.h * 4);
    f->rgba = static_cast<uint8_t*>(q);
    if (!planeOk || !rgbaOk) {
        last.passed = last.failed = true;
        return;
    }
    const ObsPlane work{f->plane, pw, ph, plane.stride};
    ObsReadChannel(frame, f->applied.channel, work, f->rgba);

    // Collecting first lets a find request just below override an answer taken on this same frame.
    Collect(f);
    if (findNow && !ByHand(f->applied)) {
        f->known = false;
        f->haveChoice = false;
        f->searchedOnce = false;
        ResetObsRemover(f->remover);
    }
    const int64_t since = index - f->lastPost;
    if (!f->known) {
        const bool due = !f->searchedOnce || since >= kObsRetryFrames || since < 0;
        // With automatic off, a search is posted only on the frame that carries the find request.
        // Post comes last, so no plane is copied unless the rest holds.
        if ((f->applied.automatic || findNow) && due && Post(f, work, true)) {
            f->searchedOnce = true;
            f->lastPost = index;
            last.posted = true;
            std::lock_guard<std::mutex> lock(f->statusMutex);
            f->status.state = kObsSearching;
        }
    } else if (!f->haveChoice ? !f->searchedOnce : (since >= kObsRechooseFrames || since < 0)) {
        // Without a fit, one job is posted and its answer awaited. With one, the fit is chosen
        // again once the index has moved on by kObsRechooseFrames, while removal continues with
        // the old fit. Posting must come before ObsRemove, which takes the carrier out of work.
        if (Post(f, work, false)) {
            f->searchedOnce = true;
            f->lastPost = index;
            last.posted = true;
        }
    }
    last.known = f->known;
    if (!f->known || !f->haveChoice) return;
    const ObsRemoveResult r = ObsRemove(f->remover, index, work, f->h, f->v, f->choice,
                                        f->applied.automatic, static_cast<double>(f->applied.threshold));
    if (!r.ok) {
        last.passed = last.failed = true;
        return;
    }
    last.removed = r.removed;
    last.h = r.h;
    last.v = r.v;
    last.amplitude = r.amplitude;
    // The frame is written here and nowhere earlier, so each return above leaves it as it came.
    if (r.removed) ObsWriteChannel(frame, f->applied.channel, work, f->rgba);
    std::lock_guard<std::mutex> lock(f->statusMutex);
    f->status.amplitude = r.amplitude;
    f->status.removing = r.removed;
    f->status.unsupported = nullptr;
}

}  // namespace

ObsFilter* CreateObsFilter(const ObsSettings& s) {
    ObsFilter* f = new (std::nothrow) ObsFilter();
    if (f == nullptr) return nullptr;
    f->settings = s;
    f->remover = CreateObsRemover();
    if (f->remover == nullptr) {
        delete f;
        return nullptr;
    }
    try {
        // Started last, when the fields that the worker reads are in place; a failed start then
        // leaves only the remover and the filter to free.
        f->worker = std::thread(WorkerLoop, f);
    } catch (...) {
        DestroyObsRemover(f->remover);
        delete f;
        return nullptr;
    }
    return f;
}

void DestroyObsFilter(ObsFilter* f) {
    if (f == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(f->m);
        // Set under the lock, so the worker cannot miss the wake-up between testing its condition
        // and going to sleep.
        f->stop = true;
        f->cv.notify_all();
    }
    // Waits for a running job to finish; jobPlane may be freed only after that, since the worker
    // reads it without the lock.
    f->worker.join();
    DestroyObsRemover(f->remover);
    ObsFree(f->jobPlane);
    ObsFree(f->plane);
    ObsFree(f->rgba);
    delete f;
}

void SetObsSettings(ObsFilter* f, const ObsSettings& s) {
    if (f == nullptr) return;
    std::lock_guard<std::mutex> lock(f->settingsMutex);
    // Compared before the old settings are overwritten. Frame notices the new generation and
    // starts over on its own thread.
    if (!SameRun(s, f->settings)) ++f->settingsGen;
    f->settings = s;
}

void ObsFindNow(ObsFilter* f) {
    if (f == nullptr) return;
    std::lock_guard<std::mutex> lock(f->settingsMutex);
    f->findNow = true;
}

void ObsFilterFrame(ObsFilter* f, const ObsFrameRef& frame, uint64_t ts) {
    if (f == nullptr) return;
    try {
        Frame(f, frame, ts);
    } catch (...) {
        // nothing is written before the last step: the frame is as it came
        f->last.passed = f->last.failed = true;
    }
}

// Reads without a lock, so it belongs on the thread that delivers the frames.
ObsLast ObsLastFrame(const ObsFilter* f) { return f != nullptr ? f->last : ObsLast{}; }

ObsStatusInfo ObsStatus(const ObsFilter* f) {
    if (f == nullptr) return ObsStatusInfo{};
    std::lock_guard<std::mutex> lock(f->statusMutex);
    return f->status;
}

void ObsWaitIdle(ObsFilter* f) {
    if (f == nullptr) return;
    std::unique_lock<std::mutex> lock(f->m);
    // Returns once the job is done, but its answer takes effect only when a following frame
    // collects it.
    f->cv.wait(lock, [f] { return !f->jobPending && !f->busy; });
}
