// ascii: the one test of a byte that stands for itself on a screen.
#ifndef WUX_ASCII_H
#define WUX_ASCII_H

// Printable ASCII, blank to tilde: curses stores such a byte as one cell of
// itself, and a message may show it as it is.
inline bool is_printable(unsigned char byte)
{
    return byte >= 0x20 && byte <= 0x7e;
}

#endif
