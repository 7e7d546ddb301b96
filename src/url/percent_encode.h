// Percent-encoding and -decoding with the URL Standard's encode sets.
//
// The sets are fixed tables of ASCII bytes; every byte at or above 0x80 is in every set, so encoding
// UTF-8 text byte by byte gives the same result as encoding each code point's UTF-8 form. All
// functions are pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace vantoro::url {

/// The percent-encode sets, each a superset of the one before it (apart from the two query sets).
enum class EncodeSet {
  kC0Control,     // C0 controls and everything above U+007E
  kFragment,      // C0 control set, space, ", <, >, `
  kQuery,         // C0 control set, space, ", #, <, >
  kSpecialQuery,  // query set and '
  kPath,          // query set, ?, ^, `, {, }
  kUserinfo,      // path set, /, :, ;, =, @, [, \, ], ^, |
  kComponent,     // userinfo set, $, %, &, +, ,
  kFormUrlencoded,  // component set, !, ', (, ), ~
};

/// True when byte `c` must be percent-encoded in `set`.
bool in_encode_set(unsigned char c, EncodeSet set);

/// Appends `input` to `out`, writing every byte of `set` as "%XX" (upper-case hex). With
/// `space_as_plus`, a space becomes "+" instead (the form encoding).
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set,
                           bool space_as_plus = false);

/// `input` percent-encoded with `set`.
std::string percent_encode(std::string_view input, EncodeSet set);

/// Replaces each "%XX" (two hex digits) with its byte; a "%" without two hex digits stays as it is.
/// The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view input);

}  // namespace vantoro::url
