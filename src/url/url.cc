/*
 * Serialises a Url, derives its origin and changes its path, query and fragment. The components
 * are stored already encoded, so href joins them without escaping anything; the setters therefore
 * escape new text before they store it. set_scheme caches the scheme's class in special_, on which
 * the origin and the choice of query set depend. reads_as_written compares a parsed Url with a
 * text that spells it out.
 */
#include "url/url.h"

#include "common/text.h"
#include "url/form_urlencoded.h"
#include "url/percent_encode.h"

namespace vantoro::url {

void Url::set_scheme(std::string scheme) {
  scheme_ = std::move(scheme);
  // Reset first, so that going from "http" to a scheme outside this list does not leave the old
  // class behind.
  special_ = Special::kNone;
  if (scheme_ == "http") special_ = Special::kHttp;
  else if (scheme_ == "https") special_ = Special::kHttps;
  else if (scheme_ == "file") special_ = Special::kFile;
  else if (scheme_ == "ws") special_ = Special::kWs;
  else if (scheme_ == "wss") special_ = Special::kWss;
  else if (scheme_ == "ftp") special_ = Special::kFtp;
}

std::optional<std::string> Url::host() const {
  if (host_.kind == HostKind::kNone) return std::nullopt;
  return host_.text;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::string Url::href() const {
  std::string out;
  out.reserve(scheme_.size() + username_.size() + password_.size() + host_.text.size() +
              path_.size() + (query_ ? query_->size() + 1 : 0) +
              (fragment_ ? fragment_->size() + 1 : 0) + 16);
  out += scheme_;
  out += ':';
  if (host_.kind != HostKind::kNone) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_.text;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Without "/." a path starting with an empty segment would read back as a host.
    out += "/.";
  }
  out += path_;
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

bool Url::has_opaque_origin() const {
  switch (special_) {
    case Special::kFtp: case Special::kHttp: case Special::kHttps: case Special::kWs:
    case Special::kWss:
      return false;
    case Special::kFile:
      return true;
    case Special::kNone:
      break;
  }
  if (scheme_ != "blob") return true;
  auto inner = parse(path_);
  return !inner.ok() || (inner->special_ != Special::kHttp && inner->special_ != Special::kHttps);
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = parse(path_);
    if (inner.ok() && (inner->special_ == Special::kHttp || inner->special_ == Special::kHttps)) {
      // Recurses one level at most, since the inner scheme is http or https here and not blob.
      return inner->origin();
    }
    return "null";
  }
  if (has_opaque_origin()) return "null";
  std::string out = scheme_ + "://" + host_.text;
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

void Url::copy_path_query_fragment_from(const Url& other) {
  // With the same kind of path on both sides, or no host here, the path fits as it is. href adds
  // "/." where a path starting with "//" would otherwise read as a host.
  if (opaque_path_ == other.opaque_path_ || host_.kind == HostKind::kNone) {
    path_ = other.path_;
    opaque_path_ = other.opaque_path_;
  } else if (other.opaque_path_) {
    path_ = "/";
    // kPath lacks "%", so escapes already in the opaque path are not doubled.
    percent_encode_append(path_, other.path_, EncodeSet::kPath);
  } else {
    path_ = other.path_;
    opaque_path_ = false;
  }
  if (is_special() && path_.empty()) path_ = "/";
  query_ = other.query_;
  fragment_ = other.fragment_;
}

void Url::set_query(std::optional<std::string_view> encoded_query) {
  if (!encoded_query) {
    query_.reset();
    return;
  }
  // Ill-formed UTF-8 has to be replaced before encoding; otherwise a stray 0xFF would come out as
  // "%FF" instead of "%EF%BF%BD".
  const std::string valid =
      is_valid_utf8(*encoded_query) ? std::string(*encoded_query) : utf8_lossy(*encoded_query);
  // An empty argument still leaves a query present, so href ends in "?"; only nullopt removes it.
  query_.emplace();
  percent_encode_append(*query_, valid, is_special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
}

void Url::set_fragment(std::optional<std::string_view> encoded_fragment) {
  if (!encoded_fragment) {
    fragment_.reset();
    return;
  }
  const std::string valid = is_valid_utf8(*encoded_fragment) ? std::string(*encoded_fragment)
                                                              : utf8_lossy(*encoded_fragment);
  fragment_.emplace();
  percent_encode_append(*fragment_, valid, EncodeSet::kFragment);
}

void Url::append_query_pair(std::string_view name, std::string_view value) {
  if (!query_) query_.emplace();
  // No "&" goes before the first pair, so both "/a" and "/a?" become "/a?k=v".
  if (!query_->empty()) *query_ += '&';
  *query_ += form_encode_component(name);
  *query_ += '=';
  *query_ += form_encode_component(value);
}

bool reads_as_written(const Url& url, std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(0, colon) != url.scheme()) return false;
  std::string_view rest = text.substr(colon + 1);
  const std::optional<std::string> host = url.host();
  if (rest.substr(0, 2) != "//") return !host && !url.port();
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" ends the user information. The search stays within the authority, so an "@" in
  // the path is not mistaken for it.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // A bracketed IPv6 address holds colons of its own; no other host does.
  const size_t host_end =
      authority.substr(0, 1) == "[" ? authority.find(']') + 1 : authority.find(':');
  // Without a colon, host_end is npos and the whole authority is the host. If "[" has no "]", npos
  // + 1 wraps to 0, and the check for ":" below then returns false.
  const std::string_view written_host = authority.substr(0, host_end);
  std::string_view written_port;
  if (host_end < authority.size()) {
    if (authority[host_end] != ':') return false;
    written_port = authority.substr(host_end + 1);
  }
  // A default port is not stored, so a text that writes ":443" after an https host compares "443"
  // with "" and does not match.
  const std::string port = url.port() ? std::to_string(*url.port()) : std::string();
  return host && written_host == *host && written_port == port;
}

}  // namespace vantoro::url
