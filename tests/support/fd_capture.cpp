/*
 * Sends a descriptor to an unlinked temporary file until destruction restores it; text() rereads
 * the file from its start, and take() returns what lies past its last mark.
 */
#include "fd_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "trace.h"

fd_capture::fd_capture(int fd) : fd_(fd)
{
    trace_flush();
    std::fflush(nullptr);
    saved_ = dup(fd_);
    char name[] = "/tmp/wux-capture-XXXXXX";
    file_ = mkstemp(name);
    unlink(name);
    dup2(file_, fd_);
}

fd_capture::~fd_capture()
{
    trace_flush();
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    close(file_);
}

std::string fd_capture::text() const
{
    trace_flush();
    std::fflush(nullptr);
    std::string all;
    char buf[4096];
    off_t at = 0;
    ssize_t n = 0;
    // pread leaves alone the offset shared with the captured descriptor, so later writes still
    // append.
    while ((n = pread(file_, buf, sizeof buf, at)) > 0) {
        all.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return all;
}

std::string fd_capture::take()
{
    std::string all = text();
    std::string fresh = all.substr(taken_);
    taken_ = all.size();
    return fresh;
}
