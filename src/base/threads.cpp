#include "base/threads.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <utility>

namespace zelkor::base {

namespace {

// Ranges per thread: enough that threads finishing early take over work from a slow one (the
// items of a batch differ in size, and a thread may be descheduled on a busy machine), few
// enough that claiming a range, one short mutex hold, costs nothing next to the work in it.
constexpr size_t kRangesPerThread = 16;

// Thread attributes with the requested stack size. A size the system refuses leaves its
// default in place: a larger stack is still correct.
class StackAttributes {
public:
    explicit StackAttributes(size_t stack_bytes) {
        valid_ = pthread_attr_init(&attributes_) == 0;
        if (valid_) pthread_attr_setstacksize(&attributes_, stack_bytes);
    }
    ~StackAttributes() {
        if (valid_) pthread_attr_destroy(&attributes_);
    }
    StackAttributes(const StackAttributes&) = delete;
    StackAttributes& operator=(const StackAttributes&) = delete;

    const pthread_attr_t* get() const { return valid_ ? &attributes_ : nullptr; }

private:
    pthread_attr_t attributes_;
    bool valid_ = false;
};

// The longest prefix of `name` that fits a thread name without splitting a UTF-8 sequence.
std::string thread_name_prefix(std::string_view name) {
    if (name.size() <= kMaxThreadNameBytes) return std::string(name);
    size_t cut = kMaxThreadNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

// Whether the address space holds a thread stack of that size now. A thread whose stack could
// not be mapped fails to start with EAGAIN, the error of a thread limit too; mapping a stack of
// the same size tells the two apart.
bool stack_can_be_mapped(size_t stack_bytes) {
    void* stack = ::mmap(nullptr, stack_bytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return errno != ENOMEM;
    ::munmap(stack, stack_bytes);
    return true;
}

struct SingleThreadJob {
    const std::function<void()>* work;
    std::string name;
    std::exception_ptr error;
};

void* single_thread_main(void* argument) {
    auto* job = static_cast<SingleThreadJob*>(argument);
    // Naming is a help for debuggers only, so its failure does not matter.
    pthread_setname_np(pthread_self(), job->name.c_str());
    try {
        (*job->work)();
    } catch (...) {
        job->error = std::current_exception();
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<ThreadPool> ThreadPool::start(size_t threads, size_t stack_bytes) {
    std::unique_ptr<ThreadPool> pool(new ThreadPool());
    const StackAttributes attributes(stack_bytes);
    pool->threads_.reserve(std::max<size_t>(threads, 1));
    for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) {
        pthread_t thread;
        if (pthread_create(&thread, attributes.get(), &ThreadPool::thread_main, pool.get()) != 0) {
            pool->stop_and_join();
            return nullptr;
        }
        pool->threads_.push_back(thread);
    }
    return pool;
}

ThreadPool::~ThreadPool() {
    stop_and_join();
}

void ThreadPool::stop_and_join() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (pthread_t thread : threads_) pthread_join(thread, nullptr);
    threads_.clear();
}

void* ThreadPool::thread_main(void* pool) {
    // An exception may not leave a thread: it would end the process.
    try {
        static_cast<ThreadPool*>(pool)->work_loop();
    } catch (...) {
    }
    return nullptr;
}

void ThreadPool::work_loop() {
    size_t seen_generation = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [&] { return stopping_ || generation_ != seen_generation; });
        if (stopping_) return;
        seen_generation = generation_;
        lock.unlock();
        run_ranges();
        lock.lock();
        if (--busy_threads_ == 0) work_done_.notify_all();
    }
}

void ThreadPool::run_ranges() {
    for (;;) {
        size_t begin = 0;
        size_t end = 0;
        {
            std::lock_guard lock(mutex_);
            if (next_begin_ >= count_) return;
            begin = next_begin_;
            end = std::min(count_, begin + range_size_);
            next_begin_ = end;
        }
        try {
            (*task_)(begin, end);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!first_error_) first_error_ = std::current_exception();
        }
    }
}

void ThreadPool::parallel_for(size_t count, const RangeTask& task) {
    if (count == 0) return;
    std::exception_ptr error;
    {
        std::unique_lock lock(mutex_);
        task_ = &task;
        count_ = count;
        range_size_ = std::max<size_t>(1, count / (threads_.size() * kRangesPerThread));
        next_begin_ = 0;
        first_error_ = nullptr;
        busy_threads_ = threads_.size();
        ++generation_;
        work_ready_.notify_all();
        work_done_.wait(lock, [&] { return busy_threads_ == 0; });
        task_ = nullptr;
        error = std::exchange(first_error_, nullptr);
    }
    if (error) std::rethrow_exception(error);
}

int run_on_thread(std::string_view name, size_t stack_bytes, const std::function<void()>& work) {
    SingleThreadJob job{&work, thread_name_prefix(name), nullptr};
    const StackAttributes attributes(stack_bytes);
    pthread_t thread;
    const int start_error = pthread_create(&thread, attributes.get(), &single_thread_main, &job);
    if (start_error != 0) {
        // Out of memory is no fault of the work, whose caller would read a failed start so.
        if (start_error == EAGAIN && !stack_can_be_mapped(stack_bytes)) throw std::bad_alloc();
        return start_error;
    }
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
    return 0;
}

}  // namespace zelkor::base
