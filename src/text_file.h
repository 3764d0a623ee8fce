// text_file: opening the file to load, without ever blocking, and learning
// its size.
#ifndef WUX_TEXT_FILE_H
#define WUX_TEXT_FILE_H

#include <cstdint>
#include <cstdio>

// The file to load a text from.
struct text_file {
    FILE* stream = nullptr;  // null for an empty text
    uint64_t size = 0;       // a regular file's size as the system tells it; 0 for any other
};

// Opens `path` for the load: a path that cannot be opened, a FIFO with no
// writer and a terminal device give no stream (an empty text). The open
// never blocks; reading the stream waits for a FIFO's writer.
text_file text_file_open(const char* path);

#endif
