// Threads made for one call: a pool that spreads a data-parallel map over a chosen number of
// threads with small stacks, and a single thread with a chosen stack size and name. Both are
// joined before they hand back, and an exception thrown on one of their threads is carried back
// to the caller, so nothing can reach std::terminate.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/limits.h"

namespace zelkor::base {

class ThreadPool {
public:
    // A task runs on the index range [begin, end).
    using RangeTask = std::function<void(size_t begin, size_t end)>;

    // Starts exactly `threads` threads (at least one) with stacks of `stack_bytes`. Returns null
    // when any of them cannot be started; the ones already started are ended first.
    static std::unique_ptr<ThreadPool> start(size_t threads,
                                             size_t stack_bytes = kPoolThreadStackBytes);

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    // Tells the threads to end and joins them.
    ~ThreadPool();

    size_t size() const { return threads_.size(); }

    // Runs `task` over contiguous ranges that together cover [0, count) exactly once, each range
    // on one pool thread, and returns when all are done. When tasks throw, every range still
    // runs and the first exception is rethrown here.
    void parallel_for(size_t count, const RangeTask& task);

private:
    ThreadPool() = default;
    static void* thread_main(void* pool);
    void work_loop();
    void run_ranges();
    void stop_and_join();

    std::vector<pthread_t> threads_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    // The current map and the threads' progress through it, all guarded by mutex_.
    const RangeTask* task_ = nullptr;
    size_t count_ = 0;
    size_t range_size_ = 1;
    size_t next_begin_ = 0;
    size_t generation_ = 0;
    size_t busy_threads_ = 0;
    bool stopping_ = false;
    std::exception_ptr first_error_;
};

// Runs `work` on a new thread with a stack of `stack_bytes`, named `name` (cut to the bytes a
// thread name can hold; a failure to set the name is ignored), and waits for it to end. Returns
// 0, or the error number of the failed start (then `work` did not run); a start that failed
// because the stack could not be mapped for want of memory throws std::bad_alloc instead. An
// exception thrown by `work` is rethrown on the calling thread.
int run_on_thread(std::string_view name, size_t stack_bytes, const std::function<void()>& work);

}  // namespace zelkor::base
