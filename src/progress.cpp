#include "progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "ascii.h"
#include "hooks.h"
#include "workers.h"
#include "writes.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto shown_after = std::chrono::milliseconds(300);
constexpr auto every = std::chrono::milliseconds(100);

struct progress_state {
    std::atomic<uint64_t> bytes{0};  // read so far
    std::atomic<uint64_t> size{0};   // the size the load will have, or 0
    std::string name;
    clock_type::time_point start;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool ending = false;  // under the mutex: the thread is to stop
    // What the way out and the thread share, lock-free so that a signal
    // handler may use them: the way out has begun (no line may stand after
    // it), the terminal is given back for a stop (no line until wux is
    // back), the thread is writing a line, and how wide the line shown is.
    std::atomic<bool> leaving{false};
    std::atomic<bool> hidden{false};
    std::atomic<bool> writing{false};
    std::atomic<int> shown_width{0};
};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
// Made in static storage and never destroyed: a fatal error may end the
// process (exit) while the thread still runs, and it must find its state
// there.
alignas(progress_state) unsigned char progress_storage[sizeof(progress_state)];
progress_state& progress = *new (progress_storage) progress_state;

// "412 MB", "1.07 GB": decimal units, as a file's size is usually told.
std::string amount(uint64_t bytes)
{
    char text[32];
    if (bytes >= 1000000000)
        std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
    else if (bytes >= 1000000)
        std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>(bytes / 1000000));
    else if (bytes >= 1000)
        std::snprintf(text, sizeof text, "%llu kB", static_cast<unsigned long long>(bytes / 1000));
    else
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    return text;
}

int terminal_width()
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// Blanks what a line `width` cells wide showed, and puts the cursor back at
// the row's start, as far as that goes before `d`. Safe in a signal
// handler.
void blank(int width, const deadline& d)
{
    static const char spaces[] = "                                                                "
                                 "                                                                ";
    write_until(STDOUT_FILENO, "\r", d);
    for (int left = width; left > 0; left -= static_cast<int>(sizeof spaces - 1))
        write_until(STDOUT_FILENO,
                    std::string_view(spaces, std::min<size_t>(static_cast<size_t>(left), sizeof spaces - 1)), d);
    write_until(STDOUT_FILENO, "\r", d);
}

// Blanks the line shown, if one is. Safe in a signal handler.
void erase_shown(const deadline& d)
{
    if (const int width = progress.shown_width.exchange(0); width != 0)
        blank(width, d);
}

// Whether a line may stand on the terminal now.
bool may_show()
{
    return !progress.leaving && !progress.hidden;
}

// The line, cut to the terminal's width (one column short of it, so that
// the terminal does not wrap), blanking what a longer line left.
std::string line_now(int width)
{
    const uint64_t done = progress.bytes.load(std::memory_order_relaxed);
    const uint64_t size = progress.size.load();
    std::string line = "reading " + progress.name + ": " + amount(done);
    if (size != 0)
        line += " of " + amount(size) + " (" + std::to_string(std::min<uint64_t>(done, size) * 100 / size) + " %)";
    line.resize(static_cast<size_t>(width), ' ');
    return "\r" + line + "\r";
}

// Writes the line over the one shown, while it may stand and wux is in the
// foreground; if the way out or a stop comes while the line is written,
// it is erased again.
void show()
{
    const int width = std::max(terminal_width() - 1, 0);
    const std::string line = line_now(width);
    progress.writing = true;
    if (may_show() && in_foreground()) {
        write_all(STDOUT_FILENO, line);
        progress.shown_width = width;
    }
    progress.writing = false;
    if (!may_show())
        erase_shown(never);
}

// Waits, a little and on nothing but the flag, for a line under way to be
// written (the thread erases it again after that itself, once it sees the
// flag that the caller has set), then erases what is shown. Safe in a
// signal handler.
void erase_after_writer(const deadline& d)
{
    const deadline wait_at_most = deadline_in(20);
    timespec pause{.tv_sec = 0, .tv_nsec = 1000000};
    while (progress.writing && ms_left(d) != 0 && ms_left(wait_at_most) != 0)
        nanosleep(&pause, nullptr);
    if (progress.writing)
        hook_deadline_passed(ms_left(d) == 0 ? d.ns : wait_at_most.ns);
    erase_shown(d);
}

void run()
{
    try {
        std::unique_lock<std::mutex> lock(progress.mutex);
        auto next = progress.start + shown_after;
        while (!progress.wake.wait_until(lock, next, [] { return progress.ending; })) {
            show();
            next += every;
        }
    } catch (...) {
        // Memory or the system failed the line: it stops showing, and the
        // load goes on.
    }
}

}  // namespace

std::atomic<uint64_t>* progress_counter()
{
    return &progress.bytes;
}

void progress_begin(const char* name)
{
    progress.start = clock_type::now();
    if (!isatty(STDOUT_FILENO))
        return;
    progress.name = safe_to_show(name);
    try {
        progress.thread = start_quiet_thread(run);
    } catch (const std::system_error&) {
        // No thread to be had: the load goes on without its line.
    }
}

void progress_size(uint64_t size)
{
    progress.size = size;
}

void progress_end()
{
    if (progress.thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(progress.mutex);
            progress.ending = true;
        }
        progress.wake.notify_all();
        progress.thread.join();
    }
    erase_shown(never);
}

void progress_end_now(const deadline& d)
{
    progress.leaving = true;
    erase_after_writer(d);
}

void progress_hide()
{
    progress.hidden = true;
    erase_after_writer(deadline_in(50));
}

void progress_show_again()
{
    progress.hidden = false;
}
