// Helpers shared by the updater's download, signature, unpacking and swap
// tests: running tools by argument vector, files, minisign keys and
// signatures made on the spot, and tar.gz packages written with libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bundle_swap.hpp"

extern char** environ;

namespace updater_test {

namespace fs = std::filesystem;

// A fresh directory of its own for each test, removed afterwards.
inline trellis::ScopedTempDir temp_dir() {
  auto d = trellis::ScopedTempDir::create(fs::temp_directory_path(), "updater_test_");
  if (!d) throw std::runtime_error(d.error().message);
  return std::move(*d);
}

// Runs a program found on PATH with exactly these arguments, input from
// /dev/null, output to /dev/null; gives its exit status (-1 if not run).
inline int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int e = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, std::string_view bytes, mode_t mode = 0644) {
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ::chmod(p.c_str(), mode);
}

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string base64(std::string_view bytes) {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

inline std::string unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not Base64");
  }
  out.resize(len);
  return out;
}

// A key pair made by the real minisign tool, without a password.
struct MinisignKeys {
  fs::path secret;
  std::string pubkey_b64;  // Base64 of the public key file, as the configuration holds it
};

inline MinisignKeys make_keys(const fs::path& dir, const std::string& name) {
  MinisignKeys k{dir / (name + ".key"), {}};
  const fs::path pub = dir / (name + ".pub");
  if (run({"minisign", "-G", "-W", "-p", pub.string(), "-s", k.secret.string()}) != 0) {
    throw std::runtime_error("minisign -G failed");
  }
  k.pubkey_b64 = base64(read_file(pub));
  return k;
}

enum class SigMode { Prehashed, Legacy };

// Signs `file` with minisign; gives Base64 of the signature file, as a feed
// carries it.
inline std::string sign_file(const fs::path& file, const MinisignKeys& keys, SigMode mode,
                             const std::string& trusted_comment = "release package") {
  const fs::path sig = file.string() + ".minisig";
  std::vector<std::string> args{"minisign", "-S", "-s", keys.secret.string(), "-m", file.string(),
                                "-x", sig.string(), "-t", trusted_comment};
  if (mode == SigMode::Legacy) args.push_back("-l");
  if (run(args) != 0) throw std::runtime_error("minisign -S failed");
  return base64(read_file(sig));
}

// One entry of a package written by libarchive, so that entries no tar tool
// would produce (paths with "..", links out) can be made.
struct Entry {
  enum Kind { File, Dir, Symlink, Hardlink } kind;
  std::string path;
  std::string data = {};  // file content, or link target
  int mode = 0644;
};

inline std::string make_package(const std::vector<Entry>& entries, bool gzip = true) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_bytes_in_last_block(a, 1);
  auto writer = [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  if (archive_write_open(a, &out, nullptr, writer, nullptr) != ARCHIVE_OK) throw std::runtime_error("archive open");
  for (const auto& e : entries) {
    archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.path.c_str());
    archive_entry_set_mtime(ae, 1700000000, 0);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_perm(ae, e.mode);
        archive_entry_set_size(ae, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Dir:
        archive_entry_set_filetype(ae, AE_IFDIR);
        archive_entry_set_perm(ae, e.mode == 0644 ? 0755 : e.mode);
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(ae, AE_IFLNK);
        archive_entry_set_perm(ae, 0777);
        archive_entry_set_symlink(ae, e.data.c_str());
        break;
      case Entry::Hardlink:
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_perm(ae, 0644);
        archive_entry_set_hardlink(ae, e.data.c_str());
        archive_entry_set_size(ae, 0);
        break;
    }
    if (archive_write_header(a, ae) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (e.kind == Entry::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(ae);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Every regular file and link under `root`, with content or target, for
// comparing trees before and after.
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

}  // namespace updater_test
