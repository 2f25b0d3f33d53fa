// Update requests follow the desktop's proxy settings (GNOME's, through
// GIO, in memory here), as the web view's do, unless the caller chooses a
// proxy of its own or none.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loopback_http.hpp"
#include "update_http.hpp"

namespace {

// Before anything in this process asks GIO for its proxy resolver: GNOME's
// resolver over settings kept in memory, with no proxy until a test sets one.
const bool kDesktopIsGnome = [] {
  setenv("GIO_USE_PROXY_RESOLVER", "gnome", 1);
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  return true;
}();

struct SettingsDeleter {
  void operator()(GSettings* s) const { g_object_unref(s); }
};
using Settings = std::unique_ptr<GSettings, SettingsDeleter>;

// The desktop's proxy settings for the length of a test.
class DesktopProxy {
 public:
  DesktopProxy(const char* mode, int port) {
    mode_ = Settings(g_settings_new("org.gnome.system.proxy"));
    http_ = Settings(g_settings_new("org.gnome.system.proxy.http"));
    https_ = Settings(g_settings_new("org.gnome.system.proxy.https"));
    for (GSettings* s : {http_.get(), https_.get()}) {
      g_settings_set_string(s, "host", "127.0.0.1");
      g_settings_set_int(s, "port", port);
    }
    // Loopback is left out of the proxy by default; the tests' servers are
    // on it.
    g_settings_set_strv(mode_.get(), "ignore-hosts", nullptr);
    g_settings_set_string(mode_.get(), "mode", mode);
    settle();
  }
  ~DesktopProxy() {
    for (const char* key : {"mode", "ignore-hosts"}) g_settings_reset(mode_.get(), key);
    for (GSettings* s : {http_.get(), https_.get()}) {
      g_settings_reset(s, "host");
      g_settings_reset(s, "port");
    }
    settle();
  }

 private:
  // The resolver hears of changed settings through the main context.
  static void settle() {
    g_settings_sync();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  Settings mode_;
  Settings http_;
  Settings https_;
};

// Takes one connection, keeps the request's first line and refuses it:
// a proxy or a server, as the request treats it.
class Recorder {
 public:
  Recorder()
      : http_([](int c, const std::string&) {
          test_support::send_all(c, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }) {}
  int port() const { return http_.port(); }
  // Once the request has ended.
  std::string first_line() {
    http_.stop();
    const auto heads = http_.requests();
    return heads.empty() ? std::string() : heads.front().substr(0, heads.front().find("\r\n"));
  }

 private:
  test_support::LoopbackHttp http_;
};

const char* const kRemote = "https://updates.example.invalid/latest.json";

std::string local_url(const Recorder& server) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + "/latest.json";
}

TEST(DesktopProxy, RequestsGoThroughTheProxyChosenForThem) {
  ASSERT_TRUE(kDesktopIsGnome);
  enum class Choice { Desktop, Proxy, Direct };
  enum class Target { Remote, Local };
  struct Case {
    const char* name;
    const char* desktop_mode;
    Choice choice;
    Target target;
    const char* proxy_sees;   // {port}: the server's port
    const char* server_sees;
  };
  const std::vector<Case> cases = {
      {"the desktop's proxy tunnels HTTPS", "manual", Choice::Desktop, Target::Remote,
       "CONNECT updates.example.invalid:443 HTTP/1.1", ""},
      {"the desktop's proxy carries plain HTTP", "manual", Choice::Desktop, Target::Local,
       "GET http://127.0.0.1:{port}/latest.json HTTP/1.1", ""},
      {"no desktop proxy: direct", "none", Choice::Desktop, Target::Local, "", "GET /latest.json HTTP/1.1"},
      {"the caller's own proxy", "none", Choice::Proxy, Target::Remote, "CONNECT updates.example.invalid:443 HTTP/1.1",
       ""},
      {"the caller's choice of none", "manual", Choice::Direct, Target::Local, "", "GET /latest.json HTTP/1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder proxy;
    Recorder server;
    DesktopProxy desktop(c.desktop_mode, proxy.port());
    trellis::HttpRequest request;
    request.url = c.target == Target::Remote ? kRemote : local_url(server);
    trellis::HttpOptions options;
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    if (c.choice == Choice::Proxy) options.proxy_for = [&](const std::string&) { return proxy_url; };
    if (c.choice == Choice::Direct) {
      options.proxy_for = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    }
    const auto r = trellis::http_get(request, options);
    // A refused tunnel is no answer; a refusal by whatever took a plain
    // request is one.
    if (c.target == Target::Remote) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message.find("the proxy did not connect to the server (status 403)"), std::string::npos)
          << r.error().message;
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->status, 403);
    }
    std::string expected = c.proxy_sees;
    if (auto at = expected.find("{port}"); at != std::string::npos) {
      expected.replace(at, 6, std::to_string(server.port()));
    }
    EXPECT_EQ(proxy.first_line(), expected);
    EXPECT_EQ(server.first_line(), c.server_sees);
  }
}

}  // namespace
