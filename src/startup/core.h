// Core: the running shell once the boot has succeeded, made by `finish` exactly once: the gateway
// slot (its process) and `MainWindow`, the owner of the gateway's view (base URL, token, and the
// view state: zoom, origins, upstream, local mode, the page shown).
//
// `Shell` is what the application's hooks share: it holds Core from `finish` on. Before that there
// is none, and that absence is itself information: the exit handling reads it as a boot that is
// still running.
#pragma once

#include <cstdint>
#include <memory>

#include "common/locked.h"
#include "config/app_config.h"
#include "peers/peers.h"
#include "runtime/gateway_slot.h"
#include "startup/boot_window.h"
#include "startup/gateway_port.h"
#include "window/main_window.h"

namespace vantoro {

struct Core {
  Core(std::shared_ptr<runtime::GatewaySlot> gateway_slot, std::shared_ptr<window::MainWindow> main_window)
      : gateway(std::move(gateway_slot)), main(std::move(main_window)) {}

  const std::shared_ptr<runtime::GatewaySlot> gateway;
  const std::shared_ptr<window::MainWindow> main;
};

/// The shell's own state, shared by its hooks, the boot thread and `finish`. Any thread.
class Shell {
 public:
  /// `peers` are the ones everything after the boot window talks through (the boot sequence, the
  /// gateway's requests, its supervisor and stop, the update check); `config` is the application's
  /// configuration (the update check takes its settings from it); `port` the gateway port the
  /// preflight checked.
  explicit Shell(Peers peers, config::AppConfig config = {}, uint16_t port = kDefaultGatewayPort)
      : peers_(peers), config_(std::move(config)), port_(port) {}
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  /// Keeps `core`; false (and nothing changes) when a Core is there already.
  bool set_core(std::shared_ptr<Core> core);

  /// Core, or nullptr before `finish` has made it.
  std::shared_ptr<Core> find_core() const { return core_.get(); }

  const Peers& peers() const { return peers_; }
  const config::AppConfig& config() const { return config_; }
  uint16_t gateway_port() const { return port_; }

  /// The boot window's latest status text.
  SetupStatus& setup_status() { return setup_status_; }

 private:
  const Peers peers_;
  const config::AppConfig config_;
  const uint16_t port_;
  SetupStatus setup_status_;
  Locked<std::shared_ptr<Core>> core_{"core", nullptr};
};

/// Core, or nullptr before `finish` has made it.
inline std::shared_ptr<Core> find_core(const Shell& shell) { return shell.find_core(); }

}  // namespace vantoro
