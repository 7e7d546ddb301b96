/*
 * Looks up in a table which bytes a URL part must escape, and converts between raw bytes and
 * "%XX". build_table fills kTable at compile time with one bit per set; in_encode_set and
 * percent_encode_append both read it. percent_decode needs no table, because it reverses an escape
 * whichever set caused it.
 */
#include "url/percent_encode.h"

#include <array>
#include <cstdint>

namespace vantoro::url {
namespace {

// One bit per set for each ASCII byte; bytes >= 0x80 are in every set.
constexpr uint8_t bit(EncodeSet s) { return static_cast<uint8_t>(1u << static_cast<unsigned>(s)); }

// The order of the steps matters: each loop copies a set into those that extend it, so the source
// set must be complete by then. The "'" of kSpecialQuery is added after kPath was filled and so
// stays out of kPath. The eight sets use up the eight bits of the uint8_t.
constexpr std::array<uint8_t, 128> build_table() {
  std::array<uint8_t, 128> t{};
  auto add = [&t](EncodeSet s, std::string_view chars) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= bit(s);
  };
  // Each set is built from the one it extends.
  for (int c = 0; c < 0x20; ++c) t[c] |= bit(EncodeSet::kC0Control);
  t[0x7F] |= bit(EncodeSet::kC0Control);
  for (int c = 0; c < 128; ++c) {
    if (t[c] & bit(EncodeSet::kC0Control)) {
      t[c] |= bit(EncodeSet::kFragment) | bit(EncodeSet::kQuery);
    }
  }
  add(EncodeSet::kFragment, " \"<>`");
  add(EncodeSet::kQuery, " \"#<>");
  for (int c = 0; c < 128; ++c) {
    if (t[c] & bit(EncodeSet::kQuery)) t[c] |= bit(EncodeSet::kSpecialQuery) | bit(EncodeSet::kPath);
  }
  add(EncodeSet::kSpecialQuery, "'");
  add(EncodeSet::kPath, "?^`{}");
  for (int c = 0; c < 128; ++c) {
    if (t[c] & bit(EncodeSet::kPath)) t[c] |= bit(EncodeSet::kUserinfo);
  }
  add(EncodeSet::kUserinfo, "/:;=@[\\]^|");
  for (int c = 0; c < 128; ++c) {
    if (t[c] & bit(EncodeSet::kUserinfo)) t[c] |= bit(EncodeSet::kComponent);
  }
  // "%" first joins a set here: kComponent turns "%41" into "%2541", while the path and query sets
  // leave existing escapes alone.
  add(EncodeSet::kComponent, "$%&+,");
  for (int c = 0; c < 128; ++c) {
    if (t[c] & bit(EncodeSet::kComponent)) t[c] |= bit(EncodeSet::kFormUrlencoded);
  }
  add(EncodeSet::kFormUrlencoded, "!'()~");
  return t;
}

constexpr std::array<uint8_t, 128> kTable = build_table();
constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
  return c >= 0x80 || (kTable[c] & bit(set)) != 0;
}

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set,
                           bool space_as_plus) {
  const uint8_t mask = bit(set);
  size_t run = 0;  // start of the pending run of bytes that need no encoding
  for (size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c < 0x80 && !(kTable[c] & mask)) continue;
    // Flushes the unescaped bytes before this one. For "a b" with kPath, "a" is copied at i = 1,
    // then "%20" is written, and the append after the loop adds "b".
    out.append(input.data() + run, i - run);
    run = i + 1;
    // Reached only for bytes in the set, so with kC0Control a space stays a space even when
    // space_as_plus is true.
    if (space_as_plus && c == ' ') {
      out += '+';
    } else {
      const char esc[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
      out.append(esc, 3);
    }
  }
  out.append(input.data() + run, input.size() - run);
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  percent_encode_append(out, input, set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size()) {
      const int hi = hex_value(input[i + 1]);
      const int lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Skips both digits, so decoded output is not scanned again: "%2541" gives "%41", not "A".
        i += 2;
        continue;
      }
    }
    out += input[i];
  }
  return out;
}

}  // namespace vantoro::url
