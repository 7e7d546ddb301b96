// Unicode data for domain to ASCII, generated from the Unicode data files by
// scripts/gen_idna_tables.py (sources and licences in IDNA_TABLES_SOURCE.md).
//
// Each property is a run table: kXStart holds the first code point of each run in ascending order
// (the first is 0), kXValue the run's value. Constant data, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantoro::url::tables {

extern const char kUnicodeVersion[];

/// UTS #46 status in the low 3 bits: 0 valid, 1 mapped, 2 deviation, 3 ignored, 4 disallowed.
/// For mapped runs, bits 3..7 hold the length and bits 8..31 the offset of the mapping in kMapPool.
extern const uint32_t kMapStart[];
extern const uint32_t kMapValue[];
extern const size_t kMapStartSize;
extern const char32_t kMapPool[];

/// Bidi_Class as an index into L R AL AN EN ES CS ET ON BN NSM B S WS LRE LRO RLE RLO PDF LRI RLI
/// FSI PDI.
extern const uint32_t kBidiStart[];
extern const uint8_t kBidiValue[];
extern const size_t kBidiStartSize;

/// Joining_Type: 0 U, 1 C, 2 D, 3 L, 4 R, 5 T.
extern const uint32_t kJoiningStart[];
extern const uint8_t kJoiningValue[];
extern const size_t kJoiningStartSize;

/// Canonical_Combining_Class.
extern const uint32_t kCombiningClassStart[];
extern const uint8_t kCombiningClassValue[];
extern const size_t kCombiningClassStartSize;

/// 1 where General_Category is Mn, Mc or Me.
extern const uint32_t kMarkStart[];
extern const uint8_t kMarkValue[];
extern const size_t kMarkStartSize;

/// 1 where NFC_Quick_Check is No or Maybe.
extern const uint32_t kNfcMaybeStart[];
extern const uint8_t kNfcMaybeValue[];
extern const size_t kNfcMaybeStartSize;

/// Full canonical decompositions (Hangul syllables excepted), by code point: the low 24 bits of
/// the value are the offset in kDecompPool, the high 8 bits the length.
extern const uint32_t kDecompCp[];
extern const uint32_t kDecompValue[];
extern const size_t kDecompCpSize;
extern const char32_t kDecompPool[];

/// Primary composites (Hangul syllables excepted): key (first << 21 | second), ascending.
extern const uint64_t kComposeKey[];
extern const char32_t kComposeValue[];
extern const size_t kComposeKeySize;

}  // namespace vantoro::url::tables
