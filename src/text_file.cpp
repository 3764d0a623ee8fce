#include "text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A descriptor closed when it goes out of scope, unless it was handed on.
class owned_fd {
public:
    explicit owned_fd(int fd) : fd_(fd) {}
    ~owned_fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;

    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Without a writer a FIFO's read ends at once; with one, it says that
// nothing has come yet, and the blocking reads of the load wait for it.
// Returns false for a FIFO with no writer; `first` is the byte it read, or
// EOF when none came yet.
bool has_writer(int fd, int* first)
{
    unsigned char byte = 0;
    ssize_t n = 0;
    do
        n = read(fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    *first = n == 1 ? byte : EOF;
    return n != 0;
}

}  // namespace

text_file text_file_open(const char* path)
{
    owned_fd fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || isatty(fd.get()))
        return {};
    int first = EOF;
    if ((S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) && !has_writer(fd.get(), &first))
        return {};
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    FILE* stream = fdopen(fd.get(), "r");
    if (stream == nullptr)
        return {};
    fd.release();
    // A stream's bytes go straight to the load, which reads what has come:
    // a buffer of the C library's would hide them from its count.
    if (!S_ISREG(st.st_mode))
        setvbuf(stream, nullptr, _IONBF, 0);
    if (first != EOF)
        ungetc(first, stream);
    return text_file{.stream = stream, .size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0};
}
