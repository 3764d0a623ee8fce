#include "test_editors.h"

#include <cstdlib>

#include "fd_capture.h"
#include "paste.h"
#include "test_strings.h"

editor editor_of(const std::string& text)
{
    return editor_from(make_str(text));
}

std::vector<std::string> lines_of(const editor& e)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < e.line_count; ++i)
        out.push_back(content(e.lines[i]));
    return out;
}

bool holds_spare_slots(const editor& e, uint32_t n)
{
    for (uint32_t i = e.line_count; i < e.line_count + n; ++i)
        if (e.lines[i].len != 0 || e.lines[i].capacity != 1 || e.lines[i].data == nullptr)
            return false;
    return true;
}

void release(editor& e)
{
    // A join leaves spare slots behind the last line, each holding an empty
    // string of its own, which the editor releases when its array next
    // grows. So the array grows first, by the line that a paste of one line
    // break on the append line adds (its trace thrown away); then every line
    // and the array go.
    {
        const fd_capture thrown_away;
        e.ln = static_cast<int32_t>(e.line_count);
        e.col = 0;
        paste_bytes(&e, "\n", 1);
        (void)thrown_away.text();
    }
    for (uint32_t i = 0; i < e.line_count; ++i)
        str_dealloc(&e.lines[i]);
    std::free(e.lines);
    e.lines = nullptr;
    e.line_count = 0;
}
