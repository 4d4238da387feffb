// A conversion's stop flag (pagino_context_set_stop_flag) as every thread
// working for the conversion sees it: the caller's word, read wherever
// work runs long (between pages, inside a picture's inflating and
// compressing, between the writer's chunks of output), so that a stop
// asked for during one huge picture is seen within milliseconds rather
// than at its end.
//
// The word is the caller's, and may be set from a signal handler or
// another thread; it is only ever read here, with an atomic load, so that
// the race a caller's plain store would make is the caller's alone.  A
// thread started by run_on_threads takes its starter's flag, so that work
// shared out on helpers stops with its conversion; outside a conversion
// there is none, and nothing ever stops.
#ifndef PAGINO_BASE_STOP_H
#define PAGINO_BASE_STOP_H

namespace pagino {

inline thread_local const volatile int *t_stop_flag = nullptr;

// Whether the conversion this thread works for has been asked to stop.  A
// part that sees it gives up as it would on a failure; the conversion
// then reports the stop, whatever failure that made.
inline bool stop_asked() noexcept {
    const volatile int *const flag = t_stop_flag;
    return flag && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0;
}

// While it lives, this thread's work (and that of the threads it starts)
// stops when *flag is non-zero; a null flag stops nothing.
class stop_scope {
public:
    explicit stop_scope(const volatile int *flag) noexcept : previous_(t_stop_flag) { t_stop_flag = flag; }
    ~stop_scope() { t_stop_flag = previous_; }
    stop_scope(const stop_scope &) = delete;
    stop_scope &operator=(const stop_scope &) = delete;

private:
    const volatile int *previous_;
};

}  // namespace pagino

#endif
