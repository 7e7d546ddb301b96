// libcurl behind http_client.h. One easy handle per attempt of a request, so requests on different
// threads share nothing but libcurl's global state, which is set up once.
//
// A request is one or more attempts (more only with resume_attempts); each attempt is one
// curl_easy_perform, or several when we follow redirects ourselves. What the caller has been
// handed (headers, body bytes) lives across attempts, so that a resumed body simply goes on.
#include "http/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "common/text.h"
#include "http/curl_api.h"
#include "http/curl_loader.h"
#include "http/proxy_in_use.h"

namespace vantoro::http {

namespace {

// The loaded library: `send` stops before anything here runs when it could not be loaded.
const CurlApi& libcurl() { return *curl_api(); }

template <CURLoption option, class T>
void set(CURL* c, T value) {
  set_option<option>(libcurl(), c, value);
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { libcurl().global_init(CURL_GLOBAL_DEFAULT); });
}

// The system's trust store as libcurl's build names it (the distribution's bundle file); an extra
// CA file is added to it, never put in its place. Empty when the build names none.
const std::string& system_ca_file() {
  static const std::string path = [] {
    global_init();
    const curl_version_info_data* info = libcurl().version_info(CURLVERSION_NOW);
    return info != nullptr && info->age >= CURLVERSION_SEVENTH && info->cainfo != nullptr ? std::string(info->cainfo)
                                                                                           : std::string();
  }();
  return path;
}


struct EasyDeleter {
  void operator()(CURL* c) const { libcurl().easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { libcurl().url_cleanup(u); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { libcurl().slist_free_all(l); }
};

using Clock = std::chrono::steady_clock;

std::optional<uint64_t> content_length_of(const Response& response) {
  auto length = response.header("Content-Length");
  if (!length) return std::nullopt;
  return parse_unsigned(trim_ascii(*length));
}

std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (libcurl().url_get(url, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string out = text;
  libcurl().free(text);
  return out;
}

// The scheme of an absolute URL as libcurl reads it, lower case; empty when it does not parse.
std::string scheme_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(libcurl().url());
  if (!parsed || libcurl().url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  return url_part(parsed.get(), CURLUPART_SCHEME);
}

// "scheme://host:port" with the port always written, lower case; empty when it does not parse.
std::string origin_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(libcurl().url());
  if (!parsed || libcurl().url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  std::string out = url_part(parsed.get(), CURLUPART_SCHEME) + "://" + url_part(parsed.get(), CURLUPART_HOST) +
                    ":" + url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return ascii_lowercase(out);
}

// `location` resolved against `base`; empty when either does not parse.
std::string resolve(const char* base, const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> resolver(libcurl().url());
  if (!base || !resolver || libcurl().url_set(resolver.get(), CURLUPART_URL, base, 0) != CURLUE_OK ||
      libcurl().url_set(resolver.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
    return {};
  return url_part(resolver.get(), CURLUPART_URL);
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// "bytes 100-199/1000" (the total may be "*"): the first and last byte and the total.
struct ContentRange {
  uint64_t first = 0, last = 0;
  std::optional<uint64_t> total;
};
std::optional<ContentRange> parse_content_range(std::string_view text) {
  text = trim_ascii(text);
  if (text.size() < 6 || !ascii_iequals(text.substr(0, 6), "bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const size_t dash = text.find('-'), slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  auto first = parse_unsigned(text.substr(0, dash));
  auto last = parse_unsigned(text.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange range{*first, *last, std::nullopt};
  const std::string_view total = text.substr(slash + 1);
  if (total != "*") {
    range.total = parse_unsigned(total);
    if (!range.total || *range.total <= *last) return std::nullopt;
  }
  return range;
}

// What the caller has been handed so far, across every attempt of one request.
struct Delivered {
  bool headers = false;            // on_headers has seen the response whose body is under way
  Response head;                   // that response (its body, unless streamed, in `body`)
  uint64_t bytes = 0;              // body bytes handed on
  std::optional<uint64_t> length;  // the body's whole length, when its response said so
  std::string validator;           // its strong ETag or Last-Modified; empty: it cannot be resumed
  bool validator_is_etag = false;
  std::string body;
};

// One attempt: the responses it sees and why it ended.
struct Transfer {
  const Request* request = nullptr;
  const Streaming* streaming = nullptr;
  Delivered* delivered = nullptr;
  CURL* curl = nullptr;

  // The request: a resumption asks for the body from `offset` on.
  bool resuming = false;
  uint64_t offset = 0;
  bool manual_redirects = false;  // we follow redirects ourselves, one perform per hop
  bool lenient = false;
  bool follows_redirects = false;

  // The response being read.
  Response response;
  long line_status = 0;
  bool body_begun = false;  // the body's fate (resumed, started, refused) is decided
  bool continuing = false;  // a 206 that carries on the delivered body
  std::optional<uint64_t> expected;  // where the body ends, when we end it ourselves
  uint64_t in_response = 0;          // body bytes of this response taken so far
  uint64_t body_bytes = 0;           // the body's length so far, against the cap

  // Redirects we follow ourselves.
  bool redirect_pending = false;
  std::string next_url;
  bool bad_redirect = false;

  // Why it ended, besides libcurl's code.
  bool complete = false;       // the body is whole; we cut the transfer short
  bool aborted = false;        // a callback of the caller said stop
  bool cannot_restart = false; // the body had to start over and the caller cannot
  bool restart_plain = false;  // a resumption came back unusable: start over without a Range
  bool too_large = false;
  bool stalled = false;
  bool too_slow = false;
  uint64_t slow_bytes = 0;

  // The stall limit and the minimum rate.
  Clock::time_point started = Clock::now();
  Clock::time_point last_activity = started;
  uint64_t received = 0;  // every byte, headers included
  std::deque<std::pair<Clock::time_point, uint64_t>> samples;

  void note_received(size_t n) {
    last_activity = Clock::now();
    received += n;
  }

  // End of a final response's headers: a body over the cap is refused before it is read.
  // Redirects about to be followed do not count.
  bool announced_too_large() const {
    const uint64_t cap = request->max_body_bytes;
    if (cap == 0 || line_status < 200) return false;
    if (follows_redirects && !manual_redirects && is_redirect(line_status) && response.header("Location"))
      return false;
    auto length = content_length_of(response);
    if (!length) return false;
    if (resuming && line_status == 206) return *length > cap || offset > cap - *length;
    return *length > cap;
  }

  // End of a response's headers; false cuts the transfer short (the reason is recorded).
  bool end_of_headers() {
    expected.reset();
    in_response = 0;
    if (line_status < 200) return true;  // an interim response; the real one follows
    if (manual_redirects && is_redirect(line_status) && response.header("Location")) {
      char* current = nullptr;
      libcurl().easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &current);
      std::string next = resolve(current, *response.header("Location"));
      if (next.empty()) {
        bad_redirect = true;
        return false;
      }
      if (!request->same_origin_redirects || origin_of(next) == origin_of(request->url)) {
        // libcurl would read this body to the connection's close; we go on to the next hop.
        next_url = std::move(next);
        redirect_pending = true;
        return false;
      }
      // Elsewhere: not followed, this answer is the response.
    }
    if (announced_too_large()) {
      too_large = true;
      return false;
    }
    if (!lenient) return true;
    if (request->fail_on_http_error && !resuming && line_status >= 400) return true;  // libcurl fails it
    if (response.header("Transfer-Encoding")) return true;
    expected = content_length_of(response);
    if (expected && *expected == 0) {
      complete = true;
      return false;
    }
    return true;
  }

  // The body starts over: whatever the caller holds is dropped.
  bool restart_body() {
    if (!delivered->headers && delivered->bytes == 0) return true;
    if (streaming && streaming->on_chunk) {
      if (delivered->bytes > 0 && !streaming->on_restart) {
        cannot_restart = true;
        return false;
      }
      if (streaming->on_restart && !streaming->on_restart()) {
        aborted = true;
        return false;
      }
    }
    delivered->body.clear();
    delivered->bytes = 0;
    delivered->headers = false;
    return true;
  }

  // A 206 that goes on exactly where the delivered body stopped, for the same resource.
  bool carries_on() const {
    auto range = response.header("Content-Range");
    auto parsed = range ? parse_content_range(*range) : std::nullopt;
    if (!parsed || parsed->first != offset) return false;
    if (delivered->length && parsed->total != delivered->length) return false;
    // Bytes of another coding would be spliced into the plain ones: only the whole body again is safe.
    if (auto coding = response.header("Content-Encoding");
        coding && !trim_ascii(*coding).empty() && !ascii_iequals(trim_ascii(*coding), "identity"))
      return false;
    auto validator = response.header(delivered->validator_is_etag ? "ETag" : "Last-Modified");
    return validator && trim_ascii(*validator) == delivered->validator;
  }

  // Decides, before the first body byte (or at the end of an empty body), what this response's
  // body is: the rest of the delivered one, or a body of its own that the caller sees from its
  // headers on. False stops the transfer.
  bool begin_body() {
    if (body_begun) return true;
    body_begun = true;
    response.status = line_status;
    if (resuming) {
      if (line_status == 206 && carries_on()) {
        continuing = true;
        auto range = parse_content_range(*response.header("Content-Range"));
        expected = range->last - range->first + 1;
        body_bytes = offset;
        return true;
      }
      if (line_status != 200 || response.header("Content-Range")) {
        // Another resource, another byte, an error, or a part passed off as the whole: try the
        // whole body once more, plainly.
        restart_plain = true;
        return false;
      }
      // 200: the server sent the whole body again (it ignores Range, or the file changed).
    }
    if (!restart_body()) return false;
    delivered->headers = true;
    delivered->head = response;
    delivered->length = content_length_of(response);
    delivered->validator.clear();
    if (auto etag = response.header("ETag"); etag && !trim_ascii(*etag).starts_with("W/")) {
      delivered->validator = std::string(trim_ascii(*etag));
      delivered->validator_is_etag = true;
    } else if (auto modified = response.header("Last-Modified")) {
      delivered->validator = std::string(trim_ascii(*modified));
      delivered->validator_is_etag = false;
    }
    if (streaming && streaming->on_headers && !streaming->on_headers(response)) {
      aborted = true;
      return false;
    }
    return true;
  }

  // Whether the minimum rate is met: fewer than the minimum over the last window fails.
  bool rate_too_low(Clock::time_point now) {
    const auto window = std::chrono::milliseconds(request->min_rate_window_ms);
    // A sample at most every 1/32 of the window keeps the history short at any speed; the window
    // measured is then slightly longer than asked, never shorter.
    if (samples.empty() || now - samples.back().first >= window / 32) samples.emplace_back(now, received);
    while (samples.size() > 1 && samples[1].first <= now - window) samples.pop_front();
    if (samples.front().first > now - window) return false;  // not a whole window yet
    const uint64_t in_window = received - samples.front().second;
    if (in_window >= request->min_rate_bytes) return false;
    slow_bytes = in_window;
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->note_received(size * count);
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
  if (line.empty()) return t->end_of_headers() ? size * count : 0;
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
  size_t total = size * count;
  t->note_received(total);
  if (!t->begin_body()) return 0;
  bool last = false;
  if (t->expected) {
    // The body ends after its length; anything beyond it is not part of it.
    const uint64_t remaining = *t->expected - t->in_response;
    if (total >= remaining) {
      total = static_cast<size_t>(remaining);
      last = true;
    }
  }
  t->in_response += total;
  t->body_bytes += total;
  const uint64_t cap = t->request->max_body_bytes;
  if (cap > 0 && t->body_bytes > cap) {
    t->too_large = true;
    return 0;
  }
  if (t->streaming && t->streaming->on_chunk) {
    size_t limit = std::max<size_t>(1, t->streaming->chunk_size);
    for (size_t at = 0; at < total; at += limit) {
      const size_t n = std::min(limit, total - at);
      if (!t->streaming->on_chunk(std::string_view(data + at, n))) {
        t->aborted = true;
        return 0;
      }
      t->delivered->bytes += n;
    }
  } else {
    t->delivered->body.append(data, total);
    t->delivered->bytes += total;
  }
  if (last) {
    // Complete: stop here rather than wait for a server that keeps the connection open.
    t->complete = true;
    return 0;
  }
  return size * count;
}

// Progress: ends a transfer that has received nothing for the stall limit, or too little for the
// minimum rate.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  const long stall_ms = t->request->stall_timeout_ms;
  if (stall_ms > 0 && now - t->last_activity > std::chrono::milliseconds(stall_ms)) {
    t->stalled = true;
    return 1;
  }
  if (t->request->min_rate_bytes > 0 && t->request->min_rate_window_ms > 0 && t->rate_too_low(now)) {
    t->too_slow = true;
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

// The connection broke off while the answer was on its way.
bool connection_dropped(CURLcode code) {
  switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

std::string chinese_sentence(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "无法解析服务器地址，请检查网络连接";
    case CURLE_COULDNT_CONNECT:
      return "无法连接到服务器";
    case CURLE_OPERATION_TIMEDOUT:
      return "连接超时";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "服务器证书验证失败";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return "安全连接（TLS）失败";
    case CURLE_TOO_MANY_REDIRECTS:
      return "重定向次数过多";
    default:
      return connection_dropped(code) ? "连接意外中断" : std::string();
  }
}

// A failure on the way through a proxy, in words that name it; nothing for the others.
std::optional<std::string> proxy_sentence(CURLcode code, long connect_code, const std::string& proxy) {
  if (code == CURLE_COULDNT_RESOLVE_PROXY) return "无法解析代理服务器地址：" + proxy;
  // The proxy answered the tunnel request with a refusal (403, 407, 502...).
  if (connect_code >= 300) {
    return "代理服务器拒绝了连接（HTTP " + std::to_string(connect_code) + "）：" + proxy;
  }
  if (code == CURLE_COULDNT_CONNECT) return "无法连接到代理服务器：" + proxy;
  if (code == CURLE_PROXY) return "代理服务器连接失败：" + proxy;
  if (connection_dropped(code)) return "经由代理服务器 " + proxy + " 的连接意外中断";
  if (code == CURLE_OPERATION_TIMEDOUT) return "经由代理服务器 " + proxy + " 的连接超时";
  return std::nullopt;
}

std::string with_detail(const std::string& sentence, int curl_code, std::string_view detail) {
  return sentence + "（curl " + std::to_string(curl_code) + "：" + std::string(detail) + "）";
}

// The failures after which the same GET may be tried again: the connection dropped or went
// silent, or (once a download is under way) the server could not be reached for a moment.
bool worth_another_attempt(CURLcode code, const Transfer& t, int attempt) {
  if (t.aborted || t.cannot_restart || t.too_large || t.too_slow || t.bad_redirect) return false;
  if (t.restart_plain || t.stalled) return true;
  return connection_dropped(code) || (code == CURLE_COULDNT_CONNECT && attempt > 0);
}

class Exchange {
 public:
  Exchange(const Request& request, const Streaming* streaming) : request_(request), streaming_(streaming) {}

  Result<Response> run() {
    if (request_.https_only && scheme_of(request_.url) != "https") return fail(https_only_text(request_.url));
    if (!request_.extra_ca_file.empty()) {
      auto extra = read_file(request_.extra_ca_file);
      if (!extra) return fail(extra.error());
      if (!system_ca_file().empty()) {
        if (auto system = read_file(system_ca_file())) ca_bundle_ = system.value() + "\n";
      }
      ca_bundle_ += extra.value();
    }
    started_ = Clock::now();
    bool plain = true;  // the next attempt asks for the whole body
    for (int attempt = 0;; ++attempt) {
      Attempt outcome = attempt_once(!plain && attempt > 0);
      if (outcome.result) return std::move(*outcome.result);
      const bool again = attempt < request_.resume_attempts && request_.method == "GET" &&
                         worth_another_attempt(outcome.code, outcome.transfer, attempt);
      if (!again) return fail(outcome.error);
      plain = outcome.transfer.restart_plain || delivered_.bytes == 0 || delivered_.validator.empty();
      // A moment for a server that is coming back, never past the time limit.
      const auto& pauses = request_.retry_pauses_ms;
      auto pause = pauses.empty() ? std::chrono::milliseconds(100 << std::min(attempt, 3))
                                  : std::chrono::milliseconds(pauses[std::min<size_t>(attempt, pauses.size() - 1)]);
      if (request_.total_timeout_ms > 0) {
        const auto left = std::chrono::milliseconds(request_.total_timeout_ms) - (Clock::now() - started_);
        if (left <= pause) return fail(outcome.error);
      }
      if (streaming_ && streaming_->on_retry) streaming_->on_retry(attempt + 1);
      std::this_thread::sleep_for(pause);
    }
  }

 private:
  struct Attempt {
    std::optional<Result<Response>> result;  // set: the request is over
    CURLcode code = CURLE_OK;
    std::string error;
    Transfer transfer;
  };

  long time_left_ms() const {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    return request_.total_timeout_ms - static_cast<long>(spent);
  }

  // Gives the transfer what is left of the request's time limit; false when nothing is left.
  bool limit_to_time_left(CURL* c) const {
    if (request_.total_timeout_ms <= 0) return true;
    const long left = time_left_ms();
    if (left <= 0) return false;
    set<CURLOPT_TIMEOUT_MS>(c, left);
    return true;
  }

  Attempt attempt_once(bool resume) {
    Attempt out;
    Transfer& transfer = out.transfer;
    transfer.request = &request_;
    transfer.streaming = streaming_;
    transfer.delivered = &delivered_;
    transfer.resuming = resume;
    transfer.offset = resume ? delivered_.bytes : 0;
    transfer.lenient = request_.lenient_content_length;
    transfer.follows_redirects = request_.max_redirects >= 0;
    transfer.manual_redirects =
        transfer.follows_redirects && (request_.lenient_content_length || request_.same_origin_redirects);

    // Declared before the handle, so that they outlive it.
    char error[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    std::unique_ptr<CURL, EasyDeleter> curl(libcurl().easy_init());
    if (!curl) {
      out.result = fail("无法创建 HTTP 请求");
      return out;
    }
    CURL* c = curl.get();
    transfer.curl = c;
    configure(c, transfer, error, headers);

    if (!limit_to_time_left(c)) {
      out.result = fail(timed_out_text());
      return out;
    }
    transfer.started = transfer.last_activity = Clock::now();
    transfer.samples.emplace_back(transfer.started, 0);
    CURLcode code = libcurl().easy_perform(c);
    for (long hops = 0; transfer.redirect_pending; ++hops) {
      if (hops >= request_.max_redirects) {
        out.result = fail(transport_failure_text(
            CURLE_TOO_MANY_REDIRECTS, "Maximum (" + std::to_string(request_.max_redirects) + ") redirects followed"));
        return out;
      }
      if (request_.https_only && scheme_of(transfer.next_url) != "https") {
        out.result = fail(https_only_text(transfer.next_url));
        return out;
      }
      // One time limit for the whole request: each hop gets only what is left of it.
      if (!limit_to_time_left(c)) {
        out.result = fail(timed_out_text());
        return out;
      }
      // As browsers do: a 303, and a 301 or 302 answering a POST, continue as a GET.
      const long status = transfer.line_status;
      if (status == 303 || ((status == 301 || status == 302) && request_.method == "POST")) {
        set<CURLOPT_HTTPGET>(c, 1L);
        set<CURLOPT_CUSTOMREQUEST>(c, nullptr);
      }
      transfer.redirect_pending = false;
      transfer.complete = false;
      set<CURLOPT_URL>(c, transfer.next_url.c_str());
      code = libcurl().easy_perform(c);
    }
    if (transfer.bad_redirect) {
      out.result = fail("重定向地址无效");
      return out;
    }
    // We cut a complete body short ourselves; that is a success.
    if (code != CURLE_OK && transfer.complete && !transfer.aborted) code = CURLE_OK;
    // With a lenient length the body runs to the connection's close: a close before the announced
    // length is a dropped connection, not the end of the body.
    if (code == CURLE_OK && transfer.expected && transfer.in_response < *transfer.expected &&
        !transfer.complete) {
      code = CURLE_PARTIAL_FILE;
      std::snprintf(error, sizeof error, "transfer closed with %llu bytes remaining to read",
                    static_cast<unsigned long long>(*transfer.expected - transfer.in_response));
    }
    if (code == CURLE_OK && !transfer.begin_body()) code = CURLE_ABORTED_BY_CALLBACK;
    if (code != CURLE_OK) {
      out.code = code;
      out.error = failure_text(c, code, error, transfer);
      return out;
    }
    Response response = std::move(delivered_.head);
    response.body = std::move(delivered_.body);
    out.result = std::move(response);
    return out;
  }

  std::string timed_out_text() const {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    return transport_failure_text(CURLE_OPERATION_TIMEDOUT,
                                  "Operation timed out after " + std::to_string(spent) + " milliseconds");
  }

  std::string failure_text(CURL* c, CURLcode code, const char* error, const Transfer& t) const {
    if (t.too_large) return request_.too_large_text;
    if (t.stalled) return stalled_text(request_.stall_timeout_ms);
    if (t.too_slow) return too_slow_text(t.slow_bytes, request_.min_rate_window_ms, request_.min_rate_bytes);
    if (t.cannot_restart) return transport_failure_text(CURLE_PARTIAL_FILE, "the body would have to start over");
    if (t.restart_plain) return transport_failure_text(CURLE_PARTIAL_FILE, "the download could not be resumed");
    if (request_.https_only && code == CURLE_UNSUPPORTED_PROTOCOL) {
      char* at = nullptr;
      libcurl().easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &at);
      return https_only_text(at ? at : request_.url);
    }
    if (t.aborted) return "传输已中止";
    std::string text = error[0] ? std::string(error) : std::string(libcurl().easy_strerror(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (request_.use_proxy) {
      char* at = nullptr;
      libcurl().easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &at);
      const auto proxy = proxy_in_use(at != nullptr ? at : request_.url,
                                      [](const char* name) { return std::getenv(name); });
      long connect_code = 0;
      libcurl().easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connect_code);
      if (proxy) {
        if (auto sentence = proxy_sentence(code, connect_code, *proxy)) return with_detail(*sentence, code, text);
      }
    }
    return transport_failure_text(code, text);
  }

  void configure(CURL* c, Transfer& transfer, char* error, std::unique_ptr<curl_slist, SlistDeleter>& headers) {
    set<CURLOPT_ERRORBUFFER>(c, error);
    set<CURLOPT_URL>(c, request_.url.c_str());
    set<CURLOPT_NOSIGNAL>(c, 1L);
    set<CURLOPT_HEADERFUNCTION>(c, on_header);
    set<CURLOPT_HEADERDATA>(c, &transfer);
    set<CURLOPT_WRITEFUNCTION>(c, on_body);
    set<CURLOPT_WRITEDATA>(c, &transfer);
    if (streaming_ && streaming_->chunk_size > 0) {
      long size = static_cast<long>(std::clamp<size_t>(streaming_->chunk_size, 1024, CURL_MAX_READ_SIZE));
      set<CURLOPT_BUFFERSIZE>(c, size);
    }
    if (request_.connect_timeout_ms > 0) set<CURLOPT_CONNECTTIMEOUT_MS>(c, request_.connect_timeout_ms);
    if (request_.stall_timeout_ms > 0 || (request_.min_rate_bytes > 0 && request_.min_rate_window_ms > 0)) {
      set<CURLOPT_XFERINFOFUNCTION>(c, on_progress);
      set<CURLOPT_XFERINFODATA>(c, &transfer);
      set<CURLOPT_NOPROGRESS>(c, 0L);
    }
    if (transfer.follows_redirects && !transfer.manual_redirects) {
      set<CURLOPT_FOLLOWLOCATION>(c, 1L);
      set<CURLOPT_MAXREDIRS>(c, request_.max_redirects);
    } else {
      set<CURLOPT_FOLLOWLOCATION>(c, 0L);
    }
    // Only web protocols, never file:// or others, not even through a redirect.
    const char* protocols = request_.https_only ? "https" : "http,https";
    set<CURLOPT_PROTOCOLS_STR>(c, protocols);
    set<CURLOPT_REDIR_PROTOCOLS_STR>(c, protocols);
    if (!request_.use_proxy) {
      set<CURLOPT_PROXY>(c, "");
      set<CURLOPT_NOPROXY>(c, "*");
    } else {
      // libcurl takes the proxy from the usual variables; loopback goes direct, whatever no_proxy
      // says (the option replaces the variable, so the user's list is carried over).
      std::string no_proxy = "localhost,127.0.0.0/8,::1";
      const char* user = std::getenv("no_proxy");
      if (user == nullptr || *user == '\0') user = std::getenv("NO_PROXY");
      if (user != nullptr && *user != '\0') {
        no_proxy = std::string(user) == "*" ? std::string("*") : no_proxy + "," + user;
      }
      set<CURLOPT_NOPROXY>(c, no_proxy.c_str());  // libcurl keeps a copy
    }
    if (!ca_bundle_.empty()) {
      curl_blob blob{const_cast<char*>(ca_bundle_.data()), ca_bundle_.size(), CURL_BLOB_NOCOPY};
      set<CURLOPT_CAINFO_BLOB>(c, &blob);
    }
    set<CURLOPT_SSL_VERIFYPEER>(c, 1L);
    set<CURLOPT_SSL_VERIFYHOST>(c, 2L);

    auto add_header = [&](const std::string& line) {
      curl_slist* next = libcurl().slist_append(headers.get(), line.c_str());
      if (next) {
        (void)headers.release();
        headers.reset(next);
      }
    };
    for (const auto& [name, value] : request_.headers) add_header(name + ": " + value);
    if (transfer.resuming) {
      add_header("Range: bytes=" + std::to_string(transfer.offset) + "-");
      add_header("If-Range: " + delivered_.validator);
    }
    if (request_.user_agent.empty()) {
      add_header("User-Agent:");
    } else {
      set<CURLOPT_USERAGENT>(c, request_.user_agent.c_str());
    }
    if (request_.method == "POST") {
      set<CURLOPT_POST>(c, 1L);
      const std::string& body = request_.body ? *request_.body : std::string();
      set<CURLOPT_POSTFIELDSIZE_LARGE>(c, static_cast<curl_off_t>(body.size()));
      set<CURLOPT_COPYPOSTFIELDS>(c, body.c_str());
      // No 100-continue round trip for large bodies.
      add_header("Expect:");
    } else if (request_.method != "GET") {
      set<CURLOPT_CUSTOMREQUEST>(c, request_.method.c_str());
      if (request_.body) {
        set<CURLOPT_POSTFIELDSIZE_LARGE>(c, static_cast<curl_off_t>(request_.body->size()));
        set<CURLOPT_COPYPOSTFIELDS>(c, request_.body->c_str());
      }
    }
    if (headers) set<CURLOPT_HTTPHEADER>(c, headers.get());
    // A resumption reads every status itself: an error there means starting over, not failing.
    if (request_.fail_on_http_error && !transfer.resuming) set<CURLOPT_FAILONERROR>(c, 1L);
    if (request_.lenient_content_length) set<CURLOPT_IGNORE_CONTENT_LENGTH>(c, 1L);
  }

  const Request& request_;
  const Streaming* streaming_;
  Delivered delivered_;
  std::string ca_bundle_;
  Clock::time_point started_;
};

}  // namespace

std::optional<uint64_t> Response::content_length() const { return content_length_of(*this); }

std::string https_only_text(std::string_view url) {
  return "只允许 https 连接，已拒绝 " + std::string(url);
}

std::string stalled_text(long ms) {
  return "传输停滞：" + std::to_string((ms + 999) / 1000) + " 秒内没有收到任何数据";
}

std::string too_slow_text(uint64_t bytes, long window_ms, uint64_t min_bytes) {
  return "下载过慢：" + std::to_string((window_ms + 999) / 1000) + " 秒内只收到 " + size_text(bytes) +
         "，不足 " + size_text(min_bytes) + "，已停止";
}

std::string transport_failure_text(int curl_code, std::string_view detail) {
  const std::string sentence = chinese_sentence(static_cast<CURLcode>(curl_code));
  if (sentence.empty()) return std::string(detail);
  return with_detail(sentence, curl_code, detail);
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
  if (curl_api() == nullptr) return fail("无法创建 HTTP 请求：" + curl_unavailable().value_or("libcurl 未能加载"));
  global_init();
  return Exchange(request, streaming).run();
}

namespace {

class CurlClient final : public Client {
 public:
  using Client::send;
  Result<Response> send(const Request& request, const Streaming* streaming) override {
    return http::send(request, streaming);
  }
  void prepare() override {
    if (curl_api() != nullptr) global_init();
  }
};

}  // namespace

Client& curl_client() {
  static CurlClient* const client = new CurlClient();
  return *client;
}

}  // namespace vantoro::http
