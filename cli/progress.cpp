// The progress bar and the signal handlers that keep the screen clean.
#include "progress.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {

// The bar is drawn with the cursor left at its start: a terminal that
// rewraps the line when it narrows (tmux, VTE) keeps the cursor on that cell,
// one that cuts it keeps the cursor where it was, so that clearing from the
// cursor to the end of the screen takes every row the line now covers, and
// nothing above it.
constexpr char kClear[] = "\r\033[J";
constexpr char kHome[] = "\r";

// The signals that end the tool, which the bar must not outlive.
constexpr int kFatal[] = {SIGINT, SIGTERM, SIGHUP};

// How long a fatal signal waits for a draw under way before it clears all
// the same: a terminal that has stopped its output (Ctrl-S) must not keep
// the tool alive.
constexpr auto kDrawWait = std::chrono::milliseconds(200);

sigset_t watched_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGWINCH);
    for (int sig : kFatal) sigaddset(&set, sig);
    return set;
}

// Doubles as the flag that tells on_fatal whether there is a bar to erase.
volatile sig_atomic_t g_bar_fd = -1;  // the descriptor of a drawn bar, -1 when none is shown
char g_remove_path[4096];             // read by the handlers: a fixed buffer, no allocation

double seconds_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

int terminal_columns(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

// Carries on after short writes and EINTR, and gives up silently on other errors. It calls only
// write, so on_fatal can use it too.
void write_all(int fd, const char *p, std::size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Rounds to whole seconds before splitting: 59.6 gives "1:00", 3725 gives "1:02:05".
std::string duration(double seconds) {
    long s = std::lround(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Makes only async-signal-safe calls. The default action must be back before raise, or the handler
// would run again; the raised signal stays blocked until this returns, then ends the process.
void on_fatal(int sig) {
    int saved = errno;
    if (g_bar_fd >= 0) write_all(g_bar_fd, kClear, sizeof kClear - 1);
    if (g_remove_path[0]) unlink(g_remove_path);
    errno = saved;
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

std::string format_progress(int done, int total, double elapsed, int columns) {
    const int room = columns - 1;
    char count[48];
    std::snprintf(count, sizeof count, "%d/%d", done, total);
    std::string rate, left;
    if (done > 0 && elapsed > 0) {
        double per_second = done / elapsed;
        char text[48];
        if (per_second >= 10)
            std::snprintf(text, sizeof text, "%.0f pages/s", per_second);
        else
            std::snprintf(text, sizeof text, "%.1f pages/s", per_second);
        rate = text;
        if (total >= done) left = duration((total - done) / per_second) + " left";
    }
    const std::string prefix = "pagino ";
    // The longest tail that leaves a bar of at least 10 cells, else the
    // count alone without a bar.
    const std::string tails[] = {std::string(count) + "  " + rate + "  " + left,
                                 std::string(count) + "  " + left, std::string(count)};
    for (const std::string &tail : tails) {
        if ((rate.empty() || left.empty()) && &tail != &tails[2]) continue;
        // The 3 is for "[" and "] ". With 80 columns, 5 of 10 pages and 5 seconds gone, the tail
        // takes 28 characters, leaving 79 - 7 - 3 - 28 = 41 cells, 20 of them filled.
        int cells = room - int(prefix.size()) - 3 - int(tail.size());
        if (cells < 10) continue;
        // The product is taken in 64 bits so that large page counts cannot overflow it.
        int filled = total > 0 ? int(std::int64_t{done} * cells / total) : cells;
        if (filled > cells) filled = cells;
        return prefix + "[" + std::string(std::size_t(filled), '#') +
               std::string(std::size_t(cells - filled), '.') + "] " + tail;
    }
    std::string line = prefix + count;
    if (int(line.size()) > room) line.resize(room > 0 ? std::size_t(room) : 0);
    return line;
}

progress_bar::progress_bar(int fd) : fd_(fd), start_(seconds_now()), columns_(terminal_columns(fd)) {
    const sigset_t set = watched_signals();
    pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
    watcher_ = std::thread([this] { watch_signals(); });
}

progress_bar::~progress_bar() {
    {
        std::lock_guard<std::timed_mutex> lock(mutex_);
        stop_ = true;
    }
    pthread_kill(watcher_.native_handle(), SIGWINCH);
    watcher_.join();
    clear();
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

void progress_bar::watch_signals() {
    const sigset_t set = watched_signals();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) return;
        // Asked to end, even while the bar goes away.
        if (sig != SIGWINCH) die_of(sig);
        std::lock_guard<std::timed_mutex> lock(mutex_);
        if (stop_) return;
        columns_ = terminal_columns(fd_);
        if (last_draw_ >= 0) draw_locked(seconds_now());
    }
}

void progress_bar::die_of(int sig) {
    dying_.store(true);
    // Held until the end, when it could be taken: no draw may follow the
    // clear.
    static_cast<void>(mutex_.try_lock_for(kDrawWait));
    if (g_bar_fd >= 0) write_all(g_bar_fd, kClear, sizeof kClear - 1);
    if (g_remove_path[0]) unlink(g_remove_path);
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);  // a default action that did not end the process
}

void progress_bar::draw_locked(double now) {
    if (dying_.load()) return;
    last_draw_ = now;
    std::string line = kClear + format_progress(done_, total_, now - start_, columns_) + kHome;
    g_bar_fd = fd_;
    write_all(fd_, line.data(), line.size());
}

void progress_bar::update(std::int32_t done, std::int32_t total, void *self) {
    auto *bar = static_cast<progress_bar *>(self);
    std::lock_guard<std::timed_mutex> lock(bar->mutex_);
    bar->done_ = done;
    bar->total_ = total;
    double now = seconds_now();
    if (bar->last_draw_ < 0 && now - bar->start_ < 1.0) return;
    // At most ten redraws a second, but always the last page.
    if (done != total && bar->last_draw_ >= 0 && now - bar->last_draw_ < 0.1) return;
    bar->draw_locked(now);
}

void progress_bar::clear() {
    std::lock_guard<std::timed_mutex> lock(mutex_);
    if (last_draw_ < 0) return;
    g_bar_fd = -1;
    write_all(fd_, kClear, sizeof kClear - 1);
    last_draw_ = -1;
}

void remove_on_signal(const std::string &path) {
    // Longer paths are not made by the tool (TMPDIR plus a short name).
    if (path.size() < sizeof g_remove_path)
        std::memcpy(g_remove_path, path.c_str(), path.size() + 1);
    else
        g_remove_path[0] = '\0';
}

void install_signal_handlers() {
    struct sigaction fatal {};
    fatal.sa_handler = on_fatal;
    sigemptyset(&fatal.sa_mask);
    // A signal the caller chose to ignore (nohup, a background job of a
    // shell without job control) stays ignored.
    for (int sig : kFatal) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        sigaction(sig, &fatal, nullptr);
    }
}

}  // namespace cli
