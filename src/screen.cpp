#include "screen.h"

#include <curses.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "ascii.h"
#include "fatal.h"
#include "hooks.h"
#include "signals.h"
#include "trace.h"
#include "way_out.h"
#include "writes.h"

// term.h names capabilities with macros such as `lines`; none is used here.
#include <term.h>
#undef lines
#undef columns

namespace {

// A count that an environment variable holds: decimal digits only, at most
// `most`; -1 for anything else (unset, empty, a sign, another character, too
// large).
long env_count(const char* name, long most)
{
    const char* text = std::getenv(name);
    if (text == nullptr || text[0] == '\0')
        return -1;
    long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || value > most)
            return -1;
        value = value * 10 + (*p - '0');
    }
    return value <= most ? value : -1;
}

// A size that LINES or COLUMNS holds, read as curses reads it: strtol with
// base 0 over the whole text (leading white space, a sign, 0x for
// hexadecimal, a leading 0 for octal), from 1 to INT_MAX; -1 for anything
// curses ignores (trailing characters, no digits, 0, a negative value, one
// past INT_MAX), for which it takes the terminal's size.
long env_size(const char* name)
{
    const char* text = std::getenv(name);
    if (text == nullptr)
        return -1;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 0);
    if (end == text || *end != '\0' || value < 1 || value > INT_MAX)
        return -1;
    return value;
}

// Refuses a screen too large to hold: more than 4,000,000 cells, or more
// than 10,000 rows or columns.
void check_screen_size(screen_size s)
{
    constexpr long most_cells = 4'000'000;
    constexpr long most_side = 10'000;
    if (s.rows > most_side || s.cols > most_side || s.rows * s.cols > most_cells) {
        const std::string what =
            "the screen is too large (" + std::to_string(s.rows) + "x" + std::to_string(s.cols) + ")";
        die(what.c_str());
    }
}

// The terminal that descriptor `fd` writes to, or 0 for none: the one
// behind /dev/tty for that name too (TIOCGDEV), else the device itself.
dev_t terminal_of(int fd)
{
    if (!isatty(fd))
        return 0;
    unsigned int dev = 0;
    if (ioctl(fd, TIOCGDEV, &dev) == 0)
        return static_cast<dev_t>(dev);
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_rdev : 0;
}

// Whether standard error is the terminal the screen is drawn on: a trace
// written there would land over the screen.
bool trace_on_the_screen()
{
    const dev_t screen = terminal_of(STDOUT_FILENO);
    return screen != 0 && terminal_of(STDERR_FILENO) == screen;
}

// The bytes that turn a capability on, as they are sent.
std::string sent(const char* name, std::string_view fallback = "")
{
    return without_padding(capability(name, fallback));
}

}  // namespace

screen_size screen_size_curses_takes(int fd)
{
    winsize size{};
    const bool told = ioctl(fd, TIOCGWINSZ, &size) == 0;
    screen_size s{.rows = told ? size.ws_row : 0, .cols = told ? size.ws_col : 0};
    if (const long rows = env_size("LINES"); rows > 0)
        s.rows = rows;
    if (const long cols = env_size("COLUMNS"); cols > 0)
        s.cols = cols;
    if (s.rows <= 0)
        s.rows = tigetnum("lines");
    if (s.cols <= 0)
        s.cols = tigetnum("cols");
    return s;
}

void screen_check_terminal()
{
    if (!isatty(STDOUT_FILENO))
        die("standard output is not a terminal");
    const char* name = std::getenv("TERM");
    if (name == nullptr || name[0] == '\0')
        die("TERM is not set: the terminal's type is unknown, so the screen cannot be drawn");
    int err = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &err) != OK) {
        std::string what = "no description of the terminal \"" + safe_to_show(name) + "\" was found";
        die(what.c_str());
    }
    const bool addressable = !capability("cup", "").empty();
    const screen_size size = screen_size_curses_takes(STDOUT_FILENO);
    // The way out's bytes for this description, ready before curses starts.
    way_out_prepare(static_cast<int>(std::clamp(size.rows, 1L, 10'000L)));
    del_curterm(cur_term);
    if (!addressable) {
        std::string what = "the terminal \"" + safe_to_show(name) + "\" cannot move the cursor (no cup capability)";
        die(what.c_str());
    }
    check_screen_size(size);
}

void screen_start()
{
    if (trace_on_the_screen())
        trace_hold();
    const stops_held whole;
    // Marked before the first byte curses may send: a signal or a stop from
    // here on puts away whatever of the screen is on.
    way_out_mark_screen();
    // newterm rather than initscr, so that a failure comes back to wux.
    if (newterm(nullptr, stdout, stdin) == nullptr)
        die("curses could not start on the terminal");
    screen_choose_escape_delay();
    raw();
    noecho();
    keypad(stdscr, TRUE);
    way_out_prepare(getmaxy(stdscr));
    write_all(STDOUT_FILENO, sent("BE", "\x1b[?2004h"));
}

bool screen_take_back()
{
    if (!in_foreground())
        return false;
    const stops_held whole;
    way_out_mark_screen();
    hook_in_take_back();
    // Curses' own modes for the screen (raw, no echo), then the alternate
    // screen, keypad mode and bracketed paste again, as at the start.
    reset_prog_mode();
    write_all(STDOUT_FILENO, sent("smcup") + sent("smkx") + sent("BE", "\x1b[?2004h"));
    screen_take_new_size();
    // What the terminal shows is not what curses last sent: all of it is
    // sent again at the next refresh.
    clearok(curscr, TRUE);
    return true;
}

bool screen_shown()
{
    return way_out_screen_ours();
}

void screen_refresh()
{
    const stops_held whole;
    hook_before_refresh();
    wrefresh(stdscr);
}

void screen_take_new_size()
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        check_screen_size(screen_size{.rows = size.ws_row, .cols = size.ws_col});
        resizeterm(size.ws_row, size.ws_col);
    }
    way_out_prepare(getmaxy(stdscr));
}

namespace {

// The VT100 keypad's own sequences for its arrows and its Delete, which
// rxvt-unicode sends for them in application keypad mode with NumLock off
// and its description does not list: bound to the keys they stand for, as
// the main block's are, wherever a description binds them to nothing else
// (the keypad's Enter keeps its own binding; turning application keypad
// mode off instead, ESC >, would make that Enter a plain CR).
void add_keypad_keys(std::vector<key_binding>* keys)
{
    const key_binding keypad[] = {
        {"\x1bOx", KEY_UP}, {"\x1bOr", KEY_DOWN}, {"\x1bOt", KEY_LEFT}, {"\x1bOv", KEY_RIGHT}, {"\x1bOn", KEY_DC}};
    for (const key_binding& k : keypad) {
        const auto listed = [&](const key_binding& b) { return b.bytes == k.bytes; };
        if (std::none_of(keys->begin(), keys->end(), listed))
            keys->push_back(k);
    }
}

}  // namespace

std::vector<key_binding> screen_keys()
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
            // The start of a mouse report (kmous) is no key: the reader
            // drops the whole report, in either form.
            if (code != KEY_MOUSE)
                keys.push_back(key_binding{.bytes = std::move(bytes), .code = code});
            unbound = 0;
        }
    }
    add_keypad_keys(&keys);
    return keys;
}

void screen_choose_escape_delay()
{
    // Long enough for the rest of a key's sequence to come over a slow link,
    // short enough that Esc acts at once; ESCDELAY may choose another, from
    // 0 to 10 s, and anything else it holds is ignored.
    constexpr int escape_delay_ms = 50;
    const long chosen = env_count("ESCDELAY", 10000);
    set_escdelay(chosen >= 0 ? static_cast<int>(chosen) : escape_delay_ms);
}

int screen_escape_delay()
{
    return get_escdelay();
}

input_wait screen_wait(int timeout_ms)
{
    // A resize or a continue is held while the flags are looked at, and let
    // in only inside the wait itself: one that comes in between is not
    // missed.
    const sigset_t wake = signals_that_wake();
    sigset_t running{};
    pthread_sigmask(SIG_BLOCK, &wake, &running);
    if (signals_to_act_on()) {
        pthread_sigmask(SIG_SETMASK, &running, nullptr);
        return input_wait::signal;
    }
    sigset_t open = running;
    sigdelset(&open, SIGWINCH);
    sigdelset(&open, SIGCONT);
    pollfd fd{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    const timespec limit{.tv_sec = timeout_ms / 1000, .tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L};
    const int ready = ppoll(&fd, 1, timeout_ms < 0 ? nullptr : &limit, &open);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &running, nullptr);
    if (ready > 0)
        return input_wait::bytes;
    if (ready == 0)
        return input_wait::timeout;
    return error == EINTR ? input_wait::signal : input_wait::ended;
}

input_wait screen_read(char* buf, size_t size, size_t* n)
{
    const ssize_t got = read(STDIN_FILENO, buf, size);
    if (got > 0) {
        *n = static_cast<size_t>(got);
        return input_wait::bytes;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return input_wait::signal;
    return input_wait::ended;  // end of input, or the terminal is gone
}
