#include "workers.h"

#include <pthread.h>
#include <sched.h>

#include <csignal>
#include <system_error>

unsigned usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

worker_pool::worker_pool(unsigned threads)
{
    if (threads <= 1)
        return;
    // The new threads start with the mask of this one at their creation:
    // every signal blocked but the faults, which go to the thread that
    // faulted whatever its mask.
    sigset_t blocked{};
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
        sigdelset(&blocked, fault);
    sigset_t before{};
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    // Where the system gives no more threads (memory is short), the work
    // goes on with those there are.
    try {
        for (unsigned i = 1; i < threads; ++i)
            threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

worker_pool::~worker_pool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    start_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void worker_pool::take_tasks()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (next_ < tasks_) {
        const size_t i = next_++;
        lock.unlock();
        (*task_)(i);
        lock.lock();
        if (++finished_ == tasks_)
            done_.notify_all();
    }
}

void worker_pool::work()
{
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, [&] { return closing_ || job_ != seen; });
            if (closing_)
                return;
            seen = job_;
        }
        take_tasks();
    }
}

void worker_pool::run(size_t n, const std::function<void(size_t)>& task)
{
    if (n == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = &task;
        tasks_ = n;
        next_ = 0;
        finished_ = 0;
        ++job_;
    }
    start_.notify_all();
    take_tasks();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return finished_ == tasks_; });
}
