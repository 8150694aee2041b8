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

namespace {

// What the reader, the workers and the writer share, under one mutex: the free
// jobs, the jobs to process, the processed ones by index, and how far each
// side has come.
struct Pipeline {
    const PipelineCallbacks& cb;
    std::vector<std::unique_ptr<PipelineJob>> storage;
    std::vector<PipelineJob*> freeJobs;
    std::mutex m;
    std::condition_variable changed;
    std::deque<PipelineJob*> todo;
    std::map<int64_t, PipelineJob*> finished;
    bool readDone = false;
    bool abort = false;
    int64_t total = -1;
    int64_t nextToWrite = 0;
    PipelineOutcome outcome;
    std::vector<std::thread> workers;
    std::thread writer;

    Pipeline(const PipelineCallbacks& callbacks, size_t slots) : cb(callbacks) {
        for (size_t i = 0; i < slots; ++i) {
            storage.push_back(std::make_unique<PipelineJob>());
            freeJobs.push_back(storage.back().get());
        }
    }

    // The first error of a worker or the writer stops everything.
    void Fail(std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(m);
        if (!outcome.otherError) outcome.otherError = e;
        abort = true;
        changed.notify_all();
    }

    // Worker `t`: the jobs to process, in any order, until the input ends.
    void Work(int t) {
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
                Fail(std::current_exception());
                return;
            }
            std::lock_guard<std::mutex> lock(m);
            finished.emplace(job->index, job);
            changed.notify_all();
        }
    }

    // The writer: the processed jobs strictly in input order, each job freed
    // for the reader once written.
    void Write() {
        while (true) {
            PipelineJob* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(m);
                changed.wait(lock, [&] {
                    return abort || finished.count(nextToWrite) != 0 ||
                           (readDone && nextToWrite == total);
                });
                if (abort || (readDone && nextToWrite == total && finished.count(nextToWrite) == 0))
                    return;
                auto it = finished.find(nextToWrite);
                job = it->second;
                finished.erase(it);
            }
            try {
                cb.write(*job);
            } catch (...) {
                Fail(std::current_exception());
                return;
            }
            std::lock_guard<std::mutex> lock(m);
            freeJobs.push_back(job);
            ++nextToWrite;
            outcome.framesWritten = nextToWrite;
            changed.notify_all();
        }
    }

    void StopAll() {
        {
            std::lock_guard<std::mutex> lock(m);
            abort = true;
            changed.notify_all();
        }
        for (std::thread& w : workers) w.join();
    }

    // Threads the system refuses (address space or thread limits) are done
    // without: fewer workers, or an error when not even one starts. False
    // when the pipeline cannot run (outcome.otherError says why).
    bool Start(int threads) {
        for (int t = 0; t < threads; ++t) {
            try {
                workers.emplace_back([this, t] { Work(t); });
            } catch (const std::system_error&) {
                break;
            }
        }
        if (workers.empty()) {
            outcome.otherError = std::make_exception_ptr(
                std::runtime_error("out of memory (cannot start a worker thread)"));
            return false;
        }
        try {
            writer = std::thread([this] { Write(); });
        } catch (const std::system_error&) {
            StopAll();
            outcome.otherError = std::make_exception_ptr(
                std::runtime_error("out of memory (cannot start the writer thread)"));
            return false;
        }
        return true;
    }

    // The reader, on the calling thread: each free job filled with the next
    // frame and handed to the workers, until the input ends, fails or the
    // run stops.
    void ReadAll() {
        int64_t index = 0;
        while (true) {
            PipelineJob* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(m);
                changed.wait(lock, [&] { return abort || !freeJobs.empty(); });
                if (abort) break;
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
                break;
            }
            job->index = index++;
            todo.push_back(job);
            changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(m);
        readDone = true;
        total = index;
        outcome.framesRead = index;
        changed.notify_all();
    }
};

}  // namespace

PipelineOutcome RunPipeline(int threads, size_t slots, const PipelineCallbacks& cb) {
    Pipeline p(cb, std::max<size_t>(2, slots));
    if (!p.Start(std::max(1, threads))) return p.outcome;
    p.ReadAll();
    for (std::thread& w : p.workers) w.join();
    p.writer.join();
    return p.outcome;
}
