// A baseline for a file's load, the plain way to do what wux does: the file
// read with pread into one fresh buffer of its size, then every line (its
// newline dropped) copied into a buffer of its own carved from one region,
// with no allocation per line; on one thread and on as many as wux takes.
// Beside it the read alone, in parallel into the one buffer on as many
// threads: the floor of any load of the file. Each run is a process of its
// own, as an editor's is; the figures are the median and the smallest of
// the runs, in seconds.
//
//     wux_baseline FILE [RUNS]     (RUNS defaults to 5)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dynstr.h"
#include "load.h"
#include "workers.h"

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reads `path` on `threads` threads and, unless `read_only`, copies its
// lines; returns the seconds it took and the lines' count through `lines`.
double one_run(const char* path, unsigned threads, bool read_only, size_t* lines)
{
    const double t0 = now();
    const int fd = open(path, O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::perror(path);
        std::exit(1);
    }
    const auto size = static_cast<size_t>(st.st_size);
    auto* text = static_cast<char*>(std::malloc(size + 1));
    const size_t part = (size + threads - 1) / threads;
    std::vector<size_t> count(threads, 0);
    std::vector<size_t> bytes(threads, 0);
    std::vector<size_t> at(threads + 1, 0);
    worker_pool pool(threads);
    // Read, and count each part's lines (a line belongs to the part it
    // starts in) and their bytes.
    pool.run(threads, [&](size_t k) {
        const size_t from = std::min(size, k * part);
        const size_t to = std::min(size, from + part);
        for (size_t done = from; done < to;) {
            const ssize_t n = pread(fd, text + done, to - done, static_cast<off_t>(done));
            if (n <= 0)
                std::exit(1);
            done += static_cast<size_t>(n);
        }
    });
    if (read_only) {
        *lines = 0;
        return now() - t0;
    }
    auto for_each_line = [&](size_t k, auto line) {
        size_t p = std::min(size, k * part);
        const size_t stop = std::min(size, p + part);
        if (p > 0 && text[p - 1] != '\n') {
            const auto* nl = static_cast<const char*>(std::memchr(text + p, '\n', stop - p));
            if (nl == nullptr)
                return;
            p = static_cast<size_t>(nl - text) + 1;
        }
        while (p < stop) {
            const auto* nl = static_cast<const char*>(std::memchr(text + p, '\n', size - p));
            const size_t end = nl == nullptr ? size : static_cast<size_t>(nl - text);
            if (end > p)
                line(p, end);
            p = end + 1;
        }
    };
    pool.run(threads, [&](size_t k) {
        for_each_line(k, [&](size_t from, size_t to) {
            ++count[k];
            bytes[k] += to - from;
        });
    });
    for (unsigned k = 0; k < threads; ++k)
        at[k + 1] = at[k] + bytes[k];
    auto* region = static_cast<char*>(std::malloc(at[threads] + 1));
    pool.run(threads, [&](size_t k) {
        char* out = region + at[k];
        for_each_line(k, [&](size_t from, size_t to) {
            std::memcpy(out, text + from, to - from);
            out += to - from;
        });
    });
    const double t = now() - t0;
    *lines = 0;
    for (size_t c : count)
        *lines += c;
    return t;
}

void print_row(const char* name, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::printf("  %-14s median %7.3f s   smallest %7.3f s\n", name, values[values.size() / 2], values[0]);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: wux_baseline FILE [RUNS]\n");
        return 2;
    }
    const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
    struct stat st {};
    if (stat(argv[1], &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    const unsigned many = load_plan(static_cast<size_t>(st.st_size)).threads;
    std::printf("%s, %d runs:\n", argv[1], runs);
    // The read alone on as many threads, then the whole baseline on one and
    // on as many.
    struct variant {
        unsigned threads;
        bool read_only;
    };
    std::vector<variant> variants{{many, true}, {1, false}};
    if (many > 1)
        variants.push_back({many, false});
    for (const variant v : variants) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            int fds[2];
            if (pipe(fds) != 0)
                return 1;
            const pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                size_t lines = 0;
                const double t = one_run(argv[1], v.threads, v.read_only, &lines);
                _exit(write(fds[1], &t, sizeof t) == static_cast<ssize_t>(sizeof t) ? 0 : 1);
            }
            close(fds[1]);
            double t = 0;
            const ssize_t got = read(fds[0], &t, sizeof t);
            close(fds[0]);
            int status = 0;
            waitpid(pid, &status, 0);
            if (got != static_cast<ssize_t>(sizeof t) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return 1;
            times.push_back(t);
        }
        const std::string name = std::string(v.read_only ? "read " : "") + std::to_string(v.threads) +
                                 (v.threads == 1 ? " thread" : " threads");
        print_row(name.c_str(), times);
    }
    return 0;
}
