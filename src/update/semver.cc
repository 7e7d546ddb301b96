/*
 * Parses, prints and orders versions. Parsing cuts the text into core, pre-release and build
 * before it looks at single characters, and the first error ends it. Ordering walks the same parts
 * from major down to build, and reaches "equal" only when every part has the same spelling, which
 * keeps it in step with the defaulted ==.
 */
#include "update/semver.h"

#include <algorithm>

namespace vantoro::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Result<uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (!all_digits(s)) return fail("the " + std::string(what) + " version number is not a number");
  if (s.size() > 1 && s[0] == '0') {
    return fail("the " + std::string(what) + " version number has a leading zero");
  }
  uint64_t v = 0;
  for (char c : s) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, as the sum would wrap silently. With v = 1844674407370955161, a
    // next digit of 5 gives exactly UINT64_MAX and passes; for 6 the bound drops to
    // 1844674407370955160 and the number is refused.
    if (v > (UINT64_MAX - d) / 10) return fail("the " + std::string(what) + " version number is too large");
    v = v * 10 + d;
  }
  return v;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre) {
  std::vector<std::string> out;
  const std::string_view what = pre ? "pre-release" : "build metadata";
  for (;;) {
    const size_t dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    // Also catches a trailing dot: "rc." leaves an empty rest for the next round.
    if (id.empty()) return fail("empty identifier in the " + std::string(what));
    if (!std::all_of(id.begin(), id.end(), is_ident_char)) {
      return fail("invalid character in the " + std::string(what));
    }
    // Pre-release only: "01" is refused there, while "007" is a valid build identifier and keeps
    // its zeros.
    if (pre && all_digits(id) && id.size() > 1 && id[0] == '0') {
      return fail("numeric pre-release identifier with a leading zero");
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // Numerically, without overflow: strip leading zeros (build identifiers may have them, and a
    // Version may be built by hand), then compare by length, then by digits; equal values fall
    // back to the text length.
    const auto a0 = std::min(a.find_first_not_of('0'), a.size());
    // For an all-zero identifier the search returns npos; min() turns that into the full length,
    // so the stripped view is empty and substr stays in range.
    const auto b0 = std::min(b.find_first_not_of('0'), b.size());
    const std::string_view av = std::string_view(a).substr(a0), bv = std::string_view(b).substr(b0);
    // Without leading zeros more digits mean a larger number, so "10" beats "9". "1" and "0001"
    // tie here and on digits, and the text length then puts "0001" above.
    if (auto c = av.size() <=> bv.size(); c != 0) return c;
    if (auto c = av.compare(bv) <=> 0; c != 0) return c;
    return a.size() <=> b.size();
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_list(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

// The separator depends on `out` being non-empty, so identifiers must not be empty;
// parse_identifiers() ensures that for parsed versions.
std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace

std::string Version::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + join(pre);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Needed before compare_list(), which would rank the empty list of a release below its
  // pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_list(a.pre, b.pre); c != 0) return c;
  // An empty build list is a prefix of every other, so it ranks below any build.
  return compare_list(a.build, b.build);
}

Result<Version> parse_version(std::string_view text) {
  const auto bad = [&](const std::string& why) {
    return fail("invalid semantic version `" + std::string(text) + "`: " + why);
  };
  std::string_view rest = text;
  std::string_view build, pre;
  // The plus is cut first because build metadata may contain dashes: in "1.0.0+a-b" the dash
  // belongs to the build and must not start a pre-release.
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    // Has to fail here, since an empty view further down means that the part is absent.
    if (build.empty()) return bad("empty build metadata");
  }
  // Only the first dash separates; later ones stay in the identifiers, as in "alpha.beta-x".
  if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (pre.empty()) return bad("empty pre-release");
  }
  Version v;
  const std::string_view names[3] = {"major", "minor", "patch"};
  uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return bad("expected MAJOR.MINOR.PATCH");
    }
    auto n = parse_number(rest.substr(0, dot), names[i]);
    if (!n.ok()) return bad(n.error());
    *fields[i] = *n;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  if (!pre.empty()) {
    auto ids = parse_identifiers(pre, true);
    if (!ids.ok()) return bad(ids.error());
    v.pre = std::move(*ids);
  }
  if (!build.empty()) {
    auto ids = parse_identifiers(build, false);
    if (!ids.ok()) return bad(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

std::string_view strip_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  // Still a view into the caller's characters, which must outlive it.
  return text;
}

}  // namespace vantoro::update
