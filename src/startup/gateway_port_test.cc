/*
 * Runs each case of a shared JSON table twice, once through the pure parsing function and once
 * through the real environment variable, and expects the same port from both.
 */
#include "startup/gateway_port.h"

#include <gtest/gtest.h>

#include "common/json_text.h"
#include "tests/support/test_env.h"

namespace vantoro {
namespace {

// The bytes a hex text stands for ("39ff" -> "9\xff").
std::string from_hex(const std::string& hex) {
  std::string out;
  // Takes two digits per byte; an odd digit at the end is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The table is shared with the reference gateway's tests, so both sides apply one rule.
TEST(GatewayPort, SharedTableOfValues) {
  const std::string path = std::string(VANTORO_SOURCE_DIR) + "/gateway/test/port_cases.json";
  std::string error;
  const auto table = json_parse(vantoro::testing::read_file(path), &error);
  ASSERT_TRUE(table && table->contains("cases")) << path << ": " << error;
  const Json& cases = table->at("cases");
  // An empty table would let the loop pass without checking anything.
  ASSERT_FALSE(cases.empty());
  for (const Json& c : cases) {
    std::optional<std::string> value;
    // The hex form carries bytes that are not valid UTF-8, such as a lone ff; a null value stays
    // nullopt, the unset variable.
    if (c.contains("hex")) value = from_hex(c.at("hex").get<std::string>());
    else if (!c.at("value").is_null()) value = c.at("value").get<std::string>();
    const auto expected = c.at("port").get<uint16_t>();
    const std::string shown = value ? "\"" + *value + "\"" : "unset";
    EXPECT_EQ(gateway_port_from(value ? std::optional<std::string_view>(*value) : std::nullopt),
              expected)
        << shown;
    vantoro::testing::ScopedEnv env("VANTORO_GATEWAY_PORT", value);
    EXPECT_EQ(gateway_port(), expected) << shown;
  }
}

}  // namespace
}  // namespace vantoro
