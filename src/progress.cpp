#include "progress.h"

#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "ascii.h"
#include "trace.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto shown_after = std::chrono::milliseconds(300);
constexpr auto every = std::chrono::milliseconds(100);

struct progress_state {
    std::atomic<uint64_t> bytes{0};  // read so far
    std::string name;
    std::atomic<uint64_t> size{0};
    clock_type::time_point start;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool ending = false;
    // What a handler needs to erase the line: whether one is shown, and how
    // wide it was.
    std::atomic<int> shown_width{0};
    volatile sig_atomic_t ended = 0;
};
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
// the row's start. Safe in a signal handler.
void blank(int width)
{
    static const char spaces[] = "                                                                "
                                 "                                                                ";
    write_all(STDOUT_FILENO, "\r");
    for (int left = width; left > 0; left -= static_cast<int>(sizeof spaces - 1))
        write_all(STDOUT_FILENO,
                  std::string_view(spaces, std::min<size_t>(static_cast<size_t>(left), sizeof spaces - 1)));
    write_all(STDOUT_FILENO, "\r");
}

// The line, cut to the terminal's width (one column short of it, so that
// the terminal does not wrap), blanking what a longer line left.
void show()
{
    const uint64_t done = progress.bytes.load(std::memory_order_relaxed);
    const uint64_t size = progress.size.load();
    std::string line = "reading " + progress.name + ": " + amount(done);
    if (size != 0)
        line += " of " + amount(size) + " (" + std::to_string(std::min<uint64_t>(done, size) * 100 / size) + " %)";
    const int width = std::max(terminal_width() - 1, 0);
    line.resize(static_cast<size_t>(width), ' ');
    if (progress.ended)
        return;
    write_all(STDOUT_FILENO, "\r" + line + "\r");
    progress.shown_width = width;
}

void run()
{
    std::unique_lock<std::mutex> lock(progress.mutex);
    auto next = progress.start + shown_after;
    while (!progress.wake.wait_until(lock, next, [] { return progress.ending; })) {
        show();
        next += every;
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
    // The thread blocks every signal: they are the main thread's to handle.
    sigset_t all{};
    sigfillset(&all);
    sigset_t before{};
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        progress.thread = std::thread(run);
    } catch (const std::system_error&) {
        // No thread to be had: the load goes on without its line.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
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
    if (const int width = progress.shown_width.exchange(0); width != 0)
        blank(width);
}

void progress_end_now()
{
    progress.ended = 1;
    if (const int width = progress.shown_width.exchange(0); width != 0)
        blank(width);
}
