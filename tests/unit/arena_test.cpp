// The strings' memory: pages given back from a loaded text serve the
// buffers made after it, and never a text loaded after its release; the
// pages of a released buffer go back to the system.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "arena.h"
#include "dynstr.h"
#include "load.h"
#include "test_strings.h"

TEST(GiveBack, PagesServeTheNextBuffersOnlyWhileTheirTextLives)
{
    // Pages given back from a loaded text wait (8 MiB of them, under a
    // limit of 16 MiB) to move under the buffers made after it. Once the
    // text is released its memory is room again, where the next text is
    // loaded, and the pages that waited are forgotten: that text must keep
    // every byte while its own lines are made.
    std::string text;
    while (text.size() < 3 * split_window)
        text += std::string(99, 'c') + "\n";
    dynstr first = load_bytes(text);
    arena_give_back(first.data, first.data + 2 * split_window, 4 * split_window);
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

TEST(Release, TheWholePagesOfAReleasedBufferGoBackToTheSystem)
{
    // A loaded text that is not the newest buffer of its mapping (another
    // buffer came after it) holds pages that no other buffer shares: once it
    // is released, as a long line is when it moves out of the arena to grow,
    // they are no longer resident.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    dynstr text = load_bytes(std::string(64 * page, 't'));
    char* after = arena_alloc(1);
    std::vector<unsigned char> resident(65);
    char* first = text.data + (page - reinterpret_cast<uintptr_t>(text.data) % page) % page;
    ASSERT_EQ(mincore(first, 62 * page, resident.data()), 0);
    EXPECT_EQ(std::count(resident.begin(), resident.begin() + 62, 0), 0) << "the text's pages are in memory";
    str_dealloc(&text);
    ASSERT_EQ(mincore(first, 62 * page, resident.data()), 0);
    EXPECT_EQ(std::count_if(resident.begin(), resident.begin() + 62, [](unsigned char r) { return (r & 1) != 0; }), 0)
        << "pages still resident after the release";
    arena_release(after, 1);
}

TEST(Growth, ALargeBufferThatCannotGrowInPlaceMovesItsPagesToAMappingOfItsOwn)
{
    // A loaded line of a few MiB that is not the newest buffer of its
    // mapping: its first growth moves it (its pages, not a copy of them) to
    // a mapping where it is the newest buffer, and it keeps every byte; the
    // growth after that is in place.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::string bytes(3 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + i % 23);
    dynstr line = load_bytes(bytes);
    char* after = arena_alloc(1);
    char* old_first_page = line.data + (page - reinterpret_cast<uintptr_t>(line.data) % page) % page;
    const uintptr_t old_offset = reinterpret_cast<uintptr_t>(line.data) % page;
    ASSERT_EQ(str_insert_bytes(&line, 5, "XYZ", 3), 0);
    EXPECT_EQ(content(line), bytes.substr(0, 5) + "XYZ" + bytes.substr(5));
    EXPECT_EQ(line.capacity, bytes.size() + 3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(line.data) % page, old_offset) << "the same offset within its pages";
    std::vector<unsigned char> resident(8);
    ASSERT_EQ(mincore(old_first_page, 8 * page, resident.data()), 0);
    EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }), 0)
        << "its old pages still resident";
    char* moved = line.data;
    ASSERT_EQ(str_insert(&line, 0, '!'), 0);
    EXPECT_EQ(line.data, moved) << "the next growth is in place";
    EXPECT_EQ(content(line), "!" + bytes.substr(0, 5) + "XYZ" + bytes.substr(5));
    str_dealloc(&line);
    arena_release(after, 1);
}
