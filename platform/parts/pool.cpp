// The process's one pool of worker threads for work cut into parts.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "qvparts.h"

namespace {

// Set on a pool's worker and on a thread while it runs parts: a run from there would wait for
// itself.
thread_local bool inRun = false;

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

    void Run(size_t parts, size_t threads, const std::function<void(size_t)>& part)
    {
        std::lock_guard<std::mutex> oneRun(runLock_);
        {
            std::lock_guard<std::mutex> hold(lock_);
            while (workers_.size() < std::min(parts, threads) - 1) {
                try {
                    workers_.emplace_back([this] { Serve(); });
                } catch (const std::system_error&) {
                    break;  // no thread to be had: those there are take its parts
                }
            }
            job_ = &part;
            parts_ = parts;
            next_ = 0;
            left_ = parts;
            generation_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
        inRun = true;
        Take();
        inRun = false;
        // The last parts end within microseconds of this one as a rule: they are awaited awake
        // first, since a thread put to sleep comes back only when the scheduler gets to it.
        SpinWhile([this] { return left_.load(std::memory_order_acquire) != 0; });
        std::unique_lock<std::mutex> hold(lock_);
        done_.wait(hold, [this] { return left_ == 0; });
        job_ = nullptr;
    }

private:
    // Spins while `busy` holds, for a fraction of a millisecond at most.
    template <typename Busy>
    static void SpinWhile(const Busy& busy)
    {
        constexpr auto kMostSpin = std::chrono::microseconds(200);
        const auto until = std::chrono::steady_clock::now() + kMostSpin;
        for (int round = 0; busy(); ++round) {
            _mm_pause();
            if (round % 64 == 63 && std::chrono::steady_clock::now() >= until) return;
        }
    }

    void Serve()
    {
        inRun = true;
        unsigned long long seen = 0;
        for (;;) {
            // Work comes in runs close together (the passes over one page): a worker that stays
            // awake a little while takes the next run at once instead of waiting to be woken.
            SpinWhile([&] { return generation_.load(std::memory_order_acquire) == seen && !stopping_.load(); });
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) return;
                seen = generation_;
            }
            Take();
        }
    }
    // Takes parts of the current run until none is left.
    void Take()
    {
        for (;;) {
            const std::function<void(size_t)>* job;
            size_t index;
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

    std::mutex runLock_;  // one run at a time
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> workers_;
    const std::function<void(size_t)>* job_ = nullptr;
    size_t parts_ = 0;
    size_t next_ = 0;
    std::atomic<size_t> left_{0};
    std::atomic<unsigned long long> generation_{0};
    std::atomic<bool> stopping_{false};
};

}  // namespace

QVCPP void QvRunParts(size_t parts, size_t threads, const std::function<void(size_t)>& part)
{
    if (parts == 0) return;
    if (threads <= 1 || parts == 1 || inRun) {
        for (size_t k = 0; k < parts; ++k) part(k);
        return;
    }
    Pool::Instance().Run(parts, threads, part);
}
