// The byte string: exact capacities, byte-exact loading, splitting, slices
// and the single-byte edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arena.h"
#include "dynstr.h"
#include "test_strings.h"
#include "texts.h"

using namespace std::string_literals;

namespace {

std::vector<std::string> split_all(const std::string& text, char sep)
{
    owned_str src(make_str(text));
    int count = -1;
    dynstr* array = str_split(&src.s, &count, sep);
    const owned_lines pieces(array, count);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(pieces[i].len, pieces[i].capacity) << "piece " << i;
    EXPECT_EQ(content(src.s), text) << "the source must stay as it was";
    return pieces.contents();
}

}  // namespace

TEST(Construct, CapacitiesAreExact)
{
    owned_str fresh(str_new());
    EXPECT_EQ(fresh.s.len, 0u);
    EXPECT_EQ(fresh.s.capacity, 1u);
    EXPECT_EQ(fresh.s.data[0], 0) << "a new buffer is zero-filled";

    owned_str none(str_with_capacity(0));
    EXPECT_EQ(none.s.len, 0u);
    EXPECT_EQ(none.s.capacity, 0u);

    owned_str ten(str_with_capacity(10));
    EXPECT_EQ(ten.s.capacity, 10u);
    EXPECT_EQ(std::string(ten.s.data, 10), std::string(10, '\0'));

    owned_str abc(str_from_chars("abc"));
    EXPECT_EQ(abc.s.len, 3u);
    EXPECT_EQ(abc.s.capacity, 3u);
    EXPECT_EQ(content(abc.s), "abc");
}

TEST(Construct, FromSliceStopsAtZeroButKeepsItsLength)
{
    owned_str s(str_from_slice("ab\0", 4));
    EXPECT_EQ(s.s.len, 4u);
    EXPECT_EQ(s.s.capacity, 4u);
    EXPECT_EQ(content(s.s), "ab\0\0"s);
}

TEST(Slice, CopiesRangeWithZeroBytes)
{
    owned_str src(make_str("a\0bcd"s));
    struct {
        int from, to;
        std::string want;
    } cases[] = {
        {0, 5, "a\0bcd"s}, {1, 3, "\0b"s}, {4, 5, "d"}, {2, 2, ""}, {3, 1, ""},
    };
    for (const auto& c : cases) {
        owned_str piece(str_slice(&src.s, c.from, c.to));
        EXPECT_EQ(content(piece.s), c.want) << c.from << ".." << c.to;
        EXPECT_EQ(piece.s.capacity, c.want.size()) << c.from << ".." << c.to;
    }
    EXPECT_EQ(content(src.s), "a\0bcd"s);
}

TEST(Append, GrowsToExactlyTheNewLength)
{
    owned_str a(str_new());
    str_push_str(&a.s, "xyz");
    EXPECT_EQ(a.s.len, 3u);
    EXPECT_EQ(a.s.capacity, 3u);
    str_push_str(&a.s, "");
    EXPECT_EQ(a.s.capacity, 3u) << "an empty append changes nothing";
    str_push_str(&a.s, "12");
    EXPECT_EQ(content(a.s), "xyz12");
    EXPECT_EQ(a.s.capacity, 5u);

    owned_str roomy(str_with_capacity(10));
    str_push_str(&roomy.s, "xyz");
    EXPECT_EQ(roomy.s.len, 3u);
    EXPECT_EQ(roomy.s.capacity, 10u) << "room enough: no growth";

    owned_str bytes(str_new());
    str_push_bytes(&bytes.s, "a\0b", 3);
    EXPECT_EQ(content(bytes.s), "a\0b"s);
    EXPECT_EQ(bytes.s.capacity, 3u);
}

TEST(Split, DropsEmptyPiecesAndKeepsOrder)
{
    struct {
        std::string text;
        char sep;
        std::vector<std::string> want;
    } cases[] = {
        {",a,,b,", ',', {"a", "b"}},
        {",", ',', {}},
        {"", ',', {}},
        {"a", ',', {"a"}},
        {"a\n\nb\n", '\n', {"a", "b"}},
        {"\n\n\n", '\n', {}},
        {"a\r\nb", '\n', {"a\r", "b"}},
        {"a\r\n\r\nb\r\n", '\n', {"a\r", "\r", "b\r"}},
        {"ab\0cd\nef\n"s, '\n', {"ab\0cd"s, "ef"}},
        {"\0\n\0"s, '\n', {"\0"s, "\0"s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(split_all(c.text, c.sep), c.want);
    }
}

TEST(Split, EmptyResultIsAnArrayTheCallerCanGrow)
{
    owned_str src(str_new());
    int count = -1;
    dynstr* lines = str_lines(&src.s, &count);
    EXPECT_EQ(count, 0);
    auto* grown = static_cast<dynstr*>(std::realloc(lines, sizeof(dynstr)));
    if (grown == nullptr) {
        std::free(lines);
        FAIL() << "realloc failed";
    }
    grown[0] = str_new();
    const owned_lines one(grown, 1);
    EXPECT_EQ(content(one[0]), "");
}

TEST(Load, NullStreamAndEmptyFileGiveAnEmptyString)
{
    owned_str null_stream(str_from_file(nullptr));
    EXPECT_EQ(null_stream.s.len, 0u);
    EXPECT_EQ(null_stream.s.capacity, 1u);

    owned_str empty(load_bytes(""));
    EXPECT_EQ(empty.s.len, 0u);
    EXPECT_EQ(empty.s.capacity, 1u);
}

namespace {

// A stream that delivers `bytes`, then fails with EIO. Its state is static,
// so that a death test that ends inside the read leaks nothing.
FILE* failing_stream(const std::string& bytes)
{
    struct state {
        std::string bytes;
        size_t at = 0;
    };
    static state st;
    st = state{bytes, 0};
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* buf, size_t size) -> ssize_t {
        auto* s = static_cast<state*>(cookie);
        if (s->at == s->bytes.size()) {
            errno = EIO;
            return -1;
        }
        size_t n = std::min(size, s->bytes.size() - s->at);
        std::copy_n(s->bytes.data() + s->at, n, buf);
        s->at += n;
        return static_cast<ssize_t>(n);
    };
    return fopencookie(&st, "r", io);
}

}  // namespace

TEST(Load, AStreamThatFailsAtOnceIsEmptyAndOneThatFailsLaterIsFatal)
{
    owned_str at_once(str_from_file(failing_stream("")));
    EXPECT_EQ(at_once.s.len, 0u);
    EXPECT_EXIT(str_from_file(failing_stream("abc\n")), testing::ExitedWithCode(1),
                "^wux: cannot read the file to its end: Input/output error\n$");
    EXPECT_EXIT(str_from_file(failing_stream(std::string(200000, 'x'))), testing::ExitedWithCode(1),
                "^wux: cannot read the file to its end");
}

TEST(Load, KeepsEveryByteExactly)
{
    std::string all_bytes;
    for (int b = 0; b < 256; ++b)
        all_bytes += static_cast<char>(b);
    const std::string cases[] = {
        "a\n\nb\n",
        "a\r\nb",
        std::string(100, 'x') + "\n",
        "ab\0cd\nef\n"s,
        std::string(63, 'y'),
        std::string(64, 'y') + "\n" + std::string(70000, 'z'),
        all_bytes + all_bytes,
        std::string(5000, '\n'),
    };
    for (const std::string& bytes : cases) {
        owned_str text(load_bytes(bytes));
        EXPECT_EQ(content(text.s), bytes) << "length " << bytes.size();
        EXPECT_EQ(text.s.capacity, std::max<size_t>(bytes.size(), 1)) << "length " << bytes.size();
    }
}

TEST(Load, LinesOfALoadedFile)
{
    owned_str text(load_bytes("ab\0cd\nef\n"s));
    int count = 0;
    dynstr* array = str_lines(&text.s, &count);
    const owned_lines lines(array, count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(content(lines[0]), "ab\0cd"s) << "a zero byte neither ends nor merges lines";
    EXPECT_EQ(content(lines[1]), "ef");
}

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
        dynstr* array = str_take_lines(&loaded, &count);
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

TEST(Insert, GoesAtAnyPositionUpToLenAndGrowsByOneByte)
{
    owned_str s(str_new());
    EXPECT_EQ(str_insert(&s.s, 0, 'b'), 0);
    EXPECT_EQ(s.s.capacity, 1u) << "the first byte fits a new string";
    EXPECT_EQ(str_insert(&s.s, 0, 'a'), 0);
    EXPECT_EQ(content(s.s), "ab");
    EXPECT_EQ(s.s.capacity, 2u);
    EXPECT_EQ(str_insert(&s.s, 2, 'c'), 0) << "at len appends";
    EXPECT_EQ(str_insert(&s.s, 1, '\0'), 0);
    EXPECT_EQ(content(s.s), "a\0bc"s);
    EXPECT_EQ(s.s.capacity, 4u);

    for (int bad : {5, -1, INT32_MIN}) {
        EXPECT_EQ(str_insert(&s.s, bad, 'z'), -1) << bad;
        EXPECT_EQ(content(s.s), "a\0bc"s);
        EXPECT_EQ(s.s.capacity, 4u);
    }

    owned_str empty_slice(str_with_capacity(0));
    EXPECT_EQ(str_insert(&empty_slice.s, 0, 'q'), 0);
    EXPECT_EQ(empty_slice.s.len, 1u);
    EXPECT_EQ(empty_slice.s.capacity, 1u);
}

TEST(Growth, EachByteThatDoesNotFitGrowsTheBufferByExactlyOne)
{
    // A string that receives bytes one at a time is resized once for every
    // byte that does not fit, by one byte: never by more.
    struct growth_case {
        const char* what;
        dynstr (*start)();
        int (*add)(dynstr*, int k);  // adds the k-th byte
    };
    const growth_case cases[] = {
        {"pushed onto a new string", str_new, [](dynstr* s, int) { return str_push(s, 'p'); }},
        {"inserted at the end of a new string", str_new,
         [](dynstr* s, int) { return str_insert(s, static_cast<int>(s->len), 'e'); }},
        {"inserted at the front of an empty slice", [] { return str_with_capacity(0); },
         [](dynstr* s, int) { return str_insert(s, 0, 'f'); }},
        {"inserted in the middle", [] { return str_from_chars("ab"); },
         [](dynstr* s, int) { return str_insert(s, 1, 'm'); }},
    };
    for (const growth_case& c : cases) {
        owned_str s(c.start());
        const uint32_t first = s.s.len;
        for (int k = 1; k <= 12; ++k) {
            ASSERT_EQ(c.add(&s.s, k), 0) << c.what;
            EXPECT_EQ(s.s.len, first + static_cast<uint32_t>(k)) << c.what;
            EXPECT_EQ(s.s.capacity, std::max(s.s.len, 1u)) << c.what << ", byte " << k;
        }
    }
}

TEST(Remove, PositionsAndNoShrinking)
{
    owned_str s(str_from_chars("abcd"));
    EXPECT_EQ(str_remove(&s.s, 3), 0);
    EXPECT_EQ(content(s.s), "abc");
    EXPECT_EQ(str_remove(&s.s, 0), 0);
    EXPECT_EQ(content(s.s), "bc");
    EXPECT_EQ(s.s.capacity, 4u);
    for (int bad : {2, -1, 100}) {
        EXPECT_EQ(str_remove(&s.s, bad), -1) << bad;
        EXPECT_EQ(content(s.s), "bc");
    }
    // Spare room from a removal is used before the buffer grows again.
    EXPECT_EQ(str_insert(&s.s, 2, 'x'), 0);
    EXPECT_EQ(s.s.capacity, 4u);

    owned_str empty(str_new());
    EXPECT_EQ(str_remove(&empty.s, 0), -1);
}

TEST(Merge, NewExactStringAndSourcesUntouched)
{
    owned_str a(str_from_chars("ab"));
    owned_str b(str_from_chars("cd"));
    owned_str ab(str_merge(&a.s, &b.s));
    EXPECT_EQ(content(ab.s), "abcd");
    EXPECT_EQ(ab.s.capacity, 4u);
    EXPECT_EQ(content(a.s), "ab");
    EXPECT_EQ(content(b.s), "cd");

    owned_str self(str_merge(&a.s, &a.s));
    EXPECT_EQ(content(self.s), "abab");

    owned_str e1(str_with_capacity(0));
    owned_str e2(str_new());
    owned_str none(str_merge(&e1.s, &e2.s));
    EXPECT_EQ(none.s.len, 0u);
    EXPECT_EQ(none.s.capacity, 0u);
}

TEST(PushPop, LastInFirstOut)
{
    owned_str s(str_new());
    EXPECT_EQ(str_push(&s.s, 'x'), 0);
    EXPECT_EQ(s.s.capacity, 1u);
    EXPECT_EQ(str_push(&s.s, 'y'), 0);
    EXPECT_EQ(s.s.capacity, 2u);
    EXPECT_EQ(str_pop(&s.s), 'y');
    EXPECT_EQ(str_pop(&s.s), 'x');
    EXPECT_EQ(str_pop(&s.s), 0);
    EXPECT_EQ(s.s.len, 0u);
    EXPECT_EQ(s.s.capacity, 2u);
}

// Sizes that do not fit the 32-bit fields end the program with a message;
// the records here only claim their size, so nothing is allocated.
TEST(Limits, SizesThatWouldWrapEndTheProgram)
{
    char byte = 0;
    dynstr full{UINT32_MAX, UINT32_MAX, &byte};
    EXPECT_EXIT(str_push(&full, 'x'), testing::ExitedWithCode(1), "^wux: string too large\n$");
    EXPECT_EXIT(str_insert(&full, 0, 'x'), testing::ExitedWithCode(1), "^wux: string too large\n$");
    EXPECT_EXIT(str_push_str(&full, "x"), testing::ExitedWithCode(1), "^wux: text too large\n$");
    dynstr one{1, 1, &byte};
    EXPECT_EXIT(str_merge(&full, &one), testing::ExitedWithCode(1), "^wux: string too large\n$");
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
    // is read (the stream holds three bytes), and the message names it in
    // its printable form.
    const load_options too_large{.size = static_cast<size_t>(text_max) + 1, .name = "big\x1b]2;x\a.txt"};
    const char* said = text_max == UINT32_MAX
                           ? "^wux: big\\?]2;x\\?\\.txt: 4 GiB or more, the most wux holds\n$"
                           : "^wux: big\\?]2;x\\?\\.txt: [0-9]+ [KMG]iB or more, the most wux holds\n$";
    EXPECT_EXIT(str_from_file_with(stream_of("abc"), too_large), testing::ExitedWithCode(1), said);
}

/* ---------- the load and the split on several threads ---------- */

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
            owned_str one(str_from_file_with(stream_of(text), {.size = text.size(), .plan = {1, small_part}}));
            owned_str many(str_from_file_with(stream_of(text), {.size = text.size(), .plan = {threads, small_part}}));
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
        owned_str read(str_from_file_with(stream_of(text), {.size = told, .plan = {8, small_part}}));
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
            dynstr* array = str_take_lines_with(&copy, &count, plan);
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
    dynstr* array = str_take_lines_with(&text, &count, work_plan{8, 64});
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
    dynstr* lines = str_take_lines_with(&text, &count, work_plan{8, 512});
    for (int i = 1; i < count; ++i)
        str_dealloc(&lines[i]);
    std::free(lines);
}
