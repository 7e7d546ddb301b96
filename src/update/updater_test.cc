// The updater against a loopback HTTPS server, with packages and signatures made by the real tar
// and minisign commands.
#include "update/updater.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "http/http_client.h"
#include "minisign/minisign.h"
#include "update/endpoint.h"
#include "tests/support/update/https_server.h"

namespace vantoro::update {
namespace {

using namespace testing;
using minisign::testing::KeyPair;

// Shared by the whole suite: one certificate, one key pair, one package and one server are made
// before the first test and reused, as key making and packing are slow to repeat. Handlers run on
// the server's threads and reach the fixture through its static members, so what changes while the
// server runs is read and written under mutex_.
class UpdaterTest : public ::testing::Test {
 protected:
  // The order matters: the package has to exist before it can be signed, and the handlers
  // dereference package_ and server_, so those are set before the server starts.
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir;
    const fs::path dir = scratch_->path;
    ASSERT_TRUE(make_certificate(dir));
    // This key's public half is what settings() hands to the updater; the second pair signs the
    // same package, so its signature is well formed but comes from a key the updater does not
    // have.
    key_ = new KeyPair(KeyPair::make(dir, "main"));
    auto other = KeyPair::make(dir, "other");
    make_bundle(dir / "stage/Vantoro.app", "2.0.1", 40);
    const fs::path pkg = dir / "Vantoro.app.tar.gz";
    // The signatures below are made over the file on disk while the handlers send this copy from
    // memory, so both have to hold the same bytes.
    package_ = new std::string(pack_with_tar(dir / "stage", "Vantoro.app", pkg));
    signatures_ = new std::map<std::string, std::string>;
    // The name is both the key in signatures_ and the stem of the .minisig file, so two signatures
    // with one name would overwrite each other. The comment is the signed text from which the
    // updater later takes the version.
    auto sign = [&](const std::string& name, const KeyPair& k, const std::string& comment, bool legacy = false) {
      (*signatures_)[name] = minisign::base64_encode(k.sign(pkg, comment, legacy, dir / (name + ".minisig")));
    };
    sign("prehashed", *key_, "timestamp:1700000000\tfile:Vantoro.app.tar.gz\tversion:2.0.1");
    sign("plain", *key_, "version:2.0.1", true);
    // Accepted for 2.0.1: the leading v is dropped, and the second version field, 9.9.9, is never
    // consulted.
    sign("v-prefixed", *key_, "version:v2.0.1\tversion:9.9.9");
    sign("no-version", *key_, "timestamp:1700000000\tfile:Vantoro.app.tar.gz");
    // The signature itself verifies; the version inside it is what differs from the announced
    // 2.0.1.
    sign("other-version", *key_, "timestamp:1\tversion:2.0.2");
    // Stored as bare text where the other entries are encoded. The colon and the comma are outside
    // the Base64 alphabet, so decoding has to fail before any key is looked at.
    sign("other-key", other, "version:2.0.1");
    (*signatures_)["not-base64"] = "untrusted comment: this is the file, not its Base64";

    server_ = new HttpsServer(dir);
    auto& s = server_->server();
    s.Get("/download/linux/x86_64/latest.json", [](const httplib::Request& req, httplib::Response& res) {
      // The test body sets the manifest and reads the seen headers on its own thread, hence the
      // lock.
      std::lock_guard<std::mutex> lock(mutex_);
      seen_accept_ = req.get_header_value("Accept");
      seen_agent_ = req.get_header_value("User-Agent");
      res.status = manifest_status_;
      // A 204 answer carries no body, so none is set.
      if (manifest_status_ != 204) res.set_content(manifest_, "application/json");
    });
    s.Get("/pkg.tar.gz", [](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_accept_ = req.get_header_value("Accept");
      res.set_content(*package_, "application/octet-stream");
    });
    s.Get("/tampered.tar.gz", [](const httplib::Request&, httplib::Response& res) {
      // Works on a copy, since package_ is shared with the other handlers. One flipped bit in the
      // middle leaves the length as it was, so the download looks complete and the signature check
      // has to catch the difference.
      std::string bytes = *package_;
      bytes[bytes.size() / 2] ^= 0x20;
      res.set_content(bytes, "application/octet-stream");
    });
    s.Get("/chunked.tar.gz", [](const httplib::Request&, httplib::Response& res) {
      // httplib calls the provider again and again with the number of bytes sent so far. A package
      // of 25,000 bytes would go out as 10,000, 10,000 and 5,000, and the third call ends the body
      // with done(). A chunked answer has no Content-Length, so the client learns no total.
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        const size_t n = std::min<size_t>(10000, package_->size() - offset);
        sink.write(package_->data() + offset, n);
        if (offset + n == package_->size()) sink.done();
        return true;
      });
    });
    // Chunked, with a "Content-Length" that is not a number beside it.
    s.Get("/odd-length.tar.gz", [](const httplib::Request&, httplib::Response& res) {
      // The client is expected to treat this as no length at all and not as an error.
      res.set_header("Content-Length", "about 3 MB");
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        const size_t n = std::min<size_t>(10000, package_->size() - offset);
        sink.write(package_->data() + offset, n);
        if (offset + n == package_->size()) sink.done();
        return true;
      });
    });
    // The package in 20 pieces, 100 ms apart: longer than a short whole-transfer limit, never
    // silent for long.
    s.Get("/slow.tar.gz", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(package_->size(), "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The added one rounds the piece up, so that 20 calls are enough.
                                 // With 1,010 bytes, pieces of 50 would leave 10 bytes for a 21st
                                 // call; pieces of 51 finish in the 20th with 41.
                                 const size_t piece = package_->size() / 20 + 1;
                                 // Twenty pauses make about 2 s, well over the 300 ms request
                                 // limit that PackageDownloadEdges sets, while a single gap stays
                                 // far below its 1,500 ms stall limit.
                                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                 return sink.write(package_->data() + offset, std::min(piece, package_->size() - offset));
                               });
    });
    // Headers, a first piece, then nothing until the test ends.
    s.Get("/stalled.tar.gz", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(package_->size(), "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The full length has been announced, so after these 1,000 bytes
                                 // the client knows that more is due and cannot take the silence
                                 // for the end.
                                 if (offset == 0) return sink.write(package_->data(), 1000);
                                 std::unique_lock<std::mutex> lock(mutex_);
                                 // Waiting gives up mutex_, so other handlers can go on.
                                 // TearDownTestSuite() sets release_ to end the wait early; 20 s
                                 // is the bound if nobody does. Returning false then aborts the
                                 // transfer.
                                 released_.wait_for(lock, std::chrono::seconds(20), [] { return release_; });
                                 return false;
                               });
    });
    // Announces 50 GiB and sends a first piece, then stalls.
    s.Get("/huge.tar.gz", [](const httplib::Request&, httplib::Response& res) {
      // The 64-bit type is needed because 50 shifted by 30 does not fit an int. The client should
      // refuse on the announced length alone, before it takes the first piece.
      res.set_content_provider(uint64_t{50} << 30, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(package_->data(), 1000);
                                 std::unique_lock<std::mutex> lock(mutex_);
                                 released_.wait_for(lock, std::chrono::seconds(20), [] { return release_; });
                                 return false;
                               });
    });
    // The connection drops halfway through the first answer; the server honours a Range after.
    s.Get("/drop-once.tar.gz", [](const httplib::Request& req, httplib::Response& res) {
      // A request without a Range is taken for the first one, so this handler needs no counter and
      // drops each download that starts from zero.
      const bool first = !req.has_header("Range");
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // A request without the header is recorded as an empty string, so the list shows full and
        // resumed requests in the order they came.
        ranges_.push_back(req.get_header_value("Range"));
      }
      // The same tag on both answers tells the client that the second half belongs to the file it
      // already has half of.
      res.set_header("ETag", "\"pkg-1\"");
      res.set_content_provider(package_->size(), "application/octet-stream",
                               [first](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // With 1,001 bytes the first answer sends 500 and then, called
                                 // again at offset 500, returns false, which cuts the connection
                                 // short of the announced length. The client should come back with
                                 // "bytes=500-", and httplib then calls the provider from that
                                 // offset.
                                 if (first && offset >= package_->size() / 2) return false;
                                 const size_t piece = first ? package_->size() / 2 - offset : length;
                                 return sink.write(package_->data() + offset, std::min(length, piece));
                               });
    });
    // The first answer is another file, and drops; by the resumption the server has the package,
    // under another ETag.
    s.Get("/changes.tar.gz", [](const httplib::Request& req, httplib::Response& res) {
      bool old_file;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ranges_.push_back(req.get_header_value("Range"));
        // First means the first entry since ranges_ was last cleared, so a test has to clear the
        // list before it uses this path.
        old_file = ranges_.size() == 1;
      }
      // The reversed package plus four bytes differs in content and in length, so joining its
      // first half to the real package could not pass as the signed file. It is static because the
      // provider below keeps a pointer to it after the handler has returned.
      static const std::string other = std::string(package_->rbegin(), package_->rend()) + "tail";
      const std::string* body = old_file ? &other : package_;
      // The changed tag is the sign by which the client can tell that its first half is of no use.
      res.set_header("ETag", old_file ? "\"old\"" : "\"new\"");
      res.set_content_provider(body->size(), "application/octet-stream",
                               [body, old_file](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (old_file && offset >= body->size() / 2) return false;
                                 const size_t piece = old_file ? body->size() / 2 - offset : length;
                                 return sink.write(body->data() + offset, std::min(length, piece));
                               });
    });
    // A byte every 20 ms, never silent for long, until the test ends (10 s at most).
    s.Get("/trickle.tar.gz", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The timed wait doubles as the 20 ms pause between bytes and ends at once when the suite
        // is torn down. At 500 bytes the pauses add up to 10 s.
        if (released_.wait_for(lock, std::chrono::milliseconds(20), [] { return release_; }) || offset >= 500)
          return false;
        // Writing can block on the client, so the lock is given up first and the other handlers
        // are not held up.
        lock.unlock();
        return sink.write(package_->data() + offset, 1);
      });
    });
    s.Get("/to-plain.tar.gz", [](const httplib::Request&, httplib::Response& res) {
      // The target is the same TLS port under the plain scheme, so the test can tell a refusal
      // because of the scheme from a mere connection error by the text.
      res.set_redirect("http://127.0.0.1:" + std::to_string(server_->port()) + "/pkg.tar.gz");
    });
    s.Get("/to-pkg.tar.gz", [](const httplib::Request&, httplib::Response& res) {
      // A relative target keeps the scheme and host of the request, so this redirect stays on
      // https.
      res.set_redirect("/pkg.tar.gz");
    });
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // The status comes from the path: /status/404 answers 404. The small body lets a test see
      // that an error page is not reported as a downloaded package.
      res.status = std::stoi(req.matches[1]);
      res.set_content("no", "text/plain");
    });
    s.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
      // Headers and one byte arrive promptly, so connecting succeeds and it is the limit on the
      // whole request that has to end the wait.
      res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
        sink.write("{", 1);
        std::unique_lock<std::mutex> lock(mutex_);
        released_.wait_for(lock, std::chrono::seconds(20), [] { return release_; });
        return false;
      });
    });
    // Started last, when the routes are registered and the data they serve is in place.
    ASSERT_TRUE(server_->start());
  }
  // The order matters here too. The stalled handlers are released first, so they need not sit out
  // their 20 s, and the server goes before the package and the other data its handlers read.
  static void TearDownTestSuite() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Never set back to false: from here on a stalling handler returns without waiting.
      release_ = true;
    }
    released_.notify_all();
    delete server_;
    delete key_;
    delete package_;
    delete signatures_;
    delete scratch_;
  }

  // Settings that succeed against the test server: its certificate is given as an extra CA and the
  // suite's main key as the public key. The result is a fresh copy, so a test can change one
  // member without touching the others. The running version is 2.0.0, against the package's 2.0.1.
  static UpdaterSettings settings() {
    UpdaterSettings s;
    // Filled in from target and arch below, this becomes /download/linux/x86_64/latest.json, the
    // route that serves manifest_.
    s.endpoints = {server_->base() + "/download/{{target}}/{{arch}}/latest.json"};
    s.pubkey = minisign::base64_encode(key_->public_text());
    s.extra_ca_file = (scratch_->path / "cert.pem").string();
    s.current_version = "2.0.0";
    s.target = "linux";
    s.arch = "x86_64";
    s.bundle_type = "app";
    return s;
  }
  // The answer stays in place until the next call, also across tests, so a test that checks the
  // manifest sets its own first.
  static void serve_manifest(std::string body, int status = 200) {
    std::lock_guard<std::mutex> lock(mutex_);
    manifest_ = std::move(body);
    manifest_status_ = status;
  }
  // One platform entry as JSON. The signature goes in unescaped, which works because Base64 has no
  // quotes or backslashes. A name missing from signatures_ would give an empty signature, not an
  // error, as operator[] adds it.
  static std::string entry(const std::string& path, const std::string& signature) {
    return R"({"url":")" + server_->base() + path + R"(","signature":")" + (*signatures_)[signature] + R"("})";
  }
  // Builds by hand what check() would have returned, so a test can pair a path, a signature and an
  // announced version that no real manifest would combine.
  static Update update_for(const std::string& path, const std::string& signature, const char* version = "2.0.1") {
    Update u;
    u.version = parse_version(version).value();
    u.version_text = version;
    u.entry = {server_->base() + path, (*signatures_)[signature]};
    return u;
  }

  // The objects are made in SetUpTestSuite() and deleted in TearDownTestSuite(), not during static
  // initialisation. Once the server runs, package_ is only read, so the handlers use it without
  // the lock.
  static inline ScratchDir* scratch_ = nullptr;
  static inline KeyPair* key_ = nullptr;
  static inline std::string* package_ = nullptr;
  static inline std::map<std::string, std::string>* signatures_ = nullptr;
  static inline HttpsServer* server_ = nullptr;
  // Guards release_, the manifest and its status, the seen headers and ranges_, and is also the
  // mutex that released_ waits on.
  static inline std::mutex mutex_;
  static inline std::condition_variable released_;
  static inline bool release_ = false;
  static inline std::string manifest_;
  static inline int manifest_status_ = 200;
  // Both the manifest route and /pkg.tar.gz write seen_accept_, so it tells of whichever was
  // requested last.
  static inline std::string seen_accept_, seen_agent_;
  static inline std::vector<std::string> ranges_;
};

// Downloads `update` into a scratch file and gives what landed there.
Result<std::string> fetch(const Updater& updater, const Update& update, const ChunkCallback& on_chunk,
                          const RestartCallback& on_restart = {}) {
  // The folder lives until the function returns; the result is read from the file before that.
  ScratchDir dir;
  const fs::path file = dir.path / "package";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // The descriptor stays with the caller: download_to() writes to it, and it is closed here on
  // success and failure alike, before the result is looked at.
  auto r = updater.download_to(update, fd, on_chunk, on_restart);
  ::close(fd);
  if (!r.ok()) return fail(r.error());
  return read_text(file);
}

TEST_F(UpdaterTest, CheckDecidesFromTheManifest) {
  // The two entries differ in their URL, so the path in the outcome shows which platform key was
  // chosen.
  const std::string app = entry("/pkg.tar.gz", "prehashed");
  const std::string other = entry("/other.tar.gz", "prehashed");
  struct Case {
    std::string name, body;
    int status;
    std::string expect;  // "none", "update <version> <url path>", or an error text
  };
  // The key with the bundle type, linux-x86_64-app, wins over linux-x86_64, whatever their order
  // in the manifest. A pre-release is ranked before build metadata is considered: 2.0.0-rc.1+9 is
  // older than 2.0.0, while 2.0.0+1 is newer. A leading v does not appear in the reported version.
  const std::vector<Case> cases = {
      {"same version", R"({"version":"2.0.0","platforms":{"linux-x86_64-app":)" + app + "}}", 200, "none"},
      // Build metadata breaks the tie: a build-only release of the running version is newer.
      {"build-only release", R"({"version":"2.0.0+1","platforms":{"linux-x86_64-app":)" + app + "}}",
       200, "update 2.0.0+1 /pkg.tar.gz"},
      {"build-only release with a v", R"({"version":"v2.0.0+build.7","platforms":{"linux-x86_64-app":)" + app + "}}",
       200, "update 2.0.0+build.7 /pkg.tar.gz"},
      {"older pre-release with a build", R"({"version":"2.0.0-rc.1+9","platforms":{"linux-x86_64-app":)" + app + "}}",
       200, "none"},
      {"newer version with a build", R"({"version":"v2.0.1+7","platforms":{"linux-x86_64-app":)" + app + "}}",
       200, "update 2.0.1+7 /pkg.tar.gz"},
      {"older version", R"({"version":"1.9.9","platforms":{"linux-x86_64-app":)" + app + "}}", 200, "none"},
      {"patch", R"({"version":"2.0.1","notes":"\n fixes \n","platforms":{"linux-x86_64-app":)" + app + "}}",
       200, "update 2.0.1 /pkg.tar.gz"},
      {"pre-release", R"({"version":"2.0.1-beta.2","platforms":{"linux-x86_64-app":)" + app + "}}", 200,
       "update 2.0.1-beta.2 /pkg.tar.gz"},
      {"null optional members", R"({"version":"2.0.1","notes":null,"pub_date":null,"platforms":{"linux-x86_64-app":)" +
                                    app + "}}",
       200, "update 2.0.1 /pkg.tar.gz"},
      {"name and v", R"({"name":"v2.0.1","platforms":{"linux-x86_64-app":)" + app + "}}", 200,
       "update 2.0.1 /pkg.tar.gz"},
      {"second key only", R"({"version":"2.0.1","platforms":{"linux-x86_64":)" + other + "}}", 200,
       "update 2.0.1 /other.tar.gz"},
      {"both keys", R"({"version":"2.0.1","platforms":{"linux-x86_64":)" + other +
                        R"(,"linux-x86_64-app":)" + app + "}}",
       200, "update 2.0.1 /pkg.tar.gz"},
      {"neither key", R"({"version":"2.0.1","platforms":{"darwin-x86_64-app":)" + app + "}}", 200,
       "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the "
       "response `platforms` object"},
      {"top level", R"({"version":"2.0.1","url":")" + server_->base() + R"(/pkg.tar.gz","signature":"x"})",
       200, "update 2.0.1 /pkg.tar.gz"},
      {"no content", "", 204, "none"},
      {"not found", "{}", 404, std::string(kNoRelease)},
      {"server error", "{}", 500, std::string(kNoRelease)},
      {"duplicate member", R"({"version":"2.0.1","version":"2.0.2"})", 200,
       "duplicate field `version` in the update manifest"},
      {"bad pub_date", R"({"version":"2.0.1","pub_date":"yesterday"})", 200,
       "invalid value for `pub_date`: input contains invalid characters"},
  };
  // One updater serves the whole table, so a check must fetch the manifest anew and keep nothing
  // from the case before.
  auto updater = Updater::build(settings(), http::curl_client()).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_manifest(c.body, c.status);
    auto r = updater.check();
    std::string got;
    if (!r.ok()) {
      got = r.error();
    } else if (!r->has_value()) {
      // Success with an empty optional means that the endpoint answered and has nothing newer; it
      // is not a failure.
      got = "none";
    } else {
      const Update& u = **r;
      // The server's base is cut off, so the expected text does not depend on the port.
      got = "update " + u.version_text + " " + u.entry.url.substr(server_->base().size());
      // The notes come through as written, with their outer spaces and line breaks.
      if (c.name == "patch") EXPECT_EQ(u.notes, "\n fixes \n");
    }
    EXPECT_EQ(got, c.expect);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(seen_accept_, "application/json");
  EXPECT_EQ(seen_agent_, "vantoro-updater/2.0.0");
}

TEST_F(UpdaterTest, CheckFailsOnTransportErrorsAndUntrustedCertificates) {
  auto no_ca = settings();
  no_ca.extra_ca_file.clear();
  serve_manifest(R"({"version":"2.0.1","platforms":{}})");
  EXPECT_FALSE(Updater::build(no_ca, http::curl_client())->check().ok());  // the test certificate is not trusted

  auto stalled = settings();
  // The handler holds its answer for up to 20 s, so the 300 ms limit is what ends this check.
  stalled.endpoints = {server_->base() + "/stall"};
  stalled.timeout_ms = 300;
  auto r = Updater::build(stalled, http::curl_client())->check();
  EXPECT_FALSE(r.ok());

  auto plain = settings();
  // The scheme is judged in build(), so this updater never comes to exist and no request is made.
  plain.endpoints = {"http://127.0.0.1:" + std::to_string(server_->port()) + "/x"};
  EXPECT_EQ(Updater::build(plain, http::curl_client()).error(), kInsecureEndpoint);
  plain.endpoints.clear();
  EXPECT_EQ(Updater::build(plain, http::curl_client()).error(), kNoEndpoints);
}

TEST_F(UpdaterTest, DownloadVerifyAndInstall) {
  struct Case {
    std::string name, path, signature, version, expect;  // expect: "ok" or the error text
  };
  // Signature faults show up after the transfer: even the text that is not Base64 is found out
  // once the whole package has arrived. A wrong key and altered bytes have texts of their own. The
  // versions have to match in full, so a package signed for 2.0.1 does not satisfy an announced
  // 2.0.1-rc.1.
  const std::vector<Case> cases = {
      {"prehashed", "/pkg.tar.gz", "prehashed", "2.0.1", "ok"},
      {"plain", "/pkg.tar.gz", "plain", "2.0.1", "ok"},
      {"signed with v, first field decides", "/pkg.tar.gz", "v-prefixed", "2.0.1", "ok"},
      {"tampered", "/tampered.tar.gz", "prehashed", "2.0.1", std::string(minisign::kVerificationFailed)},
      {"other key", "/pkg.tar.gz", "other-key", "2.0.1", std::string(minisign::kOtherKey)},
      {"no version", "/pkg.tar.gz", "no-version", "2.0.1", std::string(kSignedVersionMissing)},
      {"other version", "/pkg.tar.gz", "other-version", "2.0.1",
       "The update was signed for version 2.0.2 but the update endpoint announced version 2.0.1. The "
       "endpoint response may have been tampered with to force installing a different release."},
      {"announced pre-release", "/pkg.tar.gz", "prehashed", "2.0.1-rc.1",
       "The update was signed for version 2.0.1 but the update endpoint announced version 2.0.1-rc.1. The "
       "endpoint response may have been tampered with to force installing a different release."},
      {"not base64", "/pkg.tar.gz", "not-base64", "2.0.1", std::string(kSignatureNotBase64)},
      {"status 500", "/status/500", "prehashed", "2.0.1",
       "Download request failed with status: 500 Internal Server Error"},
      {"status 404", "/status/404", "prehashed", "2.0.1", "Download request failed with status: 404 Not Found"},
  };
  auto updater = Updater::build(settings(), http::curl_client()).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder with 2.0.0 installed for each case, so an earlier success cannot hide a later
    // failure.
    ScratchDir apps;
    make_bundle(apps.path / "Vantoro.app", "2.0.0");
    uint64_t received = 0;
    std::optional<uint64_t> total;
    bool downloaded = false;
    auto r = updater.download_and_install(
        update_for(c.path, c.signature, c.version.c_str()),
        [&](uint64_t n, std::optional<uint64_t> t) {
          // No chunk may be reported once the download has been declared complete.
          EXPECT_FALSE(downloaded);
          received += n;
          total = t;
        },
        [&] { downloaded = true; }, apps.path / "Vantoro.app");
    EXPECT_EQ(r.ok() ? "ok" : r.error(), c.expect);
    const bool fetched = c.path.rfind("/status/", 0) != 0;
    // The callback marks the end of the transfer, not a good signature: it also runs for packages
    // that are then refused, but not for an HTTP error.
    EXPECT_EQ(downloaded, fetched);
    if (fetched) {
      EXPECT_EQ(received, package_->size());
      EXPECT_EQ(total, package_->size());
    }
    // A refused package leaves the installed version in place.
    EXPECT_EQ(bundle_version(apps.path / "Vantoro.app"), c.expect == "ok" ? "2.0.1" : "2.0.0");
    // The package and the staging folder are gone, whatever the outcome.
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(apps.path)) beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"Vantoro.app"});
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The /status/ cases do not record headers, so this is from the last download of /pkg.tar.gz.
  EXPECT_EQ(seen_accept_, "application/octet-stream");
}

TEST_F(UpdaterTest, DownloadWithoutContentLengthHasNoTotal) {
  auto updater = Updater::build(settings(), http::curl_client()).value();
  uint64_t received = 0;
  auto body = fetch(updater, update_for("/chunked.tar.gz", "prehashed"),
                               [&](uint64_t n, std::optional<uint64_t> total) {
                                 received += n;
                                 EXPECT_FALSE(total.has_value());
                               });
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(*body, *package_);
  EXPECT_EQ(received, package_->size());
  // verify() takes the bytes directly, so the signature can be checked here without an
  // installation.
  EXPECT_TRUE(updater.verify(update_for("/chunked.tar.gz", "prehashed"), *body).ok());
}

// The package download's edges: https only (redirects included), the lenient reading of
// "Content-Length", a stall limit instead of a whole-transfer limit, and a cap on the size.
TEST_F(UpdaterTest, PackageDownloadEdges) {
  auto s = settings();
  s.timeout_ms = 300;           // the manifest's whole-request limit: not the package's
  s.stall_timeout_ms = 1500;
  s.max_package_bytes = 1 << 20;  // the test package is smaller
  // The default pauses add up to at least a minute, which the stalled case would have to sit
  // through.
  s.retry_pauses_ms = {100};      // a stalled download is taken up once, and stalls again
  // Were the package larger than the cap, the cases that should succeed would fail for a reason
  // that has nothing to do with them.
  ASSERT_LT(package_->size(), 1u << 20);
  const std::string plain_url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/pkg.tar.gz";
  struct Case {
    std::string name, path, expect;  // expect: "ok", "ok, no total" or the error text
  } cases[] = {
      {"redirect within https", "/to-pkg.tar.gz", "ok"},
      {"not a number", "/odd-length.tar.gz", "ok, no total"},
      {"slower than the whole-request limit", "/slow.tar.gz", "ok"},
      {"plain http", plain_url, http::https_only_text(plain_url)},
      {"redirect to plain http", "/to-plain.tar.gz", http::https_only_text(plain_url)},
      {"stalled", "/stalled.tar.gz", http::stalled_text(1500)},
      {"announced too large", "/huge.tar.gz", package_too_large_text(1 << 20)},
  };
  auto updater = Updater::build(s, http::curl_client()).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Update u = update_for(c.path, "prehashed");
    // A case that gives a full URL replaces the one update_for() built, which would have put the
    // server's base in front of it.
    if (c.path.rfind("http", 0) == 0) u.entry.url = c.path;
    uint64_t received = 0;
    std::optional<uint64_t> total;
    auto body = fetch(updater, u, [&](uint64_t n, std::optional<uint64_t> t) {
      received += n;
      total = t;
    });
    // Matches both "ok" and "ok, no total"; anything else is the expected error text.
    if (c.expect.rfind("ok", 0) != 0) {
      ASSERT_FALSE(body.ok());
      EXPECT_EQ(body.error(), c.expect);
      // The length in the headers is enough to refuse, so not even the first 1,000 bytes are
      // reported.
      if (c.name == "announced too large") EXPECT_EQ(received, 0u);
      continue;
    }
    ASSERT_TRUE(body.ok()) << body.error();
    EXPECT_EQ(*body, *package_);
    EXPECT_EQ(received, package_->size());
    // Only a plain "ok" has a total. The unreadable length gives none, though the body arrives
    // whole.
    EXPECT_EQ(total, c.expect == "ok" ? std::optional<uint64_t>(package_->size()) : std::nullopt);
  }
  // A cap of whole mebibytes is written in MiB; one that is not, as in the last check of this
  // test, is written in bytes.
  EXPECT_EQ(package_too_large_text(512u << 20), "更新包超过 512 MiB 上限");

  // A body that grows past the cap without announcing it.
  s.max_package_bytes = package_->size() - 1;
  // With the cap one byte below the size and no length announced, the refusal can come only from
  // counting what arrives. The null callback means that progress is not reported.
  auto capped = fetch(Updater::build(s, http::curl_client()).value(), update_for("/chunked.tar.gz", "prehashed"), nullptr);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error(), "更新包超过 " + std::to_string(package_->size() - 1) + " 字节 上限");
}

// A dropped package download goes on where it stopped, over https, and what is installed is the
// whole signed file; a file that changed meanwhile is taken again from its start.
TEST_F(UpdaterTest, ADroppedPackageDownloadResumesOrStartsOver) {
  struct Case {
    std::string path;
    std::vector<std::string> ranges;  // the Range header of each request
    int restarts;
  };
  // The same integer division as in the handler, so an odd size gives the same offset on both
  // sides.
  const std::string half = "bytes=" + std::to_string(package_->size() / 2) + "-";
  // The changed file takes three requests: the old file from its start, a resumption at half of
  // its length, which is the package's plus four, and then the new file without a Range.
  const Case cases[] = {
      {"/drop-once.tar.gz", {"", half}, 0},
      {"/changes.tar.gz", {"", "bytes=" + std::to_string((package_->size() + 4) / 2) + "-", ""}, 1},
  };
  auto updater = Updater::build(settings(), http::curl_client()).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The handler of /changes.tar.gz takes the first entry in this list for the first request,
      // so entries left by the case before would make it serve the new file at once.
      ranges_.clear();
    }
    ScratchDir apps;
    make_bundle(apps.path / "Vantoro.app", "2.0.0");
    uint64_t received = 0;
    int restarts = 0;
    auto r = updater.download_and_install(
        update_for(c.path, "prehashed"), [&](uint64_t n, std::optional<uint64_t>) { received += n; }, {},
        apps.path / "Vantoro.app", [&] {
          ++restarts;
          // What was counted belongs to the file that was given up. Without the reset the total
          // would be half of the old file plus the whole new one.
          received = 0;
        });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(bundle_version(apps.path / "Vantoro.app"), "2.0.1");
    // For the resumed download this also shows that the two halves were counted once each, with no
    // overlap.
    EXPECT_EQ(received, package_->size());
    EXPECT_EQ(restarts, c.restarts);
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(ranges_, c.ranges);
  }
}

// A package that trickles in below the minimum rate fails in the user's words, and leaves the
// installed bundle and nothing else beside it.
TEST_F(UpdaterTest, ATrickleBelowTheMinimumRateFails) {
  auto s = settings();
  // At a byte every 20 ms about 20 bytes arrive in a 400 ms window, far below 65,536.
  s.min_rate_bytes = 64 << 10;
  s.min_rate_window_ms = 400;  // a minute in the shell
  auto updater = Updater::build(s, http::curl_client()).value();
  ScratchDir apps;
  make_bundle(apps.path / "Vantoro.app", "2.0.0");
  auto r = updater.download_and_install(update_for("/trickle.tar.gz", "prehashed"), {}, {}, apps.path / "Vantoro.app");
  ASSERT_FALSE(r.ok());
  // Just the start of the text is compared, as the number of bytes that follows depends on timing.
  // The window of 400 ms is shown as 1 second.
  EXPECT_EQ(r.error().rfind("下载过慢：1 秒内只收到 ", 0), 0u) << r.error();
  EXPECT_EQ(bundle_version(apps.path / "Vantoro.app"), "2.0.0");
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(apps.path)) beside.push_back(e.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"Vantoro.app"});
  UpdaterSettings defaults;
  // The values above are shortened for the test; these are the ones an updater gets when nothing
  // is set.
  EXPECT_EQ(defaults.min_rate_bytes, 64u << 10);
  EXPECT_EQ(defaults.min_rate_window_ms, 60'000);
}

TEST_F(UpdaterTest, TheManifestIsCapped) {
  auto s = settings();
  s.max_manifest_bytes = 4096;
  const std::string padding(5000, ' ');
  // Spaces between members are legal JSON, so size is the one thing wrong with this manifest: the
  // same body is accepted below under a cap of 1 MiB.
  serve_manifest(R"({"version":"2.0.1",)" + padding + R"("url":"https://x.test/p","signature":"x"})");
  auto r = Updater::build(s, http::curl_client())->check();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), manifest_too_large_text(4096));
  EXPECT_EQ(manifest_too_large_text(1 << 20), "更新清单超过 1 MiB 上限");
  s.max_manifest_bytes = 1 << 20;
  auto fits = Updater::build(s, http::curl_client())->check();
  ASSERT_TRUE(fits.ok()) << fits.error();
  EXPECT_TRUE(fits->has_value());
}

TEST(SignedVersion, FirstVersionFieldDecides) {
  // Fields are separated by tabs, and the first that starts with "version:" is taken.
  EXPECT_EQ(signed_version("timestamp:1\tversion:2.0.1\tversion:3.0.0"), "2.0.1");
  // More than one leading v is dropped.
  EXPECT_EQ(signed_version("version:vv2.0.1"), "2.0.1");
  // An empty version is still a version field, and so differs from having none.
  EXPECT_EQ(signed_version("version:"), "");
  // A space does not separate fields: this is a single field that starts with "a", so no version
  // is found.
  EXPECT_EQ(signed_version("a version:2.0.1"), std::nullopt);
  EXPECT_EQ(signed_version("timestamp:1"), std::nullopt);
  // An empty reason is filled in with the standard phrase; a reason that the server gave is kept.
  EXPECT_EQ(status_text(404, ""), "404 Not Found");
  EXPECT_EQ(status_text(418, "I'm a teapot"), "418 I'm a teapot");
}

}  // namespace
}  // namespace vantoro::update

namespace vantoro::update {
namespace {

// What scripts/release.sh publishes is what the updater accepts.
TEST(ReleaseScript, ItsManifestAndPackageInstall) {
  // Runs the script as a release would, serves its output folder and lets an updater check,
  // download, verify and install from it. A change to the manifest, the signed comment or the
  // package layout on one side alone fails here.
  ScratchDir dir;
  ASSERT_TRUE(make_certificate(dir.path));
  auto keys = minisign::testing::KeyPair::make(dir.path, "release");
  make_bundle(dir.path / "built/Some.app", "2.0.1", 3);
  // What the script reads from a built bundle: its version and the key compiled into it.
  write_text(dir.path / "built/Some.app/Contents/Info.plist",
             "<plist><dict>\n<key>CFBundleShortVersionString</key>\n<string>2.0.1</string>\n</dict></plist>\n");
  write_text(dir.path / "built/Some.app/Contents/MacOS/Vantoro",
             "#!/bin/sh\necho 2.0.1\n# " + minisign::base64_encode(keys.public_text()) + "\n");
  HttpsServer server(dir.path);
  const fs::path out = dir.path / "out";
  // httplib refuses to mount a folder that does not exist, so it is made before the script has
  // written anything; files that appear in it later are served all the same.
  fs::create_directories(out);
  ASSERT_TRUE(server.server().set_mount_point("/download/linux/x86_64", out.string()));
  ASSERT_TRUE(server.start());
  // The script writes this address into the manifest as the place of the package, so the server is
  // started before the script runs.
  const std::string base = server.base() + "/download/linux/x86_64";
  ASSERT_EQ(run_command({VANTORO_SOURCE_DIR "/scripts/release.sh", "--key", keys.secret_file.string(),
                         "--url-base", base, "--bundle", (dir.path / "built/Some.app").string(),
                         "--version", "2.0.1", "--notes", "说明", "--out", out.string()}),
            0);

  UpdaterSettings s;
  // With linux and x86_64 filled in, this is the mounted folder, so the manifest has to be named
  // latest.json.
  s.endpoints = {server.base() + "/download/{{target}}/{{arch}}/latest.json"};
  s.pubkey = minisign::base64_encode(keys.public_text());
  s.extra_ca_file = (dir.path / "cert.pem").string();
  s.current_version = "2.0.0";
  s.target = "linux";
  s.arch = "x86_64";
  s.bundle_type = "app";
  auto updater = Updater::build(s, http::curl_client()).value();
  auto found = updater.check();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version_text, "2.0.1");
  EXPECT_EQ((*found)->notes, "说明");
  // The bundle was built as Some.app and goes over an installed Vantoro.app, which keeps its own
  // name.
  make_bundle(dir.path / "apps/Vantoro.app", "2.0.0");
  auto r = updater.download_and_install(**found, {}, {}, dir.path / "apps/Vantoro.app");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(bundle_version(dir.path / "apps/Vantoro.app"), "2.0.1");
}

}  // namespace
}  // namespace vantoro::update

namespace vantoro::update {
namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
uint64_t status_kib(const std::string& field) {
  // A line reads like "VmRSS:   123456 kB". After the name and colon are cut off, stoull skips the
  // blanks and stops before the unit, giving 123456. A field that is not there gives 0.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  return 0;
}

// The largest resident size `run` reaches, in KiB: the kernel's peak, reset before the run.
uint64_t peak_kib_during(const std::function<void()>& run) {
  // Writing 5 to this file makes the kernel start the VmHWM peak afresh. The flush forces the
  // write while the stream can still report whether it was accepted.
  const bool reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush);
  // Where the peak cannot be reset, a sampler every 5 ms stands in for it.
  std::atomic<bool> done{false};
  std::atomic<uint64_t> sampled{0};
  std::thread sampler;
  if (!reset) {
    sampler = std::thread([&] {
      while (!done) {
        // Only this thread writes the value, so reading it and storing the larger one needs no
        // lock. A peak that falls between two samples is missed, so this is an estimate from
        // below.
        sampled = std::max<uint64_t>(sampled, status_kib("VmRSS"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  run();
  // Set after the run and followed by the join, so the sampler has stored its last value before it
  // is read.
  done = true;
  if (sampler.joinable()) sampler.join();
  return reset ? status_kib("VmHWM") : sampled.load();
}

#if defined(__SANITIZE_ADDRESS__)
// Drops the memory bound alone; the download, the refusal and the installed files are still
// checked.
constexpr bool kSanitized = true;  // the sanitizer keeps freed memory in quarantine: no bound
#else
constexpr bool kSanitized = false;
#endif

// The package goes to disk as it arrives and is verified and unpacked from there: the process
// stays within 100 MiB of its size before the download, for a package of 160 MiB with either
// signature algorithm, and for a body without a length that runs past the 512 MiB cap.
TEST(PackageMemory, ALargePackageNeverComesIntoMemory) {
  ScratchDir dir;
  ASSERT_TRUE(make_certificate(dir.path));
  const KeyPair key = KeyPair::make(dir.path, "big");
  make_bundle(dir.path / "stage/Vantoro.app", "2.0.1");
  {
    // Incompressible filler, written a mebibyte at a time.
    std::ofstream blob(dir.path / "stage/Vantoro.app/Contents/Resources/blob.bin", std::ios::binary);
    std::string piece(1 << 20, '\0');
    uint32_t x = 7;
    for (int i = 0; i < 160; ++i) {
      // The unsigned product wraps, which is well defined, and the top byte is taken because the
      // low bits of such a generator repeat quickly. The state carries over from piece to piece,
      // so the blob does not repeat a mebibyte that gzip could shorten.
      for (auto& c : piece) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
      blob.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
  }
  const fs::path pkg = dir.path / "big.tar.gz";
  ASSERT_EQ(run_command({"tar", "-C", (dir.path / "stage").string(), "-I", "gzip -1", "-cf", pkg.string(),
                         "Vantoro.app"}),
            0);
  // The unpacked copy is no longer needed, and it takes up another 160 MiB of disk.
  fs::remove_all(dir.path / "stage");
  const uint64_t size = fs::file_size(pkg);
  // Makes sure that the filler did not compress; a small package would stay under the bound and
  // prove nothing.
  ASSERT_GT(size, uint64_t{160} << 20);
  const std::string prehashed = minisign::base64_encode(key.sign(pkg, "version:2.0.1", false, dir.path / "p.minisig"));
  const std::string plain = minisign::base64_encode(key.sign(pkg, "version:2.0.1", true, dir.path / "l.minisig"));

  HttpsServer server(dir.path);
  const int file = ::open(pkg.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  server.server().Get("/big.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    // The server runs in the process being measured, so it must not hold the package either: it
    // reads at most 64 KiB at a time from disk. The provider refers to size and file in the test's
    // scope, which therefore have to outlive the server's work.
    res.set_content_provider(size, "application/octet-stream", [&](size_t offset, size_t length, httplib::DataSink& sink) {
      char buffer[1 << 16];
      // pread takes its own offset and leaves the descriptor's position alone, so overlapping
      // requests do not disturb each other. An error or an early end of the file gives no bytes,
      // and the transfer is aborted.
      const ssize_t n = ::pread(file, buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
      return n > 0 && sink.write(buffer, static_cast<size_t>(n));
    });
  });
  // No length, and more than the cap: 600 MiB.
  server.server().Get("/endless.tar.gz", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
      // One block, sent over and over, keeps the server's own share of memory constant: 9,600 of
      // them make 600 MiB.
      static const std::string piece(1 << 16, 'e');
      if (offset >= (uint64_t{600} << 20)) {
        sink.done();
        return true;
      }
      return sink.write(piece.data(), piece.size());
    });
  });
  ASSERT_TRUE(server.start());

  UpdaterSettings s;
  // check() is not called in this test; the endpoint is here because build() refuses an empty
  // list.
  s.endpoints = {server.base() + "/latest.json"};
  s.pubkey = minisign::base64_encode(key.public_text());
  s.extra_ca_file = (dir.path / "cert.pem").string();
  s.current_version = "2.0.0";
  s.target = "linux";
  s.arch = "x86_64";
  s.bundle_type = "app";
  // max_package_bytes is left at its default, so the last case tests the cap that an updater has
  // when nothing is set.
  auto updater = Updater::build(s, http::curl_client()).value();
  struct Case {
    std::string name, path, signature;
    bool installs;
  } cases[] = {
      {"prehashed signature", "/big.tar.gz", prehashed, true},
      {"plain signature", "/big.tar.gz", plain, true},
      {"no length, past the cap", "/endless.tar.gz", prehashed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir apps;
    make_bundle(apps.path / "Vantoro.app", "2.0.0");
    Update u;
    u.version = parse_version("2.0.1").value();
    u.version_text = "2.0.1";
    u.entry = {server.base() + c.path, c.signature};
    uint64_t received = 0;
    Result<void> r = ok();
    // Taken right before the run, so what the test, the server and the earlier cases already hold
    // is not charged to this download.
    const uint64_t idle = status_kib("VmRSS");
    const uint64_t peak = peak_kib_during([&] {
      r = updater.download_and_install(u, [&](uint64_t n, std::optional<uint64_t>) { received += n; }, {},
                                       apps.path / "Vantoro.app");
    });
    // The difference is made signed before it is divided, so a peak below the idle size prints as
    // a negative number and not as a huge one.
    std::printf("[ memory   ] %s: %llu MiB received, idle %llu MiB, peak %llu MiB (+%lld MiB)\n", c.name.c_str(),
                static_cast<unsigned long long>(received >> 20), static_cast<unsigned long long>(idle >> 10),
                static_cast<unsigned long long>(peak >> 10), static_cast<long long>(peak - idle) / 1024);
    if (c.installs) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(received, size);
      EXPECT_EQ(bundle_version(apps.path / "Vantoro.app"), "2.0.1");
      // The installed blob has its full length, so unpacking did not stop early.
      EXPECT_EQ(fs::file_size(apps.path / "Vantoro.app/Contents/Resources/blob.bin"), uint64_t{160} << 20);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), package_too_large_text(512u << 20));
      // The callback hears of exactly 536,870,912 bytes, the cap itself, and of nothing beyond it.
      EXPECT_EQ(received, uint64_t{512} << 20);
      EXPECT_EQ(bundle_version(apps.path / "Vantoro.app"), "2.0.0");
    }
    // Both values are in KiB, and 100 shifted by 10 is 102,400 KiB, or 100 MiB. Holding the
    // package of over 160 MiB in memory would break the bound.
    if (!kSanitized) EXPECT_LT(peak, idle + (100u << 10)) << "KiB";
  }
  // Stopped before the descriptor is closed, since the handler of /big.tar.gz reads from it.
  server.stop();
  ::close(file);
}

}  // namespace
}  // namespace vantoro::update
