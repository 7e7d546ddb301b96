// application/x-www-form-urlencoded: the name=value&... form of queries and form bodies.
//
// Decoding never fails: "+" is a space, "%XX" is a byte, a "%" without two hex digits stays as
// it is, and ill-formed UTF-8 becomes U+FFFD. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::url {

/// The name/value pairs of `query` (without "?"), in order; empty pieces between "&" are skipped,
/// a piece without "=" has the empty value.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);

/// The pairs as "name=value" joined by "&", each side encoded by form_encode_component.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

/// `s` (UTF-8) with a space as "+" and every byte but ASCII alphanumerics and "*-._" as "%XX".
std::string form_encode_component(std::string_view s);

}  // namespace vantoro::url
