// The editor driven by key codes from the fuzz input (every code from -1 to
// 511, and resizes between 1x1 and 200x60) on a pseudo-terminal screen; the
// record's invariants are checked after every key.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <curses.h>

#include "check.h"
#include "keyloop.h"
#include "test_editors.h"
#include "test_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static test_screen screen(24, 80);
    reader in{data, size};

    // The first bytes are the text to open.
    size_t text_len = in.byte() % 64;
    std::string text;
    while (text.size() < text_len && !in.done())
        text += static_cast<char>(in.byte());
    screen.resize(24, 80);
    editor e = editor_of(text);
    switch_mode(&e);

    while (!in.done()) {
        int code = in.word() % 514 - 2;
        if (code == -2) {
            screen.resize(1 + in.byte() % 60, 1 + in.byte() % 200);
            code = KEY_RESIZE;
        }
        handle_key(&e, code);
        check_editor(e);
    }
    release(e);
    return 0;
}
