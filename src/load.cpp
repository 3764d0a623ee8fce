#include "load.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "arena.h"
#include "fatal.h"
#include "hooks.h"
#include "pieces.h"
#include "text_file.h"
#include "workers.h"

namespace {

/* ---------- reading a regular file on several threads ---------- */

// A file being read into a text, in parts.
struct file_load {
    dynstr* text;
    FILE* stream;
    const load_options* how;
    bool eof = false;  // nothing more is to be read
};

void count_read(const file_load* ld, size_t n)
{
    if (ld->how->counted != nullptr)
        ld->how->counted->fetch_add(n, std::memory_order_relaxed);
}

// What a thread read of one part of a file: its bytes, and the error that
// stopped it short, if one did.
struct part_read {
    size_t got = 0;
    int error = 0;
};

// Reads the bytes [from, to) of the file `fd` to data + from, a few MiB at a
// time, so that the count of bytes read moves.
part_read read_part(const file_load* ld, int fd, char* data, size_t from, size_t to)
{
    part_read r;
    size_t at = from;
    while (at < to) {
        const ssize_t n = pread(fd, data + at, std::min(to - at, size_t{4} << 20), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            r.error = errno;
        if (n <= 0)
            break;  // an error, or the file ends early
        at += static_cast<size_t>(n);
        count_read(ld, static_cast<size_t>(n));
    }
    r.got = at - from;
    return r;
}

// The bytes of the parts up to the first that came short, as one reader
// going from the start would have them; `whole` tells whether every part
// came whole, and `error` why the first short one stopped.
struct parts_read {
    size_t end = 0;
    bool whole = true;
    int error = 0;
};

parts_read reconcile_parts(const std::vector<part_read>& parts, size_t size, size_t part)
{
    parts_read r;
    for (size_t i = 0; i < parts.size() && r.whole; ++i) {
        r.end += parts[i].got;
        r.whole = parts[i].got == std::min(size, (i + 1) * part) - i * part;
        r.error = r.whole ? 0 : parts[i].error;
    }
    return r;
}

// Reads a regular file of `size` bytes in parts on the plan's threads, each
// part straight into its place in the room behind the (empty) text. The
// text is then the bytes up to the first part that came short, as a file
// that shrank while it was read gives them to a single reader; when every
// part came whole, the stream goes on from the end of them (a file that
// grew is read on as a stream). Does nothing where this cannot be done: no
// descriptor, no room, a stream already read from.
void read_in_parts(file_load* ld, size_t size, work_plan plan)
{
    dynstr* text = ld->text;
    const int fd = fileno(ld->stream);
    if (fd < 0 || text->len != 0 || str_room_to_grow(text) < size || ftello(ld->stream) != 0)
        return;
    char* data = text->data;
    const uint32_t old_capacity = text->capacity;
    arena_open_room(data, old_capacity, data, size);
    std::vector<part_read> parts((size + plan.part - 1) / plan.part);
    {
        worker_pool pool(plan.threads);
        pool.run(parts.size(), [&](size_t i) {
            parts[i] = read_part(ld, fd, data, i * plan.part, std::min(size, (i + 1) * plan.part));
        });
    }
    const parts_read read = reconcile_parts(parts, size, plan.part);
    arena_close_room(data, old_capacity, data + read.end, size - read.end);
    if (!text_size_fits(read.end))
        str_too_large(ld->how->name);
    if (read.end != 0) {
        text->len = static_cast<uint32_t>(read.end);
        text->capacity = std::max(old_capacity, text->len);
        arena_grow_over(data, old_capacity, text->capacity);
    }
    if (read.error != 0 && read.end != 0)
        str_read_failed(read.error);
    if (!read.whole || fseeko(ld->stream, static_cast<off_t>(read.end), SEEK_SET) != 0)
        ld->eof = true;
}

/* ---------- the split into lines, as the text is released ---------- */

// Makes the lines of window w, each its own buffer copied from the text,
// into out[0, w.count): carved one after another from `run`, or one by one
// from the arena where there is no run.
void make_lines(const char* data, size_t len, const window& w, char* run, dynstr* out)
{
    for_each_piece_of(data, len, w, '\n', [&](const char* from, const char* to) {
        const auto n = static_cast<uint32_t>(to - from);
        char* buffer = run;
        if (run != nullptr)
            run = arena_run_buffer(run, n);
        else
            buffer = arena_alloc(n);
        std::memcpy(buffer, from, n);
        *out++ = dynstr{n, n, buffer};
    });
}

// The windows of a text of `len` bytes, `part` bytes each.
std::vector<window> cut_windows(const char* data, size_t len, size_t part)
{
    std::vector<window> windows;
    windows.reserve(len / part + 1);
    for (size_t at = 0; at < len; at += part)
        windows.push_back(window{.from = at, .to = std::min(len, at + part), .inside = at > 0 && data[at - 1] != '\n'});
    return windows;
}

// Counts the pieces of every window and their bytes, on the pool's threads,
// and returns where each window's lines start in the lines array (one more
// entry at the end: the number of lines). A line longer than the limits
// allow, or more lines, end wux, on this thread, before any line is made.
std::vector<size_t> count_lines(worker_pool* pool, const char* data, size_t len, std::vector<window>* windows,
                                const split_limits& limits)
{
    std::vector<char> too_long(windows->size(), 0);
    pool->run(windows->size(), [&](size_t k) {
        window& w = (*windows)[k];
        // Counted in locals and stored once: the windows' records and flags
        // of neighbouring threads share cache lines, and a store per piece
        // there costs more than the count itself.
        size_t count = 0;
        size_t bytes = 0;
        bool long_line = false;
        for_each_piece_of(data, len, w, '\n', [&](const char* from, const char* to) {
            long_line |= static_cast<size_t>(to - from) > limits.longest;
            ++count;
            bytes += static_cast<size_t>(to - from);
        });
        w.count = count;
        w.bytes = bytes;
        too_long[k] = static_cast<char>(long_line);
    });
    if (std::find(too_long.begin(), too_long.end(), 1) != too_long.end())
        die_at_limit(limits.name, "a line of " + whole_size(uint64_t{limits.longest} + 1));
    std::vector<size_t> first(windows->size() + 1, 0);
    for (size_t k = 0; k < windows->size(); ++k)
        first[k + 1] = first[k] + (*windows)[k].count;
    if (first.back() > limits.most)
        die_at_limit(limits.name, std::to_string(uint64_t{limits.most} + 1) + " lines");
    return first;
}

// Makes the lines of windows [b, b + n), a window per thread: the room for
// each window's lines is carved as one run before the threads start (where
// the pages given back by the turn before are moved in); without a mapping
// for a run, the lines come one by one from the arena, which only this
// thread may touch.
void make_turn(worker_pool* pool, const char* data, size_t len, const std::vector<window>& windows,
               const std::vector<size_t>& first, size_t b, size_t n, dynstr* lines)
{
    std::vector<char*> runs(n);
    for (size_t k = 0; k < n; ++k) {
        const window& w = windows[b + k];
        runs[k] = w.count == 0 ? nullptr : arena_alloc_run(w.count, w.bytes);
    }
    pool->run(n, [&](size_t k) {
        if (runs[k] != nullptr)
            make_lines(data, len, windows[b + k], runs[k], lines + first[b + k]);
    });
    for (size_t k = 0; k < n; ++k)
        if (runs[k] == nullptr && windows[b + k].count != 0)
            make_lines(data, len, windows[b + k], nullptr, lines + first[b + k]);
}

}  // namespace

work_plan load_plan(size_t size)
{
    const unsigned threads = threads_for(size);
    // Four parts per thread, so that one slow part does not hold the rest.
    const size_t part =
        threads == 1 ? std::max<size_t>(size, 1) : std::max<size_t>(size / (size_t{4} * threads), 1 << 16);
    return work_plan{threads, part};
}

work_plan split_plan(size_t size)
{
    const unsigned threads = threads_for(size);
    // Each turn of the split takes one window per thread: split_window in
    // all, as one thread's windows are.
    return work_plan{threads, std::max<size_t>(split_window / threads, 1)};
}

dynstr load_from_file(FILE* stream, const load_options& how)
{
    if (stream == nullptr)
        return str_new();
    // The text starts as the newest buffer of an arena mapping, with room
    // behind it; only when the system gives no mapping do the blocks go
    // through a buffer of their own.
    dynstr text{.len = 0, .capacity = 1, .data = arena_alloc(1)};
    text.data[0] = '\0';
    file_load ld{.text = &text, .stream = stream, .how = &how};
    // A larger file than a text holds is refused before anything is read.
    if (!text_size_fits(how.size))
        str_too_large(how.name);
    if (how.plan.threads > 1 && how.size != 0)
        read_in_parts(&ld, how.size, how.plan);
    if (!ld.eof)
        str_read_rest(&text, stream, stream_read{.counted = how.counted, .name = how.name});
    std::fclose(stream);
    return text;
}

dynstr* load_take_lines(dynstr* text, int* count)
{
    return load_take_lines_with(text, count, split_plan(text->len));
}

dynstr* load_take_lines_with(dynstr* text, int* count, work_plan plan, const split_limits& limits)
{
    const char* data = text->data;
    const size_t len = text->len;
    std::vector<window> windows = cut_windows(data, len, plan.part);
    worker_pool pool(static_cast<unsigned>(std::min<size_t>(plan.threads, std::max<size_t>(windows.size(), 1))));
    // Count first: the array is made once, at its final size, and each
    // window knows where its lines go in it.
    const std::vector<size_t> first = count_lines(&pool, data, len, &windows, limits);
    auto* lines = static_cast<dynstr*>(xmalloc(first.back() * sizeof(dynstr)));
    // Then the lines, a turn of one window per thread at a time. The text of
    // a turn is given back once its lines are made: the lines are copies,
    // and the pieces of later windows start after it.
    const size_t turn = std::max<size_t>(plan.threads, 1);
    size_t given_back = 0;
    for (size_t b = 0; b < windows.size(); b += turn) {
        const size_t n = std::min(turn, windows.size() - b);
        make_turn(&pool, data, len, windows, first, b, n, lines);
        const size_t done = windows[b + n - 1].to;
        if (done < len) {
            arena_give_back(text->data + given_back, text->data + done, plan.part * turn);
            given_back = done;
        }
    }
    str_dealloc(text);
    *count = static_cast<int>(first.back());
    return lines;
}

text_lines load_lines(const char* path, const load_feed& feed)
{
    if (path[0] == '\0')
        return text_lines{.lines = static_cast<dynstr*>(xmalloc(0)), .count = 0};
    const text_file file = text_file_open(path);
    // A file larger than the address space left cannot load: said at once,
    // not after growing through the slow path until memory runs out.
    if (!arena_address_space_for(file.size))
        die_about(path, "larger than the address space left to wux");
    // The room for a regular file's size is reserved first, so that the text
    // grows in place however large it is.
    arena_reserve(file.size);
    if (feed.sized != nullptr)
        feed.sized(file.size);
    dynstr text = load_from_file(
        file.stream, {.size = file.size, .plan = load_plan(file.size), .counted = feed.counted, .name = path});
    hook_before_split();
    int count = 0;
    dynstr* lines = load_take_lines_with(&text, &count, split_plan(text.len), split_limits{.name = path});
    return text_lines{.lines = lines, .count = static_cast<uint32_t>(count)};
}
