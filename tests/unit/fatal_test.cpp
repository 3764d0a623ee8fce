// Fatal errors: memory the system will not give ends wux with a message.
#include <gtest/gtest.h>

#include <cstddef>

#include "fatal.h"

// Memory the system will not give ends the program with a message, as any
// allocation that fails would (valgrind adds a warning of its own before it).
TEST(Limits, MemoryThatCannotBeHadEndsTheProgram)
{
    // Read through a volatile, so that the compiler cannot see the size and
    // warn of it (the link-time optimiser does otherwise).
    static volatile size_t unknown_size = size_t{1} << 62;
    const size_t huge = unknown_size;
    EXPECT_EXIT(xmalloc(huge), testing::ExitedWithCode(1), "wux: out of memory\n$");
    EXPECT_EXIT(xcalloc(huge, 2), testing::ExitedWithCode(1), "wux: out of memory\n$");
    EXPECT_EXIT(xrealloc(nullptr, huge), testing::ExitedWithCode(1), "wux: out of memory\n$");
}
