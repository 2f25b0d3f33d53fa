// Unpacking of update packages with libarchive. The package is signed, but
// a signed package can still be wrong; every entry is checked on our side
// as well as by libarchive's own guards before anything is written.
#include "package_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace trellis {
namespace {

namespace fs = std::filesystem;

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_message(archive* a, std::string_view fallback) {
  const char* s = archive_error_string(a);
  return s ? std::string(s) : std::string(fallback);
}

std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The entry's path inside the new bundle: its first component dropped,
// empty and "." components folded away. Empty for the top-level entry.
Result<std::vector<std::string>> bundle_relative(std::string_view archive_path) {
  if (archive_path.starts_with('/')) return fail("archive entry \"" + std::string(archive_path) + "\" has an absolute path");
  const auto slash = archive_path.find('/');
  if (slash == std::string_view::npos) return std::vector<std::string>{};
  const std::string_view rest = archive_path.substr(slash + 1);
  if (rest.starts_with('/')) return fail("archive entry \"" + std::string(archive_path) + "\" has an absolute path");
  auto parts = split_components(rest);
  for (const auto& p : parts) {
    if (p == "..") return fail("archive entry \"" + std::string(archive_path) + "\" climbs out with \"..\"");
  }
  return parts;
}

// Refuses a path that passes through (or, with `including_last`, ends on)
// a symbolic link already on disk: writing there could land anywhere.
Status no_symlink_on_the_way(const fs::path& root, const std::vector<std::string>& parts, bool including_last,
                             std::string_view what) {
  fs::path p = root;
  const std::size_t n = including_last ? parts.size() : (parts.empty() ? 0 : parts.size() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    p /= parts[i];
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {};  // nothing further exists yet
    if (S_ISLNK(st.st_mode)) return fail("archive entry \"" + std::string(what) + "\" passes through a symbolic link");
  }
  return {};
}

// A symbolic link's target, read from the link's own directory, must stay
// inside the bundle as far as its text goes; links on disk along the way
// are checked after unpacking, when all of them exist.
Status symlink_stays_inside(const std::vector<std::string>& link_parts, std::string_view target,
                            std::string_view what) {
  if (target.empty()) return fail("symbolic link \"" + std::string(what) + "\" has no target");
  if (target.starts_with('/')) return fail("symbolic link \"" + std::string(what) + "\" points to an absolute path");
  std::vector<std::string> stack(link_parts.begin(), link_parts.end() - 1);
  for (const auto& part : split_components(target)) {
    if (part == "..") {
      if (stack.empty()) return fail("symbolic link \"" + std::string(what) + "\" points outside the package");
      stack.pop_back();
    } else {
      stack.push_back(part);
    }
  }
  return {};
}

bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

// Where `path` leads once every symbolic link along it is followed, as the
// kernel would walk it; components that do not exist are taken as written.
// Empty after too many links (a loop).
fs::path resolve_physically(const fs::path& path) {
  std::vector<std::string> pending;
  for (const auto& c : path) pending.push_back(c.string());
  std::reverse(pending.begin(), pending.end());  // a stack: next component at the back
  fs::path current = "/";
  int links = 0;
  while (!pending.empty()) {
    const std::string part = pending.back();
    pending.pop_back();
    if (part.empty() || part == "/" || part == ".") continue;
    if (part == "..") {
      current = current.parent_path();
      continue;
    }
    const fs::path next = current / part;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(next, ec))) {
      current = next;
      continue;
    }
    if (++links > 40) return {};
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) return {};
    if (target.is_absolute()) current = "/";
    std::vector<std::string> more;
    for (const auto& c : target) more.push_back(c.string());
    pending.insert(pending.end(), more.rbegin(), more.rend());
  }
  return current;
}

// Resolves every symbolic link of the unpacked tree and refuses one that
// ends outside it: a chain of links can escape where each link's text alone
// looks harmless.
Status links_resolve_inside(const fs::path& root) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return fail("cannot read the unpacked package: " + ec.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail("cannot read the unpacked package: " + ec.message());
    if (!it->is_symlink(ec)) continue;
    const fs::path resolved = resolve_physically(it->path());
    if (resolved.empty() || !inside(root, resolved)) {
      return fail("symbolic link \"" + it->path().lexically_relative(root).string() + "\" points outside the package");
    }
  }
  if (ec) return fail("cannot read the unpacked package: " + ec.message());
  return {};
}

}  // namespace

Status unpack_package(std::span<const std::uint8_t> data, const fs::path& destination) {
  std::error_code ec;
  // Without symlinks in the prefix, libarchive's symlink guard applies to
  // the package's own paths only.
  const fs::path root = fs::canonical(destination, ec);
  if (ec) return fail("the receiving directory is not usable: " + ec.message());

  std::unique_ptr<archive, ReadFree> reader(archive_read_new());
  std::unique_ptr<archive, WriteFree> disk(archive_write_disk_new());
  if (!reader || !disk) return fail("out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // Paths are handed to libarchive as absolute paths under `root`, already
  // free of ".." and leading "/" by our checks; NOABSOLUTEPATHS would refuse
  // them, the other guards still apply.
  archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  if (archive_read_open_memory(reader.get(), data.data(), data.size()) != ARCHIVE_OK) {
    return fail("the package is not a gzip-compressed tar archive: " + archive_message(reader.get(), "unreadable"));
  }

  bool first = true;
  std::optional<std::string> top;  // the one top-level directory's name
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader.get(), &entry);
    if (first) {
      // The none filter is always available in libarchive, so a plain tar
      // reads fine; the format demands gzip.
      const bool gzip = archive_filter_code(reader.get(), 0) == ARCHIVE_FILTER_GZIP;
      if (r != ARCHIVE_EOF && r < ARCHIVE_WARN) {
        return fail((gzip ? "the package cannot be read: " : "the package is not a gzip-compressed tar archive: ") +
                    archive_message(reader.get(), "unreadable"));
      }
      if (!gzip) return fail("the package is not gzip-compressed");
      first = false;
    }
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail("the package cannot be read: " + archive_message(reader.get(), "read error"));

    const char* raw_path = archive_entry_pathname(entry);
    if (!raw_path) return fail("an archive entry has no readable path");
    const std::string archive_path(raw_path);
    auto parts = bundle_relative(archive_path);
    if (!parts) return fail(parts.error().message);
    // Every entry lies in one top-level directory: two would be merged
    // into one bundle, and a file there would be dropped.
    const std::string first_component = archive_path.substr(0, archive_path.find('/'));
    if (!top) top = first_component;
    if (*top != first_component) {
      return fail("the package holds more than one top-level entry (\"" + *top + "\" and \"" + first_component + "\")");
    }
    if (parts->empty()) {
      if (archive_entry_filetype(entry) != AE_IFDIR || archive_entry_hardlink(entry)) {
        return fail("the package's top-level entry \"" + archive_path + "\" is not a directory");
      }
      continue;  // the top-level directory: the receiving directory plays its part
    }

    fs::path target = root;
    for (const auto& p : *parts) target /= p;

    if (auto s = no_symlink_on_the_way(root, *parts, true, archive_path); !s) return s;

    if (const char* hardlink = archive_entry_hardlink(entry)) {
      auto link_parts = bundle_relative(hardlink);
      if (!link_parts) return fail("hard link \"" + archive_path + "\": " + link_parts.error().message);
      if (link_parts->empty()) return fail("hard link \"" + archive_path + "\" points outside the package");
      if (auto s = no_symlink_on_the_way(root, *link_parts, true, hardlink); !s) return s;
      fs::path link_target = root;
      for (const auto& p : *link_parts) link_target /= p;
      archive_entry_set_hardlink(entry, link_target.c_str());
    } else {
      switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
          break;
        case AE_IFLNK: {
          const char* link = archive_entry_symlink(entry);
          if (auto s = symlink_stays_inside(*parts, link ? link : "", archive_path); !s) return s;
          break;
        }
        default:
          return fail("archive entry \"" + archive_path + "\" is neither a file, a directory nor a link");
      }
    }

    archive_entry_set_pathname(entry, target.c_str());
    // A bundle has no use for set-user-ID or sticky bits.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

    if (archive_write_header(disk.get(), entry) != ARCHIVE_OK) {
      return fail("cannot unpack \"" + archive_path + "\": " + archive_message(disk.get(), "write error"));
    }
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int rd;
    while ((rd = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      // libarchive reports a failed write(2) as a mere warning: any
      // shortfall here means a file on disk is not what the package holds.
      if (archive_write_data_block(disk.get(), block, size, offset) != ARCHIVE_OK) {
        return fail("cannot unpack \"" + archive_path + "\": " + archive_message(disk.get(), "write error"));
      }
    }
    if (rd != ARCHIVE_EOF) {
      return fail("the package cannot be read at \"" + archive_path + "\": " + archive_message(reader.get(), "read error"));
    }
    if (archive_write_finish_entry(disk.get()) != ARCHIVE_OK) {
      return fail("cannot unpack \"" + archive_path + "\": " + archive_message(disk.get(), "write error"));
    }
  }
  // Directory modes and times are applied on close.
  if (archive_write_close(disk.get()) != ARCHIVE_OK) {
    return fail("cannot finish unpacking: " + archive_message(disk.get(), "write error"));
  }
  return links_resolve_inside(root);
}

}  // namespace trellis
