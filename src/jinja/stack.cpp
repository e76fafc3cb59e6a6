#include "jinja/stack.h"

#include <pthread.h>

#include <algorithm>

#include "jinja/limits.h"

namespace zelkor::jinja {

namespace {

// The lowest address of this thread's stack, or 0 when the platform cannot tell. A thread's
// stack does not move, and asking for it can read /proc on the main thread, so each thread
// asks once. Initial-exec: the values sit in the thread's static block, so no first use in a
// thread allocates (a lazy allocation failing would end the process).
uintptr_t stack_low_end() {
    [[gnu::tls_model("initial-exec")]] thread_local uintptr_t low = 0;
    [[gnu::tls_model("initial-exec")]] thread_local bool known = false;
    if (!known) {
        known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* address = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &address, &size) == 0) {
                low = reinterpret_cast<uintptr_t>(address);
            }
            pthread_attr_destroy(&attr);
        }
    }
    return low;
}

uintptr_t current_frame() {
    // The frame address, not a local's: AddressSanitizer may move locals to a heap-allocated
    // fake stack, whose addresses say nothing of how deep the thread's stack is.
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

}  // namespace

StackBudget::StackBudget() : start_(current_frame()), limit_(kMaxRenderStackBytes) {
    const uintptr_t low = stack_low_end();
    if (low != 0 && low < start_) limit_ = std::min(limit_, (start_ - low) / 2);
}

bool StackBudget::exhausted() const {
    const uintptr_t here = current_frame();
    return here < start_ && start_ - here > limit_;
}

}  // namespace zelkor::jinja
