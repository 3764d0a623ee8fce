#include "text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "arena.h"
#include "fatal.h"
#include "progress.h"

FILE* open_text(const char* path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || isatty(fd)) {
        close(fd);
        return nullptr;
    }
    int first = EOF;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        // Without a writer the read ends at once; with one, it says that
        // nothing has come yet, and the blocking reads of the load wait for
        // it.
        unsigned char byte = 0;
        ssize_t n = 0;
        do
            n = read(fd, &byte, 1);
        while (n < 0 && errno == EINTR);
        if (n == 0) {
            close(fd);
            return nullptr;
        }
        if (n == 1)
            first = byte;
    }
    // A text holds at most 2^32 - 1 bytes: a larger file is refused before
    // anything is read (a stream is refused once it passes that).
    if (S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) > UINT32_MAX) {
        close(fd);
        die("text too large");
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (S_ISREG(st.st_mode)) {
        arena_reserve(static_cast<size_t>(st.st_size));
        progress_size(static_cast<uint64_t>(st.st_size));
    }
    FILE* stream = fdopen(fd, "r");
    if (stream == nullptr) {
        close(fd);
        return nullptr;
    }
    if (first != EOF)
        ungetc(first, stream);
    return stream;
}
