#include "main.h"

#include <curses.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "dynstr.h"
#include "progress.h"
#include "terminal.h"
#include "test_hook.h"
#include "text_file.h"
#include "trace.h"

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
wait_result show_and_wait(const input_reader* in)
{
    trace_flush();
    wait_result waited = wait_for_input(0);
    if (waited != wait_result::timeout)
        return waited;
    if (in->in_paste)
        return wait_for_input(paste_quiet_ms);
    wrefresh(stdscr);
    return wait_for_input(reader_pending(in) != 0 ? get_escdelay() : -1);
}

enum class wait_end { bytes, timeout, signal, input_ended };

// Reads the input that is there and feeds it to the reader.
wait_end read_bytes(input_reader* in, char* buf, size_t size)
{
    const ssize_t n = read_input(buf, size);
    if (n < 0)
        return wait_end::signal;
    if (n == 0)
        return wait_end::input_ended;
    reader_feed(in, buf, static_cast<size_t>(n));
    return wait_end::bytes;
}

// How a wait for input ended, and the bytes it brought.
wait_end next_bytes(input_reader* in, char* buf, size_t size)
{
    switch (show_and_wait(in)) {
    case wait_result::ready:
        return read_bytes(in, buf, size);
    case wait_result::timeout:
        return wait_end::timeout;
    case wait_result::interrupted:
        return wait_end::signal;
    case wait_result::ended:
        break;
    }
    return wait_end::input_ended;
}

// Runs the editor on the keys and pastes read from the terminal until q, or
// until input ends.
void key_loop(editor* e, input_reader* in)
{
    static char buf[size_t{1} << 16];
    std::string paste;
    bool nothing_follows = false;
    bool input_ended = false;
    for (;;) {
        if (!take_events(in, nothing_follows, [&](const input_event& ev) {
                if (ev.kind == input_kind::key && ev.key == KEY_F(12))
                    test_hook_fault("fault-on-f12");
                return handle_event(e, &paste, ev);
            }))
            return;
        if (input_ended) {
            take_paste(e, &paste);
            return;
        }
        const wait_end waited = next_bytes(in, buf, sizeof buf);
        nothing_follows = waited == wait_end::timeout || waited == wait_end::input_ended;
        input_ended = waited == wait_end::input_ended;
        if (waited == wait_end::timeout)
            end_stalled_paste(in);
        if (waited == wait_end::signal) {
            if (int sig = pending_signal(); sig != 0)
                end_by_signal(sig);
            if (take_resize()) {
                take_new_size();
                handle_key(e, KEY_RESIZE);
            }
        }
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

int open_editor(const char* path)
{
    begin_session();

    // The text loads before the screen is set up, with the terminal signals
    // on, so that Ctrl-C ends a load that waits on a silent writer. A load
    // that takes long shows how far it has come, until the first screen.
    begin_load();
    if (path[0] != '\0')
        progress_begin(path);
    dynstr text = path[0] == '\0' ? str_new() : str_from_file(open_text(path));
    end_load();

    start_screen();
    const std::vector<key_binding> keys = terminal_keys();
    input_reader in = new_reader(&keys);
    // The record stays in static storage after the loop ends: nothing is
    // released at quit, and the text is in use until the process is gone
    // (leak checkers see it as reachable, not as lost).
    static editor e;
    e = editor_from(text);
    progress_end();
    key_loop(&e, &in);
    end_session();
    return 0;
}

void help()
{
    std::puts("Usage:");
    std::puts("    wux open <path/to/file> // opens the specified file");
    std::puts("    wux rm <path/to/file> // deletes the specified file");
    std::puts("    wux new <path/to/file> // creates a new empty file at the specified path");
    std::puts("    wux mv <path/to/file> <new/path> // moves the specified file to the new path");
    std::puts("    wux cp <path/to/file> <new/path> // copies the specified file to the new path");
    std::puts("    wux len <path/to/file> // returns the length of the specified file");
    std::puts("    wux log // prints a list of all changes made to the file");
}

#ifndef WUX_NO_ENTRY
int main(int argc, char** argv)
{
    if (argc == 1) {
        open_editor("");
    } else if (argc == 3 && std::strcmp(argv[1], "open") == 0) {
        trace_format("starting editor openiing file %s", argv[2]);
        open_editor(argv[2]);
    }
    return 0;
}
#endif
