/*
 * Reads the port setting from the environment, with the default for unusable values.
 */
#include "startup/gateway_port.h"

#include <cstdlib>
#include <string>

#include "common/text.h"

namespace vantoro {

uint16_t gateway_port_from(std::optional<std::string_view> value) {
  if (!value || !is_valid_utf8(*value)) return kDefaultGatewayPort;
  // The limit keeps the cast lossless: 65536 gives the default instead of wrapping to 0.
  const auto port = parse_unsigned(*value, 65535);
  return port ? static_cast<uint16_t>(*port) : kDefaultGatewayPort;
}

uint16_t gateway_port() {
  const char* value = std::getenv(std::string(contract::kPortEnv).c_str());
  return gateway_port_from(value ? std::optional<std::string_view>(value) : std::nullopt);
}

}  // namespace vantoro
