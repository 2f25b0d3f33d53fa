// The update check, the offer and the installation through the real shell
// on the headless backend, against a local HTTPS update site: which dialog
// each outcome gives in each mode, and that an accepted offer replaces the
// install directory and restarts while every failure leaves it as it was.
#include <gtest/gtest.h>

#include <optional>

#include "shell_main.hpp"
#include "trellis/headless.hpp"
#include "update_check.hpp"
#include "update_install.hpp"
#include "update_site.hpp"

namespace sorrelkite::testing {
namespace {

namespace hl = trellis::headless;
using nlohmann::json;

// Paths on the local update site for the release feed and for the package it points to.
const char* const kFeed = "/downloads/desktop/latest.json";
const char* const kPackage = "/downloads/desktop/sorrelkite-0.13.2.tar.gz";

// The visible parts of one dialog, compared as a whole through the defaulted operator==.
struct Shown {
  std::string title;
  std::string message;
  trellis::MessageDialogKind kind;
  std::vector<std::string> buttons;
  bool operator==(const Shown&) const = default;
};

// Prints a Shown in gtest failure messages, giving the buttons only by count.
std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << "{" << s.title << " | " << s.message << " | kind " << static_cast<int>(s.kind) << " | "
            << s.buttons.size() << " buttons}";
}

// The expected dialogs with fixed texts. The 0.13.1 in the up-to-date text matches the package
// version the context thread test expects.
const Shown kCheckFailed{"检查更新", "无法检查更新，请检查网络后重试。", trellis::MessageDialogKind::Error, {"OK"}};
const Shown kNoUpdater{"检查更新", "无法检查更新，请稍后重试。", trellis::MessageDialogKind::Error, {"OK"}};
const Shown kUpToDate{"已是最新版本", "Sorrelkite 0.13.1 是最新版本。", trellis::MessageDialogKind::Info, {"OK"}};
const Shown kInstallFailed{"检查更新", "更新未能完成，请稍后重试。", trellis::MessageDialogKind::Error, {"OK"}};

// The offer dialog for `version`: an info dialog with a confirm button and a later button, whose
// text names the new version and the running 0.13.1.
Shown offer(const std::string& version) {
  return {"有可用的更新",
          "Sorrelkite " + version + " 已发布（当前版本 0.13.1）。安装更新时应用将重新启动，请先结束正在进行的录音。",
          trellis::MessageDialogKind::Info,
          {"更新并重新启动", "稍后"}};
}

// One update site is shared by the whole suite. Each test gets its own install directory and a
// freshly packed and signed 0.13.2 tree.
class UpdateFlowTest : public ::testing::Test {
 protected:
  // Created once for the suite and freed in TearDownTestSuite, so the site and its request log
  // persist across tests.
  static void SetUpTestSuite() { site_ = new UpdateSite(); }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }

  void SetUp() override {
    // counter_ gives each test its own directory (install-0, install-1 and so on), so leftovers
    // from earlier tests never mix in.
    install_ = site_->dir() / ("install-" + std::to_string(counter_++)) / "sorrelkite";
    write_file(install_ / "bin" / "sorrelkite-desktop", "old build", 0755);
    write_file(install_ / "share" / "page.html", "old page");
    // The install and the new tree share one layout: a 0755 executable, a page and the bundle
    // marker.
    write_bundle_marker(install_);
    // old_ is the reference that every failing or refused case compares the install directory
    // against.
    old_ = snapshot(install_);
    new_tree_ = site_->dir() / "new" / "sorrelkite-0.13.2";
    write_file(new_tree_ / "bin" / "sorrelkite-desktop", "new build", 0755);
    write_file(new_tree_ / "share" / "page.html", "new page");
    write_bundle_marker(new_tree_);
    // The package is the new tree packed as .tar.gz and signed with the test build key, whose
    // public half build() configures.
    package_ = pack(new_tree_, site_->dir() / "package.tar.gz");
    signature_ = sign_file(site_->dir() / "package.tar.gz", test_build_key());
  }

  void TearDown() override {
    if (app_) hl::shutdown(app_->handle());
  }

  // Builds the shell with its updater pointed at `endpoint` on the site and
  // the executable inside the install directory, unless `installed` is false.
  void build(const std::string& endpoint, bool installed = true) {
    // A test may build several times, so any previous app is shut down first.
    if (app_) hl::shutdown(app_->handle());
    app_.reset();
    trellis::AppContext context = create_app_context();
    auto& updater = context.config.extensions.at("updater");
    updater["endpoints"] = json::array({endpoint});
    updater["pubkey"] = test_build_key().pubkey_b64;
    // The CA file the updater trusts for the site's HTTPS.
    updater["trustAnchorFile"] = (kTestKeys / "ca.pem").string();
    // Short limits, so that the broken servers' cases end quickly.
    updater["connectTimeoutSeconds"] = 2;
    updater["stallSeconds"] = 2;
    // 1 << 20 = 1048576 bytes, a 1 MiB package limit.
    updater["maxPackageBytes"] = 1 << 20;
    auto built = make_app_builder().build(std::move(context));
    ASSERT_TRUE(built) << built.error().message;
    app_.emplace(std::move(*built));
    // With installed false the executable lies outside the install directory, and the 'no updater'
    // case then expects kNoUpdater.
    hl::set_executable_path(handle(), installed ? (install_ / "bin" / "sorrelkite-desktop").string()
                                                : "/usr/local/sorrelkite-desktop");
  }

  void serve_release(const std::string& version, const std::string& signature) {
    // Publishes on the site a release document for `version` whose package URL is kPackage.
    site_->put(kFeed, release_document(version, site_->url(kPackage), signature).dump());
  }

  trellis::AppHandle handle() { return app_->handle(); }

  // Every dialog recorded so far, in creation order, including ones already answered.
  std::vector<Shown> shown() {
    std::vector<Shown> out;
    for (const auto& d : hl::dialogs(handle())) out.push_back({d.title, d.message, d.kind, d.buttons});
    return out;
  }

  // Pumps the app's queue until at least `count` dialogs exist or 30 seconds pass, and returns
  // whether the count was reached.
  bool wait_for_dialogs(std::size_t count) {
    return hl::pump_until(handle(), [&] { return hl::dialogs(handle()).size() >= count; },
                          std::chrono::seconds(30));
  }

  // A user-requested check run to its end on this thread; its dialogs are
  // created when the queue is pumped.
  void check_now(UpdateCheckMode mode) {
    check_for_updates_task(handle(), mode);
    hl::pump(handle());
  }

  // Counts kPackage requests in the site's log, which spans the suite, so tests compare
  // differences around their own action.
  int package_requests() {
    int n = 0;
    for (const auto& p : site_->requested()) n += p == kPackage;
    return n;
  }

  static inline UpdateSite* site_ = nullptr;
  static inline int counter_ = 0;
  fs::path install_;
  fs::path new_tree_;
  std::map<std::string, std::string> old_;
  std::string package_;
  std::string signature_;
  std::optional<trellis::App> app_;
};

// start runs the set-up hook, which must start a silent check. The offer appears only while the
// queue is pumped.
TEST_F(UpdateFlowTest, SetUpHookStartsASilentCheckThatOffersTheNewerVersion) {
  serve_release("0.13.2", signature_);
  build(site_->url(kFeed));
  ASSERT_TRUE(hl::start(*app_, nullptr));
  ASSERT_TRUE(wait_for_dialogs(1)) << "no offer after start-up";
  EXPECT_EQ(shown(), std::vector<Shown>{offer("0.13.2")});
}

TEST_F(UpdateFlowTest, EachOutcomeGivesItsDialogInEachMode) {
  struct Case {
    const char* name;
    std::function<std::string()> prepare;  // serves the feed; gives the endpoint
    std::optional<Shown> silent;
    Shown requested;
    bool installed = true;
  };
  // feed and status return closures that serve a document, or "{}" with a given status, and then
  // give the feed URL. They use site_ without capturing it because it is a static member.
  auto feed = [](json doc) {
    return [doc] {
      site_->put(kFeed, doc.dump());
      return site_->url(kFeed);
    };
  };
  auto status = [](int code) {
    return [code] {
      site_->put(kFeed, "{}", code);
      return site_->url(kFeed);
    };
  };
  // A release for `v` that points at kPackage and carries the real signature.
  auto release = [&](const std::string& v) { return release_document(v, site_->url(kPackage), signature_); };
  json without_version = release("0.13.2");
  without_version.erase("version");
  json bad_date = release("0.13.2");
  bad_date["pub_date"] = "1 December 2026";
  json other_platform = release("0.13.2");
  // Replaces the platform map with an entry for another platform only, so no package matches this
  // one.
  other_platform["platforms"] = {{"darwin-aarch64", {{"url", site_->url(kPackage)}, {"signature", signature_}}}};

  // Each case gives the silent result (nullopt when a silent check shows nothing) and the
  // user-requested one. Only a newer version is offered silently, and every failure stays quiet in
  // silent mode.
  const std::vector<Case> cases = {
      {"newer", feed(release("0.13.2")), offer("0.13.2"), offer("0.13.2")},
      {"newer pre-release", feed(release("0.13.2-beta.1")), offer("0.13.2-beta.1"), offer("0.13.2-beta.1")},
      {"same version, later build", feed(release("0.13.1+2")), offer("0.13.1+2"), offer("0.13.1+2")},
      {"equal", feed(release("0.13.1")), std::nullopt, kUpToDate},
      {"lower", feed(release("0.12.9")), std::nullopt, kUpToDate},
      {"pre-release of the current", feed(release("0.13.1-rc.1")), std::nullopt, kUpToDate},
      {"204", status(204), std::nullopt, kUpToDate},
      {"404", status(404), std::nullopt, kCheckFailed},
      {"500", status(500), std::nullopt, kCheckFailed},
      {"not JSON", [] { site_->put(kFeed, "<html>maintenance</html>"); return site_->url(kFeed); }, std::nullopt,
       kCheckFailed},
      {"no version", feed(without_version), std::nullopt, kCheckFailed},
      {"bad pub_date", feed(bad_date), std::nullopt, kCheckFailed},
      {"no package for this platform", feed(other_platform), std::nullopt, kCheckFailed},
      {"no network", [] { return std::string("https://127.0.0.1:1/latest.json"); }, std::nullopt, kCheckFailed},
      {"TLS failure", [] { site_->put(kFeed, "{}"); return site_->url(kFeed, "localhost"); }, std::nullopt,
       kCheckFailed},
      {"no updater", feed(release("0.13.2")), std::nullopt, kNoUpdater, false},
      {"package over plain HTTP", feed(release_document("0.13.2", "http://127.0.0.1:1/p.tar.gz", signature_)),
       std::nullopt, kCheckFailed},
      {"a feed that never answers", [] { site_->misbehave("/silent.json", "silent"); return site_->url("/silent.json"); },
       std::nullopt, kCheckFailed},
      {"a feed without end", [] { site_->misbehave("/endless.json", "endless"); return site_->url("/endless.json"); },
       std::nullopt, kCheckFailed},
  };
  // One app serves both checks, so the expected list keeps the silent dialog, if any, and appends
  // the requested one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // prepare runs first, serving the case's feed and giving the endpoint for build.
    build(c.prepare(), c.installed);
    check_now(UpdateCheckMode::Silent);
    std::vector<Shown> expected;
    if (c.silent) expected.push_back(*c.silent);
    EXPECT_EQ(shown(), expected) << "silent check";
    check_now(UpdateCheckMode::UserRequested);
    expected.push_back(c.requested);
    EXPECT_EQ(shown(), expected) << "user-requested check";
    // No check, whatever its outcome, may change the install directory.
    EXPECT_EQ(snapshot(install_), old_);
  }
}

TEST_F(UpdateFlowTest, AcceptingReplacesTheInstallDirectoryAndRestarts) {
  site_->put(kPackage, package_);
  serve_release("0.13.2", signature_);
  build(site_->url(kFeed));
  // The site's log spans the suite, so downloads are counted from here.
  const int downloads_before = package_requests();
  // Unlike check_now, this starts the check in the background, so the dialog is awaited by
  // pumping.
  spawn_update_check(handle(), UpdateCheckMode::UserRequested);
  ASSERT_TRUE(wait_for_dialogs(1));
  // Answering dialog 0 with the confirm label starts the installation.
  ASSERT_TRUE(hl::answer_dialog(handle(), 0, "更新并重新启动"));
  // Waits up to 60 seconds for the app to record an exit status, which the restart must set to 0.
  ASSERT_TRUE(hl::pump_until(handle(), [&] { return hl::exit_status(handle()).has_value(); },
                             std::chrono::seconds(60)))
      << "no restart after accepting";
  EXPECT_TRUE(hl::restart_requested(handle()));
  EXPECT_EQ(hl::exit_status(handle()), 0);
  // The install directory must then equal the new tree, file for file.
  EXPECT_EQ(snapshot(install_), snapshot(new_tree_));
  EXPECT_EQ(shown().size(), 1u) << "no dialog may follow an accepted offer";
  EXPECT_EQ(package_requests() - downloads_before, 1);
}

TEST_F(UpdateFlowTest, RefusingChangesNothingAndTheNextCheckOffersAgain) {
  site_->put(kPackage, package_);
  serve_release("0.13.2", signature_);
  // Refusal is tried both with the later button and by closing the dialog.
  for (bool by_button : {true, false}) {
    SCOPED_TRACE(by_button ? "稍后" : "dialog closed");
    // A fresh app each round, while the site keeps serving the same release.
    build(site_->url(kFeed));
    const int downloads_before = package_requests();
    check_now(UpdateCheckMode::Silent);
    ASSERT_EQ(shown().size(), 1u);
    ASSERT_TRUE(by_button ? hl::answer_dialog(handle(), 0, "稍后") : hl::dismiss_dialog(handle(), 0));
    check_now(UpdateCheckMode::UserRequested);
    EXPECT_EQ(shown(), (std::vector<Shown>{offer("0.13.2"), offer("0.13.2")}));
    // The second offer is answered too, so an installation that a refusal
    // wrongly started would have finished by the time the restart is seen.
    ASSERT_TRUE(hl::answer_dialog(handle(), 1, "更新并重新启动"));
    ASSERT_TRUE(hl::pump_until(handle(), [&] { return hl::exit_status(handle()).has_value(); },
                               std::chrono::seconds(60)));
    // The confirmed second offer downloads once; a refusal that had downloaded too would make it
    // two.
    EXPECT_EQ(package_requests() - downloads_before, 1) << "only the accepted offer may download";
    // Put the old version back for the next round.
    fs::remove_all(install_);
    write_file(install_ / "bin" / "sorrelkite-desktop", "old build", 0755);
    write_file(install_ / "share" / "page.html", "old page");
    write_bundle_marker(install_);
  }
}

TEST_F(UpdateFlowTest, EveryFailedInstallationShowsOneDialogAndKeepsTheInstallDirectory) {
  // A second key pair, so a signature made with it must fail against the configured public key.
  const MinisignKeys other = make_keys(site_->dir(), "other");
  // Correctly signed but packed without gzip, so only the format is wrong.
  const std::string plain_tar = pack(new_tree_, site_->dir() / "plain.tar", false);
  const fs::path hostile_tree = site_->dir() / "hostile" / "sorrelkite-0.13.2";
  write_file(hostile_tree / "bin" / "sorrelkite-desktop", "new build");
  // A directory link in the package that points at /etc, outside the tree being installed.
  fs::create_directory_symlink("/etc", hostile_tree / "escape");
  const std::string hostile = pack(hostile_tree, site_->dir() / "hostile.tar.gz");
  // Signs any bytes by first writing them to one scratch file, which each call overwrites.
  auto signed_by = [&](const std::string& bytes, const MinisignKeys& key) {
    const fs::path f = site_->dir() / "to-sign";
    write_file(f, bytes);
    return sign_file(f, key);
  };
  struct Case {
    const char* name;
    std::string served;
    int status;
    std::string signature;
    std::string url;
    bool truncated = false;
    const char* misbehaving = nullptr;  // one of update_server.py's broken servers
  };
  const std::string url = site_->url(kPackage);
  // The cases cover a wrong or undecodable signature, a tampered or wrongly packed package, an
  // escaping link and HTTP errors. They also cover TLS and network failures, and servers that
  // stall, never end, drip or announce too large a length.
  const std::vector<Case> cases = {
      {"signed with another key", package_, 0, signed_by(package_, other), url},
      {"signature not Base64", package_, 0, "not base64 at all!", url},
      {"tampered package", package_ + "tail", 0, signature_, url},
      {"plain tar without gzip", plain_tar, 0, signed_by(plain_tar, test_build_key()), url},
      {"link out of the directory", hostile, 0, signed_by(hostile, test_build_key()), url},
      {"truncated download", package_, 0, signature_, url, true},
      {"404", "gone", 404, signature_, url},
      {"500", "broken", 500, signature_, url},
      {"TLS failure", package_, 0, signature_, site_->url(kPackage, "localhost")},
      {"no network", package_, 0, signature_, "https://127.0.0.1:1/package.tar.gz"},
      {"a server that never answers", package_, 0, signature_, url, false, "silent"},
      {"a body without end", package_, 0, signature_, url, false, "endless"},
      {"a byte now and then", package_, 0, signature_, url, false, "drip"},
      {"a length above the limit", package_, 0, signature_, url, false, "length"},
  };
  int counter = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case serves its package at its own path (/failing/0.tar.gz and so on), so no case
    // reuses another's body or behaviour.
    const std::string path = "/failing/" + std::to_string(counter++) + ".tar.gz";
    site_->put(path, c.served, c.status);
    if (c.truncated) site_->truncate(path);
    if (c.misbehaving) site_->misbehave(path, c.misbehaving, "2000000");
    // Cases using the default package URL are sent to their own path; the TLS and network cases
    // keep their special URLs.
    const std::string package_url = c.url == url ? site_->url(path) : c.url;
    site_->put(kFeed, release_document("0.13.2", package_url, c.signature).dump());
    build(site_->url(kFeed));
    // The silent check shows the offer. Accepting it must lead to exactly one failure dialog, no
    // restart and an unchanged install directory.
    check_now(UpdateCheckMode::Silent);
    ASSERT_TRUE(hl::answer_dialog(handle(), 0, "更新并重新启动"));
    ASSERT_TRUE(wait_for_dialogs(2)) << "no failure dialog";
    EXPECT_EQ(shown(), (std::vector<Shown>{offer("0.13.2"), kInstallFailed}));
    EXPECT_FALSE(hl::restart_requested(handle()));
    EXPECT_EQ(snapshot(install_), old_);
  }
}

// With a confirm label, Yes, Ok and a custom answer equal to that exact label accept. Without one,
// Ok and a custom 'Ok' accept, while 'OK' and the confirm label do not.
TEST(UpdateAnswer, OnlyTheConfirmingAnswerAccepts) {
  using K = trellis::DialogAnswerKind;
  struct Case {
    trellis::DialogAnswer answer;
    std::optional<std::string> confirm;
    bool accepts;
  };
  const std::optional<std::string> confirm = kConfirmUpdateLabel;
  const std::vector<Case> cases = {
      {{K::Yes, ""}, confirm, true},
      {{K::Ok, ""}, confirm, true},
      {{K::No, ""}, confirm, false},
      {{K::Cancel, ""}, confirm, false},
      {{K::Custom, "更新并重新启动"}, confirm, true},
      {{K::Custom, "稍后"}, confirm, false},
      {{K::Custom, "更新并重新启动 "}, confirm, false},
      {{K::Custom, "Ok"}, confirm, false},
      {{K::Custom, "Ok"}, std::nullopt, true},
      {{K::Custom, "OK"}, std::nullopt, false},
      {{K::Custom, "更新并重新启动"}, std::nullopt, false},
      {{K::Ok, ""}, std::nullopt, true},
      {{K::Cancel, ""}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_accepts(c.answer, c.confirm), c.accepts)
        << "kind " << static_cast<int>(c.answer.kind) << " label \"" << c.answer.label << "\" confirm \""
        << c.confirm.value_or("(none)") << "\"";
  }
}

// Two accepted offers while the first installation still downloads: the
// second does nothing more, so there is one download and one outcome.
TEST_F(UpdateFlowTest, ASecondAcceptWhileOneInstallsDoesNothingMore) {
  // The package path never answers, which keeps the first installation open while the second
  // accept arrives.
  site_->misbehave(kPackage, "silent");
  serve_release("0.13.2", signature_);
  build(site_->url(kFeed));
  check_now(UpdateCheckMode::UserRequested);
  check_now(UpdateCheckMode::UserRequested);
  // Two user-requested checks leave two offers open at once.
  ASSERT_EQ(shown(), (std::vector<Shown>{offer("0.13.2"), offer("0.13.2")}));
  ASSERT_TRUE(hl::answer_dialog(handle(), 0, "更新并重新启动"));
  ASSERT_TRUE(hl::answer_dialog(handle(), 1, "更新并重新启动"));
  // The silent server holds the download until the stall limit fails it.
  ASSERT_TRUE(wait_for_dialogs(3)) << "the installation never failed";
  // One more pump, so a dialog queued after the failure would show up in the exact list.
  hl::pump(handle());
  EXPECT_EQ(shown(), (std::vector<Shown>{offer("0.13.2"), offer("0.13.2"), kInstallFailed}));
  EXPECT_EQ(package_requests(), 1) << "two installations ran";
  EXPECT_EQ(snapshot(install_), old_);
}

// Working directories of installations that were cut off (killed, or ended
// by the restart of another one) are gone after the next start's check;
// those that are not this user's, or not directories, stay.
TEST_F(UpdateFlowTest, TheNextChecksRemovesWhatCutOffInstallationsLeft) {
  // The feed offers the running version, so the check finds no update and no installation runs;
  // only the removal of leftovers is observed.
  serve_release("0.13.1", signature_);
  const fs::path folder = install_.parent_path();
  const fs::path tmp = fs::temp_directory_path();
  // Leftovers from cut-off installations: two beside the install directory and one in the system
  // temp directory.
  const std::vector<fs::path> abandoned = {folder / "trellis_update_updated_appAbC123",
                                           folder / "trellis_update_current_appAbC123",
                                           tmp / ("trellis_update_package" + install_.parent_path().filename().string())};
  for (const auto& d : abandoned) write_file(d / "bin" / "sorrelkite-desktop", "half unpacked");
  const fs::path others = folder / "trellis_update_updated_appOthers";
  write_file(others / "x", "another user's");
  // This leftover is handed to another owner, which needs privilege; the assert fails the test if
  // chown is refused.
  ASSERT_EQ(::chown(others.c_str(), 4242, 4343), 0);
  // A plain file with a leftover-like name that must stay, since it is not a directory.
  write_file(folder / "trellis_update_updated_appFile", "not a directory");
  build(site_->url(kFeed));
  // The removal happens within check_now, so the results can be checked right after.
  check_now(UpdateCheckMode::Silent);
  for (const auto& d : abandoned) EXPECT_FALSE(fs::exists(d)) << d;
  EXPECT_TRUE(fs::exists(others / "x"));
  EXPECT_TRUE(fs::exists(folder / "trellis_update_updated_appFile"));
  EXPECT_EQ(snapshot(install_), old_);
}


}  // namespace
}  // namespace sorrelkite::testing
