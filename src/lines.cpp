#include "lines.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dynstr.h"
#include "fatal.h"

namespace {

// A join leaves the slot it vacates at the end of the lines array allocated,
// holding an empty string of its own. They are counted per array (an array
// with none has no entry), so that their buffers can be released when the
// array grows over them.
struct spare_count {
    const dynstr* array;
    uint32_t count;
};
std::vector<spare_count> spare_counts;

void set_spare_slots(const dynstr* array, uint32_t count)
{
    auto it = std::find_if(spare_counts.begin(), spare_counts.end(),
                           [array](const spare_count& c) { return c.array == array; });
    if (it != spare_counts.end() && count == 0)
        spare_counts.erase(it);
    else if (it != spare_counts.end())
        it->count = count;
    else if (count != 0)
        spare_counts.push_back(spare_count{.array = array, .count = count});
}

uint32_t spare_slots(const editor* e)
{
    auto it = std::find_if(spare_counts.begin(), spare_counts.end(),
                           [e](const spare_count& c) { return c.array == e->lines; });
    return it != spare_counts.end() ? it->count : 0;
}

}  // namespace

void add_line_slots(editor* e, uint32_t n)
{
    if (n > INT32_MAX - e->line_count)
        die("too many lines");
    for (uint32_t i = 0; i < spare_slots(e); ++i)
        str_dealloc(&e->lines[e->line_count + i]);
    set_spare_slots(e->lines, 0);
    e->line_count += n;
    e->lines = static_cast<dynstr*>(xrealloc(e->lines, e->line_count * sizeof(dynstr)));
    set_spare_slots(e->lines, 0);  // a count left by an array freed at this address
}

void insert_run(editor* e, uint32_t ln, uint32_t col, const char* bytes, size_t n)
{
    dynstr* line = &e->lines[ln];
    if (n > static_cast<size_t>(INT32_MAX) - str_len(line))
        die("line too long");
    str_insert_bytes(line, static_cast<int>(col), bytes, n);
}

void break_line(editor* e, uint32_t ln, uint32_t col, uint32_t slot, std::string_view tail_prefix)
{
    dynstr* line = &e->lines[ln];
    const std::string_view text(to_chars(line), str_len(line));
    if (text.size() - col > static_cast<size_t>(INT32_MAX) - tail_prefix.size())
        die("line too long");
    e->lines[slot] = str_from_parts(tail_prefix, text.substr(col));
    dynstr head = str_slice(line, 0, static_cast<int>(col));
    str_dealloc(line);
    *line = head;
}

void join_lines(editor* e, uint32_t ln)
{
    dynstr* line = &e->lines[ln];
    dynstr* next = &e->lines[ln + 1];
    if (str_len(next) > INT32_MAX - str_len(line))
        die("line too long");
    dynstr merged = str_merge(line, next);
    str_dealloc(line);
    str_dealloc(next);
    *line = merged;
    std::memmove(&e->lines[ln + 1], &e->lines[ln + 2], (e->line_count - ln - 2) * sizeof(dynstr));
    e->lines[e->line_count - 1] = str_new();
    e->line_count -= 1;
    set_spare_slots(e->lines, spare_slots(e) + 1);
}
