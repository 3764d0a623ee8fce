// What a process writes to one of its descriptors, captured.
#ifndef WUX_TEST_FD_CAPTURE_H
#define WUX_TEST_FD_CAPTURE_H

#include <cstddef>
#include <string>

// Captures what is written to descriptor `fd` (standard error, where the
// trace goes, unless another is named) while it lives; the trace and the
// C library's streams are written out first at every look.
class fd_capture {
public:
    explicit fd_capture(int fd = 2);
    ~fd_capture();
    fd_capture(const fd_capture&) = delete;
    fd_capture& operator=(const fd_capture&) = delete;
    // Everything written so far; the capture goes on.
    std::string text() const;
    // Everything written since the last take(), which is then forgotten.
    std::string take();

private:
    int fd_ = 2;
    int saved_ = -1;
    int file_ = -1;
    size_t taken_ = 0;
};

#endif
