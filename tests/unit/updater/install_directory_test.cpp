// Which directory an update may replace: only a marked install directory of
// this application, found through links, never a prefix others share.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "install_directory.hpp"
#include "updater_test_support.hpp"

namespace {

using namespace updater_test;
using ::testing::HasSubstr;

// The identifier each marker is written with and the one recognise_bundle is asked to find;
// markers written with another identifier are refused as another application.
constexpr const char* kId = "example.sorrelkite.desktop";

// The marker is written after the two executables, and the cases below treat it as listing the
// entries present at that moment, so anything written into the directory afterwards falls outside
// it.
void make_bundle(const fs::path& dir, const std::string& identifier = kId) {
  write_file(dir / "bin" / "sorrelkite-desktop", "build", 0755);
  write_file(dir / "libexec" / "trellis-update-swap", "helper", 0755);
  write_bundle_marker(dir, identifier);
}

TEST(InstallDirectory, OnlyAMarkedBundleOfThisApplicationIsRecognised) {
  struct Case {
    const char* name;
    // Lays out the case under `root` (standing for /, with `home` inside);
    // gives the executable's path.
    std::function<fs::path(const fs::path& root, const fs::path& home)> layout;
    const char* bundle;  // relative to root; nullptr when refused
    const char* error;
    // False: neither $HOME nor the password database names the home
    // folder (a service, `env -i`): the marker alone must tell.
    bool home_known = true;
  };
  const std::vector<Case> cases = {
      {"a bundle", [](const fs::path& r, const fs::path&) {
         make_bundle(r / "opt" / "sorrelkite");
         return r / "opt" / "sorrelkite" / "bin" / "sorrelkite-desktop";
       }, "opt/sorrelkite", nullptr},
      {"a bundle inside the home folder", [](const fs::path&, const fs::path& h) {
         make_bundle(h / "Applications" / "sorrelkite");
         return h / "Applications" / "sorrelkite" / "bin" / "sorrelkite-desktop";
       }, "home/Applications/sorrelkite", nullptr},
      {"a symbolic link to the executable of a bundle", [](const fs::path& r, const fs::path& h) {
         make_bundle(r / "opt" / "sorrelkite");
         fs::create_directories(h / ".local" / "bin");
         fs::create_symlink(r / "opt" / "sorrelkite" / "bin" / "sorrelkite-desktop",
                            h / ".local" / "bin" / "sorrelkite-desktop");
         return h / ".local" / "bin" / "sorrelkite-desktop";
       }, "opt/sorrelkite", nullptr},
      {"a bare copy in ~/.local/bin", [](const fs::path&, const fs::path& h) {
         write_file(h / ".local" / "bin" / "sorrelkite-desktop", "build", 0755);
         write_file(h / ".local" / "bin" / "other-tool", "other", 0755);
         write_file(h / ".local" / "share" / "notes.txt", "the user's own files");
         return h / ".local" / "bin" / "sorrelkite-desktop";
       }, nullptr, "shared with other software"},
      {"a bare copy in a bin/ without the marker", [](const fs::path& r, const fs::path&) {
         write_file(r / "opt" / "tools" / "bin" / "sorrelkite-desktop", "build", 0755);
         write_file(r / "opt" / "tools" / "bin" / "other-tool", "other", 0755);
         return r / "opt" / "tools" / "bin" / "sorrelkite-desktop";
       }, nullptr, "carries no readable"},
      {"~/.local even when marked", [](const fs::path&, const fs::path& h) {
         make_bundle(h / ".local");
         write_file(h / ".local" / "share" / "notes.txt", "the user's own files");
         return h / ".local" / "bin" / "sorrelkite-desktop";
       }, nullptr, "shared with other software"},
      {"the home folder", [](const fs::path&, const fs::path& h) {
         make_bundle(h);
         return h / "bin" / "sorrelkite-desktop";
       }, nullptr, "shared with other software"},
      {"~/.local installed into, holding the user's data, home unknown", [](const fs::path&, const fs::path& h) {
         make_bundle(h / ".local");
         write_file(h / ".local" / "share" / "example.sorrelkite.desktop" / "notes.db", "the user's notes");
         return h / ".local" / "bin" / "sorrelkite-desktop";
       }, nullptr, "is not part of the bundle", false},
      {"a prefix that held other things before the install, home unknown", [](const fs::path& r, const fs::path&) {
         // other-tool is written after the marker, so the marker's list does not cover it.
         make_bundle(r / "srv" / "prefix");  // its manifest: what the install wrote
         write_file(r / "srv" / "prefix" / "bin" / "other-tool", "other", 0755);
         return r / "srv" / "prefix" / "bin" / "sorrelkite-desktop";
       }, nullptr, "is not part of the bundle", false},
      {"a marker whose manifest misses an entry", [](const fs::path& r, const fs::path&) {
         make_bundle(r / "opt" / "sorrelkite");
         write_file(r / "opt" / "sorrelkite" / "share" / "added-later", "x");
         return r / "opt" / "sorrelkite" / "bin" / "sorrelkite-desktop";
       }, nullptr, "is not part of the bundle"},
      {"an empty directory beyond the manifest", [](const fs::path& r, const fs::path&) {
         make_bundle(r / "opt" / "sorrelkite");
         // An empty directory outside the list counts as much as a file does.
         fs::create_directories(r / "opt" / "sorrelkite" / "lib");
         return r / "opt" / "sorrelkite" / "bin" / "sorrelkite-desktop";
       }, nullptr, "is not part of the bundle"},
      {"a bundle missing a listed file", [](const fs::path& r, const fs::path&) {
         make_bundle(r / "opt" / "sorrelkite");
         fs::remove(r / "opt" / "sorrelkite" / "libexec" / "trellis-update-swap");
         return r / "opt" / "sorrelkite" / "bin" / "sorrelkite-desktop";
       }, "opt/sorrelkite", nullptr},
      {"/opt itself", [](const fs::path& r, const fs::path&) {
         make_bundle(r / "opt");
         return r / "opt" / "bin" / "sorrelkite-desktop";
       }, nullptr, "shared with other software"},
      {"a marker without a manifest (the old form)", [](const fs::path& r, const fs::path&) {
         make_bundle(r / "opt" / "sorrelkite");
         // The marker is overwritten with just the identifier and a line feed, and that form is
         // refused.
         write_file(r / "opt" / "sorrelkite" / ".trellis-bundle", std::string(kId) + "\n");
         return r / "opt" / "sorrelkite" / "bin" / "sorrelkite-desktop";
       }, nullptr, "does not begin with the identifier"},
      {"a marker naming no version (the form before versions)", [](const fs::path& r, const fs::path&) {
         make_bundle(r / "opt" / "sorrelkite");
         // An empty version is accepted, while the "0.13" of the next case is refused.
         write_bundle_marker(r / "opt" / "sorrelkite", kId, "app", "");
         return r / "opt" / "sorrelkite" / "bin" / "sorrelkite-desktop";
       }, "opt/sorrelkite", nullptr},
      {"a marker naming an invalid version", [](const fs::path& r, const fs::path&) {
         make_bundle(r / "opt" / "sorrelkite");
         write_bundle_marker(r / "opt" / "sorrelkite", kId, "app", "0.13");
         return r / "opt" / "sorrelkite" / "bin" / "sorrelkite-desktop";
       }, nullptr, "invalid version"},
      {"a marker of another application", [](const fs::path& r, const fs::path&) {
         make_bundle(r / "opt" / "other", "org.example.other");
         return r / "opt" / "other" / "bin" / "sorrelkite-desktop";
       }, nullptr, "another application"},
      {"a marker without its last line feed", [](const fs::path& r, const fs::path&) {
         make_bundle(r / "opt" / "sorrelkite");
         std::string text = read_file(r / "opt" / "sorrelkite" / ".trellis-bundle");
         // Removes only the final line feed; the rest of the marker is unchanged.
         text.pop_back();
         write_file(r / "opt" / "sorrelkite" / ".trellis-bundle", text);
         return r / "opt" / "sorrelkite" / "bin" / "sorrelkite-desktop";
       }, nullptr, "line feed"},
      {"a marker that is a link", [](const fs::path& r, const fs::path&) {
         make_bundle(r / "opt" / "sorrelkite");
         make_bundle(r / "opt" / "linked");
         fs::remove(r / "opt" / "linked" / ".trellis-bundle");
         fs::create_symlink(r / "opt" / "sorrelkite" / ".trellis-bundle", r / "opt" / "linked" / ".trellis-bundle");
         return r / "opt" / "linked" / "bin" / "sorrelkite-desktop";
       }, nullptr, "carries no readable"},
      {"a marker that is a directory", [](const fs::path& r, const fs::path&) {
         make_bundle(r / "opt" / "sorrelkite");
         fs::remove(r / "opt" / "sorrelkite" / ".trellis-bundle");
         fs::create_directory(r / "opt" / "sorrelkite" / ".trellis-bundle");
         return r / "opt" / "sorrelkite" / "bin" / "sorrelkite-desktop";
       }, nullptr, "not a bundle marker"},
      {"a copy in /usr/local/bin, even when /usr/local is marked", [](const fs::path& r, const fs::path&) {
         make_bundle(r / "usr" / "local");
         write_file(r / "usr" / "local" / "bin" / "other-tool", "other", 0755);
         return r / "usr" / "local" / "bin" / "sorrelkite-desktop";
       }, nullptr, "shared with other software"},
      {"a copy in /usr/bin", [](const fs::path& r, const fs::path&) {
         make_bundle(r / "usr");
         return r / "usr" / "bin" / "sorrelkite-desktop";
       }, nullptr, "shared with other software"},
      {"a copy in /bin", [](const fs::path& r, const fs::path&) {
         make_bundle(r);
         return r / "bin" / "sorrelkite-desktop";
       }, nullptr, "shared with other software"},
      {"a link into /usr/local/bin from a bundle-looking place", [](const fs::path& r, const fs::path&) {
         make_bundle(r / "usr" / "local");
         make_bundle(r / "opt" / "looks-like-one");
         fs::remove(r / "opt" / "looks-like-one" / "bin" / "sorrelkite-desktop");
         fs::create_symlink(r / "usr" / "local" / "bin" / "sorrelkite-desktop",
                            r / "opt" / "looks-like-one" / "bin" / "sorrelkite-desktop");
         return r / "opt" / "looks-like-one" / "bin" / "sorrelkite-desktop";
       }, nullptr, "shared with other software"},
      {"not in a bin/", [](const fs::path& r, const fs::path&) {
         make_bundle(r / "opt" / "sorrelkite");
         write_file(r / "opt" / "sorrelkite" / "sorrelkite-desktop", "build", 0755);
         return r / "opt" / "sorrelkite" / "sorrelkite-desktop";
       }, nullptr, "does not lie in the bin/"},
      {"a relative path", [](const fs::path&, const fs::path&) { return fs::path("bin/sorrelkite-desktop"); },
       nullptr, "cannot be determined"},
  };
  // Each case gets a fresh temporary root, so no layout can leak into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto top = temp_dir();
    // Made canonical so that a temporary directory reached through a link still compares equal to
    // the resolved path recognise_bundle returns.
    const fs::path root = fs::canonical(top.path());
    const fs::path home = root / "home";
    fs::create_directories(home);
    const fs::path exe = c.layout(root, home);
    const auto before = snapshot(root);
    // An empty list stands for a process that knows no home folder at all.
    const std::vector<fs::path> homes = c.home_known ? std::vector<fs::path>{home} : std::vector<fs::path>{};
    // root is the directory that stands for /.
    auto r = trellis::recognise_bundle(exe, kId, homes, root);
    if (c.bundle) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->path, root / c.bundle);
    } else {
      // The streamed message is only built when the assertion fails, that is when r holds a
      // bundle, so r->path is valid there.
      ASSERT_FALSE(r) << "recognised " << r->path.string();
      EXPECT_THAT(r.error().message, HasSubstr(c.error));
    }
    // Recognising a bundle, whether it succeeds or is refused, must leave the tree exactly as it
    // was.
    EXPECT_EQ(snapshot(root), before);
  }
}

}  // namespace
