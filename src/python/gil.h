// Releasing the interpreter lock around work that touches no Python object.
#pragma once

#include <Python.h>

namespace zelkor::python {

// Releases the interpreter lock (detaches from the interpreter on a free-threaded build) for
// its lifetime. The lock comes back on every way out of the scope, a C++ exception included,
// which the interpreter's own macro pair cannot promise. No Python object may be touched, and
// no PyRef destroyed, inside the scope.
class ReleasedInterpreterLock {
public:
    ReleasedInterpreterLock() noexcept : state_(PyEval_SaveThread()) {}
    ~ReleasedInterpreterLock() { PyEval_RestoreThread(state_); }

    ReleasedInterpreterLock(const ReleasedInterpreterLock&) = delete;
    ReleasedInterpreterLock& operator=(const ReleasedInterpreterLock&) = delete;

private:
    PyThreadState* state_;
};

}  // namespace zelkor::python
