// Loading arbitrary bytes from a file (in parts on several threads or as a
// stream, read in place in the arena, with or without room made for the
// size expected, moved to a larger mapping once the room is used up) and
// splitting them into lines, on one thread or several, checked against a
// straightforward reference split; then an editor built from the same text,
// which splits it window by window and gives each window back, whose pages
// the next lines reuse (the fuzz build makes windows and mappings small),
// must hold the same lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "arena.h"
#include "check.h"
#include "dynstr.h"
#include "load.h"
#include "test_editors.h"
#include "test_screen.h"
#include "test_strings.h"

namespace {

// Each line holds exactly its bytes in a buffer of exactly their size, and
// the lines are `want`.
void check_lines(const owned_lines& lines, const std::vector<std::string>& want)
{
    CHECK(lines.count == static_cast<int>(want.size()));
    for (int i = 0; i < lines.count; ++i)
        CHECK(lines[i].len == lines[i].capacity);
    CHECK(lines.contents() == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // The size the load is told to expect, as for a file: none (a stream),
    // the size, or one that the file outgrew or fell short of while read;
    // and how it shares the work: one thread, or up to 8 on small parts, so
    // that the parts' boundaries fall all over the text.
    size_t told = 0;
    work_plan plan{1, 1};
    if (size != 0) {
        const size_t expected[] = {0, size, size / 2, size * 2};
        told = expected[data[0] % 4];
        arena_reserve(told);
        plan = work_plan{1u + data[0] / 32u, 1u + data[size - 1] * 16u};
    }
    // A file of its own, read with pread by the parts' threads.
    const int fd = memfd_create("fuzz_load", 0);
    CHECK(fd >= 0);
    CHECK(write(fd, bytes.data(), size) == static_cast<ssize_t>(size));
    CHECK(lseek(fd, 0, SEEK_SET) == 0);
    FILE* stream = fdopen(fd, "r");
    CHECK(stream != nullptr);
    dynstr text = load_from_file(stream, {.size = told, .plan = plan});
    CHECK(text.len == size);
    CHECK(text.capacity == std::max<size_t>(size, 1));
    CHECK(size == 0 || std::string(text.data, text.len) == bytes);

    const std::vector<std::string> want = reference_lines(bytes);
    int count = -1;
    dynstr* array = str_lines(&text, &count);
    check_lines(owned_lines(array, count), want);
    // The split of a text released as it goes, on the same plan.
    dynstr copy = make_str(bytes);
    int taken_count = -1;
    dynstr* taken = load_take_lines_with(&copy, &taken_count, plan);
    check_lines(owned_lines(taken, taken_count), want);

    static test_screen screen(24, 80);
    editor e = editor_from(text);  // takes the text over
    CHECK(lines_of(e) == want);
    release(e);
    return 0;
}
