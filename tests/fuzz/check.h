// A check that stops the fuzz target with a message when it fails.
#ifndef WUX_FUZZ_CHECK_H
#define WUX_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stdout, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                             \
            std::fflush(stdout);                                                                                       \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

#endif
