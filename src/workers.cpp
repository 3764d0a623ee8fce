/*
 * Shares the numbered tasks of a job between the calling thread and parked helper threads. A run
 * stores the job in plain fields, then releases one semaphore per helper, which publishes those
 * fields to it. Helpers and caller draw indexes from one atomic counter until it passes the task
 * count, and the caller then waits for the count of busy helpers to reach zero. Runs must not
 * overlap, since they share these fields.
 */
#include "workers.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <csignal>
#include <system_error>

#include "signal_sets.h"

unsigned usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

#ifndef WUX_THREADED_SIZE
#define WUX_THREADED_SIZE (size_t{4} << 20)
#endif

unsigned threads_for(size_t bytes)
{
    return bytes < WUX_THREADED_SIZE ? 1 : std::min(8u, usable_cores());
}

std::thread start_quiet_thread(std::function<void()> body)
{
    // A new thread starts with the mask of this one at its creation.
    const sigset_t blocked = all_but_faults();
    sigset_t before{};
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    try {
        std::thread t(std::move(body));
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return t;
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
}

worker_pool::worker_pool(unsigned threads)
{
    if (threads <= 1)
        return;
    // The start signals are all made before the first thread looks at them.
    for (unsigned i = 1; i < threads; ++i)
        starts_.push_back(std::make_unique<std::binary_semaphore>(0));
    // Where the system gives no more threads (memory is short), the work
    // goes on with those there are.
    try {
        // When a start fails, threads_ stays shorter than starts_, so later loops count by
        // threads_; with none started, the caller runs every task.
        for (size_t k = 0; k < starts_.size(); ++k)
            threads_.push_back(start_quiet_thread([this, k] { work(k); }));
    } catch (const std::system_error&) {
    }
}

worker_pool::~worker_pool()
{
    // Set before the releases: a woken helper reads this plain flag right after its acquire.
    closing_ = true;
    for (size_t k = 0; k < threads_.size(); ++k)
        starts_[k]->release();
    for (std::thread& t : threads_)
        t.join();
}

void worker_pool::take_tasks()
{
    for (;;) {
        // Each thread overshoots once to learn that the job is over: 3 tasks and 2 threads leave
        // next_ at 5.
        const size_t i = next_.fetch_add(1);
        if (i >= tasks_)
            return;
        (*task_)(i);
    }
}

void worker_pool::work(size_t k)
{
    for (;;) {
        starts_[k]->acquire();
        if (closing_)
            return;
        take_tasks();
        if (on_job_.fetch_sub(1) == 1)
            on_job_.notify_all();
    }
}

void worker_pool::run(size_t n, const std::function<void(size_t)>& task)
{
    if (n == 0)
        return;
    task_ = &task;
    tasks_ = n;
    next_ = 0;
    // Must be set before any release, or a quick helper would decrement a stale count.
    on_job_ = static_cast<unsigned>(threads_.size());
    for (size_t k = 0; k < threads_.size(); ++k)
        starts_[k]->release();
    take_tasks();
    for (unsigned left = on_job_.load(); left != 0; left = on_job_.load())
        on_job_.wait(left);
}
