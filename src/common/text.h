// Small text helpers shared by every subsystem: UTF-8 checks, trimming, strict number parsing.
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro {

/// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

/// `s` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

/// True for the code points Unicode calls White_Space.
bool is_unicode_space(char32_t c);

/// `s` (UTF-8) without leading and trailing Unicode white space.
std::string trim_unicode(std::string_view s);

/// `s` without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view trim_ascii(std::string_view s);

/// `c` lower-cased when it is an ASCII capital letter; every other byte as it is. No locale.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// `s` with its ASCII capital letters lower-cased; every other byte as it is.
std::string ascii_lowercase(std::string_view s);

/// True when `a` and `b` differ at most in the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

/// The pieces of `s` (UTF-8) between runs of Unicode white space; no empty pieces.
std::vector<std::string> split_unicode_space(std::string_view s);

/// Parses an unsigned decimal number by the strict rule: an optional single "+", then one or more
/// ASCII digits and nothing else. Nothing when the text breaks the rule or the value exceeds `max`.
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max = UINT64_MAX);

/// A byte count for messages: "512 MiB" for whole mebibytes, else "1000 字节".
std::string size_text(uint64_t bytes);

}  // namespace vantoro
