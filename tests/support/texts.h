// Texts the tests open and paste.
#ifndef WUX_TEST_TEXTS_H
#define WUX_TEST_TEXTS_H

#include <string>

// `count` lines PREFIX0, PREFIX1, ..., each followed by `end`.
inline std::string numbered_lines(int count, const std::string& prefix = "line ", const std::string& end = "\n")
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text.append(prefix).append(std::to_string(i)).append(end);
    return text;
}

#endif
