// The trace: lines gathered in the process and written out whole, in order,
// whatever their length.
#include <gtest/gtest.h>

#include <string>

#include "screen.h"
#include "trace.h"

TEST(Trace, KeepsLinesOfAnyLengthWholeAndInOrder)
{
    trace_capture captured;
    // Longer than the buffer, then one that fills what is left of it.
    const std::string huge(200000, 'p');
    trace_format("starting editor openiing file %s", huge.c_str());
    EXPECT_FALSE(trace_at_line_start());
    trace_key(97);
    const std::string filler(65530, 'f');
    trace_format("%s\n", filler.c_str());
    trace_key(10);
    EXPECT_TRUE(trace_at_line_start());
    EXPECT_EQ(captured.text(), "starting editor openiing file " + huge + "97\n" + filler + "\n10\n");
}
