// The usage text, which nothing in wux shows.
#include <gtest/gtest.h>

#include "fd_capture.h"
#include "main.h"

TEST(Help, WritesTheUsageText)
{
    fd_capture out(1);
    help();
    EXPECT_EQ(out.text(), "Usage:\n"
                          "    wux open <path/to/file> // opens the specified file\n"
                          "    wux rm <path/to/file> // deletes the specified file\n"
                          "    wux new <path/to/file> // creates a new empty file at the specified path\n"
                          "    wux mv <path/to/file> <new/path> // moves the specified file to the new path\n"
                          "    wux cp <path/to/file> <new/path> // copies the specified file to the new path\n"
                          "    wux len <path/to/file> // returns the length of the specified file\n"
                          "    wux log // prints a list of all changes made to the file\n");
}
