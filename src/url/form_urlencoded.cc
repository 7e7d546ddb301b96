/*
 * Converts between query text and a list of name/value pairs. Decoding cuts the text at "&" and at
 * the first "=" before it unescapes anything, so an escaped delimiter stays inside its name or
 * value. Encoding sends both sides of a pair through one helper, which repairs ill-formed UTF-8
 * before escaping it.
 */
#include "url/form_urlencoded.h"

#include "common/text.h"
#include "url/percent_encode.h"

namespace vantoro::url {
namespace {

std::string decode_piece(std::string_view piece) {
  std::string plus_as_space(piece);
  for (char& c : plus_as_space) {
    // This runs before percent_decode, so the "+" that "%2B" yields is not turned into a space.
    if (c == '+') c = ' ';
  }
  std::string bytes = percent_decode(plus_as_space);
  if (!is_valid_utf8(bytes)) bytes = utf8_lossy(bytes);
  return bytes;
}

void append_component(std::string& out, std::string_view s) {
  if (is_valid_utf8(s)) {
    percent_encode_append(out, s, EncodeSet::kFormUrlencoded, /*space_as_plus=*/true);
  } else {
    percent_encode_append(out, utf8_lossy(s), EncodeSet::kFormUrlencoded, true);
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    // The last piece ends at size(), which sets start to size() + 1 below and so ends the loop.
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view piece = query.substr(start, amp - start);
    if (!piece.empty()) {
      // Only the first "=" splits: "a=b=c" gives eq = 1, the name "a" and the value "b=c".
      const size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(decode_piece(piece), std::string());
      } else {
        pairs.emplace_back(decode_piece(piece.substr(0, eq)), decode_piece(piece.substr(eq + 1)));
      }
    }
    start = amp + 1;
  }
  return pairs;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i != 0) out += '&';
    append_component(out, pairs[i].first);
    out += '=';
    append_component(out, pairs[i].second);
  }
  return out;
}

std::string form_encode_component(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_component(out, s);
  return out;
}

}  // namespace vantoro::url
