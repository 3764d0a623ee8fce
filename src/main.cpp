#include "main.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// term.h names capabilities with macros such as `lines`; none is used here.
#include <term.h>
#undef lines
#undef columns

/* ---------- key bindings ---------- */

// A resize is not a key: the view is refitted to the new size and the whole
// screen is drawn again in the new geometry.
static void refit(editor* e)
{
    move_cursor_on_screen(e, static_cast<uint32_t>(e->col), static_cast<uint32_t>(e->ln));
    refresh_buffer(e);
}

static void insert_key(editor* e, int key)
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

bool handle_key(editor* e, int key)
{
    if (key == KEY_RESIZE) {
        refit(e);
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

/* ---------- terminal input ---------- */

namespace {
constexpr char esc = '\x1b';
constexpr std::string_view paste_start = "\x1b[200~";
constexpr std::string_view paste_stop = "\x1b[201~";

// The bindings that `in` starts with, as curses' key tree finds them: the
// shortest whole sequence at the start of `in`; or, when there is none,
// whether `in` is a proper prefix of some sequence.
struct lookup {
    int code;  // 0 when no sequence matched
    size_t length;
    bool partial;
};

lookup find_binding(const std::vector<key_binding>& keys, std::string_view in)
{
    lookup found{0, 0, false};
    for (const key_binding& k : keys) {
        std::string_view seq = k.bytes;
        if (seq.empty() || seq[0] != in[0])
            continue;
        if (in.starts_with(seq)) {
            if (found.code == 0 || seq.size() < found.length)
                found = lookup{k.code, seq.size(), found.partial};
        } else if (seq.starts_with(in)) {
            found.partial = true;
        }
    }
    return found;
}

bool in_range(char byte, int low, int high)
{
    auto b = static_cast<unsigned char>(byte);
    return b >= low && b <= high;
}

// Takes n bytes of the reader's input.
void take(input_reader* r, size_t n)
{
    r->start += n;
}

input_event event(input_kind kind, int key = 0, std::string_view text = {})
{
    return input_event{kind, key, text};
}
}  // namespace

input_reader new_reader(const std::vector<key_binding>* keys)
{
    return input_reader{keys, std::string(), 0, false};
}

void reader_feed(input_reader* r, const char* bytes, size_t n)
{
    r->bytes.erase(0, r->start);
    r->start = 0;
    r->bytes.append(bytes, n);
}

size_t reader_pending(const input_reader* r)
{
    return r->bytes.size() - r->start;
}

// Inside a paste every byte is text up to the end marker. A tail of the
// input that may be the start of the end marker waits for the next bytes.
static input_event next_paste_event(input_reader* r, std::string_view in, bool wait_over)
{
    size_t at = in.find(paste_stop);
    if (at == 0) {
        take(r, paste_stop.size());
        r->in_paste = false;
        return event(input_kind::paste_end);
    }
    size_t text = at == std::string_view::npos ? in.size() : at;
    if (at == std::string_view::npos && !wait_over) {
        for (size_t k = std::min(in.size(), paste_stop.size() - 1); k > 0; --k)
            if (in.ends_with(paste_stop.substr(0, k))) {
                text = in.size() - k;
                break;
            }
    }
    if (text == 0)
        return event(input_kind::more);
    take(r, text);
    return event(input_kind::paste_text, 0, in.substr(0, text));
}

input_event next_event(input_reader* r, bool wait_over)
{
    std::string_view in(r->bytes.data() + r->start, reader_pending(r));
    if (r->in_paste)
        return next_paste_event(r, in, wait_over);
    if (in.empty())
        return event(input_kind::more);

    if (in.starts_with(paste_start)) {
        take(r, paste_start.size());
        r->in_paste = true;
        return event(input_kind::paste_start);
    }
    if (paste_start.starts_with(in) && !wait_over)
        return event(input_kind::more);

    lookup found = find_binding(*r->keys, in);
    if (found.code != 0) {
        take(r, found.length);
        return event(input_kind::key, found.code);
    }
    if (found.partial && !wait_over)
        return event(input_kind::more);

    // ESC [ or ESC O starts a control sequence: parameter and intermediate
    // bytes, then one final byte. One that no binding knows is dropped whole.
    if (in[0] == esc && in.size() == 1 && !wait_over)
        return event(input_kind::more);
    if (in[0] == esc && in.size() >= 2 && (in[1] == '[' || in[1] == 'O')) {
        size_t i = 2;
        while (i < in.size() && in_range(in[i], 0x20, 0x3f))
            ++i;
        if (i == in.size() && !wait_over)
            return event(input_kind::more);
        if (i < in.size() && in_range(in[i], 0x40, 0x7e)) {
            take(r, i + 1);
            return event(input_kind::dropped);
        }
    }

    // Any other byte is its own key, as curses returns it: a carriage return
    // reads as a newline.
    auto byte = static_cast<unsigned char>(in[0]);
    take(r, 1);
    return event(input_kind::key, byte == '\r' ? '\n' : byte);
}

std::vector<key_binding> terminal_keys()
{
    // Key codes start at KEY_MIN. Past KEY_MAX come the extended keys that a
    // description defines, numbered one after the other: the search ends
    // after a long run of codes that nothing is bound to.
    constexpr int unbound_run = 64;
    std::vector<key_binding> keys;
    for (int code = KEY_MIN, unbound = 0; code <= KEY_MAX || unbound < unbound_run; ++code) {
        // Only codes past KEY_MAX count toward the run that ends the search.
        unbound = code <= KEY_MAX ? 0 : unbound + 1;
        for (int n = 0;; ++n) {
            char* seq = keybound(code, n);
            if (seq == nullptr)
                break;
            std::string bytes(seq);
            std::free(seq);
            // curses writes a zero byte of a sequence as 128.
            std::replace(bytes.begin(), bytes.end(), '\x80', '\0');
            keys.push_back(key_binding{std::move(bytes), code});
            unbound = 0;
        }
    }
    return keys;
}

void choose_escape_delay()
{
    // Long enough for the rest of a key's sequence to come over a slow link,
    // short enough that Esc acts at once.
    constexpr int escape_delay_ms = 50;
    if (std::getenv("ESCDELAY") == nullptr)
        set_escdelay(escape_delay_ms);
}

/* ---------- the terminal session ---------- */

namespace {
// What has been changed on the terminal, so that every way out undoes it.
struct session_state {
    bool have_modes = false;  // standard input is a terminal; modes saved
    termios modes{};          // the modes wux started with
    bool screen_up = false;   // curses is running
    sigset_t unblocked{};     // the signal mask while waiting for input
};
session_state session;

// Set while the text loads: a terminating signal then ends wux at once from
// its handler, since curses is not running yet.
volatile sig_atomic_t loading = 0;
volatile sig_atomic_t pending_signal = 0;
volatile sig_atomic_t resized = 0;

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n > 0)
            bytes.remove_prefix(static_cast<size_t>(n));
        else if (n < 0 && errno != EINTR)
            return;
    }
}

// A capability string of the terminal description, or `fallback` where it
// has none.
std::string_view capability(const char* name, std::string_view fallback)
{
    char* value = tigetstr(name);
    // tigetstr says "not a string capability" with the address -1.
    if (value == nullptr || reinterpret_cast<intptr_t>(value) == -1)
        return fallback;
    return value;
}

// Puts the terminal modes back and discards input typed ahead, which was
// meant for wux, not for whatever reads the terminal next. Safe in a signal
// handler.
void restore_modes()
{
    if (session.have_modes) {
        tcsetattr(STDIN_FILENO, TCSADRAIN, &session.modes);
        tcflush(STDIN_FILENO, TCIFLUSH);
    }
}

// Gives `sig` its default action again. Safe in a signal handler.
void default_action(int sig)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
}

// Undoes what wux did to the terminal: the screen, bracketed paste, the
// modes.
void leave_terminal()
{
    if (session.screen_up) {
        std::string paste_off(capability("BD", "\x1b[?2004l"));
        endwin();
        write_all(STDOUT_FILENO, paste_off);
        session.screen_up = false;
    }
    restore_modes();
}

// Before a fatal error's message: the trace is written out and ended, so the
// message stands on a line of its own, and the terminal is restored.
void before_fatal_message()
{
    trace_flush();
    if (!trace_at_line_start())
        write_all(STDERR_FILENO, "\n");
    leave_terminal();
}

[[noreturn]] void end_by_signal(int sig)
{
    trace_flush();
    leave_terminal();
    default_action(sig);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

extern "C" void on_ending_signal(int sig)
{
    if (!loading) {
        pending_signal = sig;
        return;
    }
    // Only the terminal modes have changed yet; restoring them and ending by
    // the signal needs nothing that is unsafe in a handler.
    restore_modes();
    default_action(sig);
    raise(sig);
}

extern "C" void on_resize(int)
{
    resized = 1;
}

// Catches the signals that end wux (unless they were ignored when it
// started, as for a job started in the background), the resize, and ignores
// SIGPIPE so that a trace nobody reads cannot end the session. Installed
// before curses starts, so that curses leaves them to wux.
void install_handlers()
{
    struct sigaction act {};
    sigemptyset(&act.sa_mask);
    act.sa_handler = on_ending_signal;
    for (int sig : ending_signals) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN)
            sigaction(sig, &act, nullptr);
    }
    act.sa_handler = on_resize;
    act.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &act, nullptr);
    act.sa_handler = SIG_IGN;
    act.sa_flags = 0;
    sigaction(SIGPIPE, &act, nullptr);
}

// Outside text shown in a message: bytes that are not printable ASCII show
// as '?', so that a message cannot send control sequences to the terminal.
std::string printable(const char* text)
{
    std::string out(text);
    for (char& c : out)
        if (!in_range(c, 0x20, 0x7e))
            c = '?';
    return out;
}

// Refuses a terminal that curses cannot draw on, before anything changes.
void check_terminal()
{
    const char* name = std::getenv("TERM");
    if (name == nullptr || name[0] == '\0')
        die("TERM is not set: the terminal's type is unknown, so the screen cannot be drawn");
    int err = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &err) != OK) {
        std::string what = "no description of the terminal \"" + printable(name) + "\" was found";
        die(what.c_str());
    }
    bool addressable = capability("cup", "") != "";
    del_curterm(cur_term);
    if (!addressable) {
        std::string what = "the terminal \"" + printable(name) + "\" cannot move the cursor (no cup capability)";
        die(what.c_str());
    }
}

// The modes while the text loads: nothing typed is echoed or acted on by
// the terminal, except that Ctrl-C still sends SIGINT.
void set_load_modes()
{
    if (tcgetattr(STDIN_FILENO, &session.modes) != 0)
        return;
    session.have_modes = true;
    termios load = session.modes;
    load.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    load.c_lflag |= ISIG;
    load.c_iflag &= ~static_cast<tcflag_t>(IXON);
    load.c_cc[VQUIT] = _POSIX_VDISABLE;
    load.c_cc[VSUSP] = _POSIX_VDISABLE;
    load.c_cc[VMIN] = 1;
    load.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &load);
}

// Opens the file to load without ever blocking: a FIFO with no writer and
// a terminal device load as an empty text (null), as a missing file does.
FILE* open_text(const char* path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || isatty(fd)) {
        close(fd);
        return nullptr;
    }
    int first = EOF;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        // Without a writer the read ends at once; with one, it says that
        // nothing has come yet, and the blocking read below waits for it.
        unsigned char byte = 0;
        ssize_t n = 0;
        do
            n = read(fd, &byte, 1);
        while (n < 0 && errno == EINTR);
        if (n == 0) {
            close(fd);
            return nullptr;
        }
        if (n == 1)
            first = byte;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    str_prepare_load(S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0);
    FILE* stream = fdopen(fd, "r");
    if (stream == nullptr) {
        close(fd);
        return nullptr;
    }
    if (first != EOF)
        ungetc(first, stream);
    return stream;
}

// Starts curses on the terminal with keys read raw, bracketed paste on.
void start_screen()
{
    initscr();
    session.screen_up = true;
    choose_escape_delay();
    raw();
    noecho();
    keypad(stdscr, TRUE);
    write_all(STDOUT_FILENO, capability("BE", "\x1b[?2004h"));
    wmove(stdscr, 0, gutter_width);
}

// The screen takes the terminal's new size and the view is fitted to it.
void take_new_size(editor* e)
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
    handle_key(e, KEY_RESIZE);
}

enum class wait_result { input, timeout, interrupted, ended };

// Waits for input once everything is shown: the trace written out and, when
// no input is waiting already, the screen brought up to date (not inside a
// paste, which ends in a full redraw). A sequence cut short waits only for
// the escape delay. Signals reach wux only here.
wait_result wait_for_input(input_reader* in, char* buf, size_t size)
{
    trace_flush();
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const timespec now{0, 0};
    int ready = ppoll(&fd, 1, &now, &session.unblocked);
    if (ready == 0) {
        if (!in->in_paste)
            wrefresh(stdscr);
        bool cut_short = !in->in_paste && reader_pending(in) != 0;
        const int ms = get_escdelay();
        const timespec delay{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
        ready = ppoll(&fd, 1, cut_short ? &delay : nullptr, &session.unblocked);
        if (ready == 0)
            return wait_result::timeout;
    }
    if (ready < 0)
        return errno == EINTR ? wait_result::interrupted : wait_result::ended;
    ssize_t n = read(STDIN_FILENO, buf, size);
    if (n > 0) {
        reader_feed(in, buf, static_cast<size_t>(n));
        return wait_result::input;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return wait_result::interrupted;
    return wait_result::ended;  // end of input, or the terminal is gone
}

// Runs the editor on the keys and pastes read from the terminal until q, or
// until input ends.
void key_loop(editor* e, input_reader* in)
{
    static char buf[size_t{1} << 16];
    // A paste is text in Insert mode, and nothing in Normal mode (no byte of
    // it can change the mode). Its text is gathered until its end marker and
    // goes in at once, so that the lines array grows and moves once for the
    // whole paste, however the terminal cuts it into reads.
    std::string paste;
    auto take_paste = [&] {
        paste_bytes(e, paste.data(), paste.size());
        paste.clear();
    };
    bool ended = false;
    bool wait_over = false;
    for (;;) {
        input_event ev = next_event(in, wait_over || ended);
        wait_over = false;
        switch (ev.kind) {
        case input_kind::key:
            if (!handle_key(e, ev.key))
                return;
            break;
        case input_kind::paste_text:
            if (e->insert_mode)
                paste.append(ev.text);
            break;
        case input_kind::paste_end:
            take_paste();
            refresh_buffer(e);
            break;
        case input_kind::paste_start:
        case input_kind::dropped:
            break;
        case input_kind::more:
            if (ended) {
                take_paste();  // a paste cut short by the end of input
                return;
            }
            switch (wait_for_input(in, buf, sizeof buf)) {
            case wait_result::input:
                break;
            case wait_result::timeout:
                wait_over = true;
                break;
            case wait_result::ended:
                ended = true;
                break;
            case wait_result::interrupted:
                if (pending_signal != 0)
                    end_by_signal(pending_signal);
                if (resized != 0) {
                    resized = 0;
                    take_new_size(e);
                }
                break;
            }
            break;
        }
    }
}
}  // namespace

int open_editor(const char* path)
{
    die_hook = before_fatal_message;
    check_terminal();
    install_handlers();

    // The text loads before the screen is set up, with the terminal signals
    // on, so that Ctrl-C ends a load that waits on a silent writer.
    trace_flush();
    set_load_modes();
    loading = 1;
    dynstr text = path[0] == '\0' ? str_new() : str_from_file(open_text(path));

    // From here on the signals wait for the key loop's waits.
    sigset_t caught{};
    sigemptyset(&caught);
    for (int sig : ending_signals)
        sigaddset(&caught, sig);
    sigaddset(&caught, SIGWINCH);
    sigprocmask(SIG_BLOCK, &caught, &session.unblocked);
    loading = 0;
    if (session.have_modes)
        tcsetattr(STDIN_FILENO, TCSADRAIN, &session.modes);

    start_screen();
    const std::vector<key_binding> keys = terminal_keys();
    input_reader in = new_reader(&keys);
    // The record stays in static storage after the loop ends: nothing is
    // released at quit, and the text is in use until the process is gone
    // (leak checkers see it as reachable, not as lost).
    static editor e;
    e = editor_from(text);
    key_loop(&e, &in);

    trace_flush();
    leave_terminal();
    die_hook = nullptr;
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
        trace("starting editor openiing file %s", argv[2]);
        open_editor(argv[2]);
    }
    return 0;
}
#endif
