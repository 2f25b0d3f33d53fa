// What the updater's and the shell's update tests share: running tools by
// argument vector with a bounded wait, files and temporary directories,
// minisign keys and signatures made with the real tool, a certificate
// authority made with openssl, and the local HTTPS update server of
// tests/data started with a bounded wait for its port.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace test_support {

namespace fs = std::filesystem;

// Starts a program found on PATH with exactly these arguments, input from
// /dev/null and output to `stdout_fd` (-1: /dev/null); its pid, or -1.
inline pid_t spawn(const std::vector<std::string>& args, int stdout_fd = -1) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits at most `limit` for the child, killing it when the time is up; its
// exit status, or -1 when it did not exit normally in time.
inline int wait_bounded(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a tool to its end (at most two minutes); its exit status, or -1.
inline int run_tool(const std::vector<std::string>& args) {
  const pid_t pid = spawn(args);
  return pid > 0 ? wait_bounded(pid, std::chrono::seconds(120)) : -1;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes `bytes` to `p` with `mode`, making the parent directories first.
inline void write_file(const fs::path& p, std::string_view bytes, mode_t mode = 0644) {
  std::error_code ignored;
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ignored);
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ::chmod(p.c_str(), mode);
}

// Writes the bundle marker of `dir` for the application `identifier` at
// `version` (no version line when empty), listing every file and link
// `dir` holds now.
inline void write_bundle_marker(const fs::path& dir, const std::string& identifier = "example.sorrelkite.desktop",
                                const std::string& kind = "app", const std::string& version = "0.13.1") {
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().lexically_relative(dir).generic_string();
    if (!e.is_directory() || e.is_symlink()) {
      if (rel != ".trellis-bundle") entries.push_back(rel);
    }
  }
  std::sort(entries.begin(), entries.end());
  std::string text = "identifier=" + identifier + "\nkind=" + kind + "\n";
  if (!version.empty()) text += "version=" + version + "\n";
  for (const auto& rel : entries) text += "entry=" + rel + "\n";
  write_file(dir / ".trellis-bundle", text);
}

inline std::string base64(std::string_view in) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(in[i])); };
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int s : {18, 12, 6, 0}) out += table[(v >> s) & 63];
  }
  if (i < in.size()) {
    unsigned v = byte(i) << 16;
    if (i + 1 < in.size()) v |= byte(i + 1) << 8;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Every regular file, link and directory under `root`, with content or
// target, for comparing trees before and after.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> m;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      m[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      m[rel] = read_file(it->path());
    } else if (it->is_directory()) {
      m[rel + "/"] = "";
    }
  }
  return m;
}

// A directory under /tmp of its own, removed with its contents at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A key pair made by the real minisign tool, without a password.
struct MinisignKeys {
  fs::path secret;
  std::string pubkey_b64;  // Base64 of the public key file, as the configuration holds it
};

inline MinisignKeys make_keys(const fs::path& dir, const std::string& name) {
  MinisignKeys k{dir / (name + ".key"), {}};
  const fs::path pub = dir / (name + ".pub");
  if (run_tool({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", k.secret.string()}) != 0) {
    throw std::runtime_error("minisign -G failed");
  }
  k.pubkey_b64 = base64(read_file(pub));
  return k;
}

enum class SigMode { Prehashed, Legacy };

// Signs `file` with minisign; gives Base64 of the signature file, as a feed
// carries it.
inline std::string sign_file(const fs::path& file, const MinisignKeys& keys, SigMode mode = SigMode::Prehashed,
                             const std::string& trusted_comment = "release package") {
  const fs::path sig = file.string() + ".minisig";
  std::vector<std::string> args{"minisign", "-S", "-s", keys.secret.string(), "-m", file.string(),
                                "-x", sig.string(), "-t", trusted_comment};
  if (mode == SigMode::Legacy) args.push_back("-l");
  if (run_tool(args) != 0) throw std::runtime_error("minisign -S failed");
  return base64(read_file(sig));
}

// A certificate authority NAME.pem / NAME.key in `dir`, valid for two days.
inline bool make_authority(const fs::path& dir, const std::string& name) {
  return run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string(), "-days",
                   "2", "-subj", "/CN=" + name + " for update tests", "-addext",
                   "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) == 0;
}

// A server certificate NAME.pem / NAME.key in `dir` signed by `authority`
// (made by make_authority in the same directory) that names only the
// address 127.0.0.1.
inline bool make_server_certificate(const fs::path& dir, const std::string& name, const std::string& authority) {
  return run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string(), "-days",
                   "2", "-subj", "/CN=update test server", "-CA", (dir / (authority + ".pem")).string(), "-CAkey",
                   (dir / (authority + ".key")).string(), "-addext", "subjectAltName=IP:127.0.0.1", "-addext",
                   "basicConstraints=CA:FALSE", "-addext", "extendedKeyUsage=serverAuth"}) == 0;
}

// tests/data/update_server.py over a directory of its own, on a port the
// system picks: what is put at a path is served there, every request is
// logged. Throws when the server does not report its port within 30 s.
class UpdateServer {
 public:
  UpdateServer(const fs::path& cert, const fs::path& key) : dir_("sk-update-server-") {
    fs::create_directories(root());
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = spawn({"python3", TEST_DATA_DIR "/update_server.py", "--cert", cert.string(), "--key", key.string(),
                  "--root", root().string(), "--log", log().string(), "--protocol-log", protocol_log().string()},
                 fds[1]);
    close(fds[1]);
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[64];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (line.rfind("PORT ", 0) != 0) {
      stop();
      throw std::runtime_error("the update server did not start: " + line);
    }
    port_ = std::stoi(line.substr(5));
  }
  ~UpdateServer() { stop(); }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // A directory for the test's own files, removed with the server.
  fs::path dir() const { return dir_.path(); }
  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }

  // Serves `bytes` at `path`, with `status` instead of 200 when it is given.
  void put(const std::string& path, const std::string& bytes, int status = 0) {
    const fs::path file = served(path);
    write_file(file, bytes);
    set_control(file, ".status", status ? std::optional(std::to_string(status)) : std::nullopt);
  }
  // Answers `path` with `status` and a Location header; "{port}" in
  // `location` stands for the server's port.
  void redirect(const std::string& path, int status, const std::string& location) {
    put(path, "", status);
    set_control(served(path), ".location", location);
  }
  // Announces the full length at `path` but sends only half of it.
  void truncate(const std::string& path) { set_control(served(path), ".truncate", "1"); }
  // The broken servers of update_server.py at `path`: "silent" (never
  // answers), "endless" (a body without end), "drip" (a byte every few
  // seconds), or "length" with `value` (announces that Content-Length).
  void misbehave(const std::string& path, const std::string& how, const std::string& value = "1") {
    if (!fs::exists(served(path))) write_file(served(path), "");
    set_control(served(path), ("." + how).c_str(), value);
  }

  // Every request received so far, oldest first: {"path": ..., "headers": {...}}.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // The paths requested so far, in order.
  std::vector<std::string> requested() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r["path"].get<std::string>());
    return out;
  }

  // The protocol each connection settled on in its TLS handshake, oldest
  // first; the server offers "h2" before "http/1.1".
  std::vector<std::string> protocols() const {
    std::vector<std::string> out;
    std::ifstream in(protocol_log());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  fs::path root() const { return dir_.path() / "site"; }
  fs::path log() const { return dir_.path() / "requests.log"; }
  fs::path protocol_log() const { return dir_.path() / "protocols.log"; }
  fs::path served(const std::string& path) const { return root() / path.substr(1); }
  static void set_control(const fs::path& file, const char* suffix, const std::optional<std::string>& value) {
    const fs::path control = file.string() + suffix;
    if (value) {
      write_file(control, *value);
    } else {
      std::error_code ignored;
      fs::remove(control, ignored);
    }
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    wait_bounded(pid_, std::chrono::seconds(10));
    pid_ = -1;
  }

  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace test_support
