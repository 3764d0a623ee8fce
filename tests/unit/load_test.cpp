// A file's load and its split into lines: a text split window by window
// as it is released, a file too large refused before it is read, and the
// load and the split on several threads against one thread's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arena.h"
#include "dynstr.h"
#include "load.h"
#include "test_strings.h"
#include "texts.h"

TEST(TakeLines, ALargeTextSplitsLikeASmallOne)
{
    // Large texts are split window by window, the windows already split
    // given back; lines that cross a window's edge, a line longer than a
    // window and blank lines must come out as from a single split, however
    // the text was made: in memory, loaded from a stream that outgrows its
    // first mapping (read in place until the room is used up, then moved to
    // a larger mapping), or from a file whose size is known (read in place in
    // a mapping reserved for it, its pages moved under the lines).
    const size_t huge = split_window + 4321;
    std::string text(huge, 'a');
    text += "\n\n";
    const std::string mid = std::string(99, 'b') + "\n\n";
    const uint32_t mids = 660000;  // about 67 MB: more than a mapping
    for (uint32_t i = 0; i < mids; ++i)
        text += mid;
    text += "tail";
    enum class made { in_memory, stream_of_unknown_size, file_of_known_size };
    for (made how : {made::in_memory, made::stream_of_unknown_size, made::file_of_known_size}) {
        SCOPED_TRACE(static_cast<int>(how));
        if (how == made::file_of_known_size)
            arena_reserve(text.size());
        dynstr loaded = how == made::in_memory ? make_str(text) : load_bytes(text);
        int count = -1;
        dynstr* array = load_take_lines(&loaded, &count);
        const owned_lines lines(array, count);
        EXPECT_EQ(loaded.data, nullptr) << "the text is released";
        ASSERT_EQ(count, static_cast<int>(mids + 2));
        EXPECT_EQ(content(lines[0]), std::string(huge, 'a'));
        EXPECT_EQ(lines[0].capacity, huge);
        int wrong = 0;
        for (int i = 1; i <= static_cast<int>(mids); ++i)
            wrong += content(lines[i]) != std::string(99, 'b') || lines[i].capacity != 99;
        EXPECT_EQ(wrong, 0) << "middle lines that came out wrong";
        EXPECT_EQ(content(lines[mids + 1]), "tail");
    }
}

TEST(Limits, ATextHoldsUpToItsLimitAndAFileLargerIsRefusedBeforeItIsRead)
{
    EXPECT_TRUE(text_size_fits(text_max));
    EXPECT_FALSE(text_size_fits(text_max + 1));
    if (text_max == UINT32_MAX) {
        EXPECT_TRUE(text_size_fits((uint64_t{1} << 32) - 1));
        EXPECT_FALSE(text_size_fits(uint64_t{1} << 32));
    }
    // The stream's file says it is larger than a text holds: nothing of it
    // is read (the stream holds three bytes), and the message names it as
    // the start trace would on that stream: as it is, standard error being a
    // pipe here (on a terminal, in its printable form).
    const load_options too_large{.size = static_cast<size_t>(text_max) + 1, .name = "big\x1b]2;x\a.txt"};
    const char* said = text_max == UINT32_MAX
                           ? "^wux: big\x1b]2;x\a\\.txt: 4 GiB or more, the most wux holds\n$"
                           : "^wux: big\x1b]2;x\a\\.txt: [0-9]+ [KMG]iB or more, the most wux holds\n$";
    EXPECT_EXIT(load_from_file(stream_of("abc"), too_large), testing::ExitedWithCode(1), said);
}

namespace {

// Parts and windows small enough for a short text to cross many of them.
constexpr size_t small_part = 4096;

// Texts that end inside, at and across the boundaries of parts of
// small_part bytes: no newline at all, a newline as the last or the first
// byte of a part, lines that span several parts, empty lines at a boundary,
// zero bytes.
std::vector<std::pair<std::string, std::string>> boundary_texts()
{
    std::vector<std::pair<std::string, std::string>> texts;
    const size_t p = small_part;
    texts.emplace_back("no newline", std::string(3 * p + 5, 'n'));
    for (size_t size : {p - 1, p, p + 1, 2 * p, 3 * p - 1}) {
        std::string t(size, 'x');
        for (size_t i = 17; i < size; i += 97)
            t[i] = '\n';
        texts.emplace_back("lines, " + std::to_string(size) + " bytes", t);
    }
    for (size_t b : {p, 2 * p, 3 * p}) {
        std::string last(4 * p, 'a');
        last[b - 1] = '\n';
        texts.emplace_back("newline ending a part at " + std::to_string(b), last);
        std::string first(4 * p, 'b');
        first[b] = '\n';
        texts.emplace_back("newline starting a part at " + std::to_string(b), first);
        std::string empty(4 * p, 'c');
        empty[b - 1] = empty[b] = empty[b + 1] = '\n';
        texts.emplace_back("empty lines at " + std::to_string(b), empty);
    }
    std::string spanning = "short\n" + std::string(3 * p + 7, 's') + "\nshort again\n\n";
    texts.emplace_back("a line over several parts", spanning + spanning + "end");
    std::string zeros(2 * p + 3, '\0');
    zeros[p] = '\n';
    texts.emplace_back("zero bytes", zeros);
    texts.emplace_back("newlines only", std::string(2 * p + 9, '\n'));
    return texts;
}

}  // namespace

TEST(Threads, TheLoadOnSeveralThreadsGivesTheBytesOneThreadGives)
{
    for (const auto& [what, text] : boundary_texts()) {
        for (unsigned threads : {2u, 8u}) {
            owned_str one(load_from_file(stream_of(text), {.size = text.size(), .plan = {1, small_part}}));
            owned_str many(load_from_file(stream_of(text), {.size = text.size(), .plan = {threads, small_part}}));
            EXPECT_EQ(content(many.s), content(one.s)) << what << ", " << threads << " threads";
            EXPECT_EQ(content(many.s), text) << what;
            EXPECT_EQ(many.s.capacity, std::max<size_t>(text.size(), 1)) << what;
        }
    }
}

TEST(Threads, AFileThatGrewOrShrankWhileReadIsReadToItsEnd)
{
    // The size the system told and the bytes the file holds when it is read
    // differ: what counts is what is there, never a gap or stale bytes.
    std::string text;
    while (text.size() < 5 * small_part)
        text += "grown or shrunk, every byte where it belongs\n";
    for (size_t told :
         {text.size() - 3 * small_part - 11, text.size() - 1, text.size() + 1, text.size() + 4 * small_part}) {
        owned_str read(load_from_file(stream_of(text), {.size = told, .plan = {8, small_part}}));
        EXPECT_EQ(content(read.s), text) << "told " << told << " of " << text.size();
        EXPECT_EQ(read.s.capacity, text.size());
    }
}

TEST(Threads, TheSplitOnSeveralThreadsGivesTheLinesOneThreadGives)
{
    for (const auto& [what, text] : boundary_texts()) {
        owned_str source(make_str(text));
        int want_count = -1;
        dynstr* want_array = str_lines(&source.s, &want_count);
        const owned_lines want(want_array, want_count);
        for (work_plan plan :
             {work_plan{1, small_part}, work_plan{2, small_part}, work_plan{8, small_part}, work_plan{8, 1000}}) {
            dynstr copy = make_str(text);
            int count = -1;
            dynstr* array = load_take_lines_with(&copy, &count, plan);
            const owned_lines lines(array, count);
            EXPECT_EQ(lines.contents(), want.contents())
                << what << ", " << plan.threads << " threads, windows of " << plan.part;
            for (int i = 0; i < count; ++i)
                EXPECT_EQ(lines[i].len, lines[i].capacity);
        }
    }
}

TEST(Threads, AReadPastALineMadeByAThreadIsCaught)
{
#if defined(__SANITIZE_ADDRESS__)
    dynstr text = make_str(std::string(100, 'a') + "\n" + std::string(100, 'b') + "\n");
    int count = 0;
    dynstr* array = load_take_lines_with(&text, &count, work_plan{8, 64});
    const owned_lines lines(array, count);
    ASSERT_EQ(count, 2);
    EXPECT_DEATH({ [[maybe_unused]] volatile char past = lines[1].data[lines[1].len]; }, "AddressSanitizer");
#else
    GTEST_SKIP() << "AddressSanitizer (the Debug build) catches it";
#endif
}

// Run on its own by tests/memcheck.sh, which expects memcheck to report the
// line this leaves: a line made by a thread is a block of its own.
TEST(Threads, DISABLED_ALineOfASplitOnSeveralThreadsLeftUnreleased)
{
    dynstr text = make_str(numbered_lines(200, "a line made by a thread, "));
    int count = 0;
    dynstr* lines = load_take_lines_with(&text, &count, work_plan{8, 512});
    for (int i = 1; i < count; ++i)
        str_dealloc(&lines[i]);
    std::free(lines);
}

TEST(Limits, LinesAndTheirLengthHoldUpToTheirLimitsAndEndWuxOnePast)
{
    // Made small for the test: lines of 8 bytes at most, 3 of them.
    const split_limits small{.longest = 8, .most = 3, .name = "small\x1b.txt"};
    for (work_plan plan : {work_plan{1, split_window}, work_plan{4, 4}}) {
        SCOPED_TRACE(plan.threads);
        dynstr text = make_str("12345678\n\nb\nc");
        int count = -1;
        dynstr* array = load_take_lines_with(&text, &count, plan, small);
        const owned_lines lines(array, count);
        EXPECT_EQ(lines.contents(), (std::vector<std::string>{"12345678", "b", "c"})) << "at the limits";
        // One past either, wux ends before any line is made, naming the text
        // as it is (standard error is a pipe here).
        EXPECT_EXIT(
            {
                dynstr t = make_str("b\n123456789\nc\n");
                int n = 0;
                load_take_lines_with(&t, &n, plan, small);
            },
            testing::ExitedWithCode(1), "^wux: small\x1b\\.txt: a line of 9 bytes or more, the most wux holds\n$");
        EXPECT_EXIT(
            {
                dynstr t = make_str("a\nb\n\nc\nd");
                int n = 0;
                load_take_lines_with(&t, &n, plan, small);
            },
            testing::ExitedWithCode(1), "^wux: small\x1b\\.txt: 4 lines or more, the most wux holds\n$");
    }
}
