#include "dynstr.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "arena.h"
#include "ascii.h"
#include "fatal.h"
#include "sep_finder.h"
#include "workers.h"

namespace {

// A string of `len` bytes copied from `bytes`, with no spare room.
dynstr exact_copy(const char* bytes, uint32_t len)
{
    dynstr s{len, len, nullptr};
    if (len != 0) {
        s.data = static_cast<char*>(xmalloc(len));
        std::memcpy(s.data, bytes, len);
    }
    return s;
}

}  // namespace

/* ---------- construction ---------- */

dynstr str_with_capacity(int capacity)
{
    WUX_ASSERT(capacity >= 0);
    if (capacity <= 0)
        return dynstr{0, 0, nullptr};
    auto cap = static_cast<uint32_t>(capacity);
    return dynstr{0, cap, static_cast<char*>(xcalloc(cap, 1))};
}

dynstr str_new()
{
    return str_with_capacity(1);
}

dynstr str_from_chars(const char* chars)
{
    size_t n = std::strlen(chars);
    if (n > UINT32_MAX)
        die("string too large");
    return exact_copy(chars, static_cast<uint32_t>(n));
}

dynstr str_from_slice(const char* src, int n)
{
    WUX_ASSERT(n >= 0);
    dynstr s = str_with_capacity(n);
    if (s.capacity != 0)
        std::strncpy(s.data, src, s.capacity);
    s.len = s.capacity;
    return s;
}

dynstr str_from_parts(std::string_view a, std::string_view b)
{
    if (a.size() + b.size() > UINT32_MAX)
        die("string too large");
    const auto len = static_cast<uint32_t>(a.size() + b.size());
    dynstr s{.len = len, .capacity = len, .data = nullptr};
    if (len != 0) {
        s.data = static_cast<char*>(xmalloc(len));
        if (!a.empty())
            std::memcpy(s.data, a.data(), a.size());
        if (!b.empty())
            std::memcpy(s.data + a.size(), b.data(), b.size());
    }
    return s;
}

dynstr str_slice(const dynstr* s, int from, int to)
{
    WUX_ASSERT(from >= 0 && (to <= from || static_cast<uint32_t>(to) <= s->len));
    if (to <= from)
        return dynstr{0, 0, nullptr};
    return exact_copy(s->data + from, static_cast<uint32_t>(to - from));
}

int str_dealloc(dynstr* s)
{
    arena_release(s->data, s->capacity);
    s->data = nullptr;
    return 0;
}

uint32_t str_len(const dynstr* s)
{
    return s->len;
}

char* to_chars(const dynstr* s)
{
    return s->data;
}

/* ---------- appending ---------- */

void str_push_bytes(dynstr* s, const char* bytes, size_t n)
{
    if (n == 0)
        return;
    if (n > UINT32_MAX - s->len)
        die("text too large");
    auto need = static_cast<uint32_t>(s->len + n);
    if (need > s->capacity) {
        // The analyzer takes a buffer that arena_grow moved out of the
        // arena for a heap block it lost; the arena keeps its own books.
        s->data = arena_grow(s->data, s->capacity, need);
        s->capacity = need;  // NOLINT(clang-analyzer-unix.Malloc)
    }
    std::memcpy(s->data + s->len, bytes, n);
    s->len = need;
}

void str_push_str(dynstr* s, const char* chars)
{
    str_push_bytes(s, chars, std::strlen(chars));
}

/* ---------- loading ---------- */

namespace {

// Bytes in one appended chunk: a chunk ends after a newline byte, after this
// many bytes, or at the end of the stream.
constexpr size_t chunk_max = 63;
// Bytes read from a stream at a time.
constexpr size_t load_block = 1 << 16;

// Calls append(from, n) for each whole chunk at the start of the `have`
// bytes at `bytes` (at the end of the stream, `eof`, what is left is a chunk
// too) and returns how many bytes they took.
template <typename F>
size_t cut_chunks(const char* bytes, size_t have, bool eof, F append)
{
    sep_finder lines = find_seps(bytes, bytes + have, '\n');
    size_t start = 0;
    while (start < have) {
        const char* nl = next_sep(&lines);
        if (nl == bytes + have)
            nl = nullptr;
        const size_t line_end = nl == nullptr ? have : static_cast<size_t>(nl - bytes) + 1;
        while (line_end - start >= chunk_max) {
            append(bytes + start, chunk_max);
            start += chunk_max;
        }
        if (nl == nullptr && !eof)
            break;  // the chunk goes on in the next block
        if (line_end > start)
            append(bytes + start, line_end - start);
        start = line_end;
    }
    return start;
}

// A stream being read into a text.
struct text_load {
    dynstr* text;
    FILE* stream;
    const load_options* how;
    size_t pending = 0;  // bytes read and not yet appended
    size_t total = 0;    // bytes read in all
    bool eof = false;    // the stream has ended
};

// "4 GiB": the first size a text cannot hold, in the largest binary unit
// that tells it whole.
std::string size_held_past()
{
    const uint64_t n = text_max + 1;
    for (auto [unit, name] :
         {std::pair{uint64_t{1} << 30, "GiB"}, {uint64_t{1} << 20, "MiB"}, {uint64_t{1} << 10, "KiB"}})
        if (n % unit == 0)
            return std::to_string(n / unit) + " " + name;
    return std::to_string(n) + " bytes";
}

// What is read is more than a text holds: wux ends, naming it.
[[noreturn]] void die_too_large(const text_load* ld)
{
    const std::string what = safe_to_show(ld->how->name) + ": " + size_held_past() + " or more, the most wux holds";
    die(what.c_str());
}

void count_read(const text_load* ld, size_t n)
{
    if (ld->how->counted != nullptr)
        ld->how->counted->fetch_add(n, std::memory_order_relaxed);
}

// A read that fails after the first bytes came ends wux: editing what came
// would pass for the whole file.
[[noreturn]] void die_read_failed(int error)
{
    std::string what = "cannot read the file to its end: ";
    what += std::strerror(error);
    die(what.c_str());
}

// Reads at most `space` bytes to `at`; a stream that fails before its first
// byte (a directory) ends as an empty one does.
size_t read_block(text_load* ld, char* at, size_t space)
{
    // A read that a signal interrupts (a stop and a continue) goes on.
    size_t got = std::fread(at, 1, space, ld->stream);
    while (got == 0 && std::ferror(ld->stream) && errno == EINTR) {
        std::clearerr(ld->stream);
        got = std::fread(at, 1, space, ld->stream);
    }
    ld->pending += got;
    ld->total += got;
    count_read(ld, got);
    if (!text_size_fits(ld->total))
        die_too_large(ld);
    if (got == 0 && std::ferror(ld->stream) && ld->total != 0)
        die_read_failed(errno);
    if (got == 0)
        ld->eof = true;
    return got;
}

// Bytes that the content of `text` can grow over in place, counted from its
// end: its spare capacity and the room behind it, when it is the newest
// buffer of an arena mapping; 0 for any other buffer.
size_t room_to_grow(const dynstr* text)
{
    if (!arena_is_newest(text->data))
        return 0;
    return (text->capacity - text->len) + arena_room_behind(text->data);
}

// Reads the stream in blocks straight into the room behind the text, and
// cuts them into chunks there: appending a chunk is the text's exact growth
// over bytes already in place, with no copy. A text that outgrows its
// mapping moves to one with room for as much again, so that a text of
// unknown size moves once per doubling. False, with the bytes read and not
// yet appended left behind the content, when there is no room to be had.
bool read_in_place(text_load* ld)
{
    dynstr* text = ld->text;
    while (!ld->eof || ld->pending != 0) {
        size_t room = room_to_grow(text);
        if (!ld->eof && room == ld->pending) {
            const size_t keep = size_t{text->len} + ld->pending;
            char* moved = arena_move(text->data, text->capacity, keep, 2 * (keep + load_block));
            if (moved == nullptr)
                return false;
            text->data = moved;
            room = room_to_grow(text);
        }
        char* pending = text->data + text->len;
        if (!ld->eof) {
            char* at = pending + ld->pending;
            const size_t space = std::min(load_block, room) - ld->pending;
            arena_open_room(text->data, text->capacity, at, space);
            const size_t got = read_block(ld, at, space);
            arena_close_room(text->data, text->capacity, at + got, space - got);
        }
        // Each chunk grows the record to exactly its new length; the arena
        // is told of the growth once for the block.
        const uint32_t old_capacity = text->capacity;
        const size_t used = cut_chunks(pending, ld->pending, ld->eof, [text](const char*, size_t n) {
            WUX_ASSERT(n <= UINT32_MAX - text->len);  // the reads are bounded
            text->len += static_cast<uint32_t>(n);
            text->capacity = std::max(text->capacity, text->len);
        });
        if (text->capacity > old_capacity)
            arena_grow_over(text->data, old_capacity, text->capacity);
        ld->pending -= used;
    }
    return true;
}

// Reads the rest of the stream through a block buffer of its own, each chunk
// copied onto the text; the bytes read behind the content and not yet
// appended come first.
void read_through_buffer(text_load* ld)
{
    dynstr* text = ld->text;
    auto* buf = static_cast<char*>(xmalloc(load_block));
    std::memcpy(buf, text->data + text->len, ld->pending);
    arena_close_room(text->data, text->capacity, text->data + text->len, ld->pending);
    while (!ld->eof || ld->pending != 0) {
        if (!ld->eof)
            read_block(ld, buf + ld->pending, load_block - ld->pending);
        const size_t used =
            cut_chunks(buf, ld->pending, ld->eof, [text](const char* p, size_t n) { str_push_bytes(text, p, n); });
        std::memmove(buf, buf + used, ld->pending - used);
        ld->pending -= used;
    }
    std::free(buf);
}

// What a thread read of one part of a file: its bytes, and the error that
// stopped it short, if one did.
struct part_read {
    size_t got = 0;
    int error = 0;
};

// Reads the bytes [from, to) of the file `fd` to data + from, a few MiB at a
// time, so that the count of bytes read moves.
part_read read_part(const text_load* ld, int fd, char* data, size_t from, size_t to)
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
void read_in_parts(text_load* ld, size_t size, work_plan plan)
{
    dynstr* text = ld->text;
    const int fd = fileno(ld->stream);
    if (fd < 0 || text->len != 0 || room_to_grow(text) < size || ftello(ld->stream) != 0)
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
        die_too_large(ld);
    if (read.end != 0) {
        text->len = static_cast<uint32_t>(read.end);
        text->capacity = std::max(old_capacity, text->len);
        arena_grow_over(data, old_capacity, text->capacity);
    }
    ld->total = read.end;
    if (read.error != 0 && read.end != 0)
        die_read_failed(read.error);
    if (!read.whole || fseeko(ld->stream, static_cast<off_t>(read.end), SEEK_SET) != 0)
        ld->eof = true;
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

dynstr str_from_file(FILE* stream)
{
    struct stat st {};
    const bool regular = stream != nullptr && fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    const size_t size = regular ? static_cast<size_t>(st.st_size) : 0;
    return str_from_file_with(stream, load_options{.size = size, .plan = load_plan(size)});
}

dynstr str_from_file_with(FILE* stream, const load_options& how)
{
    if (stream == nullptr)
        return str_new();
    // The text starts as the newest buffer of an arena mapping, with room
    // behind it; only when the system gives no mapping do the blocks go
    // through a buffer of their own.
    dynstr text{.len = 0, .capacity = 1, .data = arena_alloc(1)};
    text.data[0] = '\0';
    text_load ld{.text = &text, .stream = stream, .how = &how};
    // A larger file than a text holds is refused before anything is read.
    if (!text_size_fits(how.size))
        die_too_large(&ld);
    if (how.plan.threads > 1 && how.size != 0)
        read_in_parts(&ld, how.size, how.plan);
    if (!read_in_place(&ld))
        read_through_buffer(&ld);
    std::fclose(stream);
    return text;
}

/* ---------- splitting ---------- */

namespace {

// A window of the text, for the split: the pieces that start in it belong
// to it, wherever they end.
struct window {
    size_t from;
    size_t to;
    bool inside;       // `from` lies inside a piece that started before it
    size_t count = 0;  // pieces starting in it
    size_t bytes = 0;  // their bytes
};

// Calls piece(from, to) for every piece (a non-empty run of bytes between
// `sep` bytes) that starts in window w of the text `data` of `len` bytes: a
// piece that started before the window is not its own, and its own last
// piece may end beyond it.
template <typename F>
void for_each_piece_of(const char* data, size_t len, const window& w, char sep, F piece)
{
    const char* p = data + w.from;
    const char* stop = data + w.to;
    if (w.inside) {
        const auto* nl = static_cast<const char*>(std::memchr(p, sep, static_cast<size_t>(stop - p)));
        if (nl == nullptr)
            return;
        p = nl + 1;
    }
    sep_finder seps = find_seps(p, data + len, sep);
    while (p < stop) {
        const char* q = next_sep(&seps);
        if (q > p)
            piece(p, q);
        p = q + 1;
    }
}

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

}  // namespace

dynstr* str_split(const dynstr* s, int* count, char sep)
{
    if (s->len == 0) {
        *count = 0;
        return static_cast<dynstr*>(xmalloc(0));
    }
    // Count first, so that the array is allocated once at its final size.
    const window all{0, s->len, false};
    size_t pieces = 0;
    for_each_piece_of(s->data, s->len, all, sep, [&](const char* from, const char* to) {
        if (to - from > INT32_MAX)
            die("line too long");
        ++pieces;
    });
    if (pieces > INT32_MAX)
        die("too many lines");
    *count = static_cast<int>(pieces);

    auto* out = static_cast<dynstr*>(xmalloc(pieces * sizeof(dynstr)));
    size_t i = 0;
    for_each_piece_of(s->data, s->len, all, sep, [&](const char* from, const char* to) {
        auto len = static_cast<uint32_t>(to - from);
        char* data = arena_alloc(len);
        std::memcpy(data, from, len);
        out[i++] = dynstr{len, len, data};
    });
    return out;
}

dynstr* str_lines(const dynstr* s, int* count)
{
    return str_split(s, count, '\n');
}

dynstr* str_take_lines(dynstr* text, int* count)
{
    return str_take_lines_with(text, count, split_plan(text->len));
}

namespace {

// The windows of a text of `len` bytes, `part` bytes each.
std::vector<window> cut_windows(const char* data, size_t len, size_t part)
{
    std::vector<window> windows;
    windows.reserve(len / part + 1);
    for (size_t at = 0; at < len; at += part)
        windows.push_back(window{at, std::min(len, at + part), at > 0 && data[at - 1] != '\n'});
    return windows;
}

// Counts the pieces of every window and their bytes, on the pool's threads,
// and returns where each window's lines start in the lines array (one more
// entry at the end: the number of lines). A line too long or too many of
// them end wux, on this thread.
std::vector<size_t> count_lines(worker_pool* pool, const char* data, size_t len, std::vector<window>* windows)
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
            long_line |= to - from > INT32_MAX;
            ++count;
            bytes += static_cast<size_t>(to - from);
        });
        w.count = count;
        w.bytes = bytes;
        too_long[k] = static_cast<char>(long_line);
    });
    if (std::find(too_long.begin(), too_long.end(), 1) != too_long.end())
        die("line too long");
    std::vector<size_t> first(windows->size() + 1, 0);
    for (size_t k = 0; k < windows->size(); ++k)
        first[k + 1] = first[k] + (*windows)[k].count;
    if (first.back() > INT32_MAX)
        die("too many lines");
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

dynstr* str_take_lines_with(dynstr* text, int* count, work_plan plan)
{
    const char* data = text->data;
    const size_t len = text->len;
    std::vector<window> windows = cut_windows(data, len, plan.part);
    worker_pool pool(static_cast<unsigned>(std::min<size_t>(plan.threads, std::max<size_t>(windows.size(), 1))));
    // Count first: the array is made once, at its final size, and each
    // window knows where its lines go in it.
    const std::vector<size_t> first = count_lines(&pool, data, len, &windows);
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

/* ---------- single-byte edits and joining ---------- */

namespace {

// Makes room for one more byte: a full buffer grows by exactly one byte.
void grow_by_one(dynstr* s)
{
    if (s->len < s->capacity)
        return;
    if (s->capacity == UINT32_MAX)
        die("string too large");
    s->data = arena_grow(s->data, s->capacity, size_t{s->capacity} + 1);
    s->capacity += 1;
}

}  // namespace

int str_insert(dynstr* s, int pos, char ch)
{
    auto at = static_cast<uint32_t>(pos);
    if (at > s->len)
        return -1;
    grow_by_one(s);
    std::memmove(s->data + at + 1, s->data + at, s->len - at);
    s->data[at] = ch;
    s->len += 1;
    return 0;
}

int str_insert_bytes(dynstr* s, int pos, const char* bytes, size_t n)
{
    const auto at = static_cast<uint32_t>(pos);
    if (at > s->len)
        return -1;
    if (n > UINT32_MAX - s->len)
        die("string too large");
    const auto len = static_cast<uint32_t>(s->len + n);
    const uint32_t tail = s->len - at;
    if (len > s->capacity) {
        s->data = arena_grow_with_gap(s->data, s->capacity, len, at, tail, n);
        s->capacity = len;
    } else if (n != 0) {
        std::memmove(s->data + at + n, s->data + at, tail);
    }
    if (n != 0)
        std::memcpy(s->data + at, bytes, n);
    s->len = len;
    return 0;
}

int str_remove(dynstr* s, int pos)
{
    auto at = static_cast<uint32_t>(pos);
    if (at >= s->len)
        return -1;
    std::memmove(s->data + at, s->data + at + 1, s->len - at - 1);
    s->len -= 1;
    return 0;
}

dynstr str_merge(const dynstr* a, const dynstr* b)
{
    if (b->len > UINT32_MAX - a->len)
        die("string too large");
    uint32_t len = a->len + b->len;
    dynstr s{len, len, nullptr};
    if (len != 0) {
        s.data = static_cast<char*>(xmalloc(len));
        if (a->len != 0)
            std::memcpy(s.data, a->data, a->len);
        if (b->len != 0)
            std::memcpy(s.data + a->len, b->data, b->len);
    }
    return s;
}

int str_push(dynstr* s, char ch)
{
    grow_by_one(s);
    s->data[s->len] = ch;
    s->len += 1;
    return 0;
}

char str_pop(dynstr* s)
{
    if (s->len == 0)
        return 0;
    s->len -= 1;
    return s->data[s->len];
}
