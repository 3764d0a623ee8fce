// workers: the threads that a load and a split share their work among. They
// live only while that work runs: once the first screen is drawn, wux is one
// thread again.
#ifndef WUX_WORKERS_H
#define WUX_WORKERS_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

// The cores this process may run on (sched_getaffinity), at least 1.
unsigned usable_cores();

// The threads work on `bytes` bytes takes: one below the size where more do
// not pay (4 MiB: measured with bench/load.cpp, see docs/performance.md);
// else as many as the cores this process may use, up to 8.
unsigned threads_for(size_t bytes);

// Starts a thread running `body` with every signal blocked but the faults,
// which go to the thread that faulted whatever its mask: the other signals
// are the main thread's to handle, as the rest of wux expects. Throws
// std::system_error where the system gives no thread.
std::thread start_quiet_thread(std::function<void()> body);

// Threads that run the tasks of one job after another; the calling thread
// takes its share of each. The others are quiet threads
// (start_quiet_thread), so that a signal is always handled by the calling
// thread.
class worker_pool {
public:
    explicit worker_pool(unsigned threads);
    ~worker_pool();
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;

    // Runs task(i) for every i in [0, n), each i on whichever thread is
    // free next, and returns once all are done and every thread has left
    // the job.
    void run(size_t n, const std::function<void(size_t)>& task);

private:
    void work(size_t k);
    void take_tasks();

    // One start signal per thread, and a count of the threads still on the
    // job: no thread can be left over from one job when the next begins.
    std::vector<std::unique_ptr<std::binary_semaphore>> starts_;
    std::vector<std::thread> threads_;
    const std::function<void(size_t)>* task_ = nullptr;
    size_t tasks_ = 0;
    std::atomic<size_t> next_{0};
    std::atomic<unsigned> on_job_{0};
    bool closing_ = false;
};

#endif
