#include "url/idna.h"

#include <idn2.h>

#include <cstdlib>

namespace vantoro::url {
namespace {

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// True when some label of the dot-separated `s` starts with "xn--" in any case.
bool has_xn_label(std::string_view s) {
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const std::string_view label =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (starts_with_xn(label)) return true;
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// libidn2's non-transitional lookup of `text` (NUL-free). Sets `rc` to its return code.
std::optional<std::string> idn2_lookup(const std::string& text, int* rc, int extra_flags = 0) {
  uint8_t* out = nullptr;
  *rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(text.c_str()), &out,
                       IDN2_NONTRANSITIONAL | extra_flags);
  if (*rc != IDN2_OK) {
    idn2_free(out);
    return std::nullopt;
  }
  std::string result(reinterpret_cast<const char*>(out));
  idn2_free(out);
  return result;
}

// The errors that come only from checks the URL rules switch off (hyphen positions, DNS lengths).
bool is_relaxed_error(int rc) {
  return rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND || rc == IDN2_TOO_BIG_LABEL ||
         rc == IDN2_TOO_BIG_DOMAIN;
}

// One label through libidn2 without its hyphen rules. Hyphens are swapped for "+", which has
// the same bidi class and no position rule; Punycode copies basic code points unchanged before its
// last "-", so swapping them back there yields the label's true encoding.
std::optional<std::string> label_to_ascii(const std::string& label) {
  if (is_ascii(label) && !starts_with_xn(label)) return ascii_lowercase(label);
  int rc = 0;
  if (auto out = idn2_lookup(label, &rc)) return out;
  if (rc == IDN2_TOO_BIG_LABEL && is_ascii(label)) return ascii_lowercase(label);
  if ((rc != IDN2_2HYPHEN && rc != IDN2_HYPHEN_STARTEND) || label.find('+') != std::string::npos ||
      starts_with_xn(label)) {
    return std::nullopt;
  }
  std::string swapped = label;
  for (char& c : swapped) {
    if (c == '-') c = '+';
  }
  // The round trip would decode the "+" form, which is not the label's true encoding.
  auto out = idn2_lookup(swapped, &rc, IDN2_NO_ALABEL_ROUNDTRIP);
  if (!out) return std::nullopt;
  if (!starts_with_xn(*out)) {
    for (char& c : *out) {
      if (c == '+') c = '-';
    }
    return out;
  }
  const size_t delimiter = out->rfind('-');
  for (size_t i = 4; delimiter != std::string::npos && i < delimiter; ++i) {
    if ((*out)[i] == '+') (*out)[i] = '-';
  }
  return out;
}

// Replaces the ideographic and full-width full stops, which UTS #46 maps to ".", so that the
// domain can be split into labels before mapping.
std::string map_full_stops(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (i + 2 < s.size()) {
      const std::string_view three = s.substr(i, 3);
      if (three == "\xE3\x80\x82" || three == "\xEF\xBC\x8E" || three == "\xEF\xBD\xA1") {
        out += '.';
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  if (domain.find('\0') != std::string_view::npos) return std::nullopt;
  // ASCII without A-labels: UTS #46 only lower-cases it.
  if (is_ascii(domain) && !has_xn_label(domain)) return ascii_lowercase(domain);

  const std::string text(domain);
  int rc = 0;
  if (auto out = idn2_lookup(text, &rc)) return out;
  if (!is_relaxed_error(rc)) return std::nullopt;

  const std::string mapped = map_full_stops(text);
  std::string result;
  result.reserve(mapped.size() + 8);
  size_t start = 0;
  while (true) {
    const size_t dot = mapped.find('.', start);
    const std::string label =
        mapped.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!label.empty()) {
      auto ascii = label_to_ascii(label);
      if (!ascii) return std::nullopt;
      result += *ascii;
    }
    if (dot == std::string::npos) break;
    result += '.';
    start = dot + 1;
  }
  return result;
}

}  // namespace vantoro::url
