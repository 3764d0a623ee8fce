// The byte string: exact capacities, byte-exact reading of a stream,
// splitting, slices and the single-byte edits.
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

// Splits a string built from text and hands the pieces back as std::string values, so that a test
// can compare whole vectors, zero bytes included. On the way it checks two rules for whatever
// input it gets: each piece has a capacity equal to its length, and the source still reads the
// same after the split.
std::vector<std::string> split_all(const std::string& text, char sep)
{
    owned_str src(make_str(text));
    int count = -1;
    dynstr* array = str_split(&src.s, &count, sep);
    const owned_lines pieces(array, count);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(pieces[i].len, pieces[i].capacity) << "piece " << i;
    // A splitter that wrote terminators over the separators, as strtok does, would be caught here.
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
    // The literal holds four bytes once its implicit terminator is counted, so a length of 4 stays
    // inside the array. The result must be 4 long with two zero bytes after "ab", not cut to 2.
    owned_str s(str_from_slice("ab\0", 4));
    EXPECT_EQ(s.s.len, 4u);
    EXPECT_EQ(s.s.capacity, 4u);
    EXPECT_EQ(content(s.s), "ab\0\0"s);
}

TEST(Slice, CopiesRangeWithZeroBytes)
{
    owned_str src(make_str("a\0bcd"s));
    // The range is half open: 1 to 3 of "a\0bcd" takes the bytes at 1 and 2, a zero and 'b'. An
    // empty range (2 to 2) and a reversed one (3 to 1) both give an empty string of capacity 0.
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
    // Three bytes plus two must give a capacity of 5; a buffer that doubled would show 6.
    str_push_str(&a.s, "12");
    EXPECT_EQ(content(a.s), "xyz12");
    EXPECT_EQ(a.s.capacity, 5u);

    owned_str roomy(str_with_capacity(10));
    str_push_str(&roomy.s, "xyz");
    EXPECT_EQ(roomy.s.len, 3u);
    EXPECT_EQ(roomy.s.capacity, 10u) << "room enough: no growth";

    owned_str bytes(str_new());
    // The explicit count carries the append past the zero byte; a C string would end after 'a'.
    str_push_bytes(&bytes.s, "a\0b", 3);
    EXPECT_EQ(content(bytes.s), "a\0b"s);
    EXPECT_EQ(bytes.s.capacity, 3u);
}

TEST(Split, DropsEmptyPiecesAndKeepsOrder)
{
    // Separators at the start, at the end or in a row yield no piece: ",a,,b," has five fields, of
    // which only "a" and "b" remain. A carriage return is an ordinary byte, so a blank line ending
    // in "\r\n" survives as the piece "\r", and a lone zero byte counts as a piece too.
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
        // The checks inside split_all do not know which case is running; the trace adds the input
        // to their failure messages.
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(split_all(c.text, c.sep), c.want);
    }
}

TEST(Split, EmptyResultIsAnArrayTheCallerCanGrow)
{
    owned_str src(str_new());
    // Starting at -1 shows that the call itself wrote the 0.
    int count = -1;
    dynstr* lines = str_lines(&src.s, &count);
    EXPECT_EQ(count, 0);
    // realloc accepts only null or a live heap block, so an empty result must be one of these and
    // not, say, a pointer to a static array.
    auto* grown = static_cast<dynstr*>(std::realloc(lines, sizeof(dynstr)));
    // A failed realloc leaves the old block allocated, so it is freed before FAIL returns from the
    // test.
    if (grown == nullptr) {
        std::free(lines);
        FAIL() << "realloc failed";
    }
    // The slot gained from realloc is uninitialized, so it gets a whole record before anything
    // reads it.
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
        // Index of the next byte to deliver; it never passes bytes.size().
        size_t at = 0;
    };
    static state st;
    // Each call starts the shared state over, so only one of these streams can be in use at a
    // time.
    st = state{bytes, 0};
    cookie_io_functions_t io{};
    // Returning 0 would signal a normal end of file; -1 with errno set is what makes stdio report
    // a read error.
    io.read = [](void* cookie, char* buf, size_t size) -> ssize_t {
        auto* s = static_cast<state*>(cookie);
        if (s->at == s->bytes.size()) {
            errno = EIO;
            return -1;
        }
        // At least one byte remains here, so a read with room for one never returns 0 and is not
        // mistaken for the end.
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
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. The
    // pattern is matched against stderr, and its anchors allow no other output.
    EXPECT_EXIT(str_from_file(failing_stream("abc\n")), testing::ExitedWithCode(1),
                "^wux: cannot read the file to its end: Input/output error\n$");
    EXPECT_EXIT(str_from_file(failing_stream(std::string(200000, 'x'))), testing::ExitedWithCode(1),
                "^wux: cannot read the file to its end");
}

TEST(Load, KeepsEveryByteExactly)
{
    std::string all_bytes;
    // The counter is an int because a byte-sized one could never reach 256 and the loop would not
    // end.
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
    // ASSERT stops the test on a wrong count, before the indexing below could go out of range. The
    // final newline adds no third line.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(content(lines[0]), "ab\0cd"s) << "a zero byte neither ends nor merges lines";
    EXPECT_EQ(content(lines[1]), "ef");
}

TEST(Insert, GoesAtAnyPositionUpToLenAndGrowsByOneByte)
{
    owned_str s(str_new());
    EXPECT_EQ(str_insert(&s.s, 0, 'b'), 0);
    EXPECT_EQ(s.s.capacity, 1u) << "the first byte fits a new string";
    EXPECT_EQ(str_insert(&s.s, 0, 'a'), 0);
    EXPECT_EQ(content(s.s), "ab");
    EXPECT_EQ(s.s.capacity, 2u);
    // From "ab", 'c' at position 2 gives "abc", then a zero byte at 1 gives "a\0bc": four bytes in
    // a capacity of 4.
    EXPECT_EQ(str_insert(&s.s, 2, 'c'), 0) << "at len appends";
    EXPECT_EQ(str_insert(&s.s, 1, '\0'), 0);
    EXPECT_EQ(content(s.s), "a\0bc"s);
    EXPECT_EQ(s.s.capacity, 4u);

    // With a length of 4, position 4 would still append, so 5 is the first one refused. A refused
    // insert leaves content and capacity alone.
    for (int bad : {5, -1, INT32_MIN}) {
        EXPECT_EQ(str_insert(&s.s, bad, 'z'), -1) << bad;
        EXPECT_EQ(content(s.s), "a\0bc"s);
        EXPECT_EQ(s.s.capacity, 4u);
    }

    // Unlike a new string, this one has no room for its first byte, so the insert must grow it
    // from 0 to 1.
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
            // Starting from "ab", length and capacity run together from 3 to 14; from an empty
            // start, from 1 to 12. Checking after every byte exposes a larger step at once.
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
    // Removal needs an existing byte, so position 2, the length of "bc", is refused here although
    // an insert accepts it.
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

    // The same record serves as both sources, so the merge has to read it twice without changing
    // it.
    owned_str self(str_merge(&a.s, &a.s));
    EXPECT_EQ(content(self.s), "abab");

    // The capacities are 0 and 1 but both lengths are 0: the merged capacity follows the sum of
    // the lengths, not of the capacities.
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
    // Popping an empty string returns 0 and keeps the length at 0 instead of wrapping below it.
    // The capacity of 2 also stays.
    EXPECT_EQ(str_pop(&s.s), 0);
    EXPECT_EQ(s.s.len, 0u);
    EXPECT_EQ(s.s.capacity, 2u);
}

// Sizes that do not fit the 32-bit fields end the program with a message;
// the records here only claim their size, so nothing is allocated.
TEST(Limits, SizesThatWouldWrapEndTheProgram)
{
    char byte = 0;
    // Only one byte really backs this record, so each call must reject the size before it touches
    // the data.
    dynstr full{UINT32_MAX, UINT32_MAX, &byte};
    EXPECT_EXIT(str_push(&full, 'x'), testing::ExitedWithCode(1), "^wux: string too large\n$");
    EXPECT_EXIT(str_insert(&full, 0, 'x'), testing::ExitedWithCode(1), "^wux: string too large\n$");
    EXPECT_EXIT(str_push_str(&full, "x"), testing::ExitedWithCode(1), "^wux: text too large\n$");
    dynstr one{1, 1, &byte};
    // 4294967295 + 1 would wrap to 0 in 32 bits, so the sum has to be checked before it is used as
    // a size.
    EXPECT_EXIT(str_merge(&full, &one), testing::ExitedWithCode(1), "^wux: string too large\n$");
}
