// Worker threads: how many to start, and running one body on several of them.
//
// Three builds share this interface.  On Linux threads sleep on a futex and
// count the processors of their affinity mask; on any other system with
// POSIX threads (WebAssembly with shared memory among them) they sleep on a
// condition variable and count the processors online; with PAGINO_NO_THREADS
// (and in WebAssembly without shared memory) no thread is started and every
// body runs on the caller's thread alone.  The work is shared out the same way in
// all three, so a document has the same bytes whichever one made it.
// PAGINO_PORTABLE makes a Linux build take the other systems' paths, so that
// they are tested where the tests run.
#ifndef PAGINO_BASE_THREADS_H
#define PAGINO_BASE_THREADS_H

#if defined(PAGINO_NO_THREADS) || (defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__))
#define PAGINO_THREADED 0
#else
#define PAGINO_THREADED 1
#endif

#if PAGINO_THREADED && defined(__linux__) && !defined(PAGINO_PORTABLE)
#define PAGINO_LINUX_THREADS 1
#else
#define PAGINO_LINUX_THREADS 0
#endif

#include "base/stop.h"

#include <pthread.h>
#include <unistd.h>

#if PAGINO_LINUX_THREADS
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#elif PAGINO_THREADED
#include <condition_variable>
#include <mutex>
#endif

#include <atomic>
#include <climits>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace pagino {

// Threads worth starting for `tasks` pieces of work: one per processor this
// process may run on, at most `limit` and at most one per task (1 if the
// system will not say).
inline int worker_count(std::uint64_t tasks, int limit) {
#if !PAGINO_THREADED
    (void)tasks;
    (void)limit;
    return 1;
#else
#if PAGINO_LINUX_THREADS
    cpu_set_t set;
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
#else
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    int n = online > 0 && online < INT_MAX ? static_cast<int>(online) : 1;
#endif
    if (n > limit) n = limit;
    if (static_cast<std::uint64_t>(n) > tasks) n = static_cast<int>(tasks);
    return n > 0 ? n : 1;
#endif
}

// What threads sleep on until another thread has made their condition
// true: the signaller changes the condition first, then wakes them all; a
// waiter reads now(), tests its condition and, if false, sleeps for a
// change from what it read (a wake in between makes the sleep return at
// once).  A futex rather than std::atomic::wait, whose waiters' table
// libstdc++ keeps in symbols that a shared library would export.  Elsewhere
// the word is changed under a lock that sleepers hold while they test it,
// so that no wake falls between their test and their sleep.  Without
// threads nothing can change the word while its only thread sleeps: no
// caller waits there for a condition that it does not make itself.
class wake_word {
public:
    std::uint32_t now() const { return seq_.load(std::memory_order_acquire); }
#if PAGINO_LINUX_THREADS
    void sleep(std::uint32_t seen) {
        syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&seq_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    }
    void wake() {
        seq_.fetch_add(1, std::memory_order_release);
        syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&seq_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
#elif PAGINO_THREADED
    void sleep(std::uint32_t seen) {
        std::unique_lock<std::mutex> held(lock_);
        while (seq_.load(std::memory_order_acquire) == seen) changed_.wait(held);
    }
    void wake() {
        {
            std::lock_guard<std::mutex> held(lock_);
            seq_.fetch_add(1, std::memory_order_release);
        }
        changed_.notify_all();
    }
#else
    void sleep(std::uint32_t) {}
    void wake() { seq_.fetch_add(1, std::memory_order_release); }
#endif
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
#if !PAGINO_LINUX_THREADS && PAGINO_THREADED
    std::mutex lock_;
    std::condition_variable changed_;
#endif
};

// Runs body() on the calling thread and on up to threads - 1 new ones, and
// returns when every run has returned.  A thread the system refuses is
// simply not started: body must share its work out dynamically, so that any
// number of runs, one included, completes it.  body must not throw.  The
// new threads stop with the caller's (base/stop.h).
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
#if !PAGINO_THREADED
    (void)threads;
    body();
#else
    constexpr int kMax = 16;
    pthread_t started[kMax];
    int n = 0;
    struct launch {
        Body *body;
        const volatile int *stop;
    } run{&body, t_stop_flag};
    void *(*entry)(void *) = [](void *r) -> void * {
        const launch &l = *static_cast<const launch *>(r);
        const stop_scope stop(l.stop);
        (*l.body)();
        return nullptr;
    };
#if defined(__EMSCRIPTEN__)
    // Emscripten's pthread_create keeps the stack it allocated for a thread
    // that no worker was free to run (as is usual during a conversion:
    // workers come back only between calls), megabytes each time; a stack
    // of ours is freed on either outcome.
    void *stacks[kMax];
    for (int i = 1; i < threads && n < kMax; ++i) {
        void *stack = nullptr;
        pthread_attr_t own;
        if (posix_memalign(&stack, 16, kWorkerStack) != 0) break;
        if (pthread_attr_init(&own) != 0) {
            std::free(stack);
            break;
        }
        const bool made = pthread_attr_setstack(&own, stack, kWorkerStack) == 0 &&
                          pthread_create(&started[n], &own, entry, &run) == 0;
        pthread_attr_destroy(&own);
        if (!made) {
            std::free(stack);
            break;
        }
        stacks[n++] = stack;
    }
    body();
    for (int i = 0; i < n; ++i) {
        pthread_join(started[i], nullptr);
        std::free(stacks[i]);
    }
#else
    pthread_attr_t attr;
    const bool sized = threads > 1 && pthread_attr_init(&attr) == 0;
    if (sized && pthread_attr_setstacksize(&attr, kWorkerStack) != 0) {
        pthread_attr_destroy(&attr);
        pthread_attr_init(&attr);
    }
    for (int i = 1; i < threads && n < kMax; ++i)
        if (pthread_create(&started[n], sized ? &attr : nullptr, entry, &run) == 0) ++n;
    if (sized) pthread_attr_destroy(&attr);
    body();
    for (int i = 0; i < n; ++i) pthread_join(started[i], nullptr);
#endif
#endif
}

}  // namespace pagino

#endif
