// The terminal input reader: byte strings, as reads deliver them, and the
// events they must give (keys, paste text, dropped sequences).
#include <gtest/gtest.h>

#include <curses.h>

#include <algorithm>
#include <string>
#include <vector>

#include "input.h"

using namespace std::string_literals;

namespace {

// A small description's keys: arrows as CSI and SS3, Delete, F1, Backspace.
const std::vector<key_binding> keys{
    {"\x1b[A", KEY_UP},   {"\x1bOB", KEY_DOWN},    {"\x1b[3~", KEY_DC},
    {"\x1bOP", KEY_F(1)}, {"\x7f", KEY_BACKSPACE}, {"\x1bOM", KEY_ENTER},
};

// Gives each event one word: a key is "k" and its decimal code, so 'a' reads k97. Paste text
// stands between "p[" and "]", and events() relies on exactly those marks when it joins
// neighbouring texts.
std::string show(const input_event& ev)
{
    // Strings are appended to, not put behind a literal: g++ 12 warns falsely
    // (-Wrestrict) on "literal" + string.
    std::string shown;
    switch (ev.kind) {
    case input_kind::key:
        return shown.append("k").append(std::to_string(ev.key));
    case input_kind::paste_text:
        return shown.append("p[").append(ev.text).append("]");
    case input_kind::paste_start:
        return "start";
    case input_kind::paste_end:
        return "end";
    case input_kind::dropped:
        return "drop";
    case input_kind::need_bytes:
        return "more";
    }
    return "?";
}

// A read in a table that is no read: the paste's quiet time runs out there.
const std::string stall = "<stall>";

// Feeds each read in turn, taking events until the reader wants more bytes;
// after the last read the wait runs out (the escape delay, or the end of
// input). Adjacent paste texts are joined, since where a paste's text is cut
// depends on the reads. The events are written one per word.
std::string events(const std::vector<std::string>& reads)
{
    input_reader r = reader_new(&keys);
    std::vector<std::string> out;
    auto drain = [&](bool nothing_follows) {
        reader_take_events(&r, nothing_follows, [&](const input_event& ev) {
            std::string word = show(ev);
            if (ev.kind == input_kind::paste_text && !out.empty() && out.back().starts_with("p["))
                out.back() = out.back().substr(0, out.back().size() - 1) + word.substr(2);
            else
                out.push_back(word);
            return true;
        });
    };
    for (const std::string& read : reads) {
        if (read == stall)
            reader_end_stalled_paste(&r);
        else
            reader_feed(&r, read.data(), read.size());
        drain(false);
    }
    drain(true);
    std::string joined;
    for (const std::string& w : out)
        joined += (joined.empty() ? "" : " ") + w;
    return joined;
}

struct reader_case {
    const char* what;
    std::vector<std::string> reads;
    // The expected words in show()'s form, with one space between them.
    std::string want;
};

}  // namespace

TEST(Reader, BytesSequencesAndPastes)
{
    const std::string up = std::to_string(KEY_UP);
    const std::string down = std::to_string(KEY_DOWN);
    const std::string dc = std::to_string(KEY_DC);
    const std::string bs = std::to_string(KEY_BACKSPACE);
    const reader_case cases[] = {
        {"plain bytes, CR read as a newline", {"ab\r\n\x01\xff"}, "k97 k98 k10 k10 k1 k255"},
        {"a zero byte is a key", {"a\0b"s}, "k97 k0 k98"},
        {"listed sequences are their keys",
         {"\x1b[A\x1bOB\x1b[3~\x7f"},
         "k" + up + " k" + down + " k" + dc + " k" + bs},
        {"a listed sequence cut across reads", {"\x1b", "[", "A"}, "k" + up},
        {"ESC alone, once the wait runs out", {"\x1b"}, "k27"},
        {"the keypad's Enter, as the description lists it", {"\x1bOMx"}, "k" + std::to_string(KEY_ENTER) + " k120"},
        {"ESC then another byte keeps its meaning", {"\x1bx"}, "k27 k120"},
        {"ESC ESC then a sequence", {"\x1b\x1b[A"}, "k27 k" + up},
        {"unlisted SS3: keypad 1 in tmux", {"\x1bOq"}, "drop"},
        {"unlisted CSI with parameters", {"\x1b[1;5F", "\x1b[?62;22c", "\x1b[4~"}, "drop drop drop"},
        {"unlisted CSI cut across reads", {"\x1b[1", ";5", "Fx"}, "drop k120"},
        {"CSI whose final byte never comes", {"\x1b[12"}, "k27 k91 k49 k50"},
        {"CSI broken by a control byte", {"\x1b[1\x01"}, "k27 k91 k49 k1"},
        {"a paste and the keys behind it", {"a\x1b[200~hi\x1b[201~b"}, "k97 start p[hi] end k98"},
        {"every byte of a paste is text",
         {"\x1b[200~\x1bq\x7fi\r\n\x1b[A\x1b[200~\x1b[201~"},
         "start p[\x1bq\x7fi\r\n\x1b[A\x1b[200~] end"},
        {"an empty paste", {"\x1b[200~\x1b[201~"}, "start end"},
        {"a paste whose end never comes ends with the input", {"\x1b[200~ab\x1b[20"}, "start p[ab\x1b[20]"},
        {"start marker cut short is an unknown sequence cut short", {"\x1b[20"}, "k27 k91 k50 k48"},
        {"a near-miss end marker is text", {"\x1b[200~a\x1b[202~b\x1b[201~"}, "start p[a\x1b[202~b] end"},
        {"a stall outside a paste leaves the next paste whole",
         {"x", stall, "\x1b[200~a\x1bq", "b\x1b[201~"},
         "k120 start p[a\x1bqb] end"},
        {"a stall inside a paste ends it", {"\x1b[200~a", stall, "\x1bq"}, "start p[a] end k27 k113"},
        {"a mouse report, X10 form", {"\x1b[M !!x"}, "drop k120"},
        {"a mouse report, X10 form with bytes from 128 up", {"\x1b[M\xff\x80\x9fx"}, "drop k120"},
        {"a mouse report, X10 form cut across reads", {"\x1b[", "M ", "!", "!x"}, "drop k120"},
        {"a mouse report, SGR form, pressed and released", {"\x1b[<0;1;1M\x1b[<0;12;40mx"}, "drop drop k120"},
        {"a mouse report, SGR form cut across reads", {"\x1b[<0;1", ";1", "Mx"}, "drop k120"},
        {"a mouse report cut short by the end of input", {"\x1b[<0;1"}, "drop"},
        {"ESC [ < that is no report is an unknown sequence", {"\x1b[<5Hx"}, "drop k120"},
        {"a mouse report inside a paste is text", {"\x1b[200~\x1b[M !!\x1b[201~"}, "start p[\x1b[M !!] end"},
    };
    for (const reader_case& c : cases)
        EXPECT_EQ(events(c.reads), c.want) << c.what;
}

TEST(Reader, AMouseReportIsDroppedWholeUnlessAKeyIsBoundToItsStart)
{
    // SCO's console binds ESC [ M to F1: there it is the key, and what
    // follows is keys too.
    const std::vector<key_binding> sco{{"\x1b[M", KEY_F(1)}};
    input_reader r = reader_new(&sco);
    reader_feed(&r, "\x1b[M !!", 6);
    std::vector<int> got;
    reader_take_events(&r, true, [&](const input_event& ev) {
        got.push_back(ev.kind == input_kind::key ? ev.key : -1);
        return true;
    });
    EXPECT_EQ(got, (std::vector<int>{KEY_F(1), ' ', '!', '!'}));
    // A report longer than any: dropped from there on as it comes.
    const std::string endless = "\x1b[<" + std::string(300, '1');
    EXPECT_EQ(events({endless, "1;2Mx"}), "drop drop drop k120");
}

TEST(Reader, MarkersCutAtEveryPosition)
{
    const std::string input = "x\x1b[200~a\x1b[201~\x1b[Ay";
    const std::string want = "k120 start p[a] end k" + std::to_string(KEY_UP) + " k121";
    // The input is 18 bytes, so i <= j gives 190 ways to cut it into three reads. Where i is 0, i
    // equals j or j is 18, a read is empty, and that must change nothing. With i = 1 and j = 4 the
    // start marker is split after "\x1b[2".
    for (size_t i = 0; i <= input.size(); ++i)
        for (size_t j = i; j <= input.size(); ++j)
            EXPECT_EQ(events({input.substr(0, i), input.substr(i, j - i), input.substr(j)}), want)
                << "cut at " << i << " and " << j;
}

TEST(Reader, ATailThatMayStartTheEndMarkerWaits)
{
    input_reader r = reader_new(&keys);
    std::string in = "\x1b[200~abc\x1b[20";
    reader_feed(&r, in.data(), in.size());
    EXPECT_EQ(reader_next_event(&r, false).kind, input_kind::paste_start);
    input_event text = reader_next_event(&r, false);
    ASSERT_EQ(text.kind, input_kind::paste_text);
    EXPECT_EQ(text.text, "abc");
    EXPECT_EQ(reader_next_event(&r, false).kind, input_kind::need_bytes);
    EXPECT_EQ(reader_pending(&r), 4u);
}

TEST(Reader, ASequenceLongerThanAnyKeyIsDroppedAsItComes)
{
    const reader_case cases[] = {
        {"at the bound, then keys", {"\x1b[" + std::string(longest_sequence, '1') + "ab"}, "drop drop k98"},
        {"cut across reads",
         {"\x1b[" + std::string(300, '2'), std::string(300, '3'), "4;5~c"},
         "drop drop drop drop k99"},
        {"ended by a control byte", {"\x1b[" + std::string(400, '6') + "\r"}, "drop drop k10"},
        {"just under the bound is one key's worth",
         {"\x1b[" + std::string(longest_sequence - 3, '7') + "Zq"},
         "drop k113"},
    };
    for (const reader_case& c : cases)
        EXPECT_EQ(events(c.reads), c.want) << c.what;

    // 30 MB of parameter bytes in reads of 64 KiB: the reader holds no more
    // than a read and a sequence's worth, and works through them once (a
    // reader that went over what it holds again with every read would not
    // end within the test's time limit; the time a byte takes is measured by
    // the benchmark BM_reader).
    const size_t total = size_t{30} << 20;
    input_reader r = reader_new(&keys);
    const std::string start = "\x1b[";
    reader_feed(&r, start.data(), start.size());
    const std::string block(size_t{64} << 10, '9');
    size_t events_taken = 0;
    size_t held_most = 0;
    for (size_t fed = 0; fed < total; fed += block.size()) {
        reader_feed(&r, block.data(), block.size());
        reader_take_events(&r, false, [&](const input_event& ev) {
            EXPECT_EQ(ev.kind, input_kind::dropped);
            ++events_taken;
            return true;
        });
        held_most = std::max(held_most, r.bytes.capacity());
    }
    reader_feed(&r, "~x", 2);
    std::vector<std::string> after;
    reader_take_events(&r, true, [&](const input_event& ev) {
        after.push_back(show(ev));
        return true;
    });
    EXPECT_EQ(after, (std::vector<std::string>{"drop", "k120"})) << "the sequence ends, and keys are keys again";
    EXPECT_LE(events_taken, total / block.size() + 1) << "one drop per read at most";
    EXPECT_LE(held_most, 4 * block.size()) << "the reader's memory grew with the sequence";
}

TEST(Reader, APasteThatStallsEndsWithWhatCameAndKeysAreKeysAgain)
{
    input_reader r = reader_new(&keys);
    std::vector<std::string> got;
    auto drain = [&] {
        reader_take_events(&r, false, [&](const input_event& ev) {
            got.push_back(show(ev));
            return true;
        });
    };
    std::string in = "\x1b[200~ab\x1b[20";
    reader_feed(&r, in.data(), in.size());
    drain();
    EXPECT_EQ(got, (std::vector<std::string>{"start", "p[ab]"})) << "a tail like an end marker waits";
    reader_end_stalled_paste(&r);
    drain();
    EXPECT_EQ(got, (std::vector<std::string>{"start", "p[ab]", "p[\x1b[20]", "end"})) << "the tail is text";
    EXPECT_FALSE(r.in_paste);
    reader_feed(&r, "x\x1b[201~", 7);
    reader_end_stalled_paste(&r);  // outside a paste: nothing
    drain();
    EXPECT_EQ(got.back(), "drop") << "an end marker with no paste is an unknown sequence";
    EXPECT_EQ(got[got.size() - 2], "k120");
}
