#include "terminal.h"

#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "ascii.h"
#include "editor.h"
#include "fatal.h"
#include "input.h"
#include "trace.h"

// term.h names capabilities with macros such as `lines`; none is used here.
#include <term.h>
#undef lines
#undef columns

namespace {

// What has been changed on the terminal, so that every way out undoes it.
struct session_state {
    bool have_modes = false;  // standard input is a terminal; modes saved
    termios modes{};          // the modes wux started with
    bool screen_up = false;   // curses is running
    sigset_t unblocked{};     // the signal mask while waiting for input
};
session_state session;

// Set while the text loads: an ending signal then ends wux at once from its
// handler, since curses is not running yet.
volatile sig_atomic_t loading = 0;
volatile sig_atomic_t caught_signal = 0;
volatile sig_atomic_t resized = 0;

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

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

extern "C" void on_ending_signal(int sig)
{
    if (!loading) {
        caught_signal = sig;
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

// Outside text shown in a message: bytes that are not printable ASCII show
// as '?', so that a message cannot send control sequences to the terminal.
std::string safe_to_show(const char* text)
{
    std::string out(text);
    for (char& c : out)
        if (!is_printable(static_cast<unsigned char>(c)))
            c = '?';
    return out;
}

// Refuses a terminal that curses cannot draw on.
void check_terminal()
{
    const char* name = std::getenv("TERM");
    if (name == nullptr || name[0] == '\0')
        die("TERM is not set: the terminal's type is unknown, so the screen cannot be drawn");
    int err = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &err) != OK) {
        std::string what = "no description of the terminal \"" + safe_to_show(name) + "\" was found";
        die(what.c_str());
    }
    bool addressable = capability("cup", "") != "";
    del_curterm(cur_term);
    if (!addressable) {
        std::string what = "the terminal \"" + safe_to_show(name) + "\" cannot move the cursor (no cup capability)";
        die(what.c_str());
    }
}

}  // namespace

// Installed before curses starts, so that curses leaves the signals to wux.
void begin_session()
{
    die_hook = before_fatal_message;
    check_terminal();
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

void begin_load()
{
    loading = 1;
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

void end_load()
{
    sigset_t caught{};
    sigemptyset(&caught);
    for (int sig : ending_signals)
        sigaddset(&caught, sig);
    sigaddset(&caught, SIGWINCH);
    sigprocmask(SIG_BLOCK, &caught, &session.unblocked);
    loading = 0;
    if (session.have_modes)
        tcsetattr(STDIN_FILENO, TCSADRAIN, &session.modes);
}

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

void take_new_size()
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
}

wait_result wait_for_input(int timeout_ms)
{
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const timespec limit{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
    int ready = ppoll(&fd, 1, timeout_ms < 0 ? nullptr : &limit, &session.unblocked);
    if (ready > 0)
        return wait_result::ready;
    if (ready == 0)
        return wait_result::timeout;
    return errno == EINTR ? wait_result::interrupted : wait_result::ended;
}

ssize_t read_input(char* buf, size_t size)
{
    ssize_t n = read(STDIN_FILENO, buf, size);
    if (n > 0)
        return n;
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return -1;
    return 0;  // end of input, or the terminal is gone
}

int pending_signal()
{
    return caught_signal;
}

bool take_resize()
{
    bool was = resized != 0;
    resized = 0;
    return was;
}

void end_session()
{
    trace_flush();
    leave_terminal();
    die_hook = nullptr;
}

void end_by_signal(int sig)
{
    end_session();
    default_action(sig);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}
