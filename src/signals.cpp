#include "signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <iterator>

#include "signal_sets.h"
#include "way_out.h"
#include "writes.h"

namespace {

constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Signals whose default action ends the process without a core dump
// (SIGRTMIN to SIGRTMAX come on top).
constexpr int ending_signals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};

// What the key loop is to act on; lock-free, set by the handlers.
std::atomic<bool> resized{false};
std::atomic<bool> continued{false};  // in the foreground, with the screen to take back
static_assert(std::atomic<bool>::is_always_lock_free);

// The fault handlers that were there before wux's (a sanitizer's), to hand
// each fault on to. Written before the handlers are installed.
struct sigaction fault_handed_on[std::size(fault_signals)];

template <typename F>
void for_each_ending_signal(F act)
{
    for (int sig : ending_signals)
        act(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        act(sig);
}

// Gives `sig` its default action, lets it come and raises it: an ending
// signal ends wux, a stop stops it. Returns the handler it had into `had`,
// where given. Safe in a signal handler.
void raise_by_default(int sig, struct sigaction* had)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, had);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

// wux goes on after a stop (or a continue nobody asked for): in the
// foreground a load takes its modes back and a screen is the key loop's to
// take back. In the background the terminal is the shell's, and wux stops
// again at once, as a read of its terminal would stop it: a shell brings a
// job that runs in the background back with no SIGCONT, which alone tells
// wux that it has the terminal again. (In a process group that no shell
// controls the stop does nothing, and wux goes on without the terminal.)
// Nothing during the way out. Safe in a signal handler.
void go_on()
{
    if (way_out_begun())
        return;
    if (in_foreground()) {
        if (way_out_go_on())
            continued = true;
        return;
    }
    way_out_lost_terminal();
    struct sigaction ours {};
    raise_by_default(SIGTTIN, &ours);
    sigaction(SIGTTIN, &ours, nullptr);
}

extern "C" void on_ending_signal(int sig)
{
    way_out_for_signal();
    raise_by_default(sig, nullptr);
    _exit(128 + sig);  // not reached: the signal ends wux
}

extern "C" void on_fault(int sig, siginfo_t* info, void* context)
{
    way_out_for_signal();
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
        raise_by_default(sig, nullptr);
    }
}

// A stop: ignored during the way out; otherwise the terminal given back (in
// the foreground) and wux stopped. When the stop cannot stop wux (a
// process group that no shell controls), wux goes on as after a continue.
extern "C" void on_stop(int sig)
{
    if (way_out_begun())
        return;
    const int saved_errno = errno;
    way_out_give_back();
    struct sigaction ours {};
    raise_by_default(sig, &ours);
    sigaction(sig, &ours, nullptr);
    go_on();
    errno = saved_errno;
}

extern "C" void on_continue(int)
{
    const int saved_errno = errno;
    go_on();
    errno = saved_errno;
}

extern "C" void on_resize(int)
{
    resized = true;
}

// A handler's action: every signal but the faults held while it runs (a
// stop or an ending signal waits for it; SIGTTOU among them, so that its
// terminal calls cannot stop wux), and calls it interrupts restarted.
struct sigaction action_of(void (*handler)(int))
{
    struct sigaction act {};
    act.sa_mask = all_but_faults();
    act.sa_handler = handler;
    act.sa_flags = SA_RESTART;
    return act;
}

// The ending signals' handler, each signal's unless it was ignored when wux
// started, as for a job started in the background.
void install_ending_handlers()
{
    const struct sigaction act = action_of(on_ending_signal);
    for_each_ending_signal([&](int sig) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN)
            sigaction(sig, &act, nullptr);
    });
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

void install_fault_handlers()
{
    give_faults_a_stack();
    struct sigaction fault {};
    fault.sa_mask = all_but_faults();
    fault.sa_sigaction = on_fault;
    fault.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (size_t i = 0; i < std::size(fault_signals); ++i) {
        sigaction(fault_signals[i], nullptr, &fault_handed_on[i]);
        if (fault_handed_on[i].sa_handler != SIG_IGN)
            sigaction(fault_signals[i], &fault, nullptr);
    }
}

void install_job_control()
{
    const struct sigaction stop = action_of(on_stop);
    for (int sig : stop_signals)
        sigaction(sig, &stop, nullptr);
    const struct sigaction cont = action_of(on_continue);
    sigaction(SIGCONT, &cont, nullptr);
    struct sigaction resize = action_of(on_resize);
    sigemptyset(&resize.sa_mask);
    sigaction(SIGWINCH, &resize, nullptr);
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

void signals_install()
{
    ignore_failed_writes();
    install_ending_handlers();
    install_fault_handlers();
    install_job_control();
}

bool signals_take_resize()
{
    return resized.exchange(false);
}

bool signals_take_continue()
{
    return continued.exchange(false);
}

bool signals_to_act_on()
{
    return resized.load() || continued.load();
}

sigset_t signals_that_wake()
{
    sigset_t set{};
    sigemptyset(&set);
    sigaddset(&set, SIGWINCH);
    sigaddset(&set, SIGCONT);
    return set;
}

stops_held::stops_held() : before_{}
{
    sigset_t stops{};
    sigemptyset(&stops);
    for (int sig : stop_signals)
        sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, &before_);
}

stops_held::~stops_held()
{
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}
