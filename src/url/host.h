// Hosts of URLs: the host parser (domains, IPv4, IPv6, opaque hosts) and host serialisation.
//
// A parsed host is kept in its serialised form, which is also its canonical form: lower-case
// ASCII domains, dotted-decimal IPv4, bracketed compressed IPv6. Pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantoro::url {

/// What a URL's host is. kNone: the host is null (as in "mailto:x"); kEmpty: the empty host
/// (as in "file:///x").
enum class HostKind { kNone, kDomain, kIPv4, kIPv6, kOpaque, kEmpty };

/// A host in its serialised form; `text` is empty for kNone and kEmpty.
struct Host {
  HostKind kind = HostKind::kNone;
  std::string text;

  friend bool operator==(const Host&, const Host&) = default;
};

/// The host parser: `input` is the host text of a URL as written (UTF-8, percent-encoded).
/// `is_opaque` is true for URLs with a non-special scheme. Fails on forbidden code points, bad
/// IP addresses and domains that UTS #46 refuses. Never gives kNone; gives kEmpty only for an
/// empty opaque host.
Result<Host> parse_host(std::string_view input, bool is_opaque);

/// The IPv4 parser for a text that ends in a number: the 32-bit address or nothing.
std::optional<uint32_t> parse_ipv4(std::string_view input);

/// The IPv6 parser for the text between the brackets: eight pieces or nothing.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input);

/// "a.b.c.d" for an IPv4 address.
std::string serialize_ipv4(uint32_t address);

/// The compressed lower-case form of an IPv6 address, without brackets.
std::string serialize_ipv6(const std::array<uint16_t, 8>& address);

}  // namespace vantoro::url
