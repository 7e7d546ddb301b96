/*
 * Converts a domain to ASCII by the steps of UTS #46, with its own NFC normalisation and Punycode.
 * uts46_to_ascii decodes the UTF-8, maps each code point, normalises the whole text, splits it at
 * dots, decodes "xn--" labels, validates every label and encodes those that are not ASCII; a
 * failure on the way ends it with an empty optional. Character properties come from packed table
 * records that small helpers unpack. Validation leans on this order: labels cut from the
 * normalised text skip the NFC test, decoded ones do not.
 */
#include "url/idna.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "url/idna_tables.h"

namespace vantoro::url {
namespace {

using namespace tables;

// ---- Table look-ups ----------------------------------------------------------------------------

enum Status : uint8_t { kValid = 0, kMapped = 1, kDeviation = 2, kIgnored = 3, kDisallowed = 4 };

// Values from the property records are compared with these names directly, so the numbering has to
// match the tables; the same goes for Status and Joining.
enum Bidi : uint8_t { L, R, AL, AN, EN, ES, CS, ET, ON, BN, NSM };

enum Joining : uint8_t { kU, kC, kD, kL, kR, kT };

// A two-stage look-up: the upper bits pick a block of 64, the low six bits an entry in it, and
// that entry indexes the record. For U+0641 these are 0x641 >> 6 = 25 and 0x641 & 63 = 1.
uint32_t props(char32_t cp) {
  if (cp > 0x10FFFF) cp = 0x10FFFF;  // a noncharacter: disallowed, no properties
  return kPropRecord[kPropStage2[static_cast<size_t>(kPropStage1[cp >> 6]) * 64 + (cp & 63)]];
}
// A record holds, from bit 0 up, three bits of status, five of bidi class, three of joining type,
// the mark flag and the NFC flag; the combining class takes bits 16 to 23.
uint8_t status_bits(uint32_t p) { return p & 7; }
uint8_t bidi_bits(uint32_t p) { return (p >> 3) & 0x1F; }
uint8_t joining_bits(uint32_t p) { return (p >> 8) & 7; }
bool mark_bit(uint32_t p) { return (p >> 11) & 1; }
bool nfc_maybe_bit(uint32_t p) { return (p >> 12) & 1; }
uint8_t ccc_bits(uint32_t p) { return (p >> 16) & 0xFF; }

uint8_t bidi_class(char32_t cp) { return bidi_bits(props(cp)); }
uint8_t joining_type(char32_t cp) { return joining_bits(props(cp)); }
// No code point below U+0300 has a combining class other than 0, so the look-up is spared.
uint8_t combining_class(char32_t cp) { return cp < 0x300 ? 0 : ccc_bits(props(cp)); }

// The mapping of a code point whose status is kMapped.
void append_mapping(std::u32string& out, char32_t cp) {
  // kMapStart holds the sorted starts of ranges, and the last start not above cp is the range that
  // covers it. cp must not lie below the first start.
  const uint32_t* it =
      std::upper_bound(kMapStart, kMapStart + kMapStartSize, static_cast<uint32_t>(cp)) - 1;
  const uint32_t value = kMapValue[it - kMapStart];
  // The value keeps the pool offset from bit 8 up and the length in five bits from bit 3, so a
  // mapping has at most 31 code points.
  out.append(kMapPool + (value >> 8), (value >> 3) & 0x1F);
}

// ---- NFC ---------------------------------------------------------------------------------------

constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount,
                   kSCount = kLCount * kNCount;

void decompose_append(std::u32string& out, char32_t cp) {
  // Hangul syllables are split by arithmetic, without the table. For U+AC01 s is 1, which gives
  // U+1100, U+1161 and, for the remainder 1, U+11A8.
  if (cp >= kSBase && cp < kSBase + kSCount) {
    const char32_t s = cp - kSBase;
    out += kLBase + s / kNCount;
    out += kVBase + (s % kNCount) / kTCount;
    if (s % kTCount != 0) out += kTBase + s % kTCount;
    return;
  }
  const uint32_t* end = kDecompCp + kDecompCpSize;
  const uint32_t* it = std::lower_bound(kDecompCp, end, static_cast<uint32_t>(cp));
  if (it == end || *it != cp) {
    out += cp;
    return;
  }
  // The top byte is the length and the rest the pool offset. The pool text is appended as it
  // stands, with no further decomposition, so it has to be the full one.
  const uint32_t value = kDecompValue[it - kDecompCp];
  out.append(kDecompPool + (value & 0xFFFFFF), value >> 24);
}

// The primary composite of a pair, or 0.
char32_t compose_pair(char32_t a, char32_t b) {
  if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount) {
    return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
  }
  // A syllable without a final consonant takes one here. kTBase itself is left out because offset
  // 0 means "no final".
  if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase &&
      b < kTBase + kTCount) {
    return a + (b - kTBase);
  }
  // Code points fit in 21 bits, so the halves of the key do not overlap, and keys order by a and
  // then by b, as the binary search needs.
  const uint64_t key = (static_cast<uint64_t>(a) << 21) | b;
  const uint64_t* end = kComposeKey + kComposeKeySize;
  const uint64_t* it = std::lower_bound(kComposeKey, end, key);
  return it != end && *it == key ? kComposeValue[it - kComposeKey] : 0;
}

// NFC quick check: true only when `text` is certainly in NFC.
bool quick_nfc(std::u32string_view text) {
  uint8_t last = 0;
  for (char32_t cp : text) {
    if (cp < 0x300) {
      last = 0;
      continue;
    }
    const uint32_t p = props(cp);
    const uint8_t cc = ccc_bits(p);
    // A lower class after a higher one is out of canonical order, and a flagged code point might
    // combine with what precedes it. False therefore means "not certain", and callers then run
    // nfc().
    if ((cc != 0 && last > cc) || nfc_maybe_bit(p)) return false;
    last = cc;
  }
  return true;
}

// ---- UTF-8 -------------------------------------------------------------------------------------

// Appends the code points of UTF-8 `s` to `out`; false when `s` is not valid UTF-8 (overlong
// forms, surrogates and values past U+10FFFF included).
bool decode_utf8(std::string_view s, std::u32string& out) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += c;
      ++i;
      continue;
    }
    size_t n;
    char32_t cp, min;
    // C0 and C1 are left out because they could only begin overlong forms, and lead bytes above F4
    // because they would pass U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (s.size() - i < n) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto cont = static_cast<unsigned char>(s[i + k]);
      if ((cont & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cont & 0x3F);
    }
    // `min` is the smallest value that needs n bytes. E0 80 AF decodes to 0x2F, below 0x800, and
    // is refused as overlong.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out += cp;
    i += n;
  }
  return true;
}

// ---- Punycode (RFC 3492) -----------------------------------------------------------------------

constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700,
                   kInitialBias = 72, kInitialN = 128;
constexpr uint32_t kMaxInt = 0xFFFFFFFF;

// Picks the bias for the next number from the size of the last one. `points` counts the new code
// point too, so it is at least 1. With delta 1000, points 5 and first false, delta becomes 500 +
// 100 = 600, which is above 455; one division leaves 17 with k = 36, and the result is 36 + 612 /
// 55 = 47.
uint32_t adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// This is k - bias held within 1 to 26. Comparing first keeps the unsigned subtraction from
// wrapping when k is the smaller. With bias 72, k = 72 gives 1 and k = 108 gives 26.
uint32_t threshold(uint32_t k, uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

char digit_char(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

uint32_t digit_value(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 26);
  // kBase is no valid digit value; punycode_decode takes it as an error.
  return kBase;
}

// ---- UTS #46 -----------------------------------------------------------------------------------

bool starts_with_xn(std::u32string_view label) {
  return label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' &&
         label[3] == '-';
}

bool is_ascii(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

// The CONTEXTJ rules of RFC 5892 (appendix A.1 and A.2) for the joiner at `i`.
bool joiner_allowed(std::u32string_view label, size_t i) {
  if (i > 0 && combining_class(label[i - 1]) == 9) return true;  // after a virama
  // U+200D has only the virama rule, so it ends here; the scan below is for U+200C.
  if (label[i] != 0x200C) return false;
  // ZWNJ between a left- or dual-joining and a right- or dual-joining letter, transparent ones
  // skipped on either side.
  size_t j = i;
  uint8_t before = kT;
  while (j > 0 && (before = joining_type(label[j - 1])) == kT) --j;
  if (j == 0 || (before != kL && before != kD)) return false;
  size_t k = i + 1;
  uint8_t after = kT;
  while (k < label.size() && (after = joining_type(label[k])) == kT) ++k;
  return k < label.size() && (after == kR || after == kD);
}

// The six conditions of RFC 5893, section 2.
bool bidi_rule(std::u32string_view label) {
  // The label must not be empty. The caller ensures this by asking only about labels that hold an
  // R, AL or AN character.
  const uint8_t first = bidi_class(label[0]);
  if (first != L && first != R && first != AL) return false;
  const bool rtl = first != L;
  bool has_en = false, has_an = false;
  // Trailing nonspacing marks are skipped, since the last condition looks at the character before
  // them.
  size_t end = label.size();
  while (end > 0 && bidi_class(label[end - 1]) == NSM) --end;
  for (size_t i = 0; i < label.size(); ++i) {
    const uint8_t b = bidi_class(label[i]);
    if (rtl) {
      if (b != R && b != AL && b != AN && b != EN && b != ES && b != CS && b != ET && b != ON &&
          b != BN && b != NSM) {
        return false;
      }
    } else if (b != L && b != EN && b != ES && b != CS && b != ET && b != ON && b != BN &&
               b != NSM) {
      return false;
    }
    has_en = has_en || b == EN;
    has_an = has_an || b == AN;
  }
  if (end == 0) return false;
  const uint8_t last = bidi_class(label[end - 1]);
  // European and Arabic digits may each appear in a right-to-left label, but not together.
  if (rtl) return (last == R || last == AL || last == EN || last == AN) && !(has_en && has_an);
  return last == L || last == EN;
}

// The validity criteria that do not depend on the rest of the domain (all but the bidi rule),
// for nontransitional processing without hyphen checks or STD3 rules. `in_nfc`: the label is
// known to be in NFC (a label of a normalised domain is).
bool label_valid(std::u32string_view label, bool in_nfc) {
  // Empty labels pass, so a trailing dot survives the conversion.
  if (label.empty()) return true;
  // The cheap test goes first; full normalisation runs only when that is unsure, and a label it
  // would change is refused.
  if (!in_nfc && !quick_nfc(label) && nfc(label) != label) return false;
  // Labels of the domain text with this prefix have been decoded by now, so this catches a decoded
  // label that starts with "xn--" again.
  if (starts_with_xn(label)) return false;
  if (mark_bit(props(label[0]))) return false;
  for (size_t i = 0; i < label.size(); ++i) {
    const char32_t cp = label[i];
    if (cp < 0x80) {
      // Only a decoded label can hold a dot, and written out it would become two labels.
      if (cp == '.') return false;
      continue;
    }
    const uint8_t status = status_bits(props(cp));
    if (status != kValid && status != kDeviation) return false;
    if ((cp == 0x200C || cp == 0x200D) && !joiner_allowed(label, i)) return false;
  }
  return true;
}

bool is_rtl_or_an(char32_t cp) {
  // The right-to-left and Arabic number classes have no members below U+0590.
  if (cp < 0x590) return false;
  const uint8_t b = bidi_class(cp);
  return b == R || b == AL || b == AN;
}

}  // namespace

std::u32string nfc(std::u32string_view text) {
  if (quick_nfc(text)) return std::u32string(text);
  std::u32string d;
  d.reserve(text.size() + 8);
  for (char32_t cp : text) decompose_append(d, cp);
  // Canonical ordering: a stable sort of each run of non-starters by combining class.
  for (size_t i = 1; i < d.size(); ++i) {
    const uint8_t cc = combining_class(d[i]);
    if (cc == 0) continue;
    size_t j = i;
    while (j > 0) {
      const uint8_t prev = combining_class(d[j - 1]);
      // Stopping at an equal class keeps the sort stable, and no mark is moved across a starter.
      if (prev == 0 || prev <= cc) break;
      std::swap(d[j], d[j - 1]);
      --j;
    }
  }
  // Canonical composition.
  std::u32string out;
  out.reserve(d.size());
  if (d.empty()) return out;
  size_t starter = 0;
  out += d[0];
  int last = combining_class(d[0]) == 0 ? 0 : 256;  // 256: nothing before can compose
  for (size_t i = 1; i < d.size(); ++i) {
    const char32_t cp = d[i];
    const int cc = combining_class(cp);
    // `last` is the class of the latest code point kept after the starter. A mark may join the
    // starter only if nothing of an equal or higher class stands between them; 0 means nothing
    // stands between.
    if (last == 0 || last < cc) {
      if (last != 256) {
        const char32_t composite = compose_pair(out[starter], cp);
        if (composite != 0) {
          out[starter] = composite;
          // The composed mark is gone from the output, so `last` stays as it was: "a", U+0323,
          // U+0302 becomes U+1EA1 and then U+1EAD.
          continue;
        }
      }
    }
    if (cc == 0) {
      starter = out.size();
      last = 0;
    } else {
      last = cc;
    }
    out += cp;
  }
  return out;
}

std::optional<std::string> punycode_encode(std::u32string_view label) {
  std::string out;
  for (char32_t c : label) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const auto basic = static_cast<uint32_t>(out.size());
  uint32_t handled = basic;
  // The delimiter is written only after ASCII characters, as the decoder expects; without them the
  // digits start at once.
  if (basic > 0) out += '-';
  uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  while (handled < label.size()) {
    uint32_t m = kMaxInt;
    for (char32_t c : label) {
      if (c >= n && c < m) m = c;
    }
    // m is the smallest code point not yet written. Moving there adds handled + 1 insertion places
    // for each value skipped; dividing first shows whether the sum would overflow.
    if (m - n > (kMaxInt - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : label) {
      // Each smaller code point is one more place passed over; a wrap to 0 is an overflow.
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      // delta is written as base-36 digits, lowest first, and a digit below its threshold ends the
      // number. For "bücher" delta is 124 * 6 + 1 = 745, which gives "k", "v" and "a", hence
      // "bcher-kva".
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        const uint32_t t = threshold(k, bias);
        if (q < t) break;
        out += digit_char(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit_char(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view text) {
  std::u32string out;
  // The last "-" is the delimiter, so earlier ones are plain characters. A "-" found only at the
  // start is read as a digit and refused.
  const size_t delimiter = text.rfind('-');
  size_t in = 0;
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (size_t i = 0; i < delimiter; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x80) return std::nullopt;
      out += c;
    }
    in = delimiter + 1;
  }
  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (in < text.size()) {
    const uint32_t old_i = i;
    uint32_t w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (in >= text.size()) return std::nullopt;
      const uint32_t digit = digit_value(text[in++]);
      if (digit >= kBase) return std::nullopt;
      // Both overflow tests divide before the multiplication, because a wrapped unsigned product
      // would go unnoticed.
      if (digit > (kMaxInt - i) / w) return std::nullopt;
      i += digit * w;
      const uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > kMaxInt / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto length = static_cast<uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMaxInt - n) return std::nullopt;
    // i holds the step in code points and the insertion place in one number. For "bcher-kva" i is
    // 745 and length 6: n grows by 124 to 252, "ü", and the remainder puts it at index 1.
    n += i / length;
    i %= length;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  std::u32string input;
  input.reserve(domain.size());
  if (!decode_utf8(domain, input)) return std::nullopt;

  // Map.
  std::u32string mapped;
  mapped.reserve(input.size() + 8);
  for (char32_t cp : input) {
    if (cp < 0x80) {
      // Other ASCII characters pass unchanged, even a space; parse_host checks the result for
      // those it forbids.
      mapped += (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
      continue;
    }
    switch (status_bits(props(cp))) {
      case kMapped:
        append_mapping(mapped, cp);
        break;
      case kIgnored:
        break;
      default:  // valid, deviation (kept: nontransitional), disallowed (refused when validated)
        mapped += cp;
    }
  }

  // Normalise, then convert and validate label by label. Decoded A-labels go to `decoded`; each
  // label is a view into `text` or `decoded`, taken once both have stopped growing.
  const std::u32string text = quick_nfc(mapped) ? std::move(mapped) : nfc(mapped);
  struct Label {
    bool from_decoded;
    size_t offset, size;
  };
  std::vector<Label> labels;
  std::u32string decoded;
  // Splitting follows mapping, so a full stop such as U+3002, which maps to ".", separates labels
  // too.
  for (size_t start = 0;;) {
    size_t dot = text.find(U'.', start);
    if (dot == std::u32string::npos) dot = text.size();
    const std::u32string_view label(text.data() + start, dot - start);
    if (starts_with_xn(label)) {
      if (!is_ascii(label)) return std::nullopt;
      std::string code(label.size() - 4, '\0');
      for (size_t i = 4; i < label.size(); ++i) code[i - 4] = static_cast<char>(label[i]);
      auto unicode = punycode_decode(code);
      // A label that decodes to nothing or to plain ASCII has no need of "xn--"; accepting it
      // would give one name two spellings.
      if (!unicode || unicode->empty() || is_ascii(*unicode)) return std::nullopt;
      labels.push_back({true, decoded.size(), unicode->size()});
      decoded += *unicode;
    } else {
      labels.push_back({false, start, label.size()});
    }
    if (dot == text.size()) break;
    start = dot + 1;
  }
  auto view = [&](const Label& l) {
    return std::u32string_view((l.from_decoded ? decoded.data() : text.data()) + l.offset, l.size);
  };

  for (const Label& l : labels) {
    if (!label_valid(view(l), !l.from_decoded)) return std::nullopt;
  }

  std::string out;
  out.reserve(domain.size() + 8);
  for (size_t i = 0; i < labels.size(); ++i) {
    const std::u32string_view label = view(labels[i]);
    // The bidi rule holds each right-to-left label (one with an R, AL or AN character); the
    // left-to-right labels beside it are left alone ("1.\u064A" is "1.xn--mhb"), as WPT's
    // toascii data expects and the pinned Node does.
    if (std::any_of(label.begin(), label.end(), is_rtl_or_an) && !bidi_rule(label)) {
      return std::nullopt;
    }
    if (i > 0) out += '.';
    if (is_ascii(label)) {
      for (char32_t c : label) out += static_cast<char>(c);
    } else {
      // Decoded labels are encoded afresh and not copied from the input, so the result has one
      // spelling.
      auto encoded = punycode_encode(label);
      if (!encoded) return std::nullopt;
      out += "xn--";
      out += *encoded;
    }
  }
  return out;
}

}  // namespace vantoro::url
