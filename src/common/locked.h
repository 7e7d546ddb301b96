// Locked<T>: one value behind its own lock, held only to copy the value out or replace it.
//
// A holder that ends abnormally (a panic or exception unwinding through `with`) leaves the lock
// poisoned; every later use is then a fatal error whose message begins with the field's name.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "common/panic.h"

namespace vantoro {

template <class T>
class Locked {
 public:
  Locked(const char* name, T value) : name_(name), value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  /// A copy of the value.
  T get() const {
    return with([](const T& v) { return v; });
  }

  /// Replaces the value.
  void set(T value) {
    with([&](T& v) { v = std::move(value); });
  }

  /// Runs `f` with the value under the lock. Keep `f` short: no network, dialog or window work.
  template <class F>
  decltype(auto) with(F&& f) const {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) {
      lock.unlock();
      panic(std::string(name_) + " lock poisoned");
    }
    Poisoner guard{this, std::uncaught_exceptions()};
    return f(value_);
  }

  const char* name() const { return name_; }

 private:
  struct Poisoner {
    const Locked* owner;
    int exceptions_before;
    ~Poisoner() {
      if (std::uncaught_exceptions() > exceptions_before) owner->poisoned_ = true;
    }
  };

  const char* name_;
  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
  mutable T value_;
};

}  // namespace vantoro
