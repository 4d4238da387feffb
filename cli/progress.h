// The progress bar on standard error: as wide as the terminal, redrawn at
// the new width when the terminal is resized, gone after the run and after
// Ctrl-C, SIGTERM and SIGHUP, however the terminal has rewrapped it.
#ifndef PAGINO_CLI_PROGRESS_H
#define PAGINO_CLI_PROGRESS_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <signal.h>

namespace cli {

// One line of progress for a terminal of the given width: fewer than
// columns characters (a line that reached the last column would wrap on
// some terminals), the bar shortened first, then the rate and time left
// dropped, when the terminal is narrow.
std::string format_progress(int done, int total, double elapsed_seconds, int columns);

// Draws on a terminal once a run has lasted a second.  A thread of its own
// waits for SIGWINCH and for the signals that end the tool (all blocked in
// every other thread of the tool, the library's loaders included, which
// start later): it redraws at once at the new width, however long the page
// being made takes, and on SIGINT, SIGTERM or SIGHUP clears the bar where
// no draw can follow it, removes the file of remove_on_signal and dies of
// the signal.
class progress_bar {
public:
    // Draws on descriptor fd (a terminal).  Construct it before any other
    // thread starts.
    explicit progress_bar(int fd);
    ~progress_bar();
    progress_bar(const progress_bar &) = delete;
    progress_bar &operator=(const progress_bar &) = delete;

    static void update(std::int32_t done, std::int32_t total, void *self);
    // Removes the bar from the screen, if it was drawn.
    void clear();

private:
    void draw_locked(double now);
    void watch_signals();
    [[noreturn]] void die_of(int sig);

    int fd_;
    double start_, last_draw_ = -1;
    int columns_;
    std::int32_t done_ = 0, total_ = 0;
    bool stop_ = false;
    std::atomic<bool> dying_{false};  // no draw after the clear of a fatal signal
    std::timed_mutex mutex_;
    sigset_t old_mask_;
    std::thread watcher_;
};

// A path the signal handlers remove before the tool dies of a signal (the
// copy of standard input); "" for none.
void remove_on_signal(const std::string &path);

// Installs the handlers for SIGINT, SIGTERM, SIGHUP: clear the bar, remove
// the file above, die of the same signal.
void install_signal_handlers();

}  // namespace cli

#endif
