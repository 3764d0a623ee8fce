/*
 * Converts between dynstr and std::string, feeds bytes through a temporary file to the loader, and
 * computes the expected lines and trace text that tests compare against.
 */
#include "test_strings.h"

#include <cstdlib>
#include <stdexcept>

dynstr make_str(const std::string& bytes)
{
    dynstr s = str_with_capacity(0);
    // The length is passed explicitly, so zero bytes inside the text are kept.
    str_push_bytes(&s, bytes.data(), bytes.size());
    return s;
}

std::string content(const dynstr& s)
{
    // For an empty string the data pointer is not used at all.
    return s.len == 0 ? std::string() : std::string(s.data, s.len);
}

FILE* stream_of(const std::string& bytes)
{
    FILE* f = std::tmpfile();
    if (f == nullptr)
        throw std::runtime_error("tmpfile failed");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Back to the start, or the reader would begin at the end of what was just written.
    std::rewind(f);
    return f;
}

dynstr load_bytes(const std::string& bytes)
{
    return str_from_file(stream_of(bytes));
}

std::vector<std::string> reference_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        // An empty run is skipped: "a\n\nb" has breaks at 1 and 2, so the pass at 2 adds nothing
        // and the result is "a", "b".
        if (nl > at)
            lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

std::string move_trace(int ln, int col, int xoff, int yoff)
{
    return "ln: " + std::to_string(ln) + ", col: " + std::to_string(col) + " xoff: " + std::to_string(xoff) +
           " yoff: " + std::to_string(yoff) + "\n";
}

owned_lines::~owned_lines()
{
    for (int i = 0; i < count; ++i)
        str_dealloc(&lines[i]);
    std::free(lines);
}

std::vector<std::string> owned_lines::contents() const
{
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out.push_back(content(lines[i]));
    return out;
}
