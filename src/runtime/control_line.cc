/*
 * Matches whole lines against the contract's keywords and keeps no state between calls. Both entry
 * points run the same tests, one also extracting the argument. Change them together, or the pump
 * would drop lines the reader acts on.
 */
#include "runtime/control_line.h"

#include "common/text.h"
#include "gateway_contract.h"

namespace vantoro::runtime {

namespace {

constexpr std::string_view kRefresh = contract::kRefreshKeyword;
constexpr std::string_view kNavigate = contract::kNavigateKeyword;
constexpr std::string_view kPickDir = contract::kPickDirKeyword;

// "keyword" + one space + the rest (possibly empty); the keyword is 16 bytes long.
bool has_keyword(std::string_view line, std::string_view keyword) {
  // The strict size test keeps the index below in range; a bare keyword fails, while keyword plus
  // space passes with an empty rest.
  return line.size() > keyword.size() && line.substr(0, keyword.size()) == keyword &&
         line[keyword.size()] == ' ';
}

}  // namespace

ControlLine classify_control_line(std::string_view line) {
  if (line == kRefresh) return {ControlLine::Kind::kRefresh, {}};
  if (has_keyword(line, kNavigate))
    return {ControlLine::Kind::kNavigate, std::string(line.substr(kNavigate.size() + 1))};
  if (has_keyword(line, kPickDir)) {
    // An id of only blanks trims to empty and falls through to kIgnored.
    std::string id = trim_unicode(line.substr(kPickDir.size() + 1));
    if (!id.empty()) return {ControlLine::Kind::kPickDir, std::move(id)};
  }
  return {};
}

ControlLine::Kind control_kind(std::string_view line) {
  if (line == kRefresh) return ControlLine::Kind::kRefresh;
  if (has_keyword(line, kNavigate)) return ControlLine::Kind::kNavigate;
  if (has_keyword(line, kPickDir) && !trim_unicode(line.substr(kPickDir.size() + 1)).empty())
    return ControlLine::Kind::kPickDir;
  return ControlLine::Kind::kIgnored;
}

}  // namespace vantoro::runtime
