// The gateway session: the running gateway as the rest of the shell knows it once the boot has
// succeeded. `base` never changes (a restarted gateway keeps the port) and is read without locking;
// the child has its own lock, held only to take it out (once, by the exit handler), to look at it, or
// to put a restarted gateway in place of one that has ended.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "common/locked.h"
#include "process/child.h"

namespace vantoro::runtime {

struct Session {
  Session(std::string base_url, std::string access_token, std::shared_ptr<process::Child> gateway)
      : base(std::move(base_url)), token(std::move(access_token)), child("child", std::move(gateway)) {}

  const std::string base;   // the gateway's base URL, no trailing slash
  const std::string token;  // the first gateway's token, 64 lowercase hex digits
  Locked<std::shared_ptr<process::Child>> child;
};

}  // namespace vantoro::runtime
