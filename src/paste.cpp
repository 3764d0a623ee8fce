#include "paste.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fatal.h"
#include "lines.h"
#include "trace.h"
#include "view.h"

namespace {

bool is_line_break(char byte)
{
    return byte == '\n' || byte == '\r';
}

const char* next_break(const char* p, const char* end)
{
    return std::find_if(p, end, is_line_break);
}

// The lines array while a paste goes in: lines [0, gap) sit in their
// slots, then come the free slots, then the lines from `gap` on;
// line_count counts the lines in place.
struct paste_gap {
    editor* e;
    uint32_t gap;
};

// Makes room for `added` lines right behind the cursor line, in one growth
// of the array and one move of the lines below it.
paste_gap open_gap(editor* e, size_t added)
{
    if (added > INT32_MAX - e->line_count)
        die("too many lines");
    const uint32_t count = e->line_count;
    const uint32_t gap = std::min(cursor_line(e) + 1, count);
    if (added != 0) {
        add_line_slots(e, static_cast<uint32_t>(added));
        std::memmove(&e->lines[gap + added], &e->lines[gap], (count - gap) * sizeof(dynstr));
        e->line_count = count;
    }
    return paste_gap{.e = e, .gap = gap};
}

// Puts `line` into the next free slot.
void fill_slot(paste_gap* p, dynstr line)
{
    p->e->lines[p->gap++] = line;
    ++p->e->line_count;
}

// The lines a paste of the bytes [p, end), holding at least one line
// break, makes from line `ln`, a real line, at byte `col`: the text before
// the cursor and the first piece stay in line `ln`, each piece between two
// breaks is a line of its own, and the last piece goes in front of the text
// that was behind the cursor. Each part is copied once.
void paste_breaks_into(paste_gap* p, uint32_t ln, uint32_t col, const char* from, const char* end)
{
    const char* first = next_break(from, end);
    const char* last = end;
    while (!is_line_break(*(last - 1)))
        --last;
    const uint32_t pieces_between = static_cast<uint32_t>(std::count_if(first + 1, last, is_line_break));
    break_line(p->e, ln, col, p->gap + pieces_between, std::string_view(last, static_cast<size_t>(end - last)));
    insert_run(p->e, ln, col, from, static_cast<size_t>(first - from));
    for (const char* q = first + 1; q < last;) {
        const char* stop = next_break(q, last);
        fill_slot(p, str_from_parts(std::string_view(q, static_cast<size_t>(stop - q)), {}));
        q = stop + 1;
    }
    ++p->e->line_count;  // the last slot, filled by the break
}

// The lines of a paste on the append line: each line break there adds an
// empty line, as Enter does; the first byte that is not one makes the line
// typing would, from which the rest goes as into any line.
void paste_on_append_line(paste_gap* p, const char* from, const char* end)
{
    for (; from < end && is_line_break(*from); ++from)
        fill_slot(p, str_new());
    if (from == end)
        return;
    const uint32_t ln = p->gap;
    fill_slot(p, str_new());
    const char* stop = next_break(from, end);
    insert_run(p->e, ln, 0, from, static_cast<size_t>(stop - from));
    if (stop != end)
        paste_breaks_into(p, ln, static_cast<uint32_t>(stop - from), stop, end);
}

// The cursor's way through the paste, as typing the bytes moves it, with
// the trace of typing them and the view following it, on the lines as the
// paste left them.
void follow_paste(editor* e, const char* bytes, size_t n, bool on_append)
{
    for (size_t i = 0; i < n; ++i) {
        if (!is_line_break(bytes[i])) {
            trace_key(static_cast<unsigned char>(bytes[i]));
            if (on_append) {
                trace_new_line(e);
                scroll_view(e, cursor_column(e), cursor_line(e));
                on_append = false;
            }
        }
        step_and_trace(e, 1, 0);
        scroll_view(e, cursor_column(e), cursor_line(e));
    }
}

}  // namespace

// Leaves the editor exactly as the same bytes typed one by one would (each
// line break an Enter, every other byte inserted with its key-code trace
// line), with the same trace, but draws nothing, makes room in the lines
// array once, and copies each part of the text once: the lines the paste
// adds are counted first, the array grows to its final size and the lines
// below the cursor move once, leaving a gap right behind the cursor line
// that the new lines fill in order; the bytes between two line breaks are
// inserted at once.
void paste_bytes(editor* e, const char* bytes, size_t n)
{
    if (n == 0)
        return;
    const auto breaks = static_cast<size_t>(std::count_if(bytes, bytes + n, is_line_break));
    const bool on_append = cursor_line(e) == e->line_count;
    paste_gap gap = open_gap(e, breaks + (on_append && breaks < n ? 1 : 0));
    if (on_append)
        paste_on_append_line(&gap, bytes, bytes + n);
    else if (breaks == 0)
        insert_run(e, cursor_line(e), cursor_column(e), bytes, n);
    else
        paste_breaks_into(&gap, cursor_line(e), cursor_column(e), bytes, bytes + n);
    follow_paste(e, bytes, n, on_append);
}
