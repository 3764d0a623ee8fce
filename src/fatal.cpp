/*
 * Ends the process on fatal errors and sends failed allocations the same way. The functions that
 * name a file build their message and pass it to die, which exits with status 1, while a failed
 * assertion aborts; both first run the hook, which is cleared as it is taken.
 */
#include "fatal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>

#include "ascii.h"

void (*die_hook)() = nullptr;

namespace {

std::thread::id main_thread;

void on_failed_new()
{
    if (std::this_thread::get_id() == main_thread)
        die("out of memory");
    // If a new handler returns, operator new tries again, so this path must leave by throwing.
    throw std::bad_alloc();
}

void run_die_hook()
{
    if (die_hook != nullptr) {
        void (*hook)() = die_hook;
        die_hook = nullptr;  // a failure inside the hook must not loop
        hook();
    }
}

}  // namespace

void die(const char* what)
{
    run_die_hook();
    std::fprintf(stderr, "wux: %s\n", what);
    std::exit(1);
}

void die_about(const char* name, const std::string& what)
{
    const std::string message = shown_on(STDERR_FILENO, name) + ": " + what;
    die(message.c_str());
}

void die_at_limit(const char* name, const std::string& what)
{
    die_about(name, what + " or more, the most wux holds");
}

std::string whole_size(uint64_t n)
{
    // Units go from largest to smallest and the first exact divisor wins: 1536 MiB is no whole
    // number of GiB, so it gives "1536 MiB".
    for (auto [unit, unit_name] :
         {std::pair{uint64_t{1} << 30, "GiB"}, {uint64_t{1} << 20, "MiB"}, {uint64_t{1} << 10, "KiB"}})
        if (n % unit == 0)
            return std::to_string(n / unit) + " " + unit_name;
    return std::to_string(n) + " bytes";
}

void assertion_failed(const char* condition, const char* file, int line)
{
    run_die_hook();
    std::fprintf(stderr, "wux: assertion failed: %s (%s:%d)\n", condition, file, line);
    std::abort();
}

void die_when_new_fails()
{
    // Stored before the handler is installed, since the handler compares against it.
    main_thread = std::this_thread::get_id();
    std::set_new_handler(on_failed_new);
}

void* xmalloc(size_t n)
{
    if (n == 0)
        return nullptr;
    void* p = std::malloc(n);
    if (p == nullptr)
        die("out of memory");
    return p;
}

void* xcalloc(size_t count, size_t size)
{
    void* p = std::calloc(count, size);
    // A product of count and size that overflows also gives null, and ends here.
    if (p == nullptr && count != 0 && size != 0)
        die("out of memory");
    return p;
}

void* xrealloc(void* block, size_t n)
{
    void* p = std::realloc(block, n);
    if (p == nullptr && n != 0)
        die("out of memory");
    return p;
}
