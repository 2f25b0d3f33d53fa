// Helpers of the updater's download, signature, unpacking and swap tests
// beyond those all update tests share: temporary directories of the
// framework's own kind, Base64 decoding, and tar.gz packages written with
// libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bundle_swap.hpp"
#include "update_test_support.hpp"

namespace updater_test {

namespace fs = std::filesystem;
using test_support::base64;
using test_support::make_keys;
using test_support::MinisignKeys;
using test_support::read_file;
using test_support::run_tool;
using test_support::sign_file;
using test_support::SigMode;
using test_support::snapshot;
using test_support::write_bundle_marker;
using test_support::write_file;

// A fresh directory of its own for each test, removed afterwards.
inline trellis::ScopedTempDir temp_dir() {
  auto d = trellis::ScopedTempDir::create(fs::temp_directory_path(), "updater_test_");
  if (!d) throw std::runtime_error(d.error().message);
  return std::move(*d);
}

// Where a failed swap's message says the old bundle is kept; empty when it
// names no place.
inline fs::path kept_at(const std::string& message) {
  const std::string marker = "is kept at ";
  const auto at = message.find(marker);
  return at == std::string::npos ? fs::path() : fs::path(message.substr(at + marker.size()));
}

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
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

struct Owned {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

// Owner, group and mode of `root` (as ".") and of everything under it.
inline std::map<std::string, Owned> owners(const fs::path& root) {
  std::map<std::string, Owned> out;
  struct stat st {};
  ::lstat(root.c_str(), &st);
  out["."] = {st.st_uid, st.st_gid, st.st_mode};
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    ::lstat(e.path().c_str(), &st);
    out[e.path().lexically_relative(root).string()] = {st.st_uid, st.st_gid, st.st_mode};
  }
  return out;
}

inline void chown_tree(const fs::path& root, uid_t uid, gid_t gid) {
  ASSERT_EQ(::lchown(root.c_str(), uid, gid), 0);
  for (const auto& e : fs::recursive_directory_iterator(root)) ASSERT_EQ(::lchown(e.path().c_str(), uid, gid), 0);
}

// `entries` (all under the top-level directory `top`) and the marker of
// the application `identifier` at `version` (no version line when empty)
// listing their files and links.
inline std::vector<Entry> with_marker(std::vector<Entry> entries, const std::string& top,
                                      const std::string& identifier = "example.sorrelkite.desktop",
                                      const std::string& version = "0.13.2") {
  std::string text = "identifier=" + identifier + "\nkind=app\n";
  if (!version.empty()) text += "version=" + version + "\n";
  std::vector<std::string> listed;
  for (const auto& e : entries) {
    if (e.kind != Entry::Dir && e.path.starts_with(top + "/")) listed.push_back(e.path.substr(top.size() + 1));
  }
  std::sort(listed.begin(), listed.end());
  for (const auto& rel : listed) text += "entry=" + rel + "\n";
  entries.push_back({Entry::File, top + "/.trellis-bundle", text});
  return entries;
}

}  // namespace updater_test
