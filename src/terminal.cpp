#include "terminal.h"

#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "ascii.h"
#include "fatal.h"
#include "progress.h"
#include "trace.h"

// term.h names capabilities with macros such as `lines`; none is used here.
#include <term.h>
#undef lines
#undef columns

namespace {

/* ---------- what the way out undoes ---------- */

// The bytes that take the terminal back from the screen: bracketed paste
// off, the alternate screen left (or, on a terminal without one, the cursor
// on a cleared bottom row), keypad mode off, however long the terminal's
// description makes them. They are put together in advance, so that a
// handler may write them; two copies, so that one stays whole while the
// other is made again after a resize.
struct leave_bytes {
    std::string bytes[2];
    volatile sig_atomic_t current;

    std::string_view now() const { return bytes[current]; }
};

// What has been changed on the terminal, so that every way out undoes it.
struct session_state {
    bool have_modes = false;              // standard input is a terminal; modes saved
    termios modes{};                      // the modes wux started with
    bool have_screen_modes = false;       // standard output, which curses sets, is one too
    termios screen_modes{};               // its modes before curses started
    termios load_modes{};                 // the modes while the text loads
    termios quiet{};                      // its own modes: no echo, no line editing, no signal keys
    volatile sig_atomic_t loading = 0;    // the load-time modes are wux's
    volatile sig_atomic_t screen_up = 0;  // the screen is wux's: the alternate screen, keypad, bracketed paste
    leave_bytes leave{};
    sigset_t waited_for{};  // the signals a wait for input looks for
};
session_state session;

// Until the load and the split are over, an ending signal ends wux at once
// from its handler: curses is not running yet, and nothing may wait for a
// key loop that has not begun. From then on the handler records the signal,
// which interrupts whatever blocks (no handler restarts a call), and the
// main thread looks at it between every two events and in every long loop.
volatile sig_atomic_t acting_at_once = 0;
volatile sig_atomic_t caught_signal = 0;  // the first ending signal that came, or 0
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t leaving = 0;  // the way out has begun

// From an ending signal on, a timer (SIGALRM from a timer of wux's own)
// bounds the way out: its first tick, 0.3 s after the signal, interrupts a
// write that blocks (a trace nobody reads, a terminal that takes no
// output), which then gives up; every 50 ms after it another tick
// interrupts the next; at 0.45 s the timer's handler ends wux itself,
// whatever the main thread is doing. So a signal ends wux within 0.5 s.
constexpr long first_tick_ns = 300'000'000;
constexpr long tick_ns = 50'000'000;
constexpr int ticks_to_the_end = 4;
timer_t deadline_timer{};
volatile sig_atomic_t have_deadline_timer = 0;
volatile sig_atomic_t ticks = 0;
volatile sig_atomic_t ending_from_timer = 0;
volatile sig_atomic_t alarm_was_ignored = 0;  // SIGALRM was ignored when wux started

// Job control: wux was continued (SIGCONT) while the screen is its own, and
// the key loop is to take the terminal back (its modes, the screen, a
// redraw).
volatile sig_atomic_t continued = 0;
constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Signals whose default action ends the process without a core dump, and
// which wux catches to restore the terminal first (SIGRTMIN to SIGRTMAX
// come on top).
constexpr int ending_signals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
// Signals that dump core: the terminal is restored and the signal handed on
// to the handler that was there before (a sanitizer's) or to the default
// action.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU};
struct sigaction fault_handed_on[std::size(fault_signals)];

template <typename F>
void for_each_ending_signal(F act)
{
    for (int sig : ending_signals)
        act(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        act(sig);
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

// The bytes curses sends for a capability string: its padding ($<5>)
// becomes what the terminal needs.
std::string sent_bytes(std::string_view text)
{
    static std::string out;
    out.clear();
    tputs(std::string(text).c_str(), 1, [](int c) {
        out.push_back(static_cast<char>(c));
        return c;
    });
    return out;
}

// Puts together the bytes of the way out for the screen's size now.
void prepare_leave_bytes()
{
    std::string out = sent_bytes(capability("BD", "\x1b[?2004l"));
    if (!capability("smcup", "").empty()) {
        out += sent_bytes(capability("rmcup", ""));
    } else {
        // No alternate screen: the shell's prompt comes on the bottom row,
        // cleared of the status text.
        std::string_view cup = capability("cup", "");
        if (!cup.empty())
            out += sent_bytes(tiparm(std::string(cup).c_str(), getmaxy(stdscr) - 1, 0));
        out += sent_bytes(capability("el", ""));
    }
    out += sent_bytes(capability("rmkx", ""));
    leave_bytes& l = session.leave;
    const int next = 1 - l.current;
    l.bytes[next] = std::move(out);
    l.current = next;
}

/* ---------- the way out, safe in a signal handler ---------- */

long ms_between(const timespec& a, const timespec& b)
{
    return (b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000;
}

// Whether a write that blocks, once interrupted, gives up: once an ending
// signal has come, wux is on its way out and its time is bounded.
bool writes_give_up()
{
    return caught_signal != 0;
}

// Reads and throws away one block of input when some arrives within
// wait_ms. False once nothing came in time, input ended or the terminal hung
// up (a signal that interrupts the wait counts as a block read).
bool drop_arriving(long wait_ms)
{
    static char sink[4096];
    pollfd fd{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    const int ready = poll(&fd, 1, static_cast<int>(wait_ms));
    if (ready < 0)
        return errno == EINTR;
    if (ready == 0)
        return false;
    const ssize_t n = read(STDIN_FILENO, sink, sizeof sink);
    return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN));
}

// Reads and throws away what arrives on the terminal until it has been
// quiet for 100 ms, at most 10 s in all, or until input ends or the
// terminal hangs up: the rest of a paste still arriving when wux ends must
// not reach the shell. The terminal stays in wux's own modes meanwhile, so
// that nothing arriving is echoed, held back or taken as Ctrl-C. Once an
// ending signal has come (before or during the drain), only what is there
// already is read, within the way out's bounded time.
void drain_input()
{
    constexpr long quiet_ms = 100;
    constexpr long limit_ms = 10000;
    tcsetattr(STDIN_FILENO, TCSANOW, &session.quiet);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    timespec last = start;
    for (;;) {
        if (caught_signal != 0) {
            while (ticks == 0 && drop_arriving(0)) {
            }
            return;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long wait = std::min(limit_ms - ms_between(start, now), quiet_ms - ms_between(last, now));
        if (wait <= 0 || !drop_arriving(wait))
            return;
        clock_gettime(CLOCK_MONOTONIC, &last);
    }
}

// tcsetattr, and when the change must wait for output that a terminal
// takes no more (interrupted by the way out's timer), at once, with the
// input that waits thrown away.
void set_modes(int fd, int when, const termios& modes)
{
    if (tcsetattr(fd, when, &modes) != 0 && errno == EINTR) {
        tcflush(fd, TCIFLUSH);
        tcsetattr(fd, TCSANOW, &modes);
    }
}

// Leaves the screen, keypad mode and bracketed paste, when wux has them
// on, by writing the way out's bytes. Safe in a signal handler.
void put_screen_away()
{
    if (session.screen_up != 0) {
        write_all(STDOUT_FILENO, session.leave.now(), writes_give_up);
        session.screen_up = 0;
    }
}

// Undoes what wux did to the terminal: the screen and bracketed paste are
// left by writing their strings, the input still arriving is drained, and
// the modes wux started with come back, with anything left unread thrown
// away. Only calls that are safe in a signal handler; once only.
void leave_terminal()
{
    if (leaving)
        return;
    leaving = 1;
    const int saved_errno = errno;
    progress_end_now();
    put_screen_away();
    if (session.have_modes) {
        drain_input();
        set_modes(STDIN_FILENO, TCSAFLUSH, session.modes);
    }
    if (session.have_screen_modes)
        set_modes(STDOUT_FILENO, TCSADRAIN, session.screen_modes);
    errno = saved_errno;
}

// Gives `sig` its default action again (the handler it had into `had`,
// where given) and lets it come. Safe in a signal handler.
void act_by_default(int sig, struct sigaction* had)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, had);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

void die_by(int sig)
{
    act_by_default(sig, nullptr);
}

/* ---------- job control ---------- */

// Whether wux's process group is the terminal's foreground one: only then
// may it set the terminal's modes or write to it. Safe in a signal handler.
bool in_foreground()
{
    const pid_t group = tcgetpgrp(STDIN_FILENO);
    return group < 0 || group == getpgrp();
}

// The terminal given back for a stop, as on any way out but for the drain:
// what was typed ahead stays for wux when it continues.
void give_terminal_back()
{
    put_screen_away();
    if (session.have_modes)
        tcsetattr(STDIN_FILENO, TCSADRAIN, &session.modes);
    if (session.have_screen_modes)
        tcsetattr(STDOUT_FILENO, TCSADRAIN, &session.screen_modes);
}

// wux goes on after a stop (or was continued at all): in the foreground, a
// load takes its modes back at once, and a screen that was up is the key
// loop's to take back. In the background it leaves the terminal alone;
// reading it then stops wux again. Safe in a signal handler.
void after_continue()
{
    if (!in_foreground() || leaving != 0)
        return;
    if (session.loading != 0 && session.have_modes)
        tcsetattr(STDIN_FILENO, TCSANOW, &session.load_modes);
    else if (session.have_screen_modes)
        continued = 1;
}

extern "C" void on_stop(int sig)
{
    const int saved_errno = errno;
    if (in_foreground() && leaving == 0)
        give_terminal_back();
    // The signal's own action stops wux here, until it is continued; then
    // the handler is wux's again, and the signal held until it returns.
    struct sigaction ours {};
    act_by_default(sig, &ours);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    sigaction(sig, &ours, nullptr);
    after_continue();  // also when no stop came (an orphaned process group)
    errno = saved_errno;
}

extern "C" void on_continue(int)
{
    const int saved_errno = errno;
    after_continue();
    errno = saved_errno;
}

// Installs the handlers of job control: a stop, and going on after one.
void install_job_control()
{
    struct sigaction stop {};
    sigemptyset(&stop.sa_mask);
    for (int sig : stop_signals)
        sigaddset(&stop.sa_mask, sig);
    sigaddset(&stop.sa_mask, SIGCONT);
    stop.sa_handler = on_stop;
    for (int sig : stop_signals)
        sigaction(sig, &stop, nullptr);
    struct sigaction cont {};
    sigemptyset(&cont.sa_mask);
    cont.sa_handler = on_continue;
    sigaction(SIGCONT, &cont, nullptr);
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

// The way out's time starts: the timer ticks from 0.3 s on.
void start_deadline()
{
    if (have_deadline_timer == 0)
        return;
    itimerspec when{};
    when.it_value.tv_nsec = first_tick_ns;
    when.it_interval.tv_nsec = tick_ns;
    timer_settime(deadline_timer, 0, &when, nullptr);
}

// A tick of the way out's timer: blocked writes give up from now on; at the
// last tick the handler ends wux itself, with the modes restored at once.
void on_tick()
{
    ticks = ticks + 1;
    if (ticks < ticks_to_the_end || ending_from_timer != 0)
        return;
    ending_from_timer = 1;
    leave_terminal();
    if (session.have_modes) {
        tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &session.modes);
    }
    if (session.have_screen_modes)
        tcsetattr(STDOUT_FILENO, TCSANOW, &session.screen_modes);
    die_by(caught_signal);
}

extern "C" void on_ending_signal(int sig, siginfo_t* info, void*)
{
    if (sig == SIGALRM && info != nullptr && info->si_code == SI_TIMER) {
        on_tick();
        return;
    }
    if (sig == SIGALRM && alarm_was_ignored != 0)
        return;
    if (caught_signal == 0) {
        caught_signal = sig;
        start_deadline();
    }
    if (acting_at_once != 0) {
        leave_terminal();
        die_by(caught_signal);
    }
}

extern "C" void on_fault(int sig, siginfo_t* info, void* context)
{
    leave_terminal();
    size_t i = 0;
    while (fault_signals[i] != sig)
        ++i;
    const struct sigaction& before = fault_handed_on[i];
    if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
        before.sa_sigaction(sig, info, context);
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(sig);
    } else {
        // The default action: it comes as soon as the handler returns (a
        // fault of the program's own comes again at once, where it was).
        die_by(sig);
    }
}

extern "C" void on_resize(int)
{
    resized = 1;
}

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

// The screen's size as curses will take it: LINES and COLUMNS where they
// hold a count, else the terminal's size, else its description's.
struct screen_size {
    long rows;
    long cols;
};
screen_size size_curses_takes()
{
    winsize size{};
    const bool told = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0;
    screen_size s{.rows = told ? size.ws_row : 0, .cols = told ? size.ws_col : 0};
    constexpr long most = 1L << 30;
    if (const long rows = env_count("LINES", most); rows > 0)
        s.rows = rows;
    if (const long cols = env_count("COLUMNS", most); cols > 0)
        s.cols = cols;
    if (s.rows <= 0)
        s.rows = tigetnum("lines");
    if (s.cols <= 0)
        s.cols = tigetnum("cols");
    return s;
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

// Refuses a terminal that curses cannot draw on, or on too large a screen.
void check_terminal()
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
    const bool addressable = capability("cup", "") != "";
    const screen_size size = size_curses_takes();
    del_curterm(cur_term);
    if (!addressable) {
        std::string what = "the terminal \"" + safe_to_show(name) + "\" cannot move the cursor (no cup capability)";
        die(what.c_str());
    }
    check_screen_size(size);
}

// A stack of its own for the handler of a fault, so that a stack that ran
// over is caught too; one a sanitizer set up already is kept.
void give_faults_a_stack()
{
    static char fault_stack[size_t{64} << 10];
    stack_t now{};
    if (sigaltstack(nullptr, &now) == 0 && (now.ss_flags & SS_DISABLE) == 0)
        return;
    stack_t ours{};
    ours.ss_sp = fault_stack;
    ours.ss_size = sizeof fault_stack;
    sigaltstack(&ours, nullptr);
}

// The ending signals' handler, each signal's unless it was ignored when wux
// started, as for a job started in the background, and the way out's timer.
void install_ending_handlers()
{
    // No handler restarts what it interrupts, so that a signal gets a write
    // or a read that blocks out of the way. The timer's ticks (SIGALRM) may
    // come inside the handlers, to interrupt what blocks there too.
    struct sigaction act {};
    sigemptyset(&act.sa_mask);
    for_each_ending_signal([&](int sig) { sigaddset(&act.sa_mask, sig); });
    sigdelset(&act.sa_mask, SIGALRM);
    act.sa_sigaction = on_ending_signal;
    for_each_ending_signal([&](int sig) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        act.sa_flags = SA_SIGINFO | (sig == SIGALRM ? SA_NODEFER : 0);
        if (sig == SIGALRM && old.sa_handler == SIG_IGN)
            alarm_was_ignored = 1;  // the timer needs it: taken, but a SIGALRM from outside stays ignored
        if (old.sa_handler != SIG_IGN || sig == SIGALRM)
            sigaction(sig, &act, nullptr);
    });
    sigevent tick{};
    tick.sigev_notify = SIGEV_SIGNAL;
    tick.sigev_signo = SIGALRM;
    if (timer_create(CLOCK_MONOTONIC, &tick, &deadline_timer) == 0)
        have_deadline_timer = 1;
}

// Installs the handlers (before curses starts, so that curses leaves the
// signals to wux).
void install_handlers()
{
    install_ending_handlers();
    give_faults_a_stack();
    struct sigaction fault {};
    sigemptyset(&fault.sa_mask);
    fault.sa_sigaction = on_fault;
    fault.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (size_t i = 0; i < std::size(fault_signals); ++i) {
        sigaction(fault_signals[i], nullptr, &fault_handed_on[i]);
        if (fault_handed_on[i].sa_handler != SIG_IGN)
            sigaction(fault_signals[i], &fault, nullptr);
    }

    struct sigaction resize {};
    sigemptyset(&resize.sa_mask);
    resize.sa_handler = on_resize;
    resize.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &resize, nullptr);
    install_job_control();
}

// A trace nobody reads, or one past the file size limit, fails its write
// and stops; neither may end the session.
void ignore_failed_writes()
{
    struct sigaction ignore {};
    sigemptyset(&ignore.sa_mask);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace

void terminal_begin()
{
    die_hook = before_fatal_message;
    trace_set_give_up(writes_give_up);
    ignore_failed_writes();
    check_terminal();
    // The start trace is out before a signal can end wux.
    trace_flush();
    acting_at_once = 1;
    install_handlers();
}

void terminal_begin_load()
{
    if (tcgetattr(STDIN_FILENO, &session.modes) != 0)
        return;
    termios load = session.modes;
    load.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    load.c_lflag |= ISIG;
    load.c_iflag &= ~static_cast<tcflag_t>(IXON);
    load.c_cc[VQUIT] = _POSIX_VDISABLE;
    load.c_cc[VSUSP] = _POSIX_VDISABLE;
    load.c_cc[VMIN] = 1;
    load.c_cc[VTIME] = 0;
    session.quiet = load;
    session.quiet.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    session.load_modes = load;
    session.have_modes = true;
    session.loading = 1;
    // In the background this stops wux (SIGTTOU) until it is brought to
    // the foreground, which then sets these modes.
    tcsetattr(STDIN_FILENO, TCSADRAIN, &load);
}

void terminal_end_load()
{
    sigemptyset(&session.waited_for);
    for_each_ending_signal([&](int sig) { sigaddset(&session.waited_for, sig); });
    sigaddset(&session.waited_for, SIGWINCH);
    sigaddset(&session.waited_for, SIGCONT);
    acting_at_once = 0;
    session.loading = 0;
    if (session.have_modes)
        tcsetattr(STDIN_FILENO, TCSADRAIN, &session.modes);
}

void terminal_start_screen()
{
    // Curses changes the modes of the terminal it draws on, which is
    // standard output; the way out puts them back itself.
    session.have_screen_modes = tcgetattr(STDOUT_FILENO, &session.screen_modes) == 0;
    // newterm rather than initscr, so that a failure comes back to wux.
    if (newterm(nullptr, stdout, stdin) == nullptr)
        die("curses could not start on the terminal");
    terminal_choose_escape_delay();
    raw();
    noecho();
    keypad(stdscr, TRUE);
    prepare_leave_bytes();
    session.screen_up = 1;
    write_all(STDOUT_FILENO, sent_bytes(capability("BE", "\x1b[?2004h")));
}

bool terminal_take_continued()
{
    const bool was = continued != 0;
    continued = 0;
    return was;
}

bool terminal_take_back()
{
    if (!in_foreground())
        return false;
    // Curses' own modes for the screen (raw, no echo), then the alternate
    // screen, keypad mode and bracketed paste again, as at the start.
    reset_prog_mode();
    std::string enter = sent_bytes(capability("smcup", ""));
    enter += sent_bytes(capability("smkx", ""));
    enter += sent_bytes(capability("BE", "\x1b[?2004h"));
    write_all(STDOUT_FILENO, enter);
    session.screen_up = 1;
    terminal_take_new_size();
    // What the terminal shows is not what curses last sent: all of it is
    // sent again at the next refresh.
    clearok(curscr, TRUE);
    return true;
}

bool terminal_screen_shown()
{
    return session.screen_up != 0;
}

void terminal_take_new_size()
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        check_screen_size(screen_size{.rows = size.ws_row, .cols = size.ws_col});
        resizeterm(size.ws_row, size.ws_col);
    }
    prepare_leave_bytes();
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
            keys.push_back(key_binding{.bytes = std::move(bytes), .code = code});
            unbound = 0;
        }
    }
    return keys;
}

void terminal_choose_escape_delay()
{
    // Long enough for the rest of a key's sequence to come over a slow link,
    // short enough that Esc acts at once; ESCDELAY may choose another, from
    // 0 to 10 s, and anything else it holds is ignored.
    constexpr int escape_delay_ms = 50;
    const long chosen = env_count("ESCDELAY", 10000);
    set_escdelay(chosen >= 0 ? static_cast<int>(chosen) : escape_delay_ms);
}

int terminal_escape_delay()
{
    return get_escdelay();
}

input_wait terminal_wait(int timeout_ms)
{
    // The signals are held while the flags are looked at, and let in only
    // inside the wait itself: one that comes in between is not missed.
    sigset_t running{};
    pthread_sigmask(SIG_BLOCK, &session.waited_for, &running);
    if (caught_signal != 0 || resized != 0 || continued != 0) {
        pthread_sigmask(SIG_SETMASK, &running, nullptr);
        return input_wait::signal;
    }
    pollfd fd{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    const timespec limit{.tv_sec = timeout_ms / 1000, .tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L};
    const int ready = ppoll(&fd, 1, timeout_ms < 0 ? nullptr : &limit, &running);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &running, nullptr);
    if (ready > 0)
        return input_wait::bytes;
    if (ready == 0)
        return input_wait::timeout;
    return error == EINTR ? input_wait::signal : input_wait::ended;
}

input_wait terminal_read(char* buf, size_t size, size_t* n)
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

int terminal_pending_signal()
{
    return caught_signal;
}

bool terminal_take_resize()
{
    bool was = resized != 0;
    resized = 0;
    return was;
}

void terminal_end()
{
    trace_flush();
    leave_terminal();
    die_hook = nullptr;
    // A signal that came on the way out ends wux by itself; from now on one
    // does at once.
    acting_at_once = 1;
    if (caught_signal != 0)
        die_by(caught_signal);
}

void terminal_end_by_signal(int sig)
{
    terminal_end();
    die_by(sig);
    _exit(128 + sig);
}
