// http_get against a loopback server that answers each path with bytes
// given in full: the body arrives exactly as sent, request headers are
// checked and sent as given, redirects are followed within their bounds,
// and requests from several threads at once stay apart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "loopback_http.hpp"
#include "update_http.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Answers each path with its whole reply, head included ("{port}" becomes
// the server's port), one connection at a time, and keeps the request heads.
class ScriptedServer {
 public:
  // Members are initialised in declaration order, so replies_ already holds the map when http_,
  // whose handler reads it through answer, is built; swapping the two member declarations would
  // let that handler see an unfilled map.
  explicit ScriptedServer(std::map<std::string, std::string> replies)
      : replies_(std::move(replies)), http_([this](int c, const std::string& head) { answer(c, head); }) {}
  std::string url(const std::string& path) const { return http_.url(path); }
  std::vector<std::string> requests() { return http_.requests(); }

 private:
  // The request target is the text between the first and second spaces of the head, so "GET
  // /target?x=1 HTTP/1.1" looks up "/target?x=1" with its query, and map keys must carry any query
  // they expect. A path with no entry gets the 404 head instead.
  void answer(int c, const std::string& head) {
    const std::size_t start = head.find(' ') + 1;
    const auto it = replies_.find(head.substr(start, head.find(' ', start) - start));
    std::string reply = it == replies_.end() ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" : it->second;
    // Only the first "{port}" in a reply is replaced, which is enough for the single absolute
    // Location the redirect test scripts.
    if (const auto at = reply.find("{port}"); at != std::string::npos) reply.replace(at, 6, std::to_string(http_.port()));
    test_support::send_all(c, reply);
  }

  std::map<std::string, std::string> replies_;
  test_support::LoopbackHttp http_;
};

// Builds a complete reply with the length taken from the body; each header passed in must end in
// CRLF. For example, reply("200 OK", "", "doc") gives "HTTP/1.1 200 OK\r\nContent-Length:
// 3\r\nConnection: close\r\n\r\ndoc".
std::string reply(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Cuts the target out of a request head the same way answer does, so the paths compared in the
// redirect test are the map keys the server looked up.
std::string path_of(const std::string& head) {
  const std::size_t start = head.find(' ') + 1;
  return head.substr(start, head.find(' ', start) - start);
}

// A package served with a content encoding is still the bytes its
// signature covers; nothing asks for an encoding or undoes one.
TEST(HttpGet, TheBodyArrivesAsSent) {
  // "hello" in gzip.
  const std::string gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86\xa6\x10\x36"
                            "\x05\x00\x00\x00",
                            25);
  // The server labels the body as gzip, yet the check below wants the very bytes sent, so the
  // client must neither decode the body nor ask for an encoding.
  ScriptedServer server({{"/pkg.tar.gz", reply("200 OK", "Content-Encoding: gzip\r\n", gzipped)}});
  trellis::HttpRequest request;
  request.url = server.url("/pkg.tar.gz");
  const auto r = trellis::http_get(request);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, gzipped);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_THAT(server.requests()[0], Not(HasSubstr("Accept-Encoding")));
}

TEST(HttpGet, HeadersAreSentAsGivenOrRefused) {
  ScriptedServer server({{"/doc", reply("200 OK", "", "doc")}});
  trellis::HttpRequest request;
  request.url = server.url("/doc");
  // An empty value is allowed and goes out as the name, a colon and a space.
  request.headers = {{"Accept", "application/json"}, {"X-Empty", ""}};
  const auto r = trellis::http_get(request);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_THAT(server.requests()[0], HasSubstr("\r\nAccept: application/json\r\n"));
  EXPECT_THAT(server.requests()[0], HasSubstr("\r\nX-Empty: \r\n"));

  // Each pair is refused: an empty name, a colon inside a name, CR or LF in a name or value, and a
  // NUL byte. The NUL case is built with an explicit length because a C string would end at the
  // NUL.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "value"},
      {"X-Name:", "value"},
      {"X-Break\r\nInjected", "value"},
      {"X-Value", "a\r\nInjected: yes"},
      {"X-Value", "a\nb"},
      {"X-Value", std::string("a\0b", 3)},
  };
  for (const auto& header : refused) {
    request.headers = {header};
    const auto refusal = trellis::http_get(request);
    ASSERT_FALSE(refusal) << header.first;
    EXPECT_THAT(refusal.error().message, HasSubstr("invalid request header")) << header.first;
  }
  // The count is still one, so every refusal happened before any connection reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpGet, RedirectsAreFollowedWithinTheirBounds) {
  std::map<std::string, std::string> replies = {
      {"/relative", reply("301 Moved", "Location: target?x=1\r\n", "")},
      {"/target?x=1", reply("200 OK", "", "arrived")},
      {"/to-ftp", reply("302 Found", "Location: ftp://127.0.0.1/file\r\n", "")},
      {"/no-target", reply("302 Found", "", "no Location")},
  };
  // /hop/0 leads to /hop/11: eleven redirects in a row.
  for (int i = 0; i <= 10; ++i) {
    // Until /hop/1 is overwritten below, each /hop/i sends a relative Location to /hop/i+1.
    const std::string next = "Location: /hop/" + std::to_string(i + 1) + "\r\n";
    replies["/hop/" + std::to_string(i)] = reply("307 Temporary", next, "");
  }
  replies["/hop/11"] = reply("200 OK", "", "too far");
  // /hop/1 instead answers with an absolute URL on the same server, so one chain mixes absolute
  // and relative targets as well as the 307 and 308 codes.
  replies["/hop/1"] = reply("308 Permanent", "Location: http://127.0.0.1:{port}/hop/2\r\n", "");
  ScriptedServer server(replies);
  struct Case {
    const char* start;
    const char* body;   // nullptr: no answer
    const char* error;  // part of the error
    std::vector<std::string> requested;
  };
  std::vector<std::string> ten_hops;
  for (int i = 0; i <= 10; ++i) ten_hops.push_back("/hop/" + std::to_string(i));
  std::vector<std::string> from_one(ten_hops.begin() + 1, ten_hops.end());
  from_one.push_back("/hop/11");
  // Starting at /hop/1 takes ten redirects to reach /hop/11 and succeeds. Starting at /hop/0 needs
  // eleven, so the request stops after asking for /hop/10 and /hop/11 is never requested. A 302
  // without Location is returned as the answer, body included.
  const std::vector<Case> cases = {
      {"/relative", "arrived", nullptr, {"/relative", "/target?x=1"}},
      {"/hop/1", "too far", nullptr, from_one},
      {"/hop/0", nullptr, "more than 10 redirects", ten_hops},
      {"/to-ftp", nullptr, "not an HTTP or HTTPS URL", {"/to-ftp"}},
      {"/no-target", "no Location", nullptr, {"/no-target"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    // The server keeps every head for its whole life, so only heads added after this point belong
    // to the current case.
    const std::size_t before = server.requests().size();
    trellis::HttpRequest request;
    request.url = server.url(c.start);
    const auto r = trellis::http_get(request);
    if (c.body) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body, c.body);
    } else {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error().message, HasSubstr(c.error));
    }
    std::vector<std::string> seen;
    const auto all = server.requests();
    for (std::size_t i = before; i < all.size(); ++i) seen.push_back(path_of(all[i]));
    EXPECT_EQ(seen, c.requested);
  }
}

// The runtime's worker threads check and download at the same time.
TEST(HttpGet, RequestsFromSeveralThreadsStayApart) {
  std::map<std::string, std::string> replies;
  for (int i = 0; i < 6; ++i) {
    replies["/doc/" + std::to_string(i)] = reply("200 OK", "", "document " + std::to_string(i));
  }
  ScriptedServer server(replies);
  // Sized before the threads start, so each thread writes only its own slot and the vector never
  // reallocates while they run; a failure stores the error message, which then shows in the
  // mismatch.
  std::vector<std::string> bodies(6);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    // i is copied into each lambda; capturing it by reference would let threads read the loop
    // counter after it has moved on.
    threads.emplace_back([&, i] {
      trellis::HttpRequest request;
      request.url = server.url("/doc/" + std::to_string(i));
      const auto r = trellis::http_get(request);
      bodies[static_cast<std::size_t>(i)] = r ? r->body : r.error().message;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bodies[static_cast<std::size_t>(i)], "document " + std::to_string(i));
}

}  // namespace
