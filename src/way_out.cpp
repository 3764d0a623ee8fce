#include "way_out.h"

#include <curses.h>
#include <poll.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>

#include "fatal.h"
#include "hooks.h"
#include "progress.h"
#include "trace.h"
#include "writes.h"

// term.h names capabilities with macros such as `lines`; none is used here.
#include <term.h>
#undef lines
#undef columns

namespace {

/* ---------- what the way out reads, from a handler too ---------- */

// The modes saved and made at the start, each published by its flag (set
// once its modes are written): the handlers read a flag, then the modes.
struct saved_modes {
    termios in{};     // standard input's, as wux found them
    termios out{};    // standard output's, which curses sets
    termios load{};   // while the text loads
    termios quiet{};  // for the drain: the load's without the signal keys
    std::atomic<bool> have_in{false};
    std::atomic<bool> have_out{false};
};
saved_modes saved;

// What is wux's on the terminal now: its modes (the load's or curses'),
// and the screen (the alternate screen, keypad mode, bracketed paste).
std::atomic<bool> modes_ours{false};
std::atomic<bool> screen_ours{false};
std::atomic<bool> loading{false};  // the load-time modes are the ones wux wants

// The way-out bytes, made in advance: two copies, so that a handler finds
// one whole while the other is made again for a new size; `leave_now`
// publishes the one to write.
std::string leave_bytes[2];
std::atomic<const std::string*> leave_now{nullptr};

// The thread that runs the way out (its kernel id), 0 before it begins.
std::atomic<pid_t> way_out_thread{0};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
              std::atomic<const std::string*>::is_always_lock_free);

// How long a signal's way out may take: the terminal's bytes and modes
// first, then what is left of the trace; well inside the tenth of a second
// that a signal's way out takes at most.
constexpr long terminal_ms = 40;
constexpr long trace_ms = 70;

constexpr char cancel = '\x18';  // CAN: ends an escape sequence cut in half

/* ---------- the steps ---------- */

// Step 1. Whether this thread is the first to take the way out, took it
// already (a signal during the way out after q), or finds it taken by
// another.
enum class claim { first, again, elsewhere };
claim claim_way_out()
{
    const auto me = static_cast<pid_t>(syscall(SYS_gettid));
    pid_t none = 0;
    if (way_out_thread.compare_exchange_strong(none, me))
        return claim::first;
    return none == me ? claim::again : claim::elsewhere;
}

// Another thread's way out ends wux: this one waits for that.
[[noreturn]] void wait_for_the_end()
{
    for (;;)
        pause();
}

// Step 3. The screen put away, when it is wux's. With `may_discard`, a
// terminal that takes no more output has what is still queued for it
// thrown away first (the rest of a frame, which would hold the way-out
// bytes back for good). Only then: the queue may hold the bytes that
// entered the alternate screen, and leaving a screen never entered moves
// the cursor to where a terminal saved it long ago.
void put_screen_away(bool may_discard, const deadline& d)
{
    if (!screen_ours.load() || !in_foreground())
        return;
    if (const std::string* bytes = leave_now.load(std::memory_order_acquire)) {
        if (!may_discard) {
            write_until(STDOUT_FILENO, *bytes, d);
        } else if (write_until(STDOUT_FILENO, *bytes, at_once) < bytes->size()) {
            tcflush(STDOUT_FILENO, TCOFLUSH);
            tcflow(STDOUT_FILENO, TCOON);
            write_until(STDOUT_FILENO, *bytes, d);
        }
    }
    screen_ours = false;
}

// Reads and throws away one block of input when some arrives within
// wait_ms. False once nothing came in time, input ended or the terminal hung
// up (a signal that interrupts the wait counts as a block read).
bool drop_arriving(int wait_ms)
{
    static char sink[4096];
    pollfd fd{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    const int ready = poll(&fd, 1, wait_ms);
    if (ready < 0)
        return errno == EINTR;
    if (ready == 0)
        return false;
    const ssize_t n = read(STDIN_FILENO, sink, sizeof sink);
    return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN));
}

// Step 4, after q, the end of input or a fatal error: reads and throws away
// what arrives until the terminal has been quiet for 100 ms, at most 10 s
// in all, or until input ends: the rest of a paste still arriving must not
// reach the shell. In wux's own modes meanwhile, so that nothing arriving
// is echoed, held back or taken as Ctrl-C.
void drain_input()
{
    if (!modes_ours.load() || !saved.have_in.load() || !in_foreground())
        return;
    constexpr long quiet_ms = 100;
    constexpr long limit_ms = 10000;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved.quiet);
    const deadline limit = deadline_in(limit_ms);
    while (ms_left(limit) > 0 && drop_arriving(std::min<int>(quiet_ms, ms_left(limit)))) {
    }
    if (ms_left(limit) == 0)
        hook_deadline_passed(limit.ns);
}

// Step 5: the modes wux found, when its own are on. `when` is TCSAFLUSH
// after the drain (anything left unread is thrown away), TCSANOW from a
// handler.
void modes_back(int when)
{
    if (!modes_ours.load() || !in_foreground())
        return;
    if (saved.have_in.load(std::memory_order_acquire))
        tcsetattr(STDIN_FILENO, when, &saved.in);
    if (saved.have_out.load(std::memory_order_acquire))
        tcsetattr(STDOUT_FILENO, when == TCSAFLUSH ? TCSADRAIN : when, &saved.out);
    modes_ours = false;
}

// The steps of the way out after q, the end of input or a fatal error, on
// the main thread: a catchable stop now is ignored (the shell would read
// the terminal in the middle of the drain); a signal that comes ends wux
// by its own way out, which goes on from where this one is.
void leave_in_full()
{
    switch (claim_way_out()) {
    case claim::first:
        break;
    case claim::again:
        return;  // under way already, further up this thread
    case claim::elsewhere:
        wait_for_the_end();
    }
    for (int stop : {SIGTSTP, SIGTTIN, SIGTTOU})
        signal(stop, SIG_IGN);
    progress_end_now(never);
    put_screen_away(false, never);
    trace_let_go();  // a trace held while the screen was up goes out last
    drain_input();
    modes_back(TCSAFLUSH);
    trace_flush();
}

/* ---------- the way-out bytes ---------- */

// Where a padding delay ($<...>) starts in `text` at `at`, its length, or 0.
size_t padding_at(std::string_view text, size_t at)
{
    if (text.substr(at, 2) != "$<")
        return 0;
    size_t end = at + 2;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) != 0 || text[end] == '.' ||
                                 text[end] == '*' || text[end] == '/'))
        ++end;
    return end < text.size() && text[end] == '>' && end > at + 2 ? end + 1 - at : 0;
}

std::string leave_bytes_for(int rows)
{
    std::string out(1, cancel);
    out += without_padding(capability("BD", "\x1b[?2004l"));
    if (!capability("smcup", "").empty()) {
        out += without_padding(capability("rmcup", ""));
    } else {
        // No alternate screen: the shell's prompt comes on the bottom row,
        // cleared of the status text.
        const std::string cup(capability("cup", ""));
        if (!cup.empty())
            out += without_padding(tiparm(cup.c_str(), rows - 1, 0));
        out += without_padding(capability("el", ""));
    }
    out += without_padding(capability("rmkx", ""));
    return out;
}

}  // namespace

/* ---------- the modes ---------- */

void way_out_begin()
{
    die_hook = way_out_for_fatal;
    writes_open_twin(STDOUT_FILENO);
    writes_open_twin(STDERR_FILENO);
    if (tcgetattr(STDOUT_FILENO, &saved.out) == 0)
        saved.have_out.store(true, std::memory_order_release);
    if (tcgetattr(STDIN_FILENO, &saved.in) != 0)
        return;
    termios load = saved.in;
    load.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    load.c_lflag |= ISIG;
    load.c_iflag &= ~static_cast<tcflag_t>(IXON);
    load.c_cc[VQUIT] = _POSIX_VDISABLE;
    load.c_cc[VSUSP] = _POSIX_VDISABLE;
    load.c_cc[VMIN] = 1;
    load.c_cc[VTIME] = 0;
    saved.load = load;
    saved.quiet = load;
    saved.quiet.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    saved.have_in.store(true, std::memory_order_release);
}

void way_out_set_load_modes()
{
    if (!saved.have_in.load())
        return;
    loading = true;
    modes_ours = true;
    // In the background this stops wux (SIGTTOU) until it is brought to
    // the foreground, which then sets these modes.
    tcsetattr(STDIN_FILENO, TCSADRAIN, &saved.load);
}

void way_out_end_load_modes()
{
    loading = false;
    if (saved.have_in.load())
        tcsetattr(STDIN_FILENO, TCSADRAIN, &saved.in);
    modes_ours = false;
}

/* ---------- the screen ---------- */

std::string_view capability(const char* name, std::string_view fallback)
{
    char* value = tigetstr(name);
    // tigetstr says "not a string capability" with the address -1.
    if (value == nullptr || reinterpret_cast<intptr_t>(value) == -1)
        return fallback;
    return value;
}

std::string without_padding(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (const size_t pad = padding_at(text, i); pad != 0) {
            i += pad;
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    return out;
}

void way_out_prepare(int rows)
{
    const std::string* now = leave_now.load();
    std::string& next = now == &leave_bytes[0] ? leave_bytes[1] : leave_bytes[0];
    next = leave_bytes_for(rows);
    leave_now.store(&next, std::memory_order_release);
}

void way_out_mark_screen()
{
    modes_ours = true;
    screen_ours = true;
}

bool way_out_screen_ours()
{
    return screen_ours.load();
}

/* ---------- stops ---------- */

void way_out_give_back()
{
    if (!in_foreground())
        return;
    progress_hide();
    put_screen_away(true, deadline_in(terminal_ms));
    modes_back(TCSANOW);
}

bool way_out_go_on()
{
    if (loading.load() && saved.have_in.load()) {
        modes_ours = true;
        tcsetattr(STDIN_FILENO, TCSANOW, &saved.load);
        progress_show_again();
        return false;
    }
    return true;
}

void way_out_lost_terminal()
{
    modes_ours = false;
    screen_ours = false;
}

bool way_out_begun()
{
    return way_out_thread.load() != 0;
}

/* ---------- the way out ---------- */

void way_out_leave()
{
    leave_in_full();
}

void way_out_for_fatal()
{
    leave_in_full();
    if (!trace_at_line_start())
        write_all(STDERR_FILENO, "\n");
}

void way_out_for_signal()
{
    // Each step below is safe in a handler, and none waits past its
    // deadline: the terminal is the shell's again within terminal_ms.
    if (claim_way_out() == claim::elsewhere)
        wait_for_the_end();
    const int saved_errno = errno;
    const deadline terminal = deadline_in(terminal_ms);
    progress_end_now(terminal);
    put_screen_away(true, terminal);
    if (modes_ours.load() && saved.have_in.load() && in_foreground())
        tcflush(STDIN_FILENO, TCIFLUSH);  // what has arrived goes, not what is still to come
    modes_back(TCSANOW);
    trace_write_held(deadline_in(trace_ms));
    errno = saved_errno;
}
