// signal_sets: the signals a program's own fault raises, and the set a
// thread or a short stretch of work blocks to keep every other signal out.
#ifndef WUX_SIGNAL_SETS_H
#define WUX_SIGNAL_SETS_H

#include <csignal>

// Signals that a fault of the program raises on the thread that faulted
// (or that are sent to look like one), and whose default action dumps core.
inline constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU};

// Every signal but the faults, which must reach the thread that faults
// whatever its mask.
inline sigset_t all_but_faults()
{
    sigset_t set{};
    sigfillset(&set);
    for (int fault : fault_signals)
        sigdelset(&set, fault);
    return set;
}

#endif
