// The desktop entry that registers a URL-scheme handler: its keys, and the
// quoting that lets any executable path through the desktop's parsing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/desktop_entry.hpp"
#include "update_test_support.hpp"

namespace {

// The path is wrapped in double quotes. Inside, quote, dollar, backtick and backslash get a
// backslash, then every backslash is doubled for the desktop file's string escapes, and % becomes
// %% so it is not read as a field code. For example, /x"y becomes /x\"y and then /x\\"y. Newline
// and tab become the two-character \n and \t.
TEST(DesktopEntry, ExecArgumentsAreQuotedAndEscaped) {
  struct Case {
    std::string path, exec;
  };
  const std::vector<Case> cases = {
      {"/opt/app/bin/app", R"("/opt/app/bin/app")"},
      {"/home/a b/app", R"("/home/a b/app")"},
      // Quote-level escapes, then the string-level doubling of backslashes.
      {"/x\"y", R"("/x\\"y")"},
      {"/x$HOME", R"("/x\\$HOME")"},
      {"/x`id`", R"("/x\\`id\\`")"},
      {"/x\\y", R"("/x\\\\y")"},
      {"/100%/app", R"("/100%%/app")"},
      {"/a\nb", "\"/a\\nb\""},
      {"/a\tb;c", "\"/a\\tb;c\""},
  };
  for (const auto& c : cases) EXPECT_EQ(trellis::desktop_exec_argument(c.path), c.exec) << c.path;
}

TEST(DesktopEntry, EntryNamesTheSchemesAndPassesTheUrl) {
  // The name's backslash is doubled, and the quoted program is followed by %u to receive the URL.
  // Each scheme becomes an x-scheme-handler entry ending in a semicolon. NoDisplay keeps the entry
  // out of menus.
  std::string entry = trellis::url_handler_desktop_entry("Notes\\App", "/opt/n o/bin/app", {"one", "two-x"});
  EXPECT_EQ(entry,
            "[Desktop Entry]\nType=Application\nName=Notes\\\\App\n"
            "Exec=\"/opt/n o/bin/app\" %u\n"
            "MimeType=x-scheme-handler/one;x-scheme-handler/two-x;\n"
            "NoDisplay=true\nTerminal=false\n");
  // The id is the identifier with "-url-handler.desktop" appended.
  EXPECT_EQ(trellis::url_handler_desktop_id("org.example.app"), "org.example.app-url-handler.desktop");
  // The launcher an install puts in place is shown, with its icon and window class.
  EXPECT_EQ(trellis::launcher_desktop_entry("Notes\\App", "/opt/100%/bin/app", {"one"}, "org.example.app"),
            "[Desktop Entry]\nType=Application\nName=Notes\\\\App\n"
            "Exec=\"/opt/100%%/bin/app\" %u\nIcon=org.example.app\n"
            "MimeType=x-scheme-handler/one;\nStartupWMClass=org.example.app\nTerminal=false\n");
}

// launcher_handles_schemes is true only when the launcher's program resolves to this executable
// and its MIME types cover every scheme.
TEST(DesktopEntry, InstalledLauncherServesOnlyThisExecutableWithEveryScheme) {
  namespace fs = std::filesystem;
  const test_support::TempDir temp("launcher_");
  const fs::path dir = temp.path();
  const fs::path exe = dir / "bundle/bin/app";
  fs::create_directories(exe.parent_path());
  std::ofstream(exe) << "app";
  std::ofstream(dir / "other") << "other";
  // A linked directory lets a different spelling of the path resolve to the same executable.
  fs::create_directory_symlink(dir / "bundle", dir / "linked");

  const std::vector<std::string> schemes = {"one", "two"};
  // "X-Scheme-Handler/TWO" counts for scheme two, so types are matched without case, and the extra
  // text/plain is ignored.
  const std::vector<std::string> both = {"text/plain", "x-scheme-handler/one", "X-Scheme-Handler/TWO"};
  struct Case {
    const char* what;
    fs::path program;
    std::vector<std::string> types;
    bool handles;
  };
  // A relative program name and a program that does not exist are both rejected, and so is a type
  // list that misses any one scheme.
  const std::vector<Case> cases = {
      {"the executable with both schemes", exe, both, true},
      {"reached through a linked directory", dir / "linked/bin/app", both, true},
      {"another program", dir / "other", both, false},
      {"a program that does not exist", dir / "missing", both, false},
      {"a relative program name", "app", both, false},
      {"one scheme missing", exe, {"x-scheme-handler/one"}, false},
      {"no MIME types", exe, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trellis::launcher_handles_schemes(c.program, c.types, exe, schemes), c.handles) << c.what;
  }
}

// A launcher made for one place, relocated to another, is the launcher
// made for that other place, whatever characters either path holds.
TEST(DesktopEntry, RelocatedLauncherIsTheLauncherOfTheNewPlace) {
  const std::vector<std::string> schemes = {"sorrelkite-desktop"};
  const char* const places[] = {"/opt/sorrelkite", "/home/u/my apps/sorrelkite", "/srv/it's \"a\" $HOME `x` 100%\\y",
                                "/tmp/tab\there"};
  // Every pair of places is tried, including a place with itself. The places hold a space, quotes,
  // dollar, backtick, percent, backslash and tab, so each escape must be read back and written
  // again exactly.
  for (const char* from : places) {
    for (const char* to : places) {
      SCOPED_TRACE(std::string(from) + " -> " + to);
      const std::string made = trellis::launcher_desktop_entry("Sorrelkite", std::string(from) + "/bin/sorrelkite-desktop",
                                                               schemes, "example.sorrelkite.desktop");
      // Takes the entry, the new base directory and the executable's path relative to that base.
      EXPECT_EQ(trellis::relocate_desktop_entry(made, to, "bin/sorrelkite-desktop"),
                trellis::launcher_desktop_entry("Sorrelkite", std::string(to) + "/bin/sorrelkite-desktop", schemes,
                                                "example.sorrelkite.desktop"));
    }
  }
}

TEST(DesktopEntry, AnIconInsideTheOldPlaceFollowsTheBundle) {
  struct Case {
    const char* icon;
    const char* expected;
  };
  // The old place is the Exec path minus "bin/app", here /opt/sorrelkite. Only an Icon path inside
  // it is moved. A bare icon name, a path elsewhere and a sibling directory that merely shares the
  // prefix are all left as they are.
  const Case cases[] = {
      {"Icon=/opt/sorrelkite/share/icons/hicolor/32x32/apps/x.png", "Icon=/new place/share/icons/hicolor/32x32/apps/x.png"},
      {"Icon=example.sorrelkite.desktop", "Icon=example.sorrelkite.desktop"},
      {"Icon=/usr/share/pixmaps/x.png", "Icon=/usr/share/pixmaps/x.png"},
      {"Icon=/opt/sorrelkite-old/x.png", "Icon=/opt/sorrelkite-old/x.png"},
  };
  for (const auto& c : cases) {
    const std::string entry = std::string("[Desktop Entry]\nExec=\"/opt/sorrelkite/bin/app\" %u\n") + c.icon + "\n";
    EXPECT_EQ(trellis::relocate_desktop_entry(entry, "/new place", "bin/app"),
              std::string("[Desktop Entry]\nExec=\"/new place/bin/app\" %u\n") + c.expected + "\n");
  }
}

}  // namespace
