// text_file: opening the file to load, without ever blocking.
#ifndef WUX_TEXT_FILE_H
#define WUX_TEXT_FILE_H

#include <cstdio>

// The stream to load the text from, or null for an empty text: a path that
// cannot be opened, a FIFO with no writer and a terminal device load as
// empty. Room is reserved in the arena for a regular file's size.
FILE* open_text(const char* path);

#endif
