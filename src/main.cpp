#include "main.h"

#include <curses.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "arena.h"
#include "ascii.h"
#include "dynstr.h"
#include "fatal.h"
#include "hooks.h"
#include "progress.h"
#include "screen.h"
#include "signals.h"
#include "text_file.h"
#include "trace.h"
#include "way_out.h"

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

// Reads the file at `path` into a text, or gives an empty one for the empty
// path. The room for a regular file's size is reserved first, so that the
// text grows in place however large it is.
dynstr load_text(const char* path)
{
    if (path[0] == '\0')
        return str_new();
    const text_file file = text_file_open(path);
    // A file larger than the address space left cannot load: at once, not
    // after growing through the slow path until memory runs out.
    if (!arena_address_space_for(file.size))
        die("out of memory");
    arena_reserve(file.size);
    progress_size(file.size);
    return str_from_file_with(
        file.stream, {.size = file.size, .plan = load_plan(file.size), .counted = progress_counter(), .name = path});
}

// The lines of the file at `path`, loaded and split before the screen
// starts, while a load that takes long shows how far it has come on the
// shell's screen; the line is gone when this returns.
struct text_lines {
    dynstr* lines;
    uint32_t count;
};
text_lines load_lines(const char* path)
{
    if (path[0] != '\0')
        progress_begin(path);
    dynstr text = load_text(path);
    hook_before_split();
    int count = 0;
    dynstr* lines = str_take_lines(&text, &count);
    progress_end();
    return text_lines{.lines = lines, .count = static_cast<uint32_t>(count)};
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
    die_when_new_fails();
    way_out_begin();
    signals_install();
    screen_check_terminal();
    trace_flush();
    hook_before_load();
    // The text loads and is split into lines before the screen is set up,
    // with the terminal signals on, so that Ctrl-C ends a load that waits
    // on a silent writer, and so that nothing of the screen reaches the
    // terminal while the progress line may show.
    way_out_set_load_modes();
    const text_lines text = load_lines(path);
    way_out_end_load_modes();

    screen_start();
    wmove(stdscr, 0, gutter_width);
    const std::vector<key_binding> keys = screen_keys();
    input_reader in = reader_new(&keys);
    // The record stays in static storage after the loop ends: nothing is
    // released at quit, and the text is in use until the process is gone
    // (leak checkers see it as reachable, not as lost).
    static editor e;
    e = editor_from_lines(text.lines, text.count);
    key_loop(&e, &in);
    way_out_leave();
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
        // On a terminal the path shows as outside text does, so that it
        // cannot send the terminal control sequences; to a file or a pipe it
        // goes as it is.
        const std::string shown = isatty(STDERR_FILENO) ? safe_to_show(argv[2]) : argv[2];
        trace_format("starting editor openiing file %s", shown.c_str());
        open_editor(argv[2]);
    }
    return 0;
}
#endif
