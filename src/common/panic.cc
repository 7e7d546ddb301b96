#include "common/panic.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>

namespace vantoro {
namespace {

// Thrown by panic() inside a guarded body to unwind to run_guarded; never escapes it.
struct PanicUnwind {};

thread_local int guard_depth = 0;

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

PanicHook& hook_slot() {
  static PanicHook hook = [](const PanicInfo& info) {
    std::fprintf(stderr, "panic at %s: %s\n", info.location.c_str(), info.message.c_str());
    std::fflush(stderr);
  };
  return hook;
}

void call_hook(const PanicInfo& info) {
  PanicHook hook;
  {
    std::lock_guard<std::mutex> lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) hook(info);
}

std::string location_text(const char* file, int line) {
  return std::string(file) + ":" + std::to_string(line);
}

}  // namespace

PanicHook exchange_panic_hook(PanicHook hook) {
  std::lock_guard<std::mutex> lock(hook_mutex());
  PanicHook previous = std::move(hook_slot());
  hook_slot() = std::move(hook);
  return previous;
}

void panic(std::string message, const char* file, int line) {
  call_hook(PanicInfo{location_text(file, line), std::move(message)});
  if (guard_depth > 0) throw PanicUnwind{};
  std::abort();
}

void run_guarded(const std::function<void()>& body) noexcept {
  ++guard_depth;
  try {
    body();
  } catch (const PanicUnwind&) {
    // Already reported.
  } catch (const std::exception& e) {
    try {
      call_hook(PanicInfo{"uncaught exception", e.what()});
    } catch (...) {
    }
  } catch (...) {
    try {
      call_hook(PanicInfo{"uncaught exception", "unknown exception"});
    } catch (...) {
    }
  }
  --guard_depth;
}

void spawn_thread(std::function<void()> body) {
  try {
    std::thread([body = std::move(body)] { run_guarded(body); }).detach();
  } catch (const std::system_error&) {
    panic("failed to spawn thread");
  }
}

}  // namespace vantoro
