// The threads that flate jobs borrow, counted for the whole process.
#include "flate/workers.h"

namespace {

// Threads lent out now, beside their callers'.
std::atomic<int> s_lent{0};

}  // namespace

int flate_threads_lend(int want) {
    // One thread per processor the process may run on, the caller's own
    // among them.
    const int room = worker_count(~std::uint64_t{0}, 1 << 10) - 1;
    int now = s_lent.load(std::memory_order_relaxed);
    for (;;) {
        const int take = want < room - now ? want : room - now;
        if (take <= 0) return 0;
        if (s_lent.compare_exchange_weak(now, now + take, std::memory_order_relaxed)) return take;
    }
}

void flate_threads_return(int lent) {
    if (lent > 0) s_lent.fetch_sub(lent, std::memory_order_relaxed);
}
