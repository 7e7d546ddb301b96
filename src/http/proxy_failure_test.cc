// Failures on the way through a proxy name the proxy (never its password), and dialogs get the
// Chinese sentences without libcurl's own detail.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "http/http_client.h"
#include "http/proxy_in_use.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/raw_http_server.h"

namespace vantoro::http {
namespace {

using testing::RawHttpServer;

TEST(ProxyInUse, FollowsTheVariablesLibcurlReads) {
  struct Case {
    const char* name;
    std::string url;
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
  } cases[] = {
      {"https, credentials left out", "https://update.example/x",
       {{"https_proxy", "http://user:secret@proxy.corp:3128/"}}, "http://proxy.corp:3128"},
      {"upper-case https", "https://update.example/", {{"HTTPS_PROXY", "proxy.corp:8080"}}, "proxy.corp:8080"},
      {"http takes the lower-case name only", "http://a.example/", {{"HTTP_PROXY", "http://p:1"}}, std::nullopt},
      {"all_proxy for the rest", "http://a.example/", {{"all_proxy", "socks5://p:1080"}}, "socks5://p:1080"},
      {"loopback goes direct", "https://127.0.0.1:8443/", {{"https_proxy", "http://p:1"}}, std::nullopt},
      {"localhost goes direct", "http://localhost/", {{"all_proxy", "http://p:1"}}, std::nullopt},
      {"no_proxy names the domain", "https://a.corp.example/",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "x.test, .corp.example"}}, std::nullopt},
      {"no_proxy is no suffix match", "https://acorp.example/",
       {{"https_proxy", "http://p:1"}, {"NO_PROXY", "corp.example"}}, "http://p:1"},
      {"no_proxy star", "https://a.example/", {{"https_proxy", "http://p:1"}, {"no_proxy", "*"}}, std::nullopt},
      {"no variable", "https://a.example/", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lookup = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(proxy_in_use(c.url, lookup), c.expected);
  }
}

TEST(ProxyInUse, DialogTextsLeaveLibcurlsDetailOut) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"无法连接到服务器（curl 7：Failed to connect）", "无法连接到服务器"},
      {"更新失败：连接超时（curl 28：Operation (x) timed out（y））；请稍后再试", "更新失败：连接超时；请稍后再试"},
      {"代理服务器拒绝了连接（HTTP 403）：http://p:1（curl 56：CONNECT tunnel failed）",
       "代理服务器拒绝了连接（HTTP 403）：http://p:1"},
      {"下载失败（HTTP 404）", "下载失败（HTTP 404）"},
      {"a（curl 6：unterminated", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_transport_detail(c.text), c.expected) << c.text;
}

int closed_port() {
  int port = 0;
  ::close(vantoro::testing::loopback_listener(0, &port));
  return port;
}

class ProxyEnv {
 public:
  explicit ProxyEnv(const std::string& proxy) {
    for (const char* name : kNames) ::unsetenv(name);
    ::setenv("https_proxy", proxy.c_str(), 1);
    ::setenv("http_proxy", proxy.c_str(), 1);
  }
  ~ProxyEnv() {
    for (const char* name : kNames) ::unsetenv(name);
  }

 private:
  static constexpr const char* kNames[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy",
                                           "ALL_PROXY", "no_proxy", "NO_PROXY"};
};

TEST(ProxyFailures, NameTheProxyAndKeepLoopbackDirect) {
  RawHttpServer refusing([](const testing::RawRequest&, int) {
    return std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  });
  const std::string refusing_proxy = "http://127.0.0.1:" + std::to_string(refusing.port());
  const int gone = closed_port();
  struct Case {
    const char* name;
    std::string proxy;  // as set, with a password
    std::string sentence;
  } cases[] = {
      {"a refused tunnel", "http://user:hunter2@127.0.0.1:" + std::to_string(refusing.port()),
       "代理服务器拒绝了连接（HTTP 403）：" + refusing_proxy + "（curl "},
      {"a proxy that is not there", "http://user:hunter2@127.0.0.1:" + std::to_string(gone),
       "无法连接到代理服务器：http://127.0.0.1:" + std::to_string(gone) + "（curl "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnv env(c.proxy);
    auto r = send(Request{.url = "https://update.invalid/latest.json", .connect_timeout_ms = 5000,
                          .total_timeout_ms = 10000, .use_proxy = true});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.sentence, 0), 0u) << r.error();
    EXPECT_EQ(r.error().find("hunter2"), std::string::npos) << r.error();
  }
  EXPECT_EQ(refusing.requests().at(0).method, "CONNECT");

  // The same proxy settings never stand between the shell and a loopback server.
  RawHttpServer direct([](const testing::RawRequest&, int) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  ProxyEnv env("http://127.0.0.1:" + std::to_string(gone));
  auto r = send(Request{.url = direct.url("/"), .total_timeout_ms = 10000, .use_proxy = true});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().body, "ok");
}

}  // namespace
}  // namespace vantoro::http
