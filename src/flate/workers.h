// Pieces of one flate job (the bands of a stream, the rows of a picture)
// shared out on threads that every call in the process draws from, so that
// several pictures compressed at once (the loaders of a conversion) do not
// start many more threads than there are processors.
#ifndef PAGINO_FLATE_WORKERS_H
#define PAGINO_FLATE_WORKERS_H

#include <atomic>
#include <cstdint>

#include "base/threads.h"

// Threads one call uses at most, its caller's included: beyond this the
// bands of a picture are too few to keep more of them busy.
constexpr int kFlateThreads = 8;

// Up to `want` threads besides the caller's, as many as the processors not
// already lent to other calls; the caller gives them back with
// flate_threads_return when its work is done.
int flate_threads_lend(int want);
void flate_threads_return(int lent);

// Runs task(i, worker) for every i in [0, count), on the calling thread and
// up to limit - 1 lent ones (limit 0: kFlateThreads); worker (0 .. limit - 1)
// tells apart the threads running at once, for state each keeps from task
// to task.  The order in which the tasks run and their threads must not
// matter to what they make.  False if some task returned false.
template <typename Task>
bool share_tasks(std::uint64_t count, int limit, Task &&task) {
    if (limit <= 0 || limit > kFlateThreads) limit = kFlateThreads;
    if (static_cast<std::uint64_t>(limit) > count) limit = static_cast<int>(count);
    const int lent = limit > 1 ? flate_threads_lend(limit - 1) : 0;
    std::atomic<std::uint64_t> next{0};
    std::atomic<int> workers{0};
    std::atomic<bool> failed{false};
    auto body = [&] {
        const int worker = workers.fetch_add(1, std::memory_order_relaxed);
        for (;;) {
            const std::uint64_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count || failed.load(std::memory_order_relaxed)) break;
            if (!task(i, worker)) failed.store(true, std::memory_order_relaxed);
        }
    };
    run_on_threads(lent + 1, body);
    flate_threads_return(lent);
    return !failed.load();
}

#endif
