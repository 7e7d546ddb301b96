#include "url/idna.h"

#include <idn2.h>

#include <cstdint>
#include <cstdlib>

#include "common/text.h"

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

// The errors that come from checks the URL rules switch off (hyphen positions, DNS lengths), or
// from libidn2's Punycode decoder and A-label round trip, which refuse ASCII other than letters,
// digits and "-"; these cases are redone label by label.
bool is_relaxed_error(int rc) {
  return rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND || rc == IDN2_TOO_BIG_LABEL ||
         rc == IDN2_TOO_BIG_DOMAIN || rc == IDN2_ALABEL_ROUNDTRIP_FAILED ||
         rc == IDN2_PUNYCODE_BAD_INPUT;
}

// Punycode bias adaptation (RFC 3492, section 6.1).
uint32_t adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / 700 : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((36 - 1) * 26) / 2) {
    delta /= 36 - 1;
    k += 36;
  }
  return k + (36 * delta) / (delta + 38);
}

// The Unicode form (UTF-8) of an A-label, by RFC 3492 decoding and no other check; nothing when
// the Punycode is bad. libidn2's decoder refuses basic code points other than letters, digits
// and "-", which the URL rules allow.
std::optional<std::string> decode_a_label(const std::string& label) {
  const std::string_view in = std::string_view(label).substr(4);
  const size_t delimiter = in.rfind('-');
  std::u32string out;
  size_t pos = 0;
  if (delimiter != std::string_view::npos) {
    for (size_t k = 0; k < delimiter; ++k) out += static_cast<char32_t>(in[k]);
    pos = delimiter + 1;
  }
  constexpr uint32_t kMax = 0x7FFFFFFF;
  uint32_t n = 128, i = 0, bias = 72;
  while (pos < in.size()) {
    const uint32_t old_i = i;
    uint32_t w = 1;
    for (uint32_t k = 36;; k += 36) {
      if (pos >= in.size()) return std::nullopt;
      const char c = ascii_lower(in[pos++]);
      uint32_t digit;
      if (c >= 'a' && c <= 'z') digit = static_cast<uint32_t>(c - 'a');
      else if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0' + 26);
      else return std::nullopt;
      if (digit > (kMax - i) / w) return std::nullopt;
      i += digit * w;
      const uint32_t t = k <= bias ? 1 : (k >= bias + 26 ? 26 : k - bias);
      if (digit < t) break;
      if (w > kMax / (36 - t)) return std::nullopt;
      w *= 36 - t;
    }
    const auto points = static_cast<uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > kMax - n) return std::nullopt;
    n += i / points;
    i %= points;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  std::string utf8;
  for (char32_t cp : out) append_utf8(utf8, cp);
  return utf8;
}

std::optional<std::string> label_to_ascii(const std::string& label);

// A U-label through libidn2 without its hyphen rules. Hyphens are swapped for "+", which has the
// same bidi class and no position rule; Punycode copies basic code points unchanged before its
// last "-", so swapping them back there yields the label's true encoding.
std::optional<std::string> u_label_without_hyphen_rules(const std::string& label) {
  if (label.find('+') != std::string::npos) return std::nullopt;
  std::string swapped = label;
  for (char& c : swapped) {
    if (c == '-') c = '+';
  }
  int rc = 0;
  // The round trip would decode the "+" form, which is not the label's true encoding.
  auto out = idn2_lookup(swapped, &rc, IDN2_NO_ALABEL_ROUNDTRIP);
  if (!out) return std::nullopt;
  const size_t end = starts_with_xn(*out) ? out->rfind('-') : out->size();
  for (size_t i = 0; end != std::string::npos && i < end; ++i) {
    if ((*out)[i] == '+') (*out)[i] = '-';
  }
  return out;
}

// An A-label that libidn2 refuses for its hyphen rules: valid when its Unicode form passes
// without them and encodes back to the same label (so nothing in it needed mapping).
std::optional<std::string> a_label_without_hyphen_rules(const std::string& label) {
  const std::string lower = ascii_lowercase(label);
  const auto decoded = decode_a_label(lower);
  if (!decoded || is_ascii(*decoded) || starts_with_xn(*decoded)) return std::nullopt;
  auto again = label_to_ascii(*decoded);
  if (!again || *again != lower) return std::nullopt;
  return again;
}

// One label (no dots) to ASCII, without hyphen rules and DNS lengths.
std::optional<std::string> label_to_ascii(const std::string& label) {
  if (is_ascii(label) && !starts_with_xn(label)) return ascii_lowercase(label);
  int rc = 0;
  if (auto out = idn2_lookup(label, &rc)) return out;
  if (rc == IDN2_PUNYCODE_BAD_INPUT && is_ascii(label)) return a_label_without_hyphen_rules(label);
  if (rc == IDN2_ALABEL_ROUNDTRIP_FAILED) {
    // libidn2 cannot decode its own output when the label holds ASCII other than letters, digits
    // and "-" (allowed here, as STD3 rules are off).
    if (is_ascii(label)) return a_label_without_hyphen_rules(label);
    return idn2_lookup(label, &rc, IDN2_NO_ALABEL_ROUNDTRIP);
  }
  if (rc != IDN2_2HYPHEN && rc != IDN2_HYPHEN_STARTEND) return std::nullopt;
  if (is_ascii(label)) return a_label_without_hyphen_rules(label);
  return u_label_without_hyphen_rules(label);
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
