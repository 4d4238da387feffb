// Pieces of one flate job (the bands of a stream, the rows of a picture)
// shared out on threads that every call in the process draws from, so that
// several pictures compressed at once (the loaders of a conversion) do not
// start many more threads than there are processors.
#ifndef PAGINO_FLATE_WORKERS_H
#define PAGINO_FLATE_WORKERS_H

#include <atomic>
#include <cstdint>

#include "base/threads.h"

namespace pagino {

// Threads one call uses at most, its caller's included: beyond this the
// bands of a picture are too few to keep more of them busy.
constexpr int kFlateThreads = 8;

// Up to `want` threads besides the caller's, as many as the processors not
// already lent to other calls (and the caller's budget allows, below); the
// caller gives them back with flate_threads_return when its work is done.
int flate_threads_lend(int want);
void flate_threads_return(int lent);

// The threads that the calls made on some threads may borrow together: a
// conversion asked to use no more than so many threads gives one budget
// to every thread it runs, so that its loaders' pictures do not each
// borrow up to the processors.
struct flate_thread_budget {
    std::atomic<int> left{0};
};

// While it lives, lending on this thread also draws on *budget (none:
// only the processors bound it).
class flate_budget_scope {
public:
    explicit flate_budget_scope(flate_thread_budget *budget);
    ~flate_budget_scope();
    flate_budget_scope(const flate_budget_scope &) = delete;
    flate_budget_scope &operator=(const flate_budget_scope &) = delete;

    // The budget of this thread's calls, for the threads they start.
    static flate_thread_budget *current();

private:
    flate_thread_budget *previous_;
};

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
    flate_thread_budget *const budget = flate_budget_scope::current();
    auto body = [&] {
        // Tasks that share out work of their own draw on the same budget.
        const flate_budget_scope scope(budget);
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

}  // namespace pagino

#endif
