// How much of the thread's stack a recursive walk may use. Depth counters bound recursion in
// levels; this bounds it in bytes, so that the same template is safe on a thread with a small
// stack and in builds whose frames are larger.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelkor::jinja {

class StackBudget {
public:
    // Measures from the caller's frame: the budget is the smaller of kMaxRenderStackBytes and
    // half of the stack the thread has left.
    StackBudget();
    // True once the current frame lies further from the start than the budget allows.
    bool exhausted() const;

private:
    uintptr_t start_;
    size_t limit_;
};

}  // namespace zelkor::jinja
