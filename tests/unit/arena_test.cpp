// The strings' memory: pages given back from a loaded text serve the
// buffers made after it, and never a text loaded after its release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "arena.h"
#include "dynstr.h"
#include "test_strings.h"

TEST(GiveBack, PagesServeTheNextBuffersOnlyWhileTheirTextLives)
{
    // Pages given back from a loaded text move under the buffers made after
    // it. Once the text is released its memory is room again, where the next
    // text is loaded: that text must keep every byte while its own lines are
    // made.
    std::string text;
    while (text.size() < 3 * split_window)
        text += std::string(99, 'c') + "\n";
    dynstr first = load_bytes(text);
    arena_give_back(first.data, first.data + 2 * split_window, split_window);
    str_dealloc(&first);
    owned_str second(load_bytes(text));
    int count = 0;
    dynstr* array = str_lines(&second.s, &count);
    const owned_lines lines(array, count);
    ASSERT_EQ(static_cast<size_t>(count), text.size() / 100);
    int wrong = 0;
    for (int i = 0; i < count; ++i)
        wrong += content(lines[i]) != std::string(99, 'c');
    EXPECT_EQ(wrong, 0) << "lines that lost their bytes";
    EXPECT_EQ(content(second.s), text);
}
