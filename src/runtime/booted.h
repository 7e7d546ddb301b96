// Booted: the result of a successful boot, moved whole into `finish`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/channel.h"
#include "process/child.h"
#include "runtime/gateway_process.h"

namespace vantoro::runtime {

struct Booted {
  Receiver<std::string> rx;               // the gateway's stdout lines after the ready line
  std::string token;                      // 64 lowercase hex digits
  std::string base;                       // the text after the ready marker: the base URL
  std::shared_ptr<process::Child> child;  // holds none of the child's streams
  std::shared_ptr<StderrTail> tail;       // the gateway's last stderr lines, kept up to date
  std::shared_ptr<GatewayEnd> end;        // the process's end, seen by the thread that waits for it
  uint16_t port = 0;                      // the port of `base`
};

}  // namespace vantoro::runtime
