#include "test_editors.h"

#include <cstdlib>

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

void release(editor& e)
{
    const uint32_t slots = e.line_count + spare_slots(&e);
    forget_spare_slots(&e);
    for (uint32_t i = 0; i < slots; ++i)
        str_dealloc(&e.lines[i]);
    std::free(e.lines);
    e.lines = nullptr;
    e.line_count = 0;
}
