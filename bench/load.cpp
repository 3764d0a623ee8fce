// Opening a file up to its first screen, step by step, on wux's own path:
// the file opened as wux opens it (room reserved for its size), the text
// loaded, the editor built from it (split into lines, its windows given back,
// the first screen drawn into curses' window on a pseudo-terminal). Each run is a process of its own, since the
// memory a load leaves behind would serve the next one; the figures are the
// median and the smallest of the runs.
//
//     wux_load FILE [RUNS [THREADS]]     (RUNS defaults to 7)
//
// With THREADS, the load and the split take that many threads whatever the
// file's size (the build step is then the split alone): how the size where
// threads begin to pay was found.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "arena.h"
#include "dynstr.h"
#include "editor.h"
#include "load.h"
#include "test_editors.h"
#include "test_screen.h"
#include "text_file.h"

namespace {

// Seconds of one run: wall time of the load and of the build, then the CPU
// time (user, system), the page faults and the peak memory (MiB) of the
// whole run.
struct figures {
    double load, build, user, sys, faults, peak;
};

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

figures one_run(const char* path, unsigned threads)
{
    test_screen screen(24, 80);
    double t0 = now();
    const text_file file = text_file_open(path);
    if (file.stream == nullptr) {
        std::fprintf(stderr, "wux_load: %s opens as an empty text\n", path);
        std::exit(1);
    }
    arena_reserve(file.size);
    const work_plan plan = load_plan(file.size);
    dynstr text =
        load_from_file(file.stream, {.size = file.size, .plan = threads == 0 ? plan : work_plan{threads, plan.part}});
    double t1 = now();
    editor e{.line_count = 0, .ln = 0, .col = 0, .yoff = 0, .xoff = 0, .insert_mode = false, .lines = nullptr};
    if (threads == 0) {
        e = editor_from(text);
    } else {
        int count = 0;
        e.lines = load_take_lines_with(&text, &count, work_plan{threads, std::max<size_t>(split_window / threads, 1)});
        e.line_count = static_cast<uint32_t>(count);
    }
    double t2 = now();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    release(e);
    return figures{t1 - t0,
                   t2 - t1,
                   seconds(ru.ru_utime),
                   seconds(ru.ru_stime),
                   static_cast<double>(ru.ru_minflt),
                   static_cast<double>(ru.ru_maxrss) / 1024};
}

// One figure's median and smallest value, with `decimals` decimals.
void print_row(const char* name, std::vector<double> values, int decimals)
{
    std::sort(values.begin(), values.end());
    std::printf("  %-13s median %10.*f   smallest %10.*f\n", name, decimals, values[values.size() / 2], decimals,
                values[0]);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: wux_load FILE [RUNS [THREADS]]\n");
        return 2;
    }
    const int runs = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 7;
    const auto threads = static_cast<unsigned>(argc == 4 ? std::max(1, std::atoi(argv[3])) : 0);
    std::vector<figures> all;
    all.reserve(static_cast<size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        int fds[2];
        if (pipe(fds) != 0)
            return 1;
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            figures r = one_run(argv[1], threads);
            ssize_t written = write(fds[1], &r, sizeof r);
            _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
        }
        close(fds[1]);
        figures r{};
        ssize_t got = read(fds[0], &r, sizeof r);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (got != static_cast<ssize_t>(sizeof r) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "wux_load: run %d failed\n", i + 1);
            return 1;
        }
        all.push_back(r);
    }
    auto column = [&](double figures::*field) {
        std::vector<double> v;
        v.reserve(all.size());
        for (const figures& r : all)
            v.push_back(r.*field);
        return v;
    };
    std::printf("%s, %d runs:\n", argv[1], runs);
    print_row("load, s", column(&figures::load), 3);
    print_row("build, s", column(&figures::build), 3);
    print_row("user CPU, s", column(&figures::user), 3);
    print_row("system, s", column(&figures::sys), 3);
    print_row("page faults", column(&figures::faults), 0);
    print_row("peak RSS, MiB", column(&figures::peak), 1);
    return 0;
}
