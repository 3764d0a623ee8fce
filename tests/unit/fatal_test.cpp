// Fatal errors: memory the system will not give ends wux with a message, and
// a broken precondition ends it where the build checks them.
#include <gtest/gtest.h>

#include <cstddef>

#include "dynstr.h"
#include "fatal.h"

// Memory the system will not give ends the program with a message, as any
// allocation that fails would (valgrind adds a warning of its own before it).
TEST(Limits, MemoryThatCannotBeHadEndsTheProgram)
{
    // Read through a volatile, so that the compiler cannot see the size and
    // warn of it (the link-time optimiser does otherwise).
    static volatile size_t unknown_size = size_t{1} << 62;
    const size_t huge = unknown_size;
    // Each block goes where the compiler cannot see it unused: an optimiser
    // may remove an allocation whose result nothing reads, and its failure
    // with it.
    static void* volatile kept = nullptr;
    EXPECT_EXIT(kept = xmalloc(huge), testing::ExitedWithCode(1), "wux: out of memory\n$");
    EXPECT_EXIT(kept = xcalloc(huge, 2), testing::ExitedWithCode(1), "wux: out of memory\n$");
    EXPECT_EXIT(kept = xrealloc(nullptr, huge), testing::ExitedWithCode(1), "wux: out of memory\n$");
    EXPECT_EQ(kept, nullptr) << "the blocks were asked for in the children that died, not here";
}

// A precondition a header states is checked where the build checks them
// (debug, sanitizer and fuzz builds): broken, it ends wux with what broke.
TEST(Assertions, ABrokenPreconditionEndsWuxInACheckedBuild)
{
#ifdef WUX_CHECKED
    dynstr s = str_from_chars("abc");
    EXPECT_DEATH(str_slice(&s, 1, 9), "wux: assertion failed: .*to <= from");
    str_dealloc(&s);
#else
    GTEST_SKIP() << "an optimised build checks no precondition";
#endif
}

TEST(Limits, SizesAreToldInTheLargestUnitThatTellsThemWhole)
{
    EXPECT_EQ(whole_size(uint64_t{1} << 32), "4 GiB");
    EXPECT_EQ(whole_size(uint64_t{1} << 31), "2 GiB");
    EXPECT_EQ(whole_size(uint64_t{3} << 20), "3 MiB");
    EXPECT_EQ(whole_size(65536), "64 KiB");
    EXPECT_EQ(whole_size(1000), "1000 bytes");
}
