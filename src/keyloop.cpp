#include "keyloop.h"

#include <curses.h>

#include <cstdint>
#include <string>
#include <vector>

#include "edits.h"
#include "hooks.h"
#include "paste.h"
#include "screen.h"
#include "signals.h"
#include "trace.h"
#include "view.h"

namespace {

void insert_key(editor* e, int key)
{
    switch (key) {
    case KEY_DOWN:
        move_cursor(e, 0, 1);
        break;
    case KEY_UP:
        move_cursor(e, 0, -1);
        break;
    case KEY_LEFT:
        move_cursor(e, -1, 0);
        break;
    case KEY_RIGHT:
        move_cursor(e, 1, 0);
        break;
    case KEY_BACKSPACE: {
        // Deletes the byte left of the cursor, or joins with the line above;
        // at the very start of the text there is nothing left of the cursor.
        int32_t ln = e->ln;
        int32_t col = e->col;
        move_cursor(e, -1, 0);
        if (e->ln != ln || e->col != col)
            delchar(e);
        break;
    }
    case KEY_DC:
        delchar(e);
        break;
    case '\n':
    case KEY_ENTER:  // the keypad's Enter is Enter, not the letter its code's low byte is
        pressed_enter(e);
        break;
    default:
        trace_key(key);
        // Codes 0 to 255 are bytes; curses' own key constants are not text.
        if (key >= 0 && key <= 255)
            addchar(e, static_cast<char>(key));
        break;
    }
}

// Inside a paste, no byte for this long ends it with what came: a start
// marker whose end never comes must not turn every key into text.
constexpr int paste_quiet_ms = 3000;

// Brings everything up to date, then waits for input: the trace is written
// out and, when no input is waiting already, the screen is refreshed (not
// inside a paste, which ends in a redraw of its own). A sequence cut short
// waits only for the escape delay, a paste only for its quiet time.
input_wait show_and_wait(const input_reader* in)
{
    trace_flush();
    const input_wait waited = screen_wait(0);
    if (waited != input_wait::timeout)
        return waited;
    if (in->in_paste)
        return screen_wait(paste_quiet_ms);
    if (screen_shown())
        screen_refresh();
    return screen_wait(reader_pending(in) != 0 ? screen_escape_delay() : -1);
}

// Waits for input and feeds what came to the reader; says how the wait or
// the read ended.
input_wait next_bytes(input_reader* in, char* buf, size_t size)
{
    const input_wait waited = show_and_wait(in);
    if (waited != input_wait::bytes)
        return waited;
    size_t n = 0;
    const input_wait read = screen_read(buf, size, &n);
    if (read == input_wait::bytes)
        reader_feed(in, buf, n);
    return read;
}

// A resize or a continue came while wux waited: after a stop the terminal
// is taken back and the screen drawn again; a resize refits the view.
void take_signal(editor* e)
{
    const bool back = signals_take_continue() && screen_take_back();
    if (signals_take_resize() || back) {
        screen_take_new_size();
        handle_key(e, KEY_RESIZE);
    }
}

// Runs the editor on the keys and pastes read from the terminal until q, or
// until input ends. (An ending signal ends wux from its handler, wherever
// the loop is.)
void key_loop(editor* e, input_reader* in)
{
    static char buf[size_t{1} << 16];
    std::string paste;
    input_wait waited = input_wait::bytes;
    for (;;) {
        const bool nothing_follows = waited == input_wait::timeout || waited == input_wait::ended;
        const bool go_on = reader_take_events(in, nothing_follows, [&](const input_event& ev) {
            if (ev.kind == input_kind::key)
                hook_key(ev.key);
            return handle_event(e, &paste, ev);
        });
        if (!go_on)
            return;
        if (waited == input_wait::ended) {
            take_paste(e, &paste);
            return;
        }
        waited = next_bytes(in, buf, sizeof buf);
        if (waited == input_wait::timeout)
            reader_end_stalled_paste(in);
        if (waited == input_wait::signal)
            take_signal(e);
    }
}

}  // namespace

bool handle_key(editor* e, int key)
{
    if (key == KEY_RESIZE) {
        // A resize is not a key.
        refit_view(e);
        return true;
    }
    if (e->insert_mode) {
        if (key == 27)
            switch_mode(e);
        else
            insert_key(e, key);
        return true;
    }
    if (key == 'i')
        switch_mode(e);
    return key != 'q';
}

bool handle_event(editor* e, std::string* paste, const input_event& ev)
{
    switch (ev.kind) {
    case input_kind::key:
        return handle_key(e, ev.key);
    case input_kind::paste_text:
        // Gathered to its end, so that the lines array grows and moves once
        // for the whole paste, however the terminal cuts it into reads. In
        // Normal mode no byte of it can change anything.
        if (e->insert_mode)
            paste->append(ev.text);
        return true;
    case input_kind::paste_end:
        take_paste(e, paste);
        refresh_buffer(e);
        return true;
    case input_kind::paste_start:
    case input_kind::dropped:
    case input_kind::need_bytes:
        return true;
    }
    return true;
}

void take_paste(editor* e, std::string* paste)
{
    paste_bytes(e, paste->data(), paste->size());
    paste->clear();
}

void keyloop_run(dynstr* lines, uint32_t count)
{
    wmove(stdscr, 0, gutter_width);
    const std::vector<key_binding> keys = screen_keys();
    input_reader in = reader_new(&keys);
    // The record stays in static storage after the loop ends: nothing is
    // released at quit, and the text is in use until the process is gone
    // (leak checkers see it as reachable, not as lost).
    static editor e;
    e = editor_from_lines(lines, count);
    key_loop(&e, &in);
}
