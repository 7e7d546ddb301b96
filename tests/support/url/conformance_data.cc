/*
 * Loads a JSON array of test data from a file, repairing its text before parsing. The whole file
 * is read into memory, scanned once for surrogate escapes that lack a partner, and only then
 * parsed; each failure returns a message that names the path.
 */
#include "tests/support/url/conformance_data.h"

#include <fstream>
#include <sstream>

namespace vantoro::url {
namespace {

bool is_hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return false;
  for (size_t k = i; k < i + 4; ++k) {
    const char c = s[k];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// Call only where is_hex4(s, i) holds: std::stoul throws when the text does not start with a
// number.
unsigned hex4(std::string_view s, size_t i) {
  return static_cast<unsigned>(std::stoul(std::string(s.substr(i, 4)), nullptr, 16));
}

// Rewrites "\uD8xx" escapes without a partner (and lone low halves) to "\uFFFD".
std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    if (text[i + 1] != 'u' || !is_hex4(text, i + 2)) {
      out.append(text.substr(i, 2));  // any other escape, "\\" included, stays whole
      ++i;
      continue;
    }
    const unsigned v = hex4(text, i + 2);
    if (v >= 0xD800 && v <= 0xDBFF && i + 11 < text.size() && text[i + 6] == '\\' &&
        text[i + 7] == 'u' && is_hex4(text, i + 8)) {
      const unsigned low = hex4(text, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 11;
        continue;
      }
    }
    if (v >= 0xD800 && v <= 0xDFFF) {
      out += "\\uFFFD";
    } else {
      out.append(text.substr(i, 6));
    }
    i += 5;
  }
  return out;
}

}  // namespace

Result<Json> read_url_test_data(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("无法读取测试数据：" + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string error;
  auto data = json_parse(replace_lone_surrogates(ss.str()), &error);
  if (!data) return fail("测试数据不是有效的 JSON：" + path + "：" + error);
  if (!data->is_array()) return fail("测试数据不是 JSON 数组：" + path);
  return std::move(*data);
}

}  // namespace vantoro::url
