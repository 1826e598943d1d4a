// The process's one pool: every part runs once, runs from several threads take turns, and a run
// from inside a part ends instead of waiting for itself.
#include <gtest/gtest.h>

#include <atomic>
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
