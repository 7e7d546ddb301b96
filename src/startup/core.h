// Core: the one record of shared run-time state, created by `finish` once the boot has succeeded and
// kept in the application's state registry for the rest of the process.
//
// `base` and `token` never change and are read without locking. Every other field has its own lock,
// held only to copy or replace the value; no code holds two at once. `local_mode` is a lone atomic.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "common/json_text.h"
#include "process/child.h"
#include "startup/locked.h"

namespace vantoro {

namespace platform {
class App;
}

struct Core {
  Core(std::string base_url, std::string access_token, std::unique_ptr<process::Child> gateway);

  const std::string base;   // the gateway's base URL, no trailing slash
  const std::string token;  // 64 lowercase hex digits
  Locked<std::unique_ptr<process::Child>> child;  // taken once, by the exit handler
  Locked<double> zoom;                            // 0.5 .. 3.0
  Locked<Json> origins;                           // replaced whole, never edited
  Locked<std::string> upstream;                   // origin text or empty
  std::atomic<bool> local_mode{false};
};

/// The registered Core, or nullptr before `finish` has registered it.
std::shared_ptr<Core> find_core(platform::App& app);

/// The registered Core; its absence is a programming error (panic).
std::shared_ptr<Core> core_of(platform::App& app);

}  // namespace vantoro
