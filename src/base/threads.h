// Worker threads: how many to start, and running one body on several of them.
#ifndef PAGINO_BASE_THREADS_H
#define PAGINO_BASE_THREADS_H

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include <cstddef>
#include <cstdint>

// Threads worth starting for `tasks` pieces of work: one per processor this
// process may run on, at most `limit` and at most one per task (1 if the
// system will not say).
inline int worker_count(std::uint64_t tasks, int limit) {
    cpu_set_t set;
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    if (n > limit) n = limit;
    if (static_cast<std::uint64_t>(n) > tasks) n = static_cast<int>(tasks);
    return n > 0 ? n : 1;
}

// What threads sleep on until another thread has made their condition
// true: the signaller changes the condition first, then wakes them all; a
// waiter reads now(), tests its condition and, if false, sleeps for a
// change from what it read (a wake in between makes the sleep return at
// once).  A futex rather than std::atomic::wait, whose waiters' table
// libstdc++ keeps in symbols that a shared library would export.
class wake_word {
public:
    std::uint32_t now() const { return seq_.load(std::memory_order_acquire); }
    void sleep(std::uint32_t seen) {
        syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&seq_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    }
    void wake() {
        seq_.fetch_add(1, std::memory_order_release);
        syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&seq_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
    // Returns once cond() holds.
    template <typename Cond>
    void wait_until(Cond &&cond) {
        for (;;) {
            const std::uint32_t seen = now();
            if (cond()) return;
            sleep(seen);
        }
    }

private:
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free);
    std::atomic<std::uint32_t> seq_{0};
};

// Runs body() on the calling thread and on up to threads - 1 new ones, and
// returns when every run has returned.  A thread the system refuses is
// simply not started: body must share its work out dynamically, so that any
// number of runs, one included, completes it.  body must not throw.
//
// The threads run the library's own code, whose frames are small, on
// stacks of kWorkerStack bytes rather than the system's default (often
// 8 MiB): the C library keeps the stacks of threads that ended for new
// ones only up to about 40 MiB, so that with the default size a
// conversion of many threads maps (and later unmaps, an interrupt to every
// core of the process) fresh stacks each time.
constexpr std::size_t kWorkerStack = std::size_t{2} << 20;
template <typename Body>
void run_on_threads(int threads, Body &body) {
    constexpr int kMax = 16;
    pthread_t started[kMax];
    int n = 0;
    void *(*entry)(void *) = [](void *b) -> void * {
        (*static_cast<Body *>(b))();
        return nullptr;
    };
    pthread_attr_t attr;
    const bool sized = threads > 1 && pthread_attr_init(&attr) == 0;
    if (sized && pthread_attr_setstacksize(&attr, kWorkerStack) != 0) {
        pthread_attr_destroy(&attr);
        pthread_attr_init(&attr);
    }
    for (int i = 1; i < threads && n < kMax; ++i)
        if (pthread_create(&started[n], sized ? &attr : nullptr, entry, &body) == 0) ++n;
    if (sized) pthread_attr_destroy(&attr);
    body();
    for (int i = 0; i < n; ++i) pthread_join(started[i], nullptr);
}

#endif
