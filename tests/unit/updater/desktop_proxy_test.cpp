// Update requests go through the proxy the desktop names (GNOME's proxy
// settings through GIO, in memory here), as the web view's do; without one,
// libcurl's *_proxy environment variables still apply.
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

#include "desktop_proxy.hpp"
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
    https_ = Settings(g_settings_new("org.gnome.system.proxy.https"));
    g_settings_set_string(https_.get(), "host", "127.0.0.1");
    g_settings_set_int(https_.get(), "port", port);
    g_settings_set_string(mode_.get(), "mode", mode);
    settle();
  }
  ~DesktopProxy() {
    g_settings_reset(mode_.get(), "mode");
    g_settings_reset(https_.get(), "host");
    g_settings_reset(https_.get(), "port");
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
  Settings https_;
};

// Takes one connection, keeps the request's first line and refuses it.
class RecordingProxy {
 public:
  RecordingProxy() {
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
  ~RecordingProxy() {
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

const char* const kUrl = "https://updates.example.invalid/latest.json";

trellis::HttpRequest request() {
  trellis::HttpRequest r;
  r.url = kUrl;
  return r;
}

TEST(DesktopProxy, RequestsGoThroughTheDesktopsProxy) {
  ASSERT_TRUE(kDesktopIsGnome);
  RecordingProxy proxy;
  DesktopProxy desktop("manual", proxy.port());
  EXPECT_EQ(trellis::desktop_proxy_for(kUrl), "http://127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_FALSE(trellis::http_get(request()));
  EXPECT_EQ(proxy.first_line(), "CONNECT updates.example.invalid:443 HTTP/1.1");
}

TEST(DesktopProxy, WithoutADesktopProxyTheEnvironmentStillApplies) {
  ASSERT_TRUE(kDesktopIsGnome);
  RecordingProxy proxy;
  DesktopProxy desktop("none", 1);
  EXPECT_EQ(trellis::desktop_proxy_for(kUrl), std::nullopt);
  setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  const auto r = trellis::http_get(request());
  unsetenv("https_proxy");
  EXPECT_FALSE(r);
  EXPECT_EQ(proxy.first_line(), "CONNECT updates.example.invalid:443 HTTP/1.1");
}

}  // namespace
