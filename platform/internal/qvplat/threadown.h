// Values of one thread's own.
#pragma once

// A thread_local value ends with its thread, when no other thread can reach it any more, so its
// destructor may run. Every other static value of the platform outlives the process's exit: a
// thread that still runs while the process exits (a watcher's listener, a pipe's reader) must
// never meet a destroyed table, and clang builds refuse a static that exit would destroy
// (-Werror=exit-time-destructors). A thread's own value is declared through this.
#if defined(__clang__)
#define QV_THREAD_OWN(...)                                                   \
    _Pragma("clang diagnostic push")                                         \
    _Pragma("clang diagnostic ignored \"-Wexit-time-destructors\"")          \
    thread_local __VA_ARGS__;                                                \
    _Pragma("clang diagnostic pop")
#else
#define QV_THREAD_OWN(...) thread_local __VA_ARGS__;
#endif
