// The process's one pool: every part runs once, runs from several threads take turns, and a run
// from inside a part ends instead of waiting for itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "qvparts.h"

namespace {

TEST(Parts, EveryPartOnceWhateverTheThreads)
{
    for (size_t threads : {size_t(0), size_t(1), size_t(3), size_t(8)})
        for (size_t parts : {size_t(0), size_t(1), size_t(2), size_t(50)}) {
            std::vector<std::atomic<int>> seen(parts);
            QvRunParts(parts, threads, [&](size_t k) { ++seen[k]; });
            for (size_t k = 0; k < parts; ++k) ASSERT_EQ(seen[k].load(), 1) << threads << " " << parts << " " << k;
        }
}

TEST(Parts, RunsFromSeveralThreadsAndFromInsideAPartAllEnd)
{
    std::atomic<int> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                QvRunParts(8, 4, [&](size_t) {
                    QvRunParts(3, 4, [&](size_t) { ++total; });
                });
        });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(total.load(), 4 * 20 * 8 * 3);
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// Waits until `ready` holds, for a generous while at most (a busy machine schedules late).
template <typename Ready>
bool WaitFor(std::mutex& lock, std::condition_variable& changed, const Ready& ready)
{
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, 60s, ready);
}

// A part that throws, on the calling thread or on a worker: the run still waits for the parts
// under way (they touch the caller's state until they end) and throws the first exception to
// the caller, whose later runs use the pool again.
TEST(Parts, AThrowingPartEndsTheRunAfterThePartsUnderWay)
{
    for (const bool onCaller : {true, false}) {
        SCOPED_TRACE(onCaller ? "thrown on the calling thread" : "thrown on a worker");
        const std::thread::id caller = std::this_thread::get_id();
        std::mutex lock;
        std::condition_variable changed;
        bool thrown = false;
        std::atomic<int> underWay{0}, begun{0};
        const auto part = [&](size_t) {
            ++begun;
            ++underWay;
            const bool here = std::this_thread::get_id() == caller;
            if (here == onCaller) {
                {
                    std::lock_guard<std::mutex> hold(lock);
                    thrown = true;
                }
                changed.notify_all();
                --underWay;
                throw std::runtime_error("part failed");
            }
            // The others hold on until the failure, then end a little later.
            WaitFor(lock, changed, [&] { return thrown; });
            std::this_thread::sleep_for(20ms);
            --underWay;
        };
        try {
            QvRunParts(64, 4, part);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "part failed");
        }
        EXPECT_EQ(underWay.load(), 0) << "parts still running after the run ended";
        EXPECT_LT(begun.load(), 64) << "the parts not begun are left out";
    }
    // This thread's next run is shared out again.
    std::mutex lock;
    std::condition_variable changed;
    std::set<std::thread::id> threads;
    QvRunParts(8, 8, [&](size_t) {
        {
            std::lock_guard<std::mutex> hold(lock);
            threads.insert(std::this_thread::get_id());
        }
        changed.notify_all();
        WaitFor(lock, changed, [&] { return threads.size() >= 2; });
    });
    EXPECT_GE(threads.size(), 2u);
}

// A run asked for fewer threads than an earlier one left in the pool uses no more than asked.
TEST(Parts, TheThreadCountIsACeiling)
{
    std::atomic<int> total{0};
    QvRunParts(64, 8, [&](size_t) {
        std::this_thread::sleep_for(1ms);
        ++total;
    });
    for (size_t threads : {size_t(4), size_t(2)}) {
        std::mutex lock;
        std::set<std::thread::id> seen;
        std::atomic<int> running{0}, most{0};
        QvRunParts(200, threads, [&](size_t) {
            const int now = ++running;
            int before = most.load();
            while (now > before && !most.compare_exchange_weak(before, now)) {
            }
            {
                std::lock_guard<std::mutex> hold(lock);
                seen.insert(std::this_thread::get_id());
            }
            std::this_thread::sleep_for(1ms);
            --running;
        });
        EXPECT_LE(seen.size(), threads);
        EXPECT_LE(most.load(), int(threads));
    }
    EXPECT_EQ(total.load(), 64);
}

}  // namespace
