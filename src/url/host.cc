/*
 * Turns the host text of a URL into a canonical Host or an error. parse_host picks the path:
 * brackets lead to the IPv6 parser, an opaque host is checked and escaped, and other input is
 * percent-decoded, brought to ASCII, checked and, if its last label looks numeric, handed to the
 * IPv4 parser. The address parsers return numbers that the serialisers write back, so different
 * spellings of one address end as the same text. The domain checks must follow decoding and
 * mapping, since either step can bring forth a delimiter.
 */
#include "url/host.h"

#include <algorithm>

#include "common/text.h"
#include "url/idna.h"
#include "url/percent_encode.h"

namespace vantoro::url {
namespace {

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  // parse_host applies this after percent-decoding, so a "%" seen here began no escape or came
  // from "%25".
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Whether a label of `domain` begins with "xn--", ASCII case-insensitively.
bool has_xn_label(std::string_view domain) {
  for (size_t start = 0; start <= domain.size();) {
    // min() turns npos into size(), so the last label moves start past the end and the loop stops.
    const size_t dot = std::min(domain.find('.', start), domain.size());
    const std::string_view label = domain.substr(start, dot - start);
    // Setting bit 0x20 folds ASCII upper case onto lower case; only 'X' and 'x' give 'x' this way.
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
    start = dot + 1;
  }
  return false;
}

bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that is_hex accepts: whatever is not a digit or a to f is taken for A to F.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The IPv4 number parser. Values beyond 2^32 saturate: every caller rejects them anyway.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" with nothing after it leaves no digits and gives 0. A lone "0" is too short for the octal
  // branch and is read as decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  // Before each step value is at most 2^40, so value * 16 + 15 fits in 64 bits however long the
  // input is. The cap lies above 2^32, so a capped value still fails the range tests in
  // parse_ipv4.
  constexpr uint64_t kCap = uint64_t{1} << 40;
  for (char c : input) {
    unsigned digit;
    if (radix == 16 && is_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > kCap) value = kCap;
  }
  return value;
}

// The "ends in a number" test: the last non-empty label is all digits or parses as a number.
bool ends_in_a_number(std::string_view input) {
  if (input.empty()) return false;
  if (input.back() == '.') input.remove_suffix(1);  // a trailing empty label does not count
  const size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // "1.." still ends in a dot after one is removed, so it does not count as a number.
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  // Digits count even if the number parser would refuse them: "09" is not octal, yet "a.09" has to
  // reach parse_ipv4 and fail there rather than pass as a domain.
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

// The input is neither decoded nor lower-cased, and "%" is not among the characters refused.
Result<Host> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return fail("主机名含有不允许的字符");
    }
  }
  Host host{input.empty() ? HostKind::kEmpty : HostKind::kOpaque, {}};
  percent_encode_append(host.text, input, EncodeSet::kC0Control);
  return host;
}

}  // namespace

std::optional<uint32_t> parse_ipv4(std::string_view input) {
  // One trailing dot is dropped, as in "1.2.3.4."; a lone "." stays and fails as an empty number.
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  uint64_t numbers[4];
  size_t count = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = input.find('.', start);
    // Getting here with four numbers stored means a fifth part follows; returning keeps the write
    // below inside the array.
    if (count == 4) return std::nullopt;
    const auto n = parse_ipv4_number(input.substr(
        start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const uint64_t last = numbers[count - 1];
  // The last part fills all the bytes the others leave, so its limit depends on count. For "127.1"
  // count is 2 and the limit 2^24; the sum 1 + (127 << 24) is 127.0.0.1.
  if (last >= (uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  uint64_t address = last;
  for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

// Pieces are stored from the left, with `piece` as the next slot and `compress` as the slot after
// a "::". How many zeros the "::" stands for is known only at the end, when the later pieces are
// moved to the right.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  const size_t n = input.size();
  // Past the end this gives '\0', which is no colon, dot or digit, so look-ahead needs no bounds
  // test of its own.
  auto at = [&](size_t i) -> char { return i < n ? input[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < n) {
    if (piece == 8) return std::nullopt;
    if (input[p] == ':') {
      if (compress) return std::nullopt;
      ++p;
      // The "::" uses up one slot itself, so it stands for at least one zero piece. A second "::"
      // is refused because the split of zeros would be ambiguous.
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && p < n && is_hex(input[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal are really the first decimal part, so they are read
      // again.
      p -= length;
      // The embedded IPv4 address fills two pieces, so it can start at slot 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < n) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (p < n && is_digit(input[p])) {
          const int number = input[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A part that starts with 0 may have no further digit, so "01" is refused.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share a piece: 192 and 168 give 192 * 256 + 168 = 0xC0A8.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon must have something after it, so "1:" fails.
      if (p >= n) return std::nullopt;
    } else if (p < n) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "1::2" the slots are 1, 0, 2 with compress = 2 and piece = 3. One swap moves the 2 to
    // slot 7 and leaves a zero behind.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  out.reserve(15);
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out += '.';
  }
  return out;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(39);
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before has already written its own ":", so one more completes the "::"; at index
      // 0 there is no such piece.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is written in any case, so a zero piece
      // gives "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

Result<Host> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail("IPv6 地址缺少右方括号");
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail("IPv6 地址无效");
    return Host{HostKind::kIPv6, "[" + serialize_ipv6(*address) + "]"};
  }
  if (is_opaque) return parse_opaque_host(input);

  std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) domain = utf8_lossy(domain);
  // An ASCII domain without an "xn--" label is all that UTS #46 would make of it, lower-cased; a
  // domain with one goes through ToASCII and its checks like any other, so that an A-label that is
  // not valid Punycode of a valid label is no host. So do the pinned Node and the web engine; the
  // URL Standard's newest text lower-cases every ASCII domain "regardless of Unicode ToASCII's
  // outcome", but the navigation policy has to judge the host that actually gets loaded.
  std::optional<std::string> ascii;
  if (is_ascii(domain) && !has_xn_label(domain)) {
    ascii = ascii_lowercase(domain);
  } else {
    ascii = uts46_to_ascii(domain);
    if (!ascii) return fail("域名无法转换为 ASCII 形式");
  }
  // Mapping drops ignored code points, so a domain that was not empty can be empty now.
  if (ascii->empty()) return fail("域名为空");
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return fail("域名含有不允许的字符");
    }
  }
  if (ends_in_a_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return fail("IPv4 地址无效");
    return Host{HostKind::kIPv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::kDomain, std::move(*ascii)};
}

}  // namespace vantoro::url
