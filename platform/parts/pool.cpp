// The process's one pool of worker threads for work cut into parts.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "qvparts.h"

namespace {

// Set on a pool's worker and on a thread while it runs parts: a run from there would wait for
// itself.
thread_local bool inRun = false;

// Marks the calling thread as running parts for as long as it lives, whichever way it is left.
class InRun {
public:
    InRun() : was_(inRun) { inRun = true; }
    ~InRun() { inRun = was_; }
    InRun(const InRun&) = delete;
    InRun& operator=(const InRun&) = delete;

private:
    bool was_;
};

class Pool {
public:
    static Pool& Instance()
    {
        // Lives as long as the process: its workers wait for work to the end, and a part still
        // running as the process exits never meets a destroyed pool.
        static Pool& pool = *new Pool;
        return pool;
    }

    void Run(size_t parts, size_t threads, const std::function<void(size_t)>& part)
    {
        std::lock_guard<std::mutex> oneRun(runLock_);
        const size_t helpers = std::min(parts, threads) - 1;
        {
            std::lock_guard<std::mutex> hold(lock_);
            while (workers_.size() < helpers) {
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
            // Workers kept from a wider run stay out of this one: the caller's count is a ceiling.
            seats_ = helpers;
            failure_ = nullptr;
            generation_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
        {
            InRun running;
            Take(generation_.load(std::memory_order_relaxed));
        }
        // The last parts end within microseconds of this one as a rule: they are awaited awake
        // first, since a thread put to sleep comes back only when the scheduler gets to it.
        SpinWhile([this] { return left_.load(std::memory_order_acquire) != 0; });
        std::exception_ptr failure;
        {
            std::unique_lock<std::mutex> hold(lock_);
            done_.wait(hold, [this] { return left_ == 0; });
            job_ = nullptr;
            seats_ = 0;
            failure = std::move(failure_);
            failure_ = nullptr;
        }
        if (failure) std::rethrow_exception(failure);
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
            SpinWhile([&] { return generation_.load(std::memory_order_acquire) == seen; });
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [&] { return generation_ != seen; });
                seen = generation_;
                if (seats_ == 0) continue;
                --seats_;
            }
            Take(seen);
        }
    }
    // Takes parts of run `generation` until none is left; a thread still here when the next run
    // begins takes none of it without a seat. A part that throws ends the run: the parts not
    // begun are dropped, those under way are awaited, and the first exception goes to the run's
    // caller.
    void Take(unsigned long long generation)
    {
        for (;;) {
            const std::function<void(size_t)>* job;
            size_t index;
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (job_ == nullptr || next_ >= parts_ || generation_ != generation) return;
                job = job_;
                index = next_++;
            }
            std::exception_ptr failure;
            try {
                (*job)(index);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> hold(lock_);
            size_t ended = 1;
            if (failure) {
                if (!failure_) failure_ = std::move(failure);
                ended += parts_ - next_;
                next_ = parts_;
            }
            if (left_.fetch_sub(ended, std::memory_order_acq_rel) == ended) done_.notify_all();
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
    size_t seats_ = 0;  // workers that may still join the current run
    std::exception_ptr failure_;
    std::atomic<size_t> left_{0};
    std::atomic<unsigned long long> generation_{0};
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
