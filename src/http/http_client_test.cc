// The HTTP client against real loopback servers: plain HTTP and HTTPS with a certificate made for
// this run.
#include "http/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "process/child.h"
#include "tests/support/raw_http_server.h"

namespace vantoro::http {
namespace {

namespace fs = std::filesystem;

// A cpp-httplib server on 127.0.0.1 with a port of its own, run on a background thread.
template <class S>
class Running {
 public:
  template <class... Args>
  explicit Running(Args&&... args) : server_(std::forward<Args>(args)...) {}
  ~Running() { stop(); }

  S& server() { return server_; }
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }

 private:
  S server_;
  int port_ = 0;
  std::thread thread_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = http_.server();
    s.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen-Token", req.get_header_value("X-Vantoro-Token"));
      res.set_header("X-Seen-Agent", req.has_header("User-Agent") ? req.get_header_value("User-Agent")
                                                                  : "<none>");
      res.set_content("hello body", "text/plain");
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
    });
    s.Get(R"(/redirect/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      res.set_header("X-Hop", std::to_string(n));
      if (n == 0) {
        res.set_content("arrived", "text/plain");
      } else {
        res.set_redirect("http://127.0.0.1:" + std::to_string(http_.port()) + "/redirect/" +
                         std::to_string(n - 1));
      }
    });
    s.Get("/status/401", [](const httplib::Request&, httplib::Response& res) {
      res.status = 401;
      res.set_content("go away", "text/plain");
    });
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
        // Stalls after the first byte until the test ends.
        if (offset > 0) {
          std::unique_lock<std::mutex> lock(mutex_);
          released_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; });
          return false;
        }
        sink.write("x", 1);
        return sink.is_writable();
      });
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("", "text/plain");
    });
    s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) sink.write("abc", 3);
        else if (offset == 3) sink.write("def", 3);
        else sink.done();
        return true;
      });
    });
    // Connections stay open long after each answer, so a client that waits for the close to end
    // a body runs into its own time limit.
    s.set_keep_alive_timeout(300);
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1 << 20, 'z'), "application/octet-stream");
    });
    // Announces a huge body, sends one piece, then stalls until the test ends: only a client that
    // refuses the announcement at once gets past it without running into its time limit.
    s.Get("/announced-huge", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(uint64_t{50} << 30, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write("zzzz", 4);
                                 hold();
                                 return false;
                               });
    });
    // Chunked, without a length: 64 KiB pieces until the client gives up (at most 64 MiB).
    s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        static const std::string piece(64 << 10, 'e');
        if (offset >= (64u << 20)) {
          sink.done();
          return true;
        }
        return sink.write(piece.data(), piece.size());
      });
    });
    // A byte every 100 ms, 15 in all: slow, but never silent for long.
    s.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 15) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return sink.write("t", 1);
      });
    });
    // Redirect hops that each take 400 ms to answer.
    s.Get(R"(/slow-hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("arrived", "text/plain");
      } else {
        res.set_redirect("/slow-hop/" + std::to_string(n - 1));
      }
    });
    http_.start();
  }

  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    released_.notify_all();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(http_.port()) + path;
  }

  // Blocks a server handler until the test ends (at most 30 s).
  void hold() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; });
  }

  std::mutex mutex_;
  std::condition_variable released_;
  bool done_ = false;
  Running<httplib::Server> http_;
};

TEST_F(HttpClientTest, GetWithHeadersAndNoUserAgent) {
  Request req{.url = url("/hello")};
  req.headers = {{"X-Vantoro-Token", "abc123"}};
  auto r = send(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->reason, "OK");
  EXPECT_EQ(r->body, "hello body");
  EXPECT_EQ(r->header("x-seen-token"), "abc123");
  EXPECT_EQ(r->header("X-SEEN-AGENT"), "<none>");
  EXPECT_EQ(r->header("Content-Type"), "text/plain");
  EXPECT_FALSE(r->header("X-Missing"));

  req.user_agent = "Vantoro/2.0";
  auto named = send(req);
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->header("X-Seen-Agent"), "Vantoro/2.0");
}

TEST_F(HttpClientTest, PostCarriesTheBody) {
  Request req{.method = "POST", .url = url("/echo")};
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::string(2 << 20, 'q');  // large enough that libcurl would otherwise ask to continue
  auto r = send(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, "application/json|" + *req.body);
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToTheLimit) {
  struct Case {
    int hops;
    long max;
    bool ok;
    long status;
    std::string hop_header;
  } cases[] = {
      {5, 5, true, 200, "0"},
      {6, 5, false, 0, ""},
      {0, 5, true, 200, "0"},
      {2, -1, true, 302, "2"},  // not followed: the redirect itself is the answer
  };
  for (const auto& c : cases) {
    Request req{.url = url("/redirect/" + std::to_string(c.hops)), .max_redirects = c.max};
    auto r = send(req);
    ASSERT_EQ(r.ok(), c.ok) << c.hops << " hops, limit " << c.max;
    if (!c.ok) {
      EXPECT_EQ(r.error(), "重定向次数过多（curl 47：Maximum (5) redirects followed）");
      continue;
    }
    EXPECT_EQ(r->status, c.status);
    // Headers are those of the final response only.
    EXPECT_EQ(r->header("X-Hop"), c.hop_header);
    int hops = 0;
    for (const auto& h : r->headers) hops += h.first == "X-Hop";
    EXPECT_EQ(hops, 1);
  }
}

TEST_F(HttpClientTest, HttpErrorsWithAndWithoutFailing) {
  Request req{.url = url("/status/401")};
  auto plain = send(req);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->status, 401);
  EXPECT_EQ(plain->reason, "Unauthorized");
  EXPECT_EQ(plain->body, "go away");

  req.fail_on_http_error = true;
  auto failed = send(req);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "The requested URL returned error: 401");
}

TEST_F(HttpClientTest, TimeOutsEndTheRequest) {
  Request req{.url = url("/slow"), .total_timeout_ms = 300};
  auto r = send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

TEST_F(HttpClientTest, RefusedConnectionIsAnError) {
  // A port that was just free: bind, note, close.
  Running<httplib::Server> gone;
  gone.start();
  int port = gone.port();
  gone.stop();
  auto r = send(Request{.url = "http://127.0.0.1:" + std::to_string(port) + "/",
                        .connect_timeout_ms = 2000});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

// The proxy variables with a real recording proxy on loopback: a request that may use a proxy
// takes the one they name, except to loopback; one that may not never does.
TEST_F(HttpClientTest, ProxyVariablesAreFollowedButNeverForLoopback) {
  std::mutex seen_mutex;
  std::vector<std::string> seen;  // the request targets the proxy got
  Running<httplib::Server> proxy;
  proxy.server().Get(R"(.*)", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(seen_mutex);
    seen.push_back(req.target.empty() ? req.path : req.target);
    res.set_content("via proxy", "text/plain");
  });
  proxy.start();
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const std::string direct_port = std::to_string(http_.port());

  struct Case {
    const char* what;
    const char* no_proxy;  // nullptr: unset
    std::string url;
    bool use_proxy;
    std::string body;  // "" : the request fails (the name does not resolve)
    bool proxied;
  } cases[] = {
      {"another site", nullptr, "http://site.invalid/x", true, "via proxy", true},
      {"127.0.0.1", nullptr, url("/hello"), true, "hello body", false},
      {"localhost", nullptr, "http://localhost:" + direct_port + "/hello", true, "hello body", false},
      {"127.0.0.1 though no_proxy names others", "intra.example", url("/hello"), true, "hello body",
       false},
      {"a site the user's no_proxy names", "site.invalid", "http://site.invalid/x", true, "", false},
      {"no_proxy=*", "*", "http://site.invalid/x", true, "", false},
      {"a request that takes no proxy", nullptr, "http://site.invalid/x", false, "", false},
  };
  ::setenv("http_proxy", proxy_url.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.no_proxy) ::setenv("no_proxy", c.no_proxy, 1);
    else ::unsetenv("no_proxy");
    {
      std::lock_guard<std::mutex> lock(seen_mutex);
      seen.clear();
    }
    auto r = send(Request{.url = c.url, .connect_timeout_ms = 5000, .total_timeout_ms = 20000,
                          .use_proxy = c.use_proxy});
    if (c.body.empty()) {
      EXPECT_FALSE(r.ok());
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->body, c.body);
    }
    std::lock_guard<std::mutex> lock(seen_mutex);
    if (c.proxied) {
      EXPECT_EQ(seen, std::vector<std::string>{c.url});
    } else {
      EXPECT_TRUE(seen.empty()) << seen.front();
    }
  }
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
}

TEST_F(HttpClientTest, StreamingHandsOverBoundedChunks) {
  Streaming s;
  s.chunk_size = 4096;
  long seen_status = 0;
  size_t total = 0, largest = 0, calls = 0;
  bool headers_first = false;
  s.on_headers = [&](const Response& r) {
    seen_status = r.status;
    headers_first = total == 0 && r.header("Content-Length") == std::to_string(1 << 20);
    return true;
  };
  s.on_chunk = [&](std::string_view chunk) {
    total += chunk.size();
    largest = std::max(largest, chunk.size());
    ++calls;
    return chunk.find_first_not_of('z') == std::string_view::npos;
  };
  auto r = send(Request{.url = url("/big")}, &s);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(seen_status, 200);
  EXPECT_TRUE(headers_first);
  EXPECT_EQ(total, 1u << 20);
  EXPECT_LE(largest, 4096u);
  EXPECT_TRUE(r->body.empty());
}

TEST_F(HttpClientTest, CallbacksCanAbort) {
  Streaming by_chunk;
  by_chunk.on_chunk = [](std::string_view) { return false; };
  EXPECT_FALSE(send(Request{.url = url("/big")}, &by_chunk).ok());

  Streaming by_headers;
  bool body_seen = false;
  by_headers.on_headers = [](const Response& r) { return r.status == 200 && false; };
  by_headers.on_chunk = [&](std::string_view) { return body_seen = true; };
  EXPECT_FALSE(send(Request{.url = url("/big")}, &by_headers).ok());
  EXPECT_FALSE(body_seen);
}

// With a lenient Content-Length every answer of a keep-alive server still ends where its length
// or its chunking says, redirects included.
TEST_F(HttpClientTest, LenientContentLengthStillEndsBodiesOnKeptConnections) {
  struct Case {
    std::string path;
    bool fail_on_error;
    bool ok;
    long status;
    std::string body;  // the failure's text when not ok
  } cases[] = {
      {"/hello", false, true, 200, "hello body"},
      {"/redirect/5", false, true, 200, "arrived"},
      {"/redirect/6", false, false, 0, "重定向次数过多（curl 47：Maximum (5) redirects followed）"},
      {"/redirect/3", false, true, 200, "arrived"},
      {"/empty", false, true, 200, ""},
      {"/chunked", false, true, 200, "abcdef"},
      {"/status/401", false, true, 401, "go away"},
      {"/status/401", true, false, 0, "The requested URL returned error: 401"},
  };
  for (const auto& c : cases) {
    Request req{.url = url(c.path), .total_timeout_ms = 20'000,
                .fail_on_http_error = c.fail_on_error, .lenient_content_length = true};
    auto r = send(req);
    ASSERT_EQ(r.ok(), c.ok) << c.path << ": " << (r.ok() ? "" : r.error());
    if (!c.ok) {
      EXPECT_EQ(r.error(), c.body);
      continue;
    }
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->body, c.body) << c.path;
  }
  Streaming s;
  size_t total = 0;
  s.on_chunk = [&](std::string_view chunk) {
    total += chunk.size();
    return true;
  };
  auto big = send(Request{.url = url("/big"), .total_timeout_ms = 20'000,
                          .lenient_content_length = true},
                  &s);
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_EQ(total, 1u << 20);
}

// The body cap: an announcement over it is refused as soon as the headers are in, and a body
// without one is cut off once it grows past it; both with the caller's text, in both readings
// of "Content-Length".
TEST_F(HttpClientTest, BodiesOverTheCapAreRefused) {
  struct Case {
    std::string path;
    bool lenient;
    bool stream;
  } cases[] = {
      {"/announced-huge", false, false}, {"/announced-huge", true, false}, {"/announced-huge", true, true},
      {"/endless", false, false},        {"/endless", true, false},        {"/endless", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.lenient ? " lenient" : "") + (c.stream ? " streamed" : ""));
    Request req{.url = url(c.path), .total_timeout_ms = 20'000, .lenient_content_length = c.lenient,
                .max_body_bytes = 1 << 20, .too_large_text = "太大了"};
    uint64_t taken = 0;
    Streaming s;
    s.on_chunk = [&](std::string_view chunk) {
      taken += chunk.size();
      return true;
    };
    auto r = send(req, c.stream ? &s : nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "太大了");
    EXPECT_LE(taken, 1u << 20);
    if (c.path == "/announced-huge") {
      EXPECT_EQ(taken, 0u);
    }
  }
  // At the cap exactly is still whole.
  auto whole = send(Request{.url = url("/big"), .lenient_content_length = true, .max_body_bytes = 1 << 20});
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->body.size(), 1u << 20);
}

// The stall limit ends a transfer that stops moving, and only that: a slow one that keeps
// moving runs as long as it needs.
TEST_F(HttpClientTest, AStalledTransferFailsAndASlowOneDoesNot) {
  auto stalled = send(Request{.url = url("/slow"), .stall_timeout_ms = 500});
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error(), stalled_text(500));
  EXPECT_EQ(stalled.error(), "传输停滞：1 秒内没有收到任何数据");

  // 1.5 s of a byte every 100 ms against a stall limit of 500 ms.
  for (bool lenient : {false, true}) {
    auto slow = send(Request{.url = url("/trickle"), .stall_timeout_ms = 500, .lenient_content_length = lenient});
    ASSERT_TRUE(slow.ok()) << slow.error();
    EXPECT_EQ(slow->body, std::string(15, 't'));
  }
}

// One time limit covers the whole request, however many redirects it takes: four hops of 400 ms
// do not fit in 1 s (each hop would fit on its own).
TEST_F(HttpClientTest, TheTimeLimitHoldsAcrossRedirects) {
  for (bool lenient : {false, true}) {
    SCOPED_TRACE(lenient ? "lenient" : "libcurl follows");
    auto r = send(Request{.url = url("/slow-hop/3"), .total_timeout_ms = 1000, .lenient_content_length = lenient});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
    auto fits = send(Request{.url = url("/slow-hop/1"), .total_timeout_ms = 20'000, .lenient_content_length = lenient});
    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_EQ(fits->body, "arrived");
  }
}

TEST(ContentLength, TheLenientRule) {
  struct Case {
    std::optional<std::string> header;
    std::optional<uint64_t> length;
  } cases[] = {
      {"123", 123},
      {"+123", 123},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"abc", std::nullopt},
      {"12abc", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {"++1", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Response r;
    if (c.header) r.headers.emplace_back("content-length", *c.header);
    EXPECT_EQ(r.content_length(), c.length) << c.header.value_or("<none>");
  }
}

TEST_F(HttpClientTest, HttpsOnlyRefusesPlainHttp) {
  Request req{.url = url("/hello"), .https_only = true};
  auto r = send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), https_only_text(url("/hello")));
  // And never follows a redirect to anything but web protocols.
  EXPECT_FALSE(send(Request{.url = "file:///etc/hostname"}).ok());
}

TEST(ReasonPhrase, Splits) {
  EXPECT_EQ(reason_phrase("HTTP/1.1 404 Not Found"), "Not Found");
  EXPECT_EQ(reason_phrase("HTTP/1.1 200 OK\r\n"), "OK");
  EXPECT_EQ(reason_phrase("HTTP/2 200"), "");
  EXPECT_EQ(reason_phrase("garbage"), "");
}

// HTTPS with a self-signed certificate for 127.0.0.1 made by openssl for this run.
class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "vantoro-https-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    for (const char* name : {"trusted", "stranger"}) {
      process::Command c{.program = "openssl",
                         .args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                  "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                  "-keyout", (dir_ / (std::string(name) + ".key")).string(), "-out",
                                  (dir_ / (std::string(name) + ".pem")).string()}};
      auto r = process::run(c);
      ASSERT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : r.error());
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  void SetUp() override {
    server_ = std::make_unique<Running<httplib::SSLServer>>((dir_ / "trusted.pem").c_str(),
                                                             (dir_ / "trusted.key").c_str());
    server_->server().Get("/secure", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secret", "text/plain");
    });
    server_->server().Get("/to-plain", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(plain_.port()) + "/plain");
    });
    plain_.server().Get("/plain", [this](const httplib::Request&, httplib::Response& res) {
      ++plain_hits_;
      res.set_content("plain", "text/plain");
    });
    plain_.start();
    server_->start();
  }

  std::string url() const { return "https://127.0.0.1:" + std::to_string(server_->port()) + "/secure"; }

  static inline fs::path dir_;
  Running<httplib::Server> plain_;
  std::atomic<int> plain_hits_{0};
  std::unique_ptr<Running<httplib::SSLServer>> server_;
};

// https only holds for redirects too, whoever follows them; without it the same redirect is taken.
TEST_F(HttpsTest, HttpsOnlyRefusesARedirectToPlainHttp) {
  const std::string to_plain = "https://127.0.0.1:" + std::to_string(server_->port()) + "/to-plain";
  const std::string plain = "http://127.0.0.1:" + std::to_string(plain_.port()) + "/plain";
  for (bool lenient : {false, true}) {
    SCOPED_TRACE(lenient ? "lenient" : "libcurl follows");
    Request req{.url = to_plain, .https_only = true, .extra_ca_file = (dir_ / "trusted.pem").string(),
                .lenient_content_length = lenient};
    auto r = send(req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), https_only_text(plain));
    EXPECT_EQ(plain_hits_.load(), 0);
    req.https_only = false;
    auto taken = send(req);
    ASSERT_TRUE(taken.ok()) << taken.error();
    EXPECT_EQ(taken->body, "plain");
    plain_hits_ = 0;
  }
}

TEST_F(HttpsTest, TrustedThroughTheExtraCaFile) {
  Request req{.url = url(), .https_only = true, .extra_ca_file = (dir_ / "trusted.pem").string()};
  auto r = send(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, "secret");
}

TEST_F(HttpsTest, UntrustedCertificatesFail) {
  struct Case {
    std::string ca;
  } cases[] = {{""}, {(dir_ / "stranger.pem").string()}};
  for (const auto& c : cases) {
    auto r = send(Request{.url = url(), .extra_ca_file = c.ca});
    ASSERT_FALSE(r.ok()) << "ca " << c.ca;
    EXPECT_EQ(r.error().rfind("服务器证书验证失败（curl 60：", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
  }
}

TEST_F(HttpsTest, UnreadableCaFileIsAnError) {
  auto r = send(Request{.url = url(), .extra_ca_file = (dir_ / "missing.pem").string()});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("missing.pem"), std::string::npos);
}

}  // namespace
}  // namespace vantoro::http

namespace vantoro::http {
namespace {

using testing::RawHttpServer;
using testing::RawRequest;

std::string pseudo_random_body(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// An answer with `headers`, a Content-Length of the whole `body` (unless chunked), and only the
// first `sent` bytes of the body before the connection closes.
std::string raw_answer(const std::string& status, const std::vector<std::string>& headers,
                       const std::string& body, size_t sent = std::string::npos, bool chunked = false) {
  std::string out = "HTTP/1.1 " + status + "\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  out += chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  const std::string part = body.substr(0, std::min(sent, body.size()));
  if (!chunked) return out + part;
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", part.size());
  out += size + part + "\r\n";
  if (sent >= body.size()) out += "0\r\n\r\n";
  return out;
}

// The byte range a request asks for ("bytes=N-"), or 0.
size_t range_start(const RawRequest& r) {
  const std::string range = r.header("range");
  return range.rfind("bytes=", 0) == 0 ? std::stoul(range.substr(6)) : 0;
}

std::string partial_answer(const std::string& body, size_t from, const std::vector<std::string>& headers,
                           size_t sent = std::string::npos) {
  std::vector<std::string> all = headers;
  all.push_back("Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                std::to_string(body.size()));
  return raw_answer("206 Partial Content", all, body.substr(from), sent);
}

// A dropped connection is taken up where it stopped when the server answers 206 for the same
// resource, and started over when it does not; the caller sees one body either way.
TEST(Resume, DroppedDownloadsResumeOrStartOverAndEndWithTheWholeBody) {
  const std::string v1 = pseudo_random_body(300'000, 1), v2 = pseudo_random_body(300'000, 2);  // the same length: only the ETag tells
  const std::string etag1 = "ETag: \"v1\"", etag2 = "ETag: \"v2\"";
  const std::string modified = "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT";
  // A server that keeps its promise: a Range tied to the current validator gets the rest.
  auto honest = [&](const RawRequest& r, const std::vector<std::string>& validator, const std::string& tag) {
    if (!r.header("range").empty() && r.header("if-range") == tag)
      return partial_answer(v1, range_start(r), validator);
    return raw_answer("200 OK", validator, v1);
  };
  struct Case {
    std::string name;
    RawHttpServer::Handler handler;
    std::string expect;             // the body, or the failure text's start
    std::vector<std::string> asked;  // the Range of each request ("" for none)
    int restarts = 0;
    bool lenient = false;
    uint64_t cap = 0;
  };
  const std::vector<Case> cases = {
      {"resumed by ETag",
       [&](const RawRequest& r, int i) { return i == 0 ? raw_answer("200 OK", {etag1}, v1, 100'000) : honest(r, {etag1}, "\"v1\""); },
       v1, {"", "bytes=100000-"}},
      {"resumed twice",
       [&](const RawRequest& r, int i) {
         if (i == 0) return raw_answer("200 OK", {etag1}, v1, 100'000);
         if (i == 1) return partial_answer(v1, range_start(r), {etag1}, 50'000);
         return honest(r, {etag1}, "\"v1\"");
       },
       v1, {"", "bytes=100000-", "bytes=150000-"}},
      {"resumed by Last-Modified",
       [&](const RawRequest& r, int i) {
         return i == 0 ? raw_answer("200 OK", {modified}, v1, 100'000)
                       : honest(r, {modified}, "Tue, 01 Dec 2026 10:00:00 GMT");
       },
       v1, {"", "bytes=100000-"}},
      {"lenient length, closed early",
       [&](const RawRequest& r, int i) { return i == 0 ? raw_answer("200 OK", {etag1}, v1, 100'000) : honest(r, {etag1}, "\"v1\""); },
       v1, {"", "bytes=100000-"}, 0, true},
      {"chunked, cut off",
       [&](const RawRequest& r, int i) {
         return i == 0 ? raw_answer("200 OK", {etag1}, v1, 100'000, true) : honest(r, {etag1}, "\"v1\"");
       },
       v1, {"", "bytes=100000-"}},
      {"server ignores Range",
       [&](const RawRequest&, int i) { return raw_answer("200 OK", {etag1}, v1, i == 0 ? 100'000 : std::string::npos); },
       v1, {"", "bytes=100000-"}, 1},
      {"file changed: the new one whole",
       [&](const RawRequest& r, int i) {
         if (i == 0) return raw_answer("200 OK", {etag1}, v1, 100'000);
         return r.header("if-range") == "\"v2\"" ? partial_answer(v2, range_start(r), {etag2})
                                                 : raw_answer("200 OK", {etag2}, v2);
       },
       v2, {"", "bytes=100000-"}, 1},
      {"206 of a changed file is refused",
       [&](const RawRequest& r, int i) {
         if (i == 0) return raw_answer("200 OK", {etag1}, v1, 100'000);
         if (!r.header("range").empty()) return partial_answer(v2, range_start(r), {etag2});
         return raw_answer("200 OK", {etag2}, v2);
       },
       v2, {"", "bytes=100000-", ""}, 1},
      {"206 from the wrong byte is refused",
       [&](const RawRequest& r, int i) {
         if (i == 0) return raw_answer("200 OK", {etag1}, v1, 100'000);
         if (!r.header("range").empty()) return partial_answer(v1, 0, {etag1});
         return raw_answer("200 OK", {etag1}, v1);
       },
       v1, {"", "bytes=100000-", ""}, 1},
      {"a 206 in a content coding starts over",
       [&](const RawRequest& r, int i) {
         if (i == 0) return raw_answer("200 OK", {etag1}, v1, 100'000);
         if (!r.header("range").empty()) return partial_answer(v1, range_start(r), {etag1, "Content-Encoding: gzip"});
         return raw_answer("200 OK", {etag1}, v1);
       },
       v1, {"", "bytes=100000-", ""}, 1},
      {"a 206 marked identity goes on",
       [&](const RawRequest& r, int i) {
         if (i == 0) return raw_answer("200 OK", {etag1}, v1, 100'000);
         return partial_answer(v1, range_start(r), {etag1, "Content-Encoding: Identity"});
       },
       v1, {"", "bytes=100000-"}},
      {"416 starts over",
       [&](const RawRequest& r, int i) {
         if (i == 0) return raw_answer("200 OK", {etag1}, v1, 100'000);
         if (!r.header("range").empty()) return raw_answer("416 Range Not Satisfiable", {}, "");
         return raw_answer("200 OK", {etag1}, v1);
       },
       v1, {"", "bytes=100000-", ""}, 1},
      {"a part passed off as a 200 starts over",
       [&](const RawRequest& r, int i) {
         if (i == 0) return raw_answer("200 OK", {etag1}, v1, 100'000);
         if (!r.header("range").empty())
           return raw_answer("200 OK", {etag1, "Content-Range: bytes 100000-299999/300000"}, v1.substr(100'000));
         return raw_answer("200 OK", {etag1}, v1);
       },
       v1, {"", "bytes=100000-", ""}, 1},
      {"no validator: from the start",
       [&](const RawRequest&, int i) { return raw_answer("200 OK", {}, v1, i == 0 ? 100'000 : std::string::npos); },
       v1, {"", ""}, 1},
      {"a weak ETag is no validator",
       [&](const RawRequest&, int i) {
         return raw_answer("200 OK", {"ETag: W/\"v1\""}, v1, i == 0 ? 100'000 : std::string::npos);
       },
       v1, {"", ""}, 1},
      {"it keeps dropping",
       [&](const RawRequest& r, int i) {
         return i == 0 ? raw_answer("200 OK", {etag1}, v1, 100'000) : partial_answer(v1, range_start(r), {etag1}, 10'000);
       },
       "连接意外中断（curl 18：", {"", "bytes=100000-", "bytes=110000-", "bytes=120000-"}},
      {"the cap holds across a resumption",
       [&](const RawRequest& r, int i) {
         return i == 0 ? raw_answer("200 OK", {etag1}, v1, 100'000, true) : honest(r, {etag1}, "\"v1\"");
       },
       "太大了", {"", "bytes=100000-"}, 0, false, 250'000},
  };
  for (bool streamed : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (streamed ? ", streamed" : ", collected"));
      RawHttpServer server(c.handler);
      Request req{.url = server.url("/pkg"), .connect_timeout_ms = 5000, .total_timeout_ms = 60'000,
                  .lenient_content_length = c.lenient, .resume_attempts = 3};
      if (c.cap) {
        req.max_body_bytes = c.cap;
        req.too_large_text = "太大了";
      }
      std::string got;
      int headers = 0, restarts = 0;
      Streaming s;
      s.on_headers = [&](const Response& r) {
        ++headers;
        return r.status == 200;
      };
      s.on_chunk = [&](std::string_view chunk) {
        got.append(chunk);
        return true;
      };
      s.on_restart = [&] {
        ++restarts;
        got.clear();
        return true;
      };
      auto r = send(req, streamed ? &s : nullptr);
      std::vector<std::string> asked;
      for (const auto& request : server.requests()) {
        asked.push_back(request.header("range"));
        if (!request.header("range").empty()) EXPECT_FALSE(request.header("if-range").empty());
      }
      EXPECT_EQ(asked, c.asked);
      if (c.expect.size() < 1000) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind(c.expect, 0), 0u) << r.error();
        continue;
      }
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->status, 200);
      if (!streamed) got = r->body;
      EXPECT_TRUE(got == c.expect) << got.size() << " bytes";
      if (streamed) {
        EXPECT_EQ(restarts, c.restarts);
        EXPECT_EQ(headers, 1 + c.restarts);
      }
    }
  }
}

// A server that goes away after part of the body (a restart, a change of network) is waited for
// along the caller's pauses and the body taken up where it stopped once it is back; the download
// fails only when it stays away past the last pause. The connection refused meanwhile counts as
// part of the outage, not as the end.
TEST(Resume, AServerThatGoesAwayIsWaitedForAlongThePauses) {
  const std::string body = pseudo_random_body(300'000, 4);
  struct Case {
    std::string name;
    long away_ms;                 // after the first part; -1: for good
    std::vector<long> pauses;     // empty: the client's default (100, 200, 400 ms)
    int attempts;
    bool whole;                   // the download ends with the whole body
    std::vector<int> retries;     // the retry numbers reported (at least these once it is back)
  };
  const std::vector<Case> cases = {
      {"back within the pauses", 2000, {200, 400, 800, 1600}, 4, true, {1, 2, 3, 4}},
      {"the default pauses give up", 2000, {}, 3, false, {1, 2, 3}},
      {"away for good", -1, {50, 100}, 2, false, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer* self = nullptr;
    RawHttpServer server([&](const RawRequest& r, int i) {
      if (i == 0) {
        self->go_away_after_this_answer(c.away_ms);
        return raw_answer("200 OK", {"ETag: \"p\""}, body, 100'000);
      }
      return r.header("if-range") == "\"p\"" ? partial_answer(body, range_start(r), {"ETag: \"p\""})
                                               : raw_answer("200 OK", {"ETag: \"p\""}, body);
    });
    self = &server;
    Request req{.url = server.url("/pkg"), .connect_timeout_ms = 2000, .total_timeout_ms = 20'000,
                .resume_attempts = c.attempts, .retry_pauses_ms = c.pauses};
    std::string got;
    std::vector<int> retries;
    Streaming s;
    s.on_chunk = [&](std::string_view chunk) {
      got.append(chunk);
      return true;
    };
    s.on_restart = [&] {
      got.clear();
      return true;
    };
    s.on_retry = [&](int n) { retries.push_back(n); };
    auto r = send(req, &s);
    const auto requests = server.requests();
    if (c.whole) {
      // How many pauses the outage took depends on the machine's pace; they count up from 1.
      ASSERT_GE(retries.size(), c.retries.size());
      for (size_t i = 0; i < retries.size(); ++i) EXPECT_EQ(retries[i], static_cast<int>(i + 1));
    } else {
      EXPECT_EQ(retries, c.retries);
    }
    if (!c.whole) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(requests.size(), 1u);  // every retry met a closed port
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(got == body) << got.size() << " bytes";
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("range"), "bytes=100000-");
  }
}

// Without resumption a drop fails at once; with it, a caller that cannot drop what it holds fails
// rather than receive a body glued from two different ones.
TEST(Resume, OnlyWhenAskedAndOnlyWithACallerThatCanStartOver) {
  const std::string body = pseudo_random_body(200'000, 3);
  auto first_drops = [&](const RawRequest&, int i) {
    return raw_answer("200 OK", {}, body, i == 0 ? 50'000 : std::string::npos);
  };
  std::string got;
  Streaming s;
  s.on_chunk = [&](std::string_view chunk) {
    got.append(chunk);
    return true;
  };
  RawHttpServer once_server(first_drops);
  auto once = send(Request{.url = once_server.url("/a"), .total_timeout_ms = 30'000}, &s);
  ASSERT_FALSE(once.ok());
  EXPECT_EQ(once.error().rfind("连接意外中断（curl 18：", 0), 0u) << once.error();
  EXPECT_EQ(once_server.requests().size(), 1u);

  got.clear();
  RawHttpServer glued_server(first_drops);
  auto glued = send(Request{.url = glued_server.url("/a"), .total_timeout_ms = 30'000, .resume_attempts = 2}, &s);
  ASSERT_FALSE(glued.ok());
  EXPECT_EQ(glued_server.requests().size(), 2u);  // the second answer starts over: refused
  EXPECT_EQ(glued.error().rfind("连接意外中断（curl 18：", 0), 0u) << glued.error();
  EXPECT_EQ(got.size(), 50'000u);
}

// Too little in a window ends a transfer, however steadily it trickles; a transfer that keeps
// above the minimum runs through many windows.
TEST(MinimumRate, ATrickleFailsAndASteadyTransferDoesNot) {
  std::atomic<bool> done{false};
  Running<httplib::Server> server;
  server.server().Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      // A byte every 20 ms: never silent long enough to count as a stall.
      for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (done || offset > 10'000) return false;
      return sink.write("t", 1);
    });
  });
  server.server().Get("/steady", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
      static const std::string piece(64 << 10, 's');
      if (offset >= (4u << 20)) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return sink.write(piece.data(), piece.size());
    });
  });
  server.start();
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  Request trickle{.url = base + "/trickle", .total_timeout_ms = 30'000, .stall_timeout_ms = 5000,
                  .min_rate_bytes = 64 << 10, .min_rate_window_ms = 400, .resume_attempts = 3};
  auto slow = send(trickle);
  done = true;
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().rfind("下载过慢：1 秒内只收到 ", 0), 0u) << slow.error();
  EXPECT_NE(slow.error().find("不足 " + std::string("65536 字节")), std::string::npos) << slow.error();
  EXPECT_EQ(too_slow_text(12, 60'000, 64 << 10), "下载过慢：60 秒内只收到 12 字节，不足 65536 字节，已停止");

  // 64 KiB every 20 ms against a minimum of 1 KiB in 400 ms: 4 MiB over many windows.
  Request steady{.url = base + "/steady", .total_timeout_ms = 60'000, .min_rate_bytes = 1 << 10,
                 .min_rate_window_ms = 400};
  auto fine = send(steady);
  ASSERT_TRUE(fine.ok()) << fine.error();
  EXPECT_EQ(fine->body.size(), 4u << 20);
}

// The common transport failures in the user's words, libcurl's code and text kept behind them.
TEST(TransportFailures, CommonCausesHaveAChineseSentence) {
  Running<httplib::Server> gone;
  gone.start();
  const int closed_port = gone.port();
  gone.stop();
  RawHttpServer dropping([](const RawRequest&, int) { return raw_answer("200 OK", {}, std::string(1000, 'x'), 10); });
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
  Running<httplib::Server> silent;
  silent.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mutex);
    released.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
    res.set_content("late", "text/plain");
  });
  silent.start();
  struct Case {
    std::string url;
    std::string sentence;
    int code;
  } cases[] = {
      {"http://nothing.invalid/", "无法解析服务器地址，请检查网络连接", 6},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/", "无法连接到服务器", 7},
      {"http://127.0.0.1:" + std::to_string(silent.port()) + "/", "连接超时", 28},
      {dropping.url("/"), "连接意外中断", 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = send(Request{.url = c.url, .connect_timeout_ms = 5000, .total_timeout_ms = 500});
    ASSERT_FALSE(r.ok());
    const std::string start = c.sentence + "（curl " + std::to_string(c.code) + "：";
    EXPECT_EQ(r.error().rfind(start, 0), 0u) << r.error();
    EXPECT_EQ(r.error().substr(r.error().size() - 3), "）");
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  released.notify_all();
  // Anything else keeps libcurl's text as it is.
  EXPECT_EQ(transport_failure_text(22, "The requested URL returned error: 404"),
            "The requested URL returned error: 404");
}

}  // namespace
}  // namespace vantoro::http
