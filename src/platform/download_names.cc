#include "platform/download_names.h"

#include <cstdint>

namespace vantoro::platform {
namespace {

constexpr const char* kFallbackName = "下载文件";

// The length of the valid UTF-8 sequence at `at`, with its code point; 0 when it is not valid.
std::size_t utf8_sequence(std::string_view s, std::size_t at, char32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > s.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

// Characters that have no place in a file name shown to the user: control characters and the
// direction overrides that make "txt.exe" read as "exe.txt".
bool unwanted(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

// The byte length of the longest prefix of `s` that ends on a character boundary and is at most
// `limit` bytes long (`s` is valid UTF-8 here).
std::size_t utf8_prefix(const std::string& s, std::size_t limit) {
  if (s.size() <= limit) return s.size();
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return end;
}

// Where the extension of `name` starts ("report.txt" -> 6, "logs.tar.gz" -> 4), or npos.
std::size_t extension_start(const std::string& name) {
  static const char* const kDouble[] = {".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst"};
  for (const char* ext : kDouble) {
    const std::string_view e(ext);
    if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) {
      return name.size() - e.size();
    }
  }
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::string::npos;
  return dot;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  const std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string clean;
  for (std::size_t i = 0; i < suggested.size();) {
    char32_t cp = 0;
    const std::size_t length = utf8_sequence(suggested, i, cp);
    if (length == 0) {
      ++i;  // a stray byte is dropped, as a control character is
      continue;
    }
    if (!unwanted(cp)) clean.append(suggested.substr(i, length));
    i += length;
  }
  // No hidden file, no "." or "..", no name that ends in spaces or dots.
  const std::size_t first = clean.find_first_not_of(" .");
  if (first == std::string::npos) return kFallbackName;
  clean.erase(0, first);
  clean.erase(clean.find_last_not_of(" .") + 1);
  if (clean.size() > kMaxDownloadName) {
    std::string extension;
    const std::size_t ext = extension_start(clean);
    if (ext != std::string::npos && clean.size() - ext <= 24) extension = clean.substr(ext);
    std::string stem = clean.substr(0, clean.size() - extension.size());
    stem.resize(utf8_prefix(stem, kMaxDownloadName - extension.size()));
    clean = stem + extension;
  }
  return clean;
}

std::string numbered_name(const std::string& name, unsigned n) {
  if (n == 0) return name;
  const std::size_t ext = extension_start(name);
  const std::string number = " (" + std::to_string(n) + ")";
  if (ext == std::string::npos) return name + number;
  return name.substr(0, ext) + number + name.substr(ext);
}

std::string temp_name_template(const std::string& name) {
  return "." + name + ".XXXXXX" + std::string(kTempSuffix);
}

std::string download_folder(const std::string& configured, const std::string& home,
                            const std::function<bool(const std::string&)>& is_folder) {
  const auto without_slash = [](std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  };
  const std::string own = without_slash(configured);
  const std::string base = without_slash(home);
  if (!own.empty() && own != base) return own;
  const std::string fallback = base == "/" ? "/Downloads" : base + "/Downloads";
  if (is_folder(fallback)) return fallback;
  return base;
}

std::string place_under_free_name(const std::string& name,
                                  const std::function<Placing(const std::string&)>& place,
                                  unsigned limit) {
  for (unsigned n = 0; n < limit; ++n) {
    const std::string candidate = numbered_name(name, n);
    switch (place(candidate)) {
      case Placing::kPlaced: return candidate;
      case Placing::kTaken: continue;
      case Placing::kFailed: return "";
    }
  }
  return "";
}

}  // namespace vantoro::platform
