// The update check against a real HTTPS server on 127.0.0.1: endpoint order
// and status rules, request headers and placeholders, TLS verification, and
// the version rule end to end. The certificate authority is made at test
// time with the openssl tool; the server is tests/data/update_server.py.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_http.hpp"
#include "request_trust.hpp"
#include "system_trust_on_demand.hpp"
#include "trellis_glib/gobject_ptr.hpp"
#include "update_check.hpp"
#include "update_test_support.hpp"

namespace trellis {
namespace {

using nlohmann::json;

const UpdateTarget kLinux{"linux", "x86_64", "app"};

// A port on which nothing listens: bound once by us, then released.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // addr is value-initialised, so sin_port is 0 and bind has the kernel choose a free port on the
  // loopback address.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  // The chosen port is only known after bind; getsockname reads it back in network byte order,
  // hence the ntohs on return.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Closing releases the port without ever listening on it, so nothing accepts connections there;
  // the cases map it to kClosed and expect "no answer".
  close(fd);
  return ntohs(addr.sin_port);
}

// Serialises a release document that offers both Linux keys; each package URL embeds the version,
// so a test can tell from the URL alone which release and which key was chosen.
std::string release(const std::string& version, const json& extra = json::object()) {
  json doc = {{"version", version},
              {"notes", "notes of " + version},
              {"pub_date", "2024-05-01T12:30:00Z"},
              {"platforms",
               {{"linux-x86_64-app", {{"url", "https://d.example/" + version + "/app.tar.gz"}, {"signature", "sig-app"}}},
                {"linux-x86_64", {{"url", "https://d.example/" + version + "/plain.tar.gz"}, {"signature", "sig-plain"}}}}}};
  // Merges extra over the top-level members and replaces those of the same name; bad-date.json
  // uses this to swap pub_date for text that is not RFC 3339.
  doc.update(extra);
  return doc.dump();
}

// Suite fixture: the keys and both servers are built once and shared by every test, so each test
// reads the server logs from a `before` snapshot instead of from zero.
class UpdateCheckServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The temporary directory comes first: every authority, certificate and key file below is
    // written under its path, and trusting() reads the anchors from there.
    keys_ = std::make_unique<test_support::TempDir>("update-check-test-");
    ASSERT_TRUE(test_support::make_authority(keys_->path(), "ca"));
    ASSERT_TRUE(test_support::make_authority(keys_->path(), "other-ca"));
    // The main server's certificate is signed by "ca", so trusting("ca") verifies it, and neither
    // the system store nor "other-ca" does.
    ASSERT_TRUE(test_support::make_server_certificate(keys_->path(), "server", "ca"));
    server_ = std::make_unique<test_support::UpdateServer>(keys_->path() / "server.pem", keys_->path() / "server.key");
    // Runs only after server_ exists, because serve_feeds dereferences it.
    serve_feeds();
    // A second chain under "other-ca" lets one test run two requests at once, each needing its own
    // anchors.
    ASSERT_TRUE(test_support::make_server_certificate(keys_->path(), "other-server", "other-ca"));
    other_server_ = std::make_unique<test_support::UpdateServer>(keys_->path() / "other-server.pem",
                                                                 keys_->path() / "other-server.key");
    other_server_->put("/feed/newer.json", release("0.14.0"));
  }

  static void TearDownTestSuite() {
    // Torn down in reverse order of creation: both servers stop before the directory that holds
    // their certificate and key files goes.
    other_server_.reset();
    server_.reset();
    keys_.reset();
  }

  // Registers every route the tests use on the main server; the comments below give the outcome
  // the tests expect from each route.
  static void serve_feeds() {
    test_support::UpdateServer& s = *server_;
    // newer and second are both above the default current version 0.13.1; second only ever follows
    // newer, which shows that the first release document ends the search.
    s.put("/feed/newer.json", release("0.14.0"));
    s.put("/feed/second.json", release("0.15.0"));
    // Equal to the default current version: a 2xx document that offers no update and still ends
    // the search.
    s.put("/feed/same.json", release("0.13.1"));
    // A flat document with one top-level url and signature and no platforms.
    s.put("/feed/flat.json",
          json{{"version", "0.14.1"}, {"url", "https://d.example/flat.tar.gz"}, {"signature", "sig-flat"}}.dump());
    // Carries only a darwin key, so neither Linux key matches; the check then fails with "no
    // package for platform" instead of trying the next endpoint.
    s.put("/feed/other-platform.json",
          json{{"version", "0.14.0"}, {"platforms", {{"darwin-aarch64", {{"url", "https://d.example/m"}, {"signature", "s"}}}}}}
              .dump());
    s.put("/feed/bad-date.json", release("0.14.0", {{"pub_date", "1 May 2024"}}));
    // A 204 with an empty body ends the check at once with no update, and later endpoints are not
    // asked.
    s.put("/feed/none", "", 204);
    // Non-2xx answers, this 404 and the 500 below even though it has a valid body, are passed over
    // for the next endpoint and are not remembered as errors.
    s.put("/feed/missing", "gone", 404);
    s.put("/feed/broken", release("0.14.0"), 500);
    // A 2xx body that is not JSON: the check remembers the error and tries the next endpoint.
    s.put("/feed/garbage", "<html>not a feed</html>");
    s.put("/feed/truncated", R"({"version":"0.14.0",)");
    // As the short-body test describes, the body ends before its announced length; the check
    // reports "no answer" once the connection closes.
    s.truncate("/feed/truncated");
    // A redirect that the check follows, so the log shows the redirect's own path first and then
    // its target's.
    s.redirect("/feed/redirect", 302, "https://127.0.0.1:{port}/feed/newer.json");
    // A redirect from HTTPS to plain HTTP is not followed; the check fails with "no answer" after
    // this one request.
    s.redirect("/feed/redirect-plain", 302, "http://127.0.0.1:{port}/feed/newer.json");
    // Here the chosen package URL is plain http under the app key, and below it is the flat url;
    // both fail with "is not an HTTPS URL".
    s.put("/feed/plain-package.json",
          json{{"version", "0.14.0"},
               {"platforms", {{"linux-x86_64-app", {{"url", "http://d.example/app.tar.gz"}, {"signature", "s"}}}}}}
              .dump());
    s.put("/feed/plain-flat-package.json",
          json{{"version", "0.14.0"}, {"url", "http://d.example/app.tar.gz"}, {"signature", "s"}}.dump());
    // Routes that break the transfer. BrokenServersEndAsFailedChecks pairs each one with the limit
    // that must end it: silent with the stall window, endless with the body bound, drip with the
    // minimum rate.
    s.misbehave("/feed/silent", "silent");
    s.misbehave("/feed/endless", "endless");
    s.misbehave("/feed/drip", "drip");
    // A normal body whose announced length, set on the next line, is far above the 1048576-byte
    // bound the tests expect the check to apply.
    s.put("/feed/huge-length", release("0.14.0"));
    s.misbehave("/feed/huge-length", "length", "100000000000");
    // Redirects to itself; the check stops with "more than 10 redirects".
    s.redirect("/feed/loop", 302, "https://127.0.0.1:{port}/feed/loop");
    // One route per version for the version-rule table; each serves release(v), so an offered
    // descriptor's version equals the last segment of the path.
    for (const char* v : {"0.13.1", "0.12.9", "0.13.2-beta.1", "0.13.1-rc.1", "0.13.1+2", "0.13.1+0", "0.13.0+99",
                          "1.0.0", "0.13.10", "0.2.0"}) {
      s.put("/v/" + std::string(v), release(v));
    }
  }

  // Absolute HTTPS URL of a route on the main server.
  static std::string url(const std::string& route) { return server_->url(route); }

  // Every request the server has received, oldest first.
  static std::vector<json> requests() { return server_->requests(); }

  // Names <authority>.pem in the key directory as the request's trust anchor file; for example,
  // trusting("ca") names the authority that signed the main server.
  static HttpOptions trusting(const std::string& authority) {
    HttpOptions http;
    http.trust_anchor_file = (keys_->path() / (authority + ".pem")).string();
    return http;
  }

  // Runs check_update with settings that name the endpoints and a fixed pubkey; by default the
  // current version is 0.13.1 and the anchors are those of "ca".
  static Result<std::optional<UpdateDescriptor>> check(const std::vector<std::string>& endpoints,
                                                       const std::string& current = "0.13.1",
                                                       const HttpOptions& http = trusting("ca")) {
    auto version = SemVer::parse(current);
    // EXPECT rather than ASSERT, because a fatal gtest assertion only compiles in a function that
    // returns void.
    EXPECT_TRUE(version);
    return check_update(json{{"endpoints", endpoints}, {"pubkey", "a2V5"}}, *version, kLinux, http);
  }

  // Inline statics, so the suite setup fills them once and every test and every static helper
  // reads the same objects.
  static inline std::unique_ptr<test_support::TempDir> keys_;
  static inline std::unique_ptr<test_support::UpdateServer> server_;
  // Its certificate is signed by "other-ca".
  static inline std::unique_ptr<test_support::UpdateServer> other_server_;
};

// The TLS backend's process-wide default database, as anyone in the
// process would get it now.
GObjectPtr<GTlsDatabase> process_default_trust() {
  // g_tls_backend_get_default_database returns a new reference, which adopt takes over so that it
  // is released at scope end; the tests compare its pointer with the database they installed.
  return GObjectPtr<GTlsDatabase>::adopt(g_tls_backend_get_default_database(g_tls_backend_get_default()));
}

// A check that runs on a thread of its own against a server that never
// answers: it stays in flight, past its handshake, until its stall limit.
class CheckInFlight {
 public:
  // before_ is read before thread_ starts. Members are initialised in declaration order, and
  // before_ and result_ are declared ahead of thread_, so the thread always writes into an
  // optional that already exists.
  CheckInFlight(test_support::UpdateServer& server, std::function<Result<std::optional<UpdateDescriptor>>()> check)
      : before_(server.requested().size()), thread_([this, check] { result_.emplace(check()); }) {
    // Polls every 20 ms until the server logs a new request, which can only happen after the TLS
    // handshake has passed, or until 30 s have gone by.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.requested().size() == before_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // This is false after the deadline, and the thread may still be running; finish() or the
    // destructor joins it.
    asked_ = server.requested().size() > before_;
  }
  ~CheckInFlight() {
    // Joining here keeps a test that leaves early through an ASSERT from destroying a joinable
    // thread, which would call std::terminate.
    if (thread_.joinable()) thread_.join();
  }
  // Whether the server received the request within 30 s.
  bool asked() const { return asked_; }
  // Joins first, because the thread writes result_. Call it at most once: joining the finished
  // thread again throws, and result_ has already been moved from.
  Result<std::optional<UpdateDescriptor>> finish() {
    thread_.join();
    return std::move(*result_);
  }

 private:
  // Size of the server's request log when the check was launched.
  std::size_t before_;
  // Empty until the thread stores the check's result.
  std::optional<Result<std::optional<UpdateDescriptor>>> result_;
  std::thread thread_;
  bool asked_ = false;
};

// An endpoint of a case: a route of the server, or one of these.
constexpr const char* kClosed = "closed port";
constexpr const char* kWrongHost = "name not in the certificate";
constexpr const char* kPlainHttp = "plain http";
constexpr const char* kNotAUrl = "not a URL";

// One row of the endpoint table: the endpoints in order, the expected outcome, and the exact paths
// the server must see.
struct EndpointCase {
  const char* name;
  std::vector<std::string> endpoints;
  const char* offered;  // the version offered; "" for no update; nullptr for a failed check
  // Read only when offered is nullptr.
  const char* error;    // part of the error text when the check fails
  std::vector<std::string> requested;  // the paths the server saw, in order
};

// Each case runs a full check against the shared server and compares both its outcome and the
// sequence of requested paths, so a case also proves which endpoints were never asked.
TEST_F(UpdateCheckServer, EndpointsInOrderWithTheStatusRules) {
  const std::vector<EndpointCase> cases = {
      {"one endpoint with a newer release", {"/feed/newer.json"}, "0.14.0", nullptr, {"/feed/newer.json"}},
      {"204 is no update", {"/feed/none"}, "", nullptr, {"/feed/none"}},
      {"204 ends the search at once", {"/feed/none", "/feed/newer.json"}, "", nullptr, {"/feed/none"}},
      {"the first release document wins", {"/feed/newer.json", "/feed/second.json"}, "0.14.0", nullptr,
       {"/feed/newer.json"}},
      {"404 then a release", {"/feed/missing", "/feed/newer.json"}, "0.14.0", nullptr,
       {"/feed/missing", "/feed/newer.json"}},
      {"404 then 204", {"/feed/missing", "/feed/none"}, "", nullptr, {"/feed/missing", "/feed/none"}},
      {"only non-2xx answers", {"/feed/broken", "/feed/missing"}, nullptr, "no valid release document",
       {"/feed/broken", "/feed/missing"}},
      {"no answer then a release", {kClosed, "/feed/newer.json"}, "0.14.0", nullptr, {"/feed/newer.json"}},
      {"invalid document then a release", {"/feed/garbage", "/feed/newer.json"}, "0.14.0", nullptr,
       {"/feed/garbage", "/feed/newer.json"}},
      {"invalid document is remembered past a 404", {"/feed/garbage", "/feed/missing"}, nullptr, "not valid JSON",
       {"/feed/garbage", "/feed/missing"}},
      {"the last remembered error is given", {"/feed/garbage", kClosed}, nullptr, "no answer", {"/feed/garbage"}},
      {"the last remembered error is given, other order", {kClosed, "/feed/garbage"}, nullptr, "not valid JSON",
       {"/feed/garbage"}},
      {"no answer", {kClosed}, nullptr, "no answer", {}},
      {"a transfer that breaks off", {"/feed/truncated"}, nullptr, "no answer", {"/feed/truncated"}},
      {"host name not in the certificate", {kWrongHost}, nullptr, "no answer", {}},
      {"a redirect is followed", {"/feed/redirect"}, "0.14.0", nullptr, {"/feed/redirect", "/feed/newer.json"}},
      {"no redirect from HTTPS to plain HTTP", {"/feed/redirect-plain"}, nullptr, "no answer",
       {"/feed/redirect-plain"}},
      {"a plain HTTP endpoint is refused", {kPlainHttp, "/feed/newer.json"}, nullptr, "not an HTTPS URL", {}},
      {"an endpoint that is not a URL fails the check", {kNotAUrl, "/feed/newer.json"}, nullptr, "not a valid URL",
       {}},
      {"a flat document", {"/feed/flat.json"}, "0.14.1", nullptr, {"/feed/flat.json"}},
      {"no package for this platform", {"/feed/other-platform.json", "/feed/newer.json"}, nullptr,
       "no package for platform `linux-x86_64-app`", {"/feed/other-platform.json"}},
      {"a bad pub_date", {"/feed/bad-date.json"}, nullptr, "RFC 3339", {"/feed/bad-date.json"}},
      {"the same version is no update", {"/feed/same.json", "/feed/newer.json"}, "", nullptr, {"/feed/same.json"}},
  };
  // Taken once and reused by every kClosed endpoint in the table.
  const int closed = closed_port();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> endpoints;
    for (const auto& e : c.endpoints) {
      if (e == kClosed) {
        // Nothing listens here, so the request never reaches a server and adds nothing to the log;
        // later endpoints are still tried.
        endpoints.push_back("https://127.0.0.1:" + std::to_string(closed) + "/feed/newer.json");
      } else if (e == kWrongHost) {
        // The same server reached under the name localhost, which the case expects its certificate
        // not to cover, so the handshake fails before any request is sent.
        endpoints.push_back("https://localhost:" + std::to_string(server_->port()) + "/feed/newer.json");
      } else if (e == kPlainHttp) {
        // The right server over plain http: it is refused before any request, and the whole check
        // fails even though an HTTPS endpoint follows.
        endpoints.push_back("http://127.0.0.1:" + std::to_string(server_->port()) + "/feed/newer.json");
      } else if (e == kNotAUrl) {
        // Port 99999 is above 65535, so the text does not parse as a URL and the check fails
        // before any request is sent.
        endpoints.push_back("https://127.0.0.1:99999/feed/newer.json");
      } else {
        endpoints.push_back(url(e));
      }
    }
    // The server log is shared by all tests, so only the entries after this index belong to this
    // case.
    const std::size_t before = requests().size();
    auto result = check(endpoints);
    if (c.offered == nullptr) {
      // gtest evaluates the streamed message only when the assertion fails, that is when result
      // holds a value, so result-> is valid there.
      ASSERT_FALSE(result) << "offered " << (result->has_value() ? (*result)->version : "nothing");
      EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().message;
    } else {
      // Likewise, error() is read only when the check failed.
      ASSERT_TRUE(result) << result.error().message;
      // An empty string stands for "no update", which matches offered "" in the table.
      EXPECT_EQ(result->has_value() ? (*result)->version : "", c.offered);
    }
    std::vector<std::string> seen;
    const auto all = requests();
    // Paths of the new log entries, oldest first; a redirect contributes both its own path and its
    // target's.
    for (std::size_t i = before; i < all.size(); ++i) seen.push_back(all[i]["path"].get<std::string>());
    EXPECT_EQ(seen, c.requested);
  }
}

// The descriptor takes version, notes and pub_date from the document, current_version from the
// caller, pubkey from the settings, and url and signature from the app key, which release() offers
// beside the plain key.
TEST_F(UpdateCheckServer, DescriptorCarriesTheChosenPackage) {
  auto result = check({url("/feed/newer.json")});
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(result->has_value());
  const UpdateDescriptor& d = **result;
  EXPECT_EQ(d.version, "0.14.0");
  EXPECT_EQ(d.current_version, "0.13.1");
  EXPECT_EQ(d.notes, "notes of 0.14.0");
  EXPECT_EQ(d.pub_date, "2024-05-01T12:30:00Z");
  EXPECT_EQ(d.platform_key, "linux-x86_64-app");
  EXPECT_EQ(d.download_url, "https://d.example/0.14.0/app.tar.gz");
  EXPECT_EQ(d.signature, "sig-app");
  EXPECT_EQ(d.pubkey, "a2V5");
}

TEST_F(UpdateCheckServer, SendsAcceptAndUserAgent) {
  const std::size_t before = requests().size();
  // /feed/none answers 204, so the check succeeds with no update after exactly one request, whose
  // headers are then inspected.
  ASSERT_TRUE(check({url("/feed/none")}));
  const auto all = requests();
  ASSERT_EQ(all.size(), before + 1);
  const json& headers = all.back()["headers"];
  EXPECT_EQ(headers.value("Accept", ""), "application/json");
  EXPECT_EQ(headers.value("User-Agent", ""), kUpdaterUserAgent);
}

TEST_F(UpdateCheckServer, PlaceholdersReachTheServerExpanded) {
  const std::size_t before = requests().size();
  // Placeholders in both the plain and the %7B%7B...%7D%7D forms, in the path and in the query;
  // the version's + must arrive as %2B, so 0.13.1+2 becomes 0.13.1%2B2.
  auto result = check({url("/u/{{target}}/{{arch}}/{{current_version}}?b=%7B%7Bbundle_type%7D%7D"
                           "&v=%7B%7Bcurrent_version%7D%7D&t=%7B%7Btarget%7D%7D-{{bundle_type}}")},
                      "0.13.1+2");
  EXPECT_FALSE(result);  // the server has no such route: 404
  const auto all = requests();
  ASSERT_EQ(all.size(), before + 1);
  EXPECT_EQ(all.back()["path"], "/u/linux/x86_64/0.13.1%2B2?b=app&v=0.13.1%2B2&t=linux-app");
}

TEST_F(UpdateCheckServer, CertificatesAreVerified) {
  // The system's trust store does not know the test authority, and another
  // authority did not sign the server's certificate.
  for (const HttpOptions& http : {HttpOptions{}, trusting("other-ca")}) {
    // HttpOptions{} sets no anchor file, so that case uses the system store; the other case trusts
    // an authority that did not sign the server.
    SCOPED_TRACE(http.trust_anchor_file.value_or("system trust store"));
    const std::size_t before = requests().size();
    auto result = check({url("/feed/newer.json")}, "0.13.1", http);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("no answer"), std::string::npos) << result.error().message;
    // No new log entry: verification fails in the handshake, before any HTTP request is sent.
    EXPECT_EQ(requests().size(), before);
  }
}

TEST_F(UpdateCheckServer, ARequestsAnchorsDoNotStayTheProcessDefault) {
  // While a request runs, its anchors stand in for the TLS backend's
  // default database; afterwards the process trusts what the system does.
  ASSERT_TRUE(check({url("/feed/newer.json")}));
  // The deleter drops the GObject reference, so every exit path releases the objects below, failed
  // ASSERTs included.
  struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
  };
  std::unique_ptr<GTlsCertificate, Unref> certificate(
      g_tls_certificate_new_from_file((keys_->path() / "server.pem").c_str(), nullptr));
  ASSERT_NE(certificate, nullptr);
  std::unique_ptr<GTlsDatabase, Unref> system(g_tls_backend_get_default_database(g_tls_backend_get_default()));
  ASSERT_NE(system, nullptr);
  std::unique_ptr<GSocketConnectable, Unref> identity(g_network_address_new("127.0.0.1", 443));
  const GTlsCertificateFlags flags = g_tls_database_verify_chain(
      system.get(), certificate.get(), G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(), nullptr,
      G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
  // flags is a bitmask. UNKNOWN_CA set means the default database found no trusted anchor for the
  // server's chain, so "ca" did not stay installed.
  EXPECT_TRUE(flags & G_TLS_CERTIFICATE_UNKNOWN_CA) << "the test authority is still trusted: flags " << flags;
}

// A request trusts its own anchors without lending them to the process: a
// default that someone set before is the default while the request runs
// and after it.
TEST_F(UpdateCheckServer, TheProcessDefaultTrustIsLeftAlone) {
  GTlsBackend* backend = g_tls_backend_get_default();
  // Someone else's default: a file database of "other-ca", which does not trust the main server.
  auto theirs = GObjectPtr<GTlsDatabase>::adopt(
      g_tls_file_database_new((keys_->path() / "other-ca.pem").c_str(), nullptr));
  ASSERT_TRUE(theirs);
  // Installed before the request, so the test can see whether the request replaces it while
  // running or afterwards.
  g_tls_backend_set_default_database(backend, theirs.get());
  {
    HttpOptions http = trusting("ca");
    // A 3 s stall window bounds how long the silent request keeps the test waiting.
    http.stall_window = std::chrono::seconds(3);
    // The lambda captures http by value because it runs on CheckInFlight's own thread.
    CheckInFlight silent(*server_, [http] { return check({url("/feed/silent")}, "0.13.1", http); });
    // asked() turns true only after the handshake has passed with the "ca" anchors, even though
    // the process default is the other-ca database.
    ASSERT_TRUE(silent.asked()) << "the request never reached the server";
    EXPECT_EQ(process_default_trust().get(), theirs.get()) << "a running request changed the process's default";
    // The silent route fails the check once the stall window has passed.
    EXPECT_FALSE(silent.finish());
  }
  ASSERT_TRUE(check({url("/feed/newer.json")}));
  EXPECT_EQ(process_default_trust().get(), theirs.get()) << "a finished request changed the process's default";
  // Resets the backend to its own default, so later tests in the process do not inherit the
  // other-ca database.
  g_tls_backend_set_default_database(backend, nullptr);
}

// Two requests in flight at once, each trusting another authority, each
// verify their server against their own anchors.
TEST_F(UpdateCheckServer, OverlappingRequestsVerifyAgainstTheirOwnAnchors) {
  HttpOptions first = trusting("ca");
  first.stall_window = std::chrono::seconds(3);
  // Held past its handshake on the silent route while the next checks run with other anchors.
  CheckInFlight silent(*server_, [first] { return check({url("/feed/silent")}, "0.13.1", first); });
  ASSERT_TRUE(silent.asked()) << "the first request never reached its server";

  // The other server verifies under "other-ca" while the first request, which trusts "ca", is
  // still open.
  auto second = check({other_server_->url("/feed/newer.json")}, "0.13.1", trusting("other-ca"));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->has_value());
  // Its own authority did not sign the first server's certificate.
  EXPECT_FALSE(check({other_server_->url("/feed/newer.json")}, "0.13.1", trusting("ca")));

  // The first got past its handshake with its own anchors; only its
  // silent server failed it.
  auto ended = silent.finish();
  ASSERT_FALSE(ended);
  // The error names the stall window, which shows the failure came from the silent server and not
  // from verification.
  EXPECT_NE(ended.error().message.find("no answer within 3 seconds"), std::string::npos) << ended.error().message;
}

// The process's default read on demand is the system's trust store: it
// trusts the system's own authorities, and not the test's.
TEST_F(UpdateCheckServer, TheSystemTrustReadOnDemandIsTheSystems) {
  const auto bundle = system_trust_bundle_path();
  // Without a known bundle there is no system authority to take as a sample, so the test is
  // skipped.
  if (!bundle) GTEST_SKIP() << "this system keeps no known bundle of trust anchors";
  use_system_trust_on_demand();
  auto on_demand = process_default_trust();
  ASSERT_TRUE(on_demand);
  const std::string pem = test_support::read_file(*bundle);
  const std::string end = "-----END CERTIFICATE-----";
  // Cuts out the first PEM block: everything up to and including the first END line, plus a
  // newline, so the PEM parser sees one complete certificate.
  const std::string first_authority = pem.substr(0, pem.find(end) + end.size()) + "\n";
  // A length of -1 tells GIO that the string is NUL-terminated.
  auto system_root = GObjectPtr<GTlsCertificate>::adopt(g_tls_certificate_new_from_pem(first_authority.c_str(), -1, nullptr));
  auto test_server = GObjectPtr<GTlsCertificate>::adopt(
      g_tls_certificate_new_from_file((keys_->path() / "server.pem").c_str(), nullptr));
  ASSERT_TRUE(system_root);
  ASSERT_TRUE(test_server);
  // No identity is passed, so only the chain is checked and the unknown-authority bit reflects
  // trust alone.
  const auto verify = [&](GTlsCertificate* certificate) {
    return g_tls_database_verify_chain(on_demand.get(), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                       nullptr, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
  };
  EXPECT_EQ(verify(system_root.get()) & G_TLS_CERTIFICATE_UNKNOWN_CA, 0) << "a system authority is not trusted";
  EXPECT_NE(verify(test_server.get()) & G_TLS_CERTIFICATE_UNKNOWN_CA, 0) << "the test authority is trusted";
  // Clears the default, so later tests do not inherit the on-demand database.
  g_tls_backend_set_default_database(g_tls_backend_get_default(), nullptr);
}

// Core and pre-release versions compare by precedence, field by field and numerically: 0.13.10 is
// above 0.13.1, 0.2.0 is below it, and a release ranks above its own pre-release. Build metadata
// also counts between otherwise equal versions: 0.13.1+0 and 0.13.1+2 are offered over 0.13.1, but
// 0.13.1 is not offered over 0.13.1+2, nor is an identical build.
TEST_F(UpdateCheckServer, OnlyAStrictlyNewerReleaseIsOffered) {
  struct Case {
    const char* current;
    const char* feed;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"0.13.1", "0.13.1", false},        {"0.13.1", "0.12.9", false},   {"0.13.1", "0.13.2-beta.1", true},
      {"0.13.1", "0.13.1-rc.1", false},   {"0.13.1", "0.13.1+2", true},  {"0.13.1", "0.13.1+0", true},
      {"0.13.1", "0.13.0+99", false},     {"0.13.1", "1.0.0", true},     {"0.13.1", "0.13.10", true},
      {"0.13.1", "0.2.0", false},         {"0.13.1+2", "0.13.1", false}, {"0.13.1+2", "0.13.1+2", false},
      {"0.13.1-rc.1", "0.13.1", true},    {"1.0.0", "0.13.10", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("current ") + c.current + ", feed " + c.feed);
    // Each feed is its own /v/ route, registered by serve_feeds.
    auto result = check({url(std::string("/v/") + c.feed)}, c.current);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->has_value(), c.offered);
    if (c.offered) {
      // Both versions come back as the same text, with build metadata kept.
      EXPECT_EQ((*result)->version, c.feed);
      EXPECT_EQ((*result)->current_version, c.current);
    }
  }
}

TEST_F(UpdateCheckServer, PackagesOnlyOverHttps) {
  // The chosen package URL is plain http in both forms: under the app key, and as the flat url.
  for (const char* feed : {"/feed/plain-package.json", "/feed/plain-flat-package.json"}) {
    SCOPED_TRACE(feed);
    auto result = check({url(feed)});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("is not an HTTPS URL"), std::string::npos) << result.error().message;
  }
}

// The server offers HTTP/2 first, as most do; the updater's requests still
// speak HTTP/1.1, whose response head libsoup holds to a bounded size.
TEST_F(UpdateCheckServer, RequestsSpeakHttp11Only) {
  // Index of the first connection this check will open; this log has one entry per connection, not
  // per request.
  const std::size_t before = server_->protocols().size();
  // The redirect route makes the check send two requests, so every connection it opens is checked.
  auto result = check({url("/feed/redirect")});
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(result->has_value());
  const auto all = server_->protocols();
  ASSERT_GT(all.size(), before);
  for (std::size_t i = before; i < all.size(); ++i) EXPECT_EQ(all[i], "http/1.1") << "connection " << i;
}

// A body that ends before its announced length is a failed transfer the
// moment the connection closes, not a stall noticed at the limit.
TEST_F(UpdateCheckServer, AShortBodyFailsAtOnce) {
  // A stall window of 120 s, far longer than this test runs: a "stalled" error could only come
  // after it, so the short body must be reported on its own when the connection closes.
  HttpOptions http = trusting("ca");
  http.stall_window = std::chrono::seconds(120);
  auto result = check({url("/feed/truncated")}, "0.13.1", http);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("no answer"), std::string::npos) << result.error().message;
  EXPECT_EQ(result.error().message.find("stalled"), std::string::npos) << result.error().message;
}

// Every broken server ends as a failed check, within the limits; the body
// never grows past the release document's bound.
TEST_F(UpdateCheckServer, BrokenServersEndAsFailedChecks) {
  // A listener that takes connections and never speaks: the TLS handshake
  // waits for ever without the connect limit.
  test_support::LoopbackHttp mute([](int, const std::string&) {});
  const std::string mute_feed = "https://127.0.0.1:" + std::to_string(mute.port()) + "/feed/newer.json";
  struct Case {
    std::string endpoint;
    std::chrono::seconds window;
    const char* error;
  };
  // Each case pairs a broken endpoint with the limit that must end it, and with the text that
  // names that limit and its number.
  const std::vector<Case> cases = {
      {mute_feed, std::chrono::seconds(2), "no connection within 2 seconds"},
      {url("/feed/silent"), std::chrono::seconds(2), "no answer within 2 seconds"},
      // A byte every 3 s never leaves the connection idle for a 4 s window,
      // but brings less than the window's share.
      {url("/feed/drip"), std::chrono::seconds(4), "fewer than 128 bytes in 4 seconds"},
      {url("/feed/endless"), std::chrono::seconds(2), "longer than 1048576 bytes"},
      {url("/feed/huge-length"), std::chrono::seconds(2), "longer than 1048576 bytes"},
      {url("/feed/loop"), std::chrono::seconds(2), "more than 10 redirects"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    HttpOptions http = trusting("ca");
    // The 2 s connect limit ends the mute case; the other routes get past connecting and hit their
    // own limits.
    http.connect_timeout = std::chrono::seconds(2);
    http.stall_window = c.window;
    auto result = check({c.endpoint}, "0.13.1", http);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().message;
  }
}

// Rejected settings: no endpoints member, an empty list, a non-string entry, and JSON null. No
// server is involved, and the HttpOptions argument is left at its default.
TEST(UpdateCheckSettings, SettingsWithoutEndpointFailBeforeAnyRequest) {
  auto version = SemVer::parse("0.13.1");
  ASSERT_TRUE(version);
  for (const char* settings : {R"({"pubkey":"a2V5"})", R"({"endpoints":[]})", R"({"endpoints":[42]})", "null"}) {
    SCOPED_TRACE(settings);
    auto result = check_update(json::parse(settings), *version, kLinux);
    EXPECT_FALSE(result);
  }
}

}  // namespace
}  // namespace trellis
