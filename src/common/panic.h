// Fatal errors that nothing handled, and the process-wide hook that reports them.
//
// `panic` is for failures the program cannot go on from (a poisoned lock, a thread that cannot be
// created, a missing registry entry). It runs the installed hook on the failing thread; then, inside
// `run_guarded` (every thread and task the shell starts), it ends only that thread or task; on any
// other thread, the main thread included, it aborts the process. Exceptions never leave a guarded
// body: one that escapes is reported through the hook like a panic.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace vantoro {

/// Where and why a fatal error happened.
struct PanicInfo {
  std::string location;  // "file:line"
  std::string message;
};

using PanicHook = std::function<void(const PanicInfo&)>;

/// Replaces the process-wide hook and gives back the one installed before (by default a hook that
/// writes "panic at LOCATION: MESSAGE" to standard error). Call before other threads exist.
PanicHook exchange_panic_hook(PanicHook hook);

/// Reports a fatal error through the hook, then ends the current guarded thread or task, or the
/// process when not inside one.
/// The default arguments record the caller's file and line (builtins that GCC and clang share).
[[noreturn]] void panic(std::string message, const char* file = __builtin_FILE(),
                        int line = __builtin_LINE());

/// Runs `body`; a panic or an exception escaping it ends only `body` (after the hook has run).
void run_guarded(const std::function<void()>& body) noexcept;

/// Starts a detached thread (default stack size) that runs `body` guarded. When the thread cannot be
/// created this is itself a panic with the text "failed to spawn thread".
void spawn_thread(std::function<void()> body);

}  // namespace vantoro
