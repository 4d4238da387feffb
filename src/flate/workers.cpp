// The threads that flate jobs borrow, counted for the whole process.
#include "flate/workers.h"

namespace pagino {

namespace {

// Threads lent out now, beside their callers'.
std::atomic<int> s_lent{0};

// The budget of the calls on this thread, if any.
thread_local flate_thread_budget *t_budget = nullptr;

// Up to want from a count that must stay within limit.
int take_from(std::atomic<int> &count, int limit, int want) {
    int now = count.load(std::memory_order_relaxed);
    for (;;) {
        const int take = want < limit - now ? want : limit - now;
        if (take <= 0) return 0;
        if (count.compare_exchange_weak(now, now + take, std::memory_order_relaxed)) return take;
    }
}

}  // namespace

int flate_threads_lend(int want) {
    flate_thread_budget *const budget = t_budget;
    if (budget) {
        // The budget counts down: what is left of it is a negative use.
        int left = budget->left.load(std::memory_order_relaxed);
        for (;;) {
            const int take = want < left ? want : left;
            if (take <= 0) return 0;
            if (budget->left.compare_exchange_weak(left, left - take, std::memory_order_relaxed)) {
                want = take;
                break;
            }
        }
    }
    // One thread per processor the process may run on, the caller's own
    // among them.
    const int room = worker_count(~std::uint64_t{0}, 1 << 10) - 1;
    const int got = take_from(s_lent, room, want);
    if (budget && got < want) budget->left.fetch_add(want - got, std::memory_order_relaxed);
    return got;
}

void flate_threads_return(int lent) {
    if (lent <= 0) return;
    s_lent.fetch_sub(lent, std::memory_order_relaxed);
    if (t_budget) t_budget->left.fetch_add(lent, std::memory_order_relaxed);
}

flate_budget_scope::flate_budget_scope(flate_thread_budget *budget) : previous_(t_budget) { t_budget = budget; }

flate_budget_scope::~flate_budget_scope() { t_budget = previous_; }

flate_thread_budget *flate_budget_scope::current() { return t_budget; }

}  // namespace pagino
