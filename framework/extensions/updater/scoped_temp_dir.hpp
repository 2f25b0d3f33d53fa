// The updater's working directories: created beside what they serve,
// removed with their contents when their holder goes, and, when a run was
// cut off before it could remove them (a crash, a kill, a restart), found
// and removed by a later run. Each holds an exclusive lock on itself while
// it lives, so a later run tells a directory in use from an abandoned one.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "trellis/result.hpp"

namespace trellis {

class ScopedTempDir {
 public:
  // mkdtemp under `parent`, named `prefix` and a random suffix.
  static Result<ScopedTempDir> create(const std::filesystem::path& parent, std::string_view prefix);

  ScopedTempDir(ScopedTempDir&& other) noexcept;
  ScopedTempDir& operator=(ScopedTempDir&& other) noexcept;
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  ~ScopedTempDir();

  const std::filesystem::path& path() const { return path_; }

  // Gives the directory up without removing it: it stays, with everything
  // in it, at the returned path.
  std::filesystem::path leave_in_place();

 private:
  ScopedTempDir(std::filesystem::path p, int lock) : path_(std::move(p)), lock_(lock) {}
  void release();
  std::filesystem::path path_;
  int lock_ = -1;  // the directory, open and locked
};

// Removes `p` and everything in it, read-only directories included.
void remove_directory_tree(const std::filesystem::path& p);

// Removes the directories in `folder` whose names begin with one of
// `prefixes`, that belong to this process's user and that no living
// ScopedTempDir holds. Links and anything else are left alone.
void remove_abandoned_temp_dirs(const std::filesystem::path& folder, std::initializer_list<std::string_view> prefixes);

}  // namespace trellis
