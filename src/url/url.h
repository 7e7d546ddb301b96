// Url: a parsed URL by the rules browsers use (the WHATWG URL Standard), and its serialisation.
//
// Every URL the shell compares, rewrites or loads goes through Url::parse, so that hosts, ports and
// paths compare in one normalised form. A Url is a plain value: copyable, immutable apart from the
// few mutators below, safe to share between threads for reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "url/host.h"

namespace vantoro::url {

class Url {
 public:
  /// Parses `input` (any bytes; ill-formed UTF-8 counts as U+FFFD) with the basic URL parser,
  /// relative to `base` when given. Failure: a message naming the input.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  /// True when parse would succeed; skips building the error message.
  static bool can_parse(std::string_view input, const Url* base = nullptr);

  /// The serialisation ("href"), fragment included.
  std::string href() const;
  /// The scheme without its colon, lower case: "https".
  std::string scheme() const { return scheme_; }
  /// The user name, percent-encoded as serialised; empty when none.
  std::string username() const { return username_; }
  /// The password, percent-encoded as serialised; empty when none.
  std::string password() const { return password_; }
  HostKind host_kind() const { return host_.kind; }
  /// The serialised host: lower case, IDNA ASCII, IPv6 in brackets; "" for the empty host;
  /// nothing when the host is null.
  std::optional<std::string> host() const;
  /// The explicit port; nothing when none was given or it is the scheme's default.
  std::optional<uint16_t> port() const { return port_; }
  /// The explicit port, else the special scheme's default port (nothing for "file" and
  /// non-special schemes without a port).
  std::optional<uint16_t> port_or_default() const;
  /// The serialised path: "/a/b", "" or, for an opaque path, the text after the scheme.
  std::string pathname() const { return path_; }
  /// The query without "?"; nothing when the URL has none.
  std::optional<std::string> query() const { return query_; }
  /// The fragment without "#"; nothing when the URL has none.
  std::optional<std::string> fragment() const { return fragment_; }
  /// The ASCII serialisation of the origin: "https://host[:port]", or "null" when opaque.
  std::string origin() const;
  /// True when the origin is opaque (everything but http(s), ws(s), ftp and blob: of those).
  bool has_opaque_origin() const;
  /// True for the special schemes: ftp, file, http, https, ws, wss.
  bool is_special() const { return special_ != Special::kNone; }

  /// Replaces path, query and fragment with those of `other`. A hierarchical URL keeps a
  /// hierarchical path: an opaque path of `other` becomes one segment after "/".
  void copy_path_query_fragment_from(const Url& other);
  /// Sets the query (without "?"; nothing removes it). Bytes the query may not hold are
  /// percent-encoded; existing "%XX" escapes stay.
  void set_query(std::optional<std::string_view> encoded_query);
  /// Sets the fragment (without "#"; nothing removes it), encoded like set_query.
  void set_fragment(std::optional<std::string_view> encoded_fragment);
  /// Appends name=value, form-urlencoded, after the existing query pairs with "&" between.
  void append_query_pair(std::string_view name, std::string_view value);
  /// True when both hosts are of the same kind and have the same serialised value.
  bool same_host(const Url& other) const { return host_ == other.host_; }

  friend bool operator==(const Url& a, const Url& b) = default;

 private:
  friend class UrlParser;
  enum class Special : uint8_t { kNone, kFtp, kFile, kHttp, kHttps, kWs, kWss };

  void set_scheme(std::string scheme);

  std::string scheme_;
  std::string username_;
  std::string password_;
  Host host_;
  std::optional<uint16_t> port_;
  // A hierarchical path is kept serialised: each segment preceded by "/".
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  Special special_ = Special::kNone;
  bool opaque_path_ = false;
};

/// True when `text`, a URL as another parser serialised it (the web engine's reading of one), spells
/// out the scheme, host and port that `url` holds: its scheme before the first ":", and after a
/// "//" the host and port of its authority (user information left out); without "//", no host.
/// False where the two readings differ, so that a caller can refuse what it would judge on a
/// reading other than the one that gets loaded.
bool reads_as_written(const Url& url, std::string_view text);

/// The default port of a special scheme ("http" and "ws" 80, "https" and "wss" 443, "ftp" 21);
/// nothing for every other scheme, "file" included.
std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace vantoro::url
