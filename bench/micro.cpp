// Microbenchmarks of the hot paths: loading a stream, splitting into lines,
// inserting into a long line, a full-screen redraw, and reading keys (and a
// sequence of megabytes that is dropped as it comes).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <curses.h>

#include "dynstr.h"
#include "editor.h"
#include "input.h"
#include "test_editors.h"
#include "test_screen.h"
#include "test_strings.h"

namespace {

// Lines of 20 to 120 printable bytes, the same every time.
std::string random_text(size_t size)
{
    std::mt19937 rng(42);
    std::string text;
    text.reserve(size);
    while (text.size() < size) {
        size_t len = 20 + rng() % 101;
        for (size_t i = 0; i < len && text.size() < size - 1; ++i)
            text += static_cast<char>(0x21 + rng() % 94);
        text += '\n';
    }
    return text;
}

void BM_load_stream(benchmark::State& state)
{
    std::string text = random_text(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
        FILE* f = fmemopen(text.data(), text.size(), "r");
        dynstr s = str_from_file(f);
        benchmark::DoNotOptimize(s.data);
        str_dealloc(&s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_load_stream)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_split_lines(benchmark::State& state)
{
    std::string text = random_text(static_cast<size_t>(state.range(0)));
    dynstr s = make_str(text);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
        int count = 0;
        dynstr* lines = str_lines(&s, &count);
        const owned_lines owned(lines, count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    str_dealloc(&s);
}
BENCHMARK(BM_split_lines)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_insert_long_line(benchmark::State& state)
{
    // A byte in and out again at positions spread over the line, so that the
    // line keeps its length.
    dynstr line = make_str(std::string(static_cast<size_t>(state.range(0)), 'x'));
    int pos = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
        str_insert(&line, pos, 'y');
        str_remove(&line, pos);
        pos = (pos + 7919) % static_cast<int>(line.len);
    }
    str_dealloc(&line);
}
BENCHMARK(BM_insert_long_line)->Arg(100)->Arg(1 << 20)->Arg(50 << 20);

void BM_refresh_buffer(benchmark::State& state)
{
    test_screen screen(24, 80);
    editor e = editor_of(random_text(1 << 20));
    e.xoff = static_cast<uint32_t>(state.range(0));
    for (auto _ : state)  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
        refresh_buffer(&e);
    release(e);
}
BENCHMARK(BM_refresh_buffer)->Arg(0)->Arg(40);

// Bytes through the key reader in reads of 64 KiB: typed letters, or the
// parameter bytes of one endless sequence, which the reader drops as they
// come.
void BM_reader(benchmark::State& state)
{
    const std::vector<key_binding> keys{{"\x1b[A", KEY_UP}, {"\x1b[3~", KEY_DC}};
    const std::string block(size_t{64} << 10, state.range(0) != 0 ? '9' : 'x');
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
        input_reader r = reader_new(&keys);
        if (state.range(0) != 0)
            reader_feed(&r, "\x1b[", 2);
        size_t events = 0;
        for (size_t fed = 0; fed < size_t{32} << 20; fed += block.size()) {
            reader_feed(&r, block.data(), block.size());
            reader_take_events(&r, false, [&](const input_event&) {
                ++events;
                return true;
            });
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (int64_t{32} << 20));
}
BENCHMARK(BM_reader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
