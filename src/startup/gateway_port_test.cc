#include "startup/gateway_port.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace vantoro {
namespace {

TEST(GatewayPort, StrictRule) {
  const std::vector<std::pair<std::optional<std::string>, uint16_t>> cases = {
      {std::nullopt, 8787}, {"9000", 9000},   {"+9000", 9000}, {" 9000", 8787}, {"9000 ", 8787},
      {"9000x", 8787},      {"-1", 8787},     {"70000", 8787}, {"65536", 8787}, {"65535", 65535},
      {"0", 0},             {"", 8787},       {"+", 8787},     {"++9000", 8787}, {"0x10", 8787},
      {"0009000", 9000},    {"９０００", 8787}, {"9\xff", 8787}, {"99999999999999999999999", 8787},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(gateway_port_from(value ? std::optional<std::string_view>(*value) : std::nullopt),
              expected)
        << (value ? "\"" + *value + "\"" : "unset");
    vantoro::testing::ScopedEnv env("VANTORO_GATEWAY_PORT", value);
    EXPECT_EQ(gateway_port(), expected) << (value ? *value : "unset");
  }
}

}  // namespace
}  // namespace vantoro
