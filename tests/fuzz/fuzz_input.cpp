// The terminal input reader and the paste path: fuzz bytes, cut into reads
// with paste markers sprinkled in and escape delays running out between
// them, go through the reader into the editor as the key loop sends them
// (handle_event, which gathers a paste to its end), with pastes that stall
// before their end now and then. Each event must take
// input, and the record's invariants must hold after every event.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <curses.h>

#include "check.h"
#include "keyloop.h"
#include "screen.h"
#include "test_editors.h"
#include "test_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static test_screen screen(24, 80);
    static const std::vector<key_binding> keys = [] {
        keypad(stdscr, TRUE);
        return screen_keys();
    }();
    reader in{data, size};

    size_t text_len = in.byte() % 64;
    std::string text;
    while (text.size() < text_len && !in.done())
        text += static_cast<char>(in.byte());
    editor e = editor_of(text);
    if (in.byte() & 1)
        switch_mode(&e);

    input_reader r = reader_new(&keys);
    std::string paste;
    // Each event must take input, so that the reader cannot loop.
    size_t pending = 0;
    auto drain = [&](bool nothing_follows) {
        pending = reader_pending(&r);
        reader_take_events(&r, nothing_follows, [&](const input_event& ev) {
            // (A paste that stalled ends with no byte of its own.)
            CHECK(reader_pending(&r) < pending || ev.kind == input_kind::paste_end);
            pending = reader_pending(&r);
            handle_event(&e, &paste, ev);
            check_editor(e);
            return true;
        });
    };
    while (!in.done()) {
        uint8_t op = in.byte();
        std::string chunk;
        if (op & 0x10)
            chunk += "\x1b[200~";
        for (int i = 0; i < (op & 15) && !in.done(); ++i)
            chunk += static_cast<char>(in.byte());
        if (op & 0x20)
            chunk += "\x1b[201~";
        reader_feed(&r, chunk.data(), chunk.size());
        if (op & 0x80)
            reader_end_stalled_paste(&r);  // the paste's quiet time ran out
        drain((op & 0x40) != 0);
    }
    drain(true);
    CHECK(reader_pending(&r) == 0 || r.in_paste);
    // Input ends inside a paste: what came of it goes in.
    take_paste(&e, &paste);
    refresh_buffer(&e);
    check_editor(e);
    release(e);
    return 0;
}
