// A local HTTPS update site for the shell's update tests: the site server
// of tests/data over a directory, the GUI test builds' certificate and
// signing key (made when the build directory was configured), packages
// packed with tar and signed with the real minisign tool, and an install
// directory standing in for the installed bundle.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace sorrelkite::testing {

namespace fs = std::filesystem;

inline const fs::path kTestKeys = fs::path(TEST_BINARY_DIR) / ".." / "update-test-keys";

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string base64(const std::string& in) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int s : {18, 12, 6, 0}) out += table[(v >> s) & 63];
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Runs a program with exactly these arguments; its exit status, or -1.
inline int run_tool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every regular file and link under `root` with its content or target.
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

class UpdateSite {
 public:
  UpdateSite() {
    char pattern[] = "/tmp/sk-update-site-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    fs::create_directories(root());
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const std::vector<std::string> args = {"python3", TEST_DATA_DIR "/update_site_server.py",
                                           "--cert", (kTestKeys / "server.pem").string(),
                                           "--key", (kTestKeys / "server.key").string(),
                                           "--root", root().string(), "--log", (dir_ / "requests.log").string()};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) throw std::runtime_error("cannot start the update site");
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[64];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the update site did not start: " + line);
    port_ = std::stoi(line.substr(5));
  }
  ~UpdateSite() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  UpdateSite(const UpdateSite&) = delete;
  UpdateSite& operator=(const UpdateSite&) = delete;

  fs::path dir() const { return dir_; }
  fs::path root() const { return dir_ / "site"; }
  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }

  // Serves `bytes` at `path`, or only a status when `status` is given.
  void put(const std::string& path, const std::string& bytes, int status = 0) {
    const fs::path file = root() / path.substr(1);
    write_file(file, bytes);
    if (status) {
      write_file(file.string() + ".status", std::to_string(status));
    } else {
      fs::remove(file.string() + ".status");
    }
  }
  void truncate(const std::string& path) { write_file(root() / (path.substr(1) + ".truncate"), "1"); }

  // The paths requested so far, in order.
  std::vector<std::string> requested() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "requests.log");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line)["path"]);
    return out;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The test builds' key, or another made on the spot.
struct SigningKey {
  fs::path secret;
  std::string pubkey_b64;
};

inline SigningKey test_build_key() {
  return {kTestKeys / "minisign.key", base64(read_file(kTestKeys / "minisign.pub"))};
}

inline SigningKey make_other_key(const fs::path& dir) {
  SigningKey k{dir / "other.key", {}};
  if (run_tool({"minisign", "-G", "-W", "-f", "-p", (dir / "other.pub").string(), "-s", k.secret.string()}) != 0) {
    throw std::runtime_error("minisign -G failed");
  }
  k.pubkey_b64 = base64(read_file(dir / "other.pub"));
  return k;
}

// Base64 of the minisign signature file of `file`, as a feed carries it.
inline std::string sign(const fs::path& file, const SigningKey& key) {
  const fs::path sig = file.string() + ".minisig";
  if (run_tool({"minisign", "-S", "-s", key.secret.string(), "-m", file.string(), "-x", sig.string(), "-t",
                "test package"}) != 0) {
    throw std::runtime_error("minisign -S failed");
  }
  return base64(read_file(sig));
}

// Packs the directory `tree` as the one top-level directory of a tar
// archive, gzip-compressed unless `gzip` is false.
inline std::string pack(const fs::path& tree, const fs::path& out, bool gzip = true) {
  if (run_tool({"tar", gzip ? "czf" : "cf", out.string(), "-C", tree.parent_path().string(),
                tree.filename().string()}) != 0) {
    throw std::runtime_error("tar failed");
  }
  return read_file(out);
}

inline nlohmann::json release_document(const std::string& version, const std::string& url,
                                       const std::string& signature) {
  return {{"version", version},
          {"notes", "release " + version},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"platforms", {{"linux-x86_64-app", {{"url", url}, {"signature", signature}}}}}};
}

}  // namespace sorrelkite::testing
