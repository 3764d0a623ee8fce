// The trace: lines gathered in the process and written out whole, in order,
// whatever their length.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fd_capture.h"
#include "trace.h"

TEST(Trace, KeepsLinesOfAnyLengthWholeAndInOrder)
{
    // Lines of every order of length, from one byte to far more than any
    // buffer of the trace would hold, in a mixed order, so that some fill
    // what is left of the buffer exactly and some pass it by one or more:
    // every byte comes out once, where it was traced.
    fd_capture captured;
    std::mt19937 rng(2026);
    std::string want;
    const std::string huge(300000, 'p');
    trace_format("starting editor openiing file %s", huge.c_str());
    want += "starting editor openiing file " + huge;
    EXPECT_FALSE(trace_at_line_start());
    for (int i = 0; i < 400; ++i) {
        const size_t len = size_t{1} << (rng() % 18);
        const std::string line(len - 1 + rng() % 3, static_cast<char>('a' + i % 26));
        if (i % 2 == 0) {
            trace_format("%s\n", line.c_str());
        } else {
            trace_bytes(line);
            trace_key(i);
        }
        want += i % 2 == 0 ? line + "\n" : line + std::to_string(i) + "\n";
    }
    EXPECT_TRUE(trace_at_line_start());
    EXPECT_EQ(captured.text(), want);
}
