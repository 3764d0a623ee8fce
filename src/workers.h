// workers: the threads that a load and a split share their work among. They
// live only while that work runs: once the first screen is drawn, wux is one
// thread again.
#ifndef WUX_WORKERS_H
#define WUX_WORKERS_H

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The cores this process may run on (sched_getaffinity), at least 1.
unsigned usable_cores();

// Threads that run the tasks of one job after another; the calling thread
// takes its share of each. The others block every signal that is not a
// fault of their own, so that a signal is always handled by the calling
// thread, as the rest of wux expects.
class worker_pool {
public:
    explicit worker_pool(unsigned threads);
    ~worker_pool();
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;

    // Runs task(i) for every i in [0, n), each i on whichever thread is
    // free next, and returns once all are done.
    void run(size_t n, const std::function<void(size_t)>& task);

private:
    void work();
    void take_tasks();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    const std::function<void(size_t)>* task_ = nullptr;
    size_t tasks_ = 0;
    size_t next_ = 0;
    size_t finished_ = 0;
    unsigned job_ = 0;
    bool closing_ = false;
};

#endif
