#include "cli/pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

PipelineOutcome RunPipeline(int threads, size_t slots, const PipelineCallbacks& cb) {
    threads = std::max(1, threads);
    slots = std::max<size_t>(2, slots);
    // Owns the jobs; the queues pass plain pointers. A job is held by one stage at a time, so its
    // frame and results are used without the lock.
    std::vector<std::unique_ptr<PipelineJob>> storage;
    std::vector<PipelineJob*> freeJobs;
    for (size_t i = 0; i < slots; ++i) {
        storage.push_back(std::make_unique<PipelineJob>());
        freeJobs.push_back(storage.back().get());
    }
    std::mutex m;
    std::condition_variable changed;
    std::deque<PipelineJob*> todo;
    std::map<int64_t, PipelineJob*> finished;
    bool readDone = false;
    bool abort = false;
    int64_t total = -1;
    int64_t nextToWrite = 0;
    PipelineOutcome outcome;

    auto fail = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(m);
        if (!outcome.otherError) outcome.otherError = e;
        abort = true;
        // Reader, workers and writer wait on the same variable for different conditions, so waking
        // just one thread could pick one that cannot proceed.
        changed.notify_all();
    };

    std::vector<std::thread> workers;
    auto work = [&](int t) {
        while (true) {
            PipelineJob* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(m);
                changed.wait(lock, [&] { return abort || !todo.empty() || readDone; });
                if (abort || todo.empty()) return;
                job = todo.front();
                todo.pop_front();
            }
            try {
                cb.process(t, *job);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            std::lock_guard<std::mutex> lock(m);
            // Keyed by index: if frame 1 is done before frame 0, it waits here until nextToWrite
            // reaches 1.
            finished.emplace(job->index, job);
            changed.notify_all();
        }
    };
    // Threads the system refuses (address space or thread limits) are done
    // without: fewer workers, or an error when not even one starts.
    auto stopAll = [&] {
        {
            std::lock_guard<std::mutex> lock(m);
            abort = true;
            changed.notify_all();
        }
        // The threads refer to locals of RunPipeline, so they must be joined before it returns.
        for (std::thread& w : workers) w.join();
    };
    for (int t = 0; t < threads; ++t) {
        try {
            workers.emplace_back(work, t);
        } catch (const std::system_error&) {
            break;
        }
    }
    if (workers.empty()) {
        outcome.otherError = std::make_exception_ptr(
            std::runtime_error("out of memory (cannot start a worker thread)"));
        return outcome;
    }

    std::thread writer;
    try {
        writer = std::thread([&] {
            while (true) {
                PipelineJob* job = nullptr;
                {
                    std::unique_lock<std::mutex> lock(m);
                    // Indexes are handed out in reading order, so the frame awaited here already
                    // has a job whenever a later one does. Later frames cannot use up the slots
                    // and stall the writer.
                    changed.wait(lock, [&] {
                        return abort || finished.count(nextToWrite) != 0 ||
                               (readDone && nextToWrite == total);
                    });
                    if (abort ||
                        (readDone && nextToWrite == total && finished.count(nextToWrite) == 0))
                        return;
                    auto it = finished.find(nextToWrite);
                    job = it->second;
                    finished.erase(it);
                }
                try {
                    cb.write(*job);
                } catch (...) {
                    fail(std::current_exception());
                    return;
                }
                std::lock_guard<std::mutex> lock(m);
                freeJobs.push_back(job);
                ++nextToWrite;
                outcome.framesWritten = nextToWrite;
                changed.notify_all();
            }
        });
    } catch (const std::system_error&) {
        stopAll();
        outcome.otherError = std::make_exception_ptr(
            std::runtime_error("out of memory (cannot start the writer thread)"));
        return outcome;
    }

    int64_t index = 0;
    while (true) {
        PipelineJob* job = nullptr;
        {
            std::unique_lock<std::mutex> lock(m);
            changed.wait(lock, [&] { return abort || !freeJobs.empty(); });
            if (abort) break;
            // Waiting for a free job also limits memory: reading pauses while all slots are in
            // use.
            job = freeJobs.back();
            freeJobs.pop_back();
        }
        bool more = false;
        try {
            more = cb.read(job->frame);
        } catch (...) {
            outcome.readError = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(m);
        if (!more) {
            freeJobs.push_back(job);
            // Also taken when read threw, since `more` is still false then.
            break;
        }
        job->index = index++;
        todo.push_back(job);
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(m);
        readDone = true;
        // Set together with readDone under the lock; the writer leaves once nextToWrite equals it.
        total = index;
        outcome.framesRead = index;
        changed.notify_all();
    }
    for (std::thread& w : workers) w.join();
    writer.join();
    return outcome;
}
