// ascii: the one test of a byte that stands for itself on a screen, and the
// printable form of outside text.
#ifndef WUX_ASCII_H
#define WUX_ASCII_H

#include <unistd.h>

#include <string>

// Printable ASCII, blank to tilde: curses stores such a byte as one cell of
// itself, and a message may show it as it is.
inline bool is_printable(unsigned char byte)
{
    return byte >= 0x20 && byte <= 0x7e;
}

// Outside text (a path, a terminal's name) as wux shows it: bytes that are
// not printable ASCII show as '?', so that it cannot send control sequences
// to the terminal.
inline std::string safe_to_show(const char* text)
{
    std::string out(text);
    for (char& c : out)
        if (!is_printable(static_cast<unsigned char>(c)))
            c = '?';
    return out;
}

// Outside text as it goes to descriptor `fd`: in its printable form on a
// terminal, as it is to a file or a pipe, where it is data.
inline std::string shown_on(int fd, const char* text)
{
    return isatty(fd) ? safe_to_show(text) : std::string(text);
}

#endif
