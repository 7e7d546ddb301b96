// The basic URL parser: a state machine over the bytes of the input.
//
// The input is UTF-8 (ill-formed sequences are replaced first). Every code point that takes part
// in a decision is ASCII, and every byte of a non-ASCII code point is in every percent-encode set,
// so working on bytes gives the same result as working on code points.
#include <cstdint>

#include "common/text.h"
#include "url/percent_encode.h"
#include "url/url.h"

namespace vantoro::url {
namespace {

// Bytes are read as unsigned values 0 to 255, so -1 cannot collide with one; even the byte 0xFF
// reads as 255.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c); }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// Needs a delimiter or the end after the two characters: "C:" and "C|/x" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignore_case(std::string_view a, std::string_view lower_b) { return ascii_iequals(a, lower_b); }

bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }

// A dot may also be spelled "%2e" in either case, so "%2E." climbs one level just as ".." does.
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there and get
// trimmed as if they were spaces.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Runs the state machine. Kept as a class with access to Url's fields so that the parser fills
// the result in place.
class UrlParser {
 public:
  // On failure returns false and sets *reason.
  static bool run(std::string_view raw, const Url* base, Url* url, const char** reason);

 private:
  // An absolute special URL usually runs kSchemeStart, kScheme, the two slash states, kAuthority,
  // kHost, kPort if there is a colon, kPathStart, kPath, then kQuery and kFragment. The relative
  // and file states join that chain once they have copied what they need from the base.
  enum class State {
    kSchemeStart, kScheme, kNoScheme, kSpecialRelativeOrAuthority, kPathOrAuthority, kRelative,
    kRelativeSlash, kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes, kAuthority, kHost,
    kPort, kFile, kFileSlash, kFileHost, kPathStart, kPath, kOpaquePath, kQuery, kFragment,
  };

  // Drops the last segment: "/a/b" becomes "/a", "/a" becomes empty, and an empty path stays
  // empty. A file path that is just a drive, such as "/C:", is kept, so ".." cannot climb above
  // the drive.
  static void shorten_path(Url& url) {
    if (url.special_ == Url::Special::kFile && url.path_.size() == 3 &&
        is_normalized_windows_drive_letter(std::string_view(url.path_).substr(1))) {
      return;
    }
    const size_t slash = url.path_.rfind('/');
    if (slash != std::string::npos) url.path_.erase(slash);
  }

  // For "/C:/x" this is "C:". The view points into url.path_ and holds only while that string is
  // unchanged.
  static std::string_view first_segment(const Url& url) {
    if (url.path_.empty()) return {};
    const std::string_view p = std::string_view(url.path_).substr(1);
    return p.substr(0, p.find('/'));
  }
};

// Expects a freshly constructed Url, since the states append to its fields. On failure *url_out is
// left partly filled and must not be used.
bool UrlParser::run(std::string_view raw, const Url* base, Url* url_out, const char** reason) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  while (!raw.empty() && is_c0_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_or_space(raw.back())) raw.remove_suffix(1);
  // Owns the text once it differs from raw. `in` may view it, so it has to live until the loop
  // ends.
  std::string cleaned;
  std::string_view in = raw;
  bool has_tab = false;
  for (char c : raw) has_tab = has_tab || is_tab_or_newline(c);
  if (has_tab) {
    cleaned.reserve(raw.size());
    for (char c : raw) {
      if (!is_tab_or_newline(c)) cleaned += c;
    }
    in = cleaned;
  }
  // `in` may already view `cleaned`; the replacement text is built in full before the assignment,
  // and `in` is then pointed at the new contents.
  if (!is_valid_utf8(in)) {
    cleaned = utf8_lossy(in);
    in = cleaned;
  }

  Url& url = *url_out;
  State state = State::kSchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const auto n = static_cast<ptrdiff_t>(in.size());
  // Reading past the end gives kEof, so states can look at p + 1 without a bounds check. Only the
  // upper bound is tested: i must not be negative.
  auto at = [&](ptrdiff_t i) -> int {
    return i < n ? static_cast<unsigned char>(in[static_cast<size_t>(i)]) : kEof;
  };
  auto rest = [&](ptrdiff_t i) { return in.substr(static_cast<size_t>(i)); };

  // Runs n + 1 times; the last pass has c == kEof, which lets a state finish what it has buffered.
  // A state that does --p hands the same byte, or the end, to the next state. The index is signed
  // because --p at 0 gives -1 before the loop adds one.
  for (ptrdiff_t p = 0; p <= n; ++p) {
    const int c = at(p);
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer += lower(c);
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(c);
        } else if (c == ':') {
          // The scheme has to be stored first, as the branches below test the Url's own scheme
          // fields. The clear() afterwards is needed because a moved-from string has unspecified
          // contents.
          url.set_scheme(std::move(buffer));
          buffer.clear();
          if (url.special_ == Url::Special::kFile) {
            state = State::kFile;
          } else if (url.is_special() && base && base->scheme_ == url.scheme_) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::kPathOrAuthority;
            // Skips the first slash, so kPathOrAuthority looks at the byte after it.
            ++p;
          } else {
            url.opaque_path_ = true;
            state = State::kOpaquePath;
          }
        } else {
          // What was collected is no scheme after all, as in "foo/bar". Setting p to -1 makes the
          // loop restart at byte 0 and read the whole input again as a relative reference.
          buffer.clear();
          state = State::kNoScheme;
          p = -1;
        }
        break;

      case State::kNoScheme:
        // A base with an opaque path has no segments to resolve against, so only a fragment can be
        // applied to it.
        if (!base || (base->opaque_path_ && c != '#')) {
          *reason = "缺少协议名，也没有可参照的基准网址";
          return false;
        }
        if (base->opaque_path_ && c == '#') {
          url.set_scheme(base->scheme_);
          url.path_ = base->path_;
          url.opaque_path_ = true;
          url.query_ = base->query_;
          url.fragment_.emplace();
          state = State::kFragment;
        } else if (base->special_ != Url::Special::kFile) {
          state = State::kRelative;
          --p;
        } else {
          // kFile does its own copying from the base, because drive letters need special care
          // there.
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          // For "foo:/bar" the slash is already consumed and c is "b". Stepping back gives kPath
          // the whole segment, and kPath writes the leading slash itself.
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        // base is not null here: both ways into this state have checked it.
        url.set_scheme(base->scheme_);
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          // Everything but the fragment is taken from the base, then the branches drop what the
          // input replaces. Empty input changes nothing more, so it yields the base without its
          // fragment.
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            // emplace() puts an empty string in place of the copied query; without it the new
            // query would be appended to the base's.
            url.query_.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::kFragment;
          } else if (c != kEof) {
            url.query_.reset();
            // With base path "/a/b" and input "c", the path shrinks to "/a" and kPath then makes
            // it "/a/c".
            shorten_path(url);
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (url.is_special() && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          // A single slash keeps the base's authority but not its path, which stays empty for
          // kPath to fill from the root.
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // Another "@" shows that the previous one belonged to the user information, so it is put
          // back escaped. In "a@b@h" the buffer at the second "@" becomes "%40b" and is appended
          // after the "a" already stored.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (size_t i = 0; i < buffer.size(); ++i) {
            // Only the first colon separates user name from password. The flag outlives this "@",
            // so in "a:b@c:d@h" everything after the first colon goes to the password.
            if (buffer[i] == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_append(password_token_seen ? url.password_ : url.username_,
                                  std::string_view(buffer).substr(i, 1), EncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) {
            *reason = "用户信息之后缺少主机名";
            return false;
          }
          p -= static_cast<ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kHost:
        // Colons within brackets belong to an IPv6 address, so in "[::1]:80" only the last one
        // starts the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) {
            *reason = "缺少主机名";
            return false;
          }
          auto host = parse_host(buffer, !url.is_special());
          if (!host.ok()) {
            *reason = "主机名无效";
            return false;
          }
          url.host_ = std::move(host.value());
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          --p;
          if (url.is_special() && buffer.empty()) {
            *reason = "缺少主机名";
            return false;
          }
          auto host = parse_host(buffer, !url.is_special());
          if (!host.ok()) {
            *reason = "主机名无效";
            return false;
          }
          url.host_ = std::move(host.value());
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPort:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              // Checked after each digit, so the value stays at or below 655359 and cannot
              // overflow however many digits follow. Leading zeros do no harm: "00080" is 80.
              if (port > 65535) {
                *reason = "端口号超出范围";
                return false;
              }
            }
            const auto def = default_port(url.scheme_);
            if (def && *def == port) {
              url.port_.reset();
            } else {
              url.port_ = static_cast<uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          *reason = "端口号无效";
          return false;
        }
        break;

      case State::kFile:
        url.set_scheme("file");
        // Starts from an empty host; a file base or kFileHost may replace it later.
        url.host_ = Host{HostKind::kEmpty, {}};
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->special_ == Url::Special::kFile) {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::kFragment;
          } else if (c != kEof) {
            url.query_.reset();
            if (!starts_with_windows_drive_letter(rest(p))) {
              shorten_path(url);
            } else {
              url.path_.clear();
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base && base->special_ == Url::Special::kFile) {
            url.host_ = base->host_;
            const std::string_view first = first_segment(*base);
            if (!starts_with_windows_drive_letter(rest(p)) &&
                is_normalized_windows_drive_letter(first)) {
              url.path_ += '/';
              url.path_ += first;
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::kPath;  // the buffer becomes the first path segment
          } else if (buffer.empty()) {
            url.host_ = Host{HostKind::kEmpty, {}};
            state = State::kPathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host.ok()) {
              *reason = "主机名无效";
              return false;
            }
            url.host_ = std::move(host.value());
            if (url.host_.kind == HostKind::kDomain && url.host_.text == "localhost") {
              url.host_ = Host{HostKind::kEmpty, {}};
            }
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPathStart:
        if (url.is_special()) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query_.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment_.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath: {
        const bool slash = c == '/' || (url.is_special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // A final dot segment leaves a trailing slash: "/a/b/.." becomes "/a/". If a slash
            // follows, the next segment writes its own, so "/a/../c" becomes "/c".
            if (!slash) url.path_ += '/';
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path_ += '/';
          } else {
            // Only the first segment of a file path can be a drive; "C|" is stored as "C:", the
            // form that shorten_path recognises.
            if (url.special_ == Url::Special::kFile && url.path_.empty() &&
                is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            // Each segment is written with its slash in front, so empty segments survive: "/a//b"
            // stays as it is.
            url.path_ += '/';
            url.path_ += buffer;
          }
          buffer.clear();
          if (c == '?') {
            url.query_.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::kFragment;
          }
        } else if (in_encode_set(static_cast<unsigned char>(c), EncodeSet::kPath)) {
          percent_encode_append(buffer, in.substr(static_cast<size_t>(p), 1), EncodeSet::kPath);
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      }

      case State::kOpaquePath:
        if (c == '?') {
          url.query_.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment_.emplace();
          state = State::kFragment;
        } else if (c == ' ') {
          // A space just before the query or fragment is escaped, so that an opaque path never
          // ends in a space that a serialise-and-parse round trip would lose.
          const int next = at(p + 1);
          // Only the last space of a run is escaped. Spaces at the end of the whole input were
          // trimmed before the loop.
          url.path_ += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          percent_encode_append(url.path_, in.substr(static_cast<size_t>(p), 1),
                                EncodeSet::kC0Control);
        }
        break;

      case State::kQuery: {
        // Copy the run up to "#" or the end in one step.
        ptrdiff_t end = p;
        while (end < n && in[static_cast<size_t>(end)] != '#') ++end;
        // query_ has a value here, since each transition into kQuery calls emplace() first. An
        // empty run leaves it present but empty, as for a lone "?".
        percent_encode_append(*url.query_, in.substr(static_cast<size_t>(p),
                                                     static_cast<size_t>(end - p)),
                              url.is_special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        // p now stands on the "#", which the loop steps over, or on the end, which finishes the
        // loop.
        p = end;
        if (p < n) {
          url.fragment_.emplace();
          state = State::kFragment;
        }
        break;
      }

      case State::kFragment:
        if (c != kEof) {
          // Takes all that is left, further "#" characters included; setting p to n then ends the
          // loop.
          percent_encode_append(*url.fragment_, rest(p), EncodeSet::kFragment);
          p = n;
        }
        break;
    }
  }
  return true;
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  Url url;
  const char* reason = "";
  // reason points at string literals, so it stays valid after run returns.
  if (!UrlParser::run(input, base, &url, &reason)) {
    // The message quotes the input as given, before trimming, but made valid UTF-8 first.
    std::string shown = is_valid_utf8(input) ? std::string(input) : utf8_lossy(input);
    return fail("无法解析网址“" + shown + "”：" + reason);
  }
  return url;
}

// Does the full parse and discards the result; it only spares building the error message.
bool Url::can_parse(std::string_view input, const Url* base) {
  Url url;
  const char* reason = "";
  return UrlParser::run(input, base, &url, &reason);
}

}  // namespace vantoro::url
