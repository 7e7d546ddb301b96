// Domain to ASCII: the UTS #46 ToASCII step of the host parser, with our own Unicode tables.
//
// The URL rules ask for ToASCII with CheckHyphens=false, CheckBidi=true, CheckJoiners=true,
// UseSTD3ASCIIRules=false, Transitional_Processing=false, VerifyDnsLength=false and
// IgnoreInvalidPunycode=false; those are the only settings implemented. The mapping, the
// properties and NFC follow the Unicode version of idna_tables.cc (tables::kUnicodeVersion, the
// pinned Node's); no system library is asked (docs/decisions/own-idna-tables.md). Pure and
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>


namespace vantoro::url {

/// `domain` (UTF-8) in its ASCII form: lower case, non-ASCII labels as "xn--" Punycode. Nothing
/// when UTS #46 processing records an error or `domain` is not valid UTF-8. Does not apply the
/// forbidden-code-point check.
std::optional<std::string> uts46_to_ascii(std::string_view domain);

/// NFC of `text` by the tables' Unicode version (exposed for its conformance test).
std::u32string nfc(std::u32string_view text);

/// RFC 3492 Punycode of one label, without the "xn--" prefix; nothing on overflow.
std::optional<std::string> punycode_encode(std::u32string_view label);

/// The code points a Punycode text (without "xn--") stands for; nothing when it is not valid
/// Punycode or decodes to something other than Unicode scalar values.
std::optional<std::u32string> punycode_decode(std::string_view text);

}  // namespace vantoro::url
