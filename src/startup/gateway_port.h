// The gateway port: "VANTORO_GATEWAY_PORT" when it is set and parses by the strict rule, else 8787.
// The gateway inherits our environment and applies the same rule, so the preflight guards the port
// it will listen on.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "gateway_contract.h"

namespace vantoro {

inline constexpr uint16_t kDefaultGatewayPort = contract::kDefaultPort;

/// The port for a variable value (nothing: the variable is unset). The value must be valid UTF-8 and
/// an optional single "+" followed by ASCII digits only, at most 65535; anything else gives 8787.
uint16_t gateway_port_from(std::optional<std::string_view> value);

/// The port from this process's environment.
uint16_t gateway_port();

}  // namespace vantoro
