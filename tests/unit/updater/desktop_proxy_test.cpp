// Update requests follow the desktop's proxy settings (GNOME's, through
// GIO, in memory here), as the web view's do, unless the caller chooses a
// proxy of its own or none.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
  Recorder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[1024];
      while (head.find("\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      first_line_ = head.substr(0, head.find("\r\n"));
      const std::string reply = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  ~Recorder() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // Once the request has ended.
  std::string first_line() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    return first_line_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string first_line_;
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
