// The C++ runtime's per-thread exception state, defined here so that it lives in the module's
// static thread-local block.
//
// The module carries its own copy of the C++ runtime (see CMakeLists.txt). The runtime's own
// definition of this state is a thread-local in the general-dynamic model, which the C library
// allocates on a thread's first throw; when that allocation fails, as it does when memory has
// run out, which is exactly when std::bad_alloc is thrown, the C library ends the process.
// Defining the two entry points here keeps the runtime's definition out of the link, and the
// initial-exec model places the state in the static block that every thread has from its start.
//
// <cxxabi.h> is not included: it declares the entry points with default visibility, and they
// must stay hidden so that only the module's own copy of the runtime binds to them.

namespace {

// The layout the runtime's exception handling expects on this platform (no ARM exception
// tables): the stack of caught exceptions and the count of uncaught ones.
struct EhGlobals {
    void* caught_exceptions;
    unsigned int uncaught_exceptions;
};

// Zero-initialised and trivially destructible: no constructor runs per thread and nothing is
// registered for thread exit, so no first use can allocate.
[[gnu::tls_model("initial-exec")]] thread_local EhGlobals eh_globals;

}  // namespace

extern "C" [[gnu::visibility("hidden")]] EhGlobals* __cxa_get_globals() noexcept {
    return &eh_globals;
}

extern "C" [[gnu::visibility("hidden")]] EhGlobals* __cxa_get_globals_fast() noexcept {
    return &eh_globals;
}
