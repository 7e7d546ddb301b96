// libcurl behind http_client.h. One easy handle per request, so requests on different threads
// share nothing but libcurl's global state, which is set up once.
#include "http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "common/text.h"

namespace vantoro::http {

namespace {

// The system's trust store; an extra CA file is added to it, never put in its place.
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

using Clock = std::chrono::steady_clock;

std::optional<uint64_t> content_length_of(const Response& response) {
  auto length = response.header("Content-Length");
  if (!length) return std::nullopt;
  return parse_unsigned(trim_ascii(*length));
}

// The scheme of an absolute URL as libcurl reads it, lower case; empty when it does not parse.
std::string scheme_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  char* scheme = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme)
    return {};
  std::string out = scheme;
  curl_free(scheme);
  return out;
}

struct Transfer {
  const Streaming* streaming = nullptr;
  Response response;
  bool headers_delivered = false;
  bool aborted = false;
  // With a lenient Content-Length: the final response's body length as we read it, the bytes
  // handed on so far, and whether the body is complete (the transfer is then cut short by us).
  bool lenient = false;
  bool follows_redirects = false;
  bool fail_on_http_error = false;
  long line_status = 0;
  std::optional<uint64_t> expected;
  uint64_t delivered = 0;
  bool complete = false;
  bool redirect_pending = false;
  // Bounds: the body cap, and the time of the last byte received for the stall limit.
  uint64_t max_body = 0;
  uint64_t body_bytes = 0;  // of the current response
  bool too_large = false;
  long stall_ms = 0;
  Clock::time_point last_activity = Clock::now();
  bool stalled = false;

  // End of a response's headers: a final answer that announces more than the cap is refused
  // before its body is read. Redirects about to be followed do not count.
  bool announced_too_large() const {
    if (max_body == 0 || line_status < 200) return false;
    if (follows_redirects && line_status >= 300 && line_status < 400 && response.header("Location"))
      return false;
    auto length = content_length_of(response);
    return length && *length > max_body;
  }

  // Hands the final response's status and headers to on_headers once, before the first body byte
  // (or at the end for an empty body).
  bool deliver_headers(CURL* curl) {
    if (headers_delivered) return true;
    headers_delivered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    if (streaming && streaming->on_headers && !streaming->on_headers(response)) {
      aborted = true;
      return false;
    }
    return true;
  }
  CURL* curl = nullptr;

  // End of a response's headers when libcurl ignores Content-Length: works out where the body
  // ends. An empty body is complete at once (libcurl would otherwise wait for the close); false
  // then cuts the transfer short.
  bool end_of_headers() {
    expected.reset();
    delivered = 0;
    const long status = line_status;
    if (status < 200) return true;  // an interim response; the real one follows
    if (follows_redirects && status >= 300 && status < 400 && response.header("Location")) {
      // libcurl would read this body to the connection's close; we follow the redirect ourselves.
      redirect_pending = true;
      return false;
    }
    if (fail_on_http_error && status >= 400) return true;  // libcurl fails the request itself
    if (response.header("Transfer-Encoding")) return true;
    expected = content_length_of(response);
    if (expected && *expected == 0) {
      complete = true;
      return false;
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_activity = Clock::now();
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim 1xx): only the last one counts.
    t->response.headers.clear();
    t->response.reason = reason_phrase(line);
    t->line_status = 0;
    t->body_bytes = 0;
    if (auto sp = line.find(' '); sp != std::string_view::npos)
      t->line_status = static_cast<long>(parse_unsigned(line.substr(sp + 1, 3), 999).value_or(0));
    return size * count;
  }
  if (line.empty()) {
    if (t->announced_too_large()) {
      t->too_large = true;
      return 0;
    }
    if (t->lenient) return t->end_of_headers() ? size * count : 0;
    return size * count;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->response.headers.empty()) {
    // An obsolete folded continuation of the previous header.
    auto& value = t->response.headers.back().second;
    value += ' ';
    value += trim_ascii(line);
    return size * count;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  t->response.headers.emplace_back(std::string(trim_ascii(line.substr(0, colon))),
                                   std::string(trim_ascii(line.substr(colon + 1))));
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_activity = Clock::now();
  size_t total = size * count;
  if (!t->deliver_headers(t->curl)) return 0;
  bool last = false;
  if (t->expected) {
    // The body ends after the announced length; anything beyond it is not part of it.
    const uint64_t remaining = *t->expected - t->delivered;
    if (total >= remaining) {
      total = static_cast<size_t>(remaining);
      last = true;
    }
    t->delivered += total;
  }
  t->body_bytes += total;
  if (t->max_body > 0 && t->body_bytes > t->max_body) {
    t->too_large = true;
    return 0;
  }
  if (t->streaming && t->streaming->on_chunk) {
    size_t limit = std::max<size_t>(1, t->streaming->chunk_size);
    for (size_t at = 0; at < total; at += limit) {
      if (!t->streaming->on_chunk(std::string_view(data + at, std::min(limit, total - at)))) {
        t->aborted = true;
        return 0;
      }
    }
  } else {
    t->response.body.append(data, total);
  }
  if (last) {
    // Complete: stop here rather than wait for a server that keeps the connection open.
    t->complete = true;
    return 0;
  }
  return total;
}

// Progress: ends a transfer that has received nothing for the stall limit.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stall_ms > 0 && Clock::now() - t->last_activity > std::chrono::milliseconds(t->stall_ms)) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("无法读取证书文件：" + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::optional<uint64_t> Response::content_length() const { return content_length_of(*this); }

std::string https_only_text(std::string_view url) {
  return "只允许 https 连接，已拒绝 " + std::string(url);
}

std::string stalled_text(long ms) {
  return "传输停滞：" + std::to_string((ms + 999) / 1000) + " 秒内没有收到任何数据";
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (ascii_iequals(n, name)) return v;
  return std::nullopt;
}

std::string reason_phrase(std::string_view status_line) {
  // "HTTP/1.1 404 Not Found": everything after the second space.
  auto first = status_line.find(' ');
  if (first == std::string_view::npos) return {};
  auto second = status_line.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  return std::string(trim_ascii(status_line.substr(second + 1)));
}

Result<Response> send(const Request& request, const Streaming* streaming) {
  global_init();
  if (request.https_only && scheme_of(request.url) != "https") return fail(https_only_text(request.url));
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return fail("无法创建 HTTP 请求");
  CURL* c = curl.get();

  char error[CURL_ERROR_SIZE] = {0};
  Transfer transfer;
  transfer.streaming = streaming;
  transfer.curl = c;

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (streaming && streaming->chunk_size > 0) {
    long size = static_cast<long>(std::clamp<size_t>(streaming->chunk_size, 1024, CURL_MAX_READ_SIZE));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, size);
  }

  if (request.connect_timeout_ms > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  if (request.total_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.total_timeout_ms);
  transfer.max_body = request.max_body_bytes;
  transfer.follows_redirects = request.max_redirects >= 0;
  if (request.stall_timeout_ms > 0) {
    transfer.stall_ms = request.stall_timeout_ms;
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  if (request.max_redirects >= 0 && !request.lenient_content_length) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
  } else {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  }
  // Only web protocols, never file:// or others, not even through a redirect.
  const char* protocols = request.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);

  if (!request.use_proxy) {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  } else {
    // libcurl takes the proxy from the usual variables; loopback goes direct, whatever no_proxy
    // says (the option replaces the variable, so the user's list is carried over).
    std::string no_proxy = "localhost,127.0.0.0/8,::1";
    const char* user = std::getenv("no_proxy");
    if (user == nullptr || *user == '\0') user = std::getenv("NO_PROXY");
    if (user != nullptr && *user != '\0') {
      no_proxy = std::string(user) == "*" ? std::string("*") : no_proxy + "," + user;
    }
    curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());  // libcurl keeps a copy
  }

  std::string ca_bundle;
  if (!request.extra_ca_file.empty()) {
    auto extra = read_file(request.extra_ca_file);
    if (!extra) return fail(extra.error());
    if (auto system = read_file(kSystemBundle)) ca_bundle = system.value() + "\n";
    ca_bundle += extra.value();
    curl_blob blob{ca_bundle.data(), ca_bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
  if (request.user_agent.empty()) {
    add_header("User-Agent:");
  } else {
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  }

  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
    // No 100-continue round trip for large bodies.
    add_header("Expect:");
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
    }
  }
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  if (request.fail_on_http_error) curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  if (request.lenient_content_length) {
    curl_easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    transfer.lenient = true;
    transfer.fail_on_http_error = request.fail_on_http_error;
  }

  const auto started = Clock::now();
  transfer.last_activity = started;
  CURLcode code = curl_easy_perform(c);
  std::string next_url;
  for (long hops = 0; transfer.redirect_pending; ++hops) {
    if (hops >= request.max_redirects)
      return fail("Maximum (" + std::to_string(request.max_redirects) + ") redirects followed");
    // The Location resolved against the URL that answered with it.
    char* current = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &current);
    auto location = transfer.response.header("Location");
    std::unique_ptr<CURLU, UrlDeleter> resolver(curl_url());
    char* next = nullptr;
    if (!current || !location || !resolver ||
        curl_url_set(resolver.get(), CURLUPART_URL, current, 0) != CURLUE_OK ||
        curl_url_set(resolver.get(), CURLUPART_URL, location->c_str(), 0) != CURLUE_OK ||
        curl_url_get(resolver.get(), CURLUPART_URL, &next, 0) != CURLUE_OK || !next)
      return fail("重定向地址无效");
    next_url = next;
    curl_free(next);
    if (request.https_only && scheme_of(next_url) != "https") return fail(https_only_text(next_url));
    // One time limit for the whole request: each hop gets only what is left of it.
    if (request.total_timeout_ms > 0) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      const long left = request.total_timeout_ms - static_cast<long>(spent);
      if (left <= 0)
        return fail("Operation timed out after " + std::to_string(spent) + " milliseconds");
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, left);
    }
    transfer.redirect_pending = false;
    transfer.complete = false;
    curl_easy_setopt(c, CURLOPT_URL, next_url.c_str());
    code = curl_easy_perform(c);
  }
  // We cut a complete body short ourselves; that is a success.
  if (code != CURLE_OK && transfer.complete && !transfer.aborted) code = CURLE_OK;
  if (code == CURLE_OK && !transfer.deliver_headers(c)) code = CURLE_ABORTED_BY_CALLBACK;
  if (code != CURLE_OK) {
    if (transfer.too_large) return fail(request.too_large_text);
    if (transfer.stalled) return fail(stalled_text(request.stall_timeout_ms));
    if (request.https_only && code == CURLE_UNSUPPORTED_PROTOCOL) {
      char* at = nullptr;
      curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &at);
      return fail(https_only_text(at ? at : request.url));
    }
    if (transfer.aborted) return fail("传输已中止");
    std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return fail(text);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return std::move(transfer.response);
}

namespace {

class CurlClient final : public Client {
 public:
  using Client::send;
  Result<Response> send(const Request& request, const Streaming* streaming) override {
    return http::send(request, streaming);
  }
};

}  // namespace

Client& curl_client() {
  static CurlClient* const client = new CurlClient();
  return *client;
}

}  // namespace vantoro::http
