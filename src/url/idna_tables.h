// Unicode data for domain to ASCII, generated from the Unicode data files by
// scripts/gen_idna_tables.py (sources and licences in IDNA_TABLES_SOURCE.md).
//
// The UTS #46 mapping is a run table: kMapStart holds the first code point of each run in ascending
// order (the first is 0), kMapValue the run's value. Constant data, safe from any thread.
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

/// Properties of each code point: kPropRecord[kPropStage2[kPropStage1[cp >> 6] * 64 + (cp & 63)]]
/// holds the UTS #46 status (bits 0..2, as above), Bidi_Class (bits 3..7: an index into L R AL
/// AN EN ES CS ET ON BN NSM B S WS LRE LRO RLE RLO PDF LRI RLI FSI PDI), Joining_Type (bits 8..10:
/// U C D L R T), General_Category Mark (bit 11), NFC_Quick_Check No or Maybe (bit 12) and
/// Canonical_Combining_Class (bits 16..23).
extern const uint32_t kPropRecord[];
extern const uint16_t kPropStage1[];
extern const uint8_t kPropStage2[];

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
