// Domain to ASCII: the UTS #46 ToASCII step of the host parser, done with libidn2.
//
// The URL Standard asks for ToASCII with CheckHyphens=false, CheckBidi=true, CheckJoiners=true,
// UseSTD3ASCIIRules=false, Transitional_Processing=false and VerifyDnsLength=false. libidn2's
// non-transitional lookup covers the mapping, normalisation, joiner, bidi and Punycode steps; it
// also insists on hyphen rules and DNS lengths, which the URL rules leave out, so those cases are
// redone label by label here. Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantoro::url {

/// `domain` (UTF-8) in its ASCII form: lower case, non-ASCII labels as "xn--" Punycode. Nothing
/// when UTS #46 processing reports an error. Does not apply the forbidden-code-point check.
std::optional<std::string> uts46_to_ascii(std::string_view domain);

}  // namespace vantoro::url
