// The domain-to-ASCII step as the URL parser did it before it had its own Unicode tables: ICU's
// UTS #46 processor with the URL settings (on Debian 12, ICU 72 and Unicode 15.0). Kept only as
// the benchmark's peer.
#include "icu_uts46.h"

#include <unicode/uidna.h>

#include <cstdint>
#include <limits>

namespace vantoro::bench {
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

// The processor with the options the URL rules set; UTS #46 (non-transitional) is ICU's only
// mode without STD3 rules. ICU documents the instance as immutable and safe to share between
// threads; it lives for the whole process.
const UIDNA* processor() {
  static const UIDNA* const instance = [] {
    UErrorCode error = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                      UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &error);
    return U_SUCCESS(error) ? idna : nullptr;
  }();
  return instance;
}

// Error bits of checks that the URL rules switch off: VerifyDnsLength (empty labels, label and
// name lengths) and CheckHyphens (hyphens at the start, the end, or in third and fourth place).
constexpr uint32_t kSwitchedOff = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

using Convert = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                            UErrorCode*);

// Runs one of ICU's whole-name conversions; nothing when ICU itself fails. `*errors` gets the
// UTS #46 error bits.
std::optional<std::string> run(Convert convert, const std::string& name, uint32_t* errors) {
  const UIDNA* idna = processor();
  if (idna == nullptr || name.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 4)) {
    return std::nullopt;
  }
  const auto length = static_cast<int32_t>(name.size());
  // Punycode and mapping may lengthen a name; one retry with the size ICU asks for.
  std::string out(name.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode error = U_ZERO_ERROR;
    const int32_t written = convert(idna, name.data(), length, out.data(),
                                    static_cast<int32_t>(out.size()), &info, &error);
    if (error == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && written > 0) {
      out.assign(static_cast<size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(error) || written < 0) return std::nullopt;
    out.resize(static_cast<size_t>(written));
    *errors = info.errors;
    return out;
  }
  return std::nullopt;
}

// Without CheckHyphens a label still must not begin with "xn--" once decoded. ICU reports such a
// label with the same bit as "ab--c" (hyphens in third and fourth place), so the decoded form
// of a result with that bit is looked at label by label.
bool has_decoded_xn_label(const std::string& ascii) {
  uint32_t errors = 0;
  const auto unicode = run(uidna_nameToUnicodeUTF8, ascii, &errors);
  return !unicode || has_xn_label(*unicode);
}

}  // namespace

std::optional<std::string> icu_uts46_to_ascii(std::string_view domain) {
  if (domain.find('\0') != std::string_view::npos) return std::nullopt;
  // ASCII without A-labels: UTS #46 only lower-cases it.
  if (is_ascii(domain) && !has_xn_label(domain)) return ascii_lowercase(domain);

  uint32_t errors = 0;
  auto ascii = run(uidna_nameToASCII_UTF8, std::string(domain), &errors);
  if (!ascii || (errors & ~kSwitchedOff) != 0) return std::nullopt;
  if ((errors & UIDNA_ERROR_HYPHEN_3_4) != 0 && has_decoded_xn_label(*ascii)) return std::nullopt;
  return ascii;
}

}  // namespace vantoro::bench
