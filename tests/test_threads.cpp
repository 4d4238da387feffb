// The build's threads: a body run on as many threads as asked (or, built
// without threads, once on the caller's), and a wake_word that loses no
// wake between two threads that take turns through it many times over.
#include "base/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

using namespace pagino;

namespace {

TEST(Threads, BodyRunsOnTheThreadsAsked) {
    const pthread_t caller = pthread_self();
    for (int threads : {1, 2, 5}) {
        std::atomic<int> runs{0}, on_caller{0};
        auto body = [&] {
            runs.fetch_add(1);
            if (pthread_equal(pthread_self(), caller)) on_caller.fetch_add(1);
        };
        run_on_threads(threads, body);
        EXPECT_EQ(runs.load(), PAGINO_THREADED ? threads : 1) << threads;
        EXPECT_EQ(on_caller.load(), 1) << threads;
    }
    EXPECT_GE(worker_count(100, 100), 1);
    EXPECT_LE(worker_count(100, 3), PAGINO_THREADED ? 3 : 1);
    EXPECT_EQ(worker_count(1, 100), 1);
}

TEST(Threads, WaitUntilReturnsAtOnceWhenTheConditionHolds) {
    wake_word w;
    int tests = 0;
    w.wait_until([&] { return ++tests > 0; });
    EXPECT_EQ(tests, 1);
}

#if PAGINO_THREADED
// Two threads hand a turn back and forth: each waits for the other's move,
// so a wake lost between a test and a sleep stops both (and the test times
// out) rather than passing.
TEST(Threads, NoWakeLostBetweenTwoThreads) {
    constexpr std::uint32_t kTurns = 20000;
    std::atomic<std::uint32_t> turn{0};
    wake_word w;
    auto play = [&](std::uint32_t parity) {
        for (std::uint32_t t = parity; t < kTurns; t += 2) {
            w.wait_until([&] { return turn.load(std::memory_order_acquire) == t; });
            turn.store(t + 1, std::memory_order_release);
            w.wake();
        }
    };
    std::thread other(play, 1u);
    play(0);
    other.join();
    EXPECT_EQ(turn.load(), kTurns);
}
#endif

}  // namespace
