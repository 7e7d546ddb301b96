// JSON output the way the shell writes it: compact, UTF-8 kept as it is, and never throwing.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantoro {

using Json = nlohmann::json;

/// `text` as a compact JSON string literal (quotes, backslashes and control characters escaped,
/// other characters kept as UTF-8). When the text cannot be encoded (ill-formed UTF-8), `fallback`
/// is returned, which must itself be a JSON literal.
std::string json_literal(std::string_view text, std::string_view fallback = "\"\"");

/// `value` as compact JSON with UTF-8 kept; object members come in ascending byte order of their
/// names. Ill-formed UTF-8 inside strings is replaced by U+FFFD rather than failing.
std::string json_compact(const Json& value);

/// How deeply arrays and objects may nest in JSON we read: copying or writing a value recurses once
/// per level, so a deeper one from outside would overflow the stack of whichever thread holds it.
inline constexpr int kMaxJsonDepth = 512;

/// Parses `text` as JSON. On failure gives nothing and puts the reader's description in `*error`
/// ("JSON 嵌套超过 512 层" for a value nested deeper than kMaxJsonDepth).
/// Object members that occur twice keep the last value.
std::optional<Json> json_parse(std::string_view text, std::string* error);

}  // namespace vantoro
