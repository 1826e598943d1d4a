// Plane operations cut into parts for the machine's cores: a pool of workers, started with the
// first page that can use them, takes parts beside the composing thread.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "composition.h"

namespace render {

namespace {

constexpr int kMaxThreads = 8;  // beyond this the planes' memory, not the cores, sets the pace
// Parts per thread: a thread the system holds back for a while (the machine is shared) holds up
// the job by a part of this size only, while the others take what is left.
constexpr size_t kPartsPerThread = 4;

class Pool {
public:
    static Pool& Instance()
    {
        static Pool pool;
        return pool;
    }
    ~Pool()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    // Runs part(0 .. parts-1) on this thread and up to threads - 1 workers, which take the parts
    // in turn; returns when all have ended.
    void Run(int parts, int threads, const std::function<void(int)>& part)
    {
        std::lock_guard<std::mutex> oneJob(jobLock_);
        {
            std::lock_guard<std::mutex> hold(lock_);
            while (static_cast<int>(workers_.size()) < std::min(parts, threads) - 1)
                workers_.emplace_back([this] { Serve(); });
            job_ = &part;
            parts_ = parts;
            next_ = 0;
            left_ = parts;
            ++generation_;
        }
        wake_.notify_all();
        Take();
        std::unique_lock<std::mutex> hold(lock_);
        done_.wait(hold, [this] { return left_ == 0; });
        job_ = nullptr;
    }

private:
    void Serve()
    {
        unsigned long long seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) return;
                seen = generation_;
            }
            Take();
        }
    }
    // Takes parts of the current job until none is left.
    void Take()
    {
        for (;;) {
            const std::function<void(int)>* job;
            int index;
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (job_ == nullptr || next_ >= parts_) return;
                job = job_;
                index = next_++;
            }
            (*job)(index);
            std::lock_guard<std::mutex> hold(lock_);
            if (--left_ == 0) done_.notify_all();
        }
    }

    std::mutex jobLock_;  // one job at a time: contexts composing in several threads take turns
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> workers_;
    const std::function<void(int)>* job_ = nullptr;
    int parts_ = 0;
    int next_ = 0;
    int left_ = 0;
    unsigned long long generation_ = 0;
    bool stopping_ = false;
};

}  // namespace

void ForParts(size_t count, size_t grain, const std::function<void(size_t, size_t)>& work)
{
    const size_t threads = std::min<size_t>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), kMaxThreads);
    if (threads <= 1) {
        if (count > 0) work(0, count);
        return;
    }
    const size_t parts = std::max<size_t>(1, std::min(threads * kPartsPerThread, count / std::max<size_t>(grain, 1)));
    if (parts <= 1) {
        if (count > 0) work(0, count);
        return;
    }
    Pool::Instance().Run(static_cast<int>(parts), static_cast<int>(threads), [&](int part) {
        const size_t begin = count * static_cast<size_t>(part) / parts;
        const size_t end = count * static_cast<size_t>(part + 1) / parts;
        if (begin < end) work(begin, end);
    });
}

}  // namespace render
