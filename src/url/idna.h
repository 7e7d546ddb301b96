// Domain to ASCII: the UTS #46 ToASCII step of the host parser, done with ICU.
//
// The URL rules ask for ToASCII with CheckHyphens=false, CheckBidi=true, CheckJoiners=true,
// UseSTD3ASCIIRules=false, Transitional_Processing=false, VerifyDnsLength=false and
// IgnoreInvalidPunycode=false. ICU's UTS #46 processor takes the bidi, joiner, STD3 and transitional
// settings as options; it always runs the hyphen and DNS length checks, whose error bits are
// disregarded here. Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantoro::url {

/// `domain` (UTF-8) in its ASCII form: lower case, non-ASCII labels as "xn--" Punycode. Nothing
/// when UTS #46 processing reports an error. Does not apply the forbidden-code-point check.
std::optional<std::string> uts46_to_ascii(std::string_view domain);

}  // namespace vantoro::url
