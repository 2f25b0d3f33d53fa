// Download, verification and installation end to end, against a loopback
// HTTP server and an install directory in a temporary directory: a good
// package replaces the bundle; every bad one leaves it as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <optional>

#include "loopback_http.hpp"
#include "update_check.hpp"
#include "update_install.hpp"
#include "updater_test_support.hpp"

namespace {

using namespace updater_test;
using ::testing::HasSubstr;
using E = Entry;

// Answers every request with one status and body and keeps the request
// heads. One connection at a time is all the download needs. An endless
// server sends no length and repeats the body until the client leaves; an
// `announced` length replaces the body's own in the head.
class LoopbackServer {
 public:
  // The loopback server is built last in the initializer list, after every field that answer
  // reads, because its handler captures this and may call answer as soon as it exists.
  LoopbackServer(int status, std::string body, bool endless = false,
                 std::optional<std::size_t> announced = std::nullopt)
      : status_(status),
        body_(std::move(body)),
        endless_(endless),
        announced_(announced),
        http_([this](int c, const std::string&) { answer(c); }) {}

  // The default path is the one the Download test expects in the request line, "GET /pkg.tar.gz".
  std::string url(const std::string& path = "/pkg.tar.gz") const { return http_.url(path); }
  std::vector<std::string> requests() { return http_.requests(); }

 private:
  // Builds the head and body as one reply. An endless server omits Content-Length, so the client
  // can find the end only when the connection closes. An announced length replaces the real one:
  // body "x" times 1024 with announced 102400 sends the head "Content-Length: 102400" but only
  // 1024 body bytes.
  void answer(int c) {
    const std::string length =
        endless_ ? "" : "Content-Length: " + std::to_string(announced_.value_or(body_.size())) + "\r\n";
    const std::string reply =
        "HTTP/1.1 " + std::to_string(status_) + " Status\r\n" + length + "Connection: close\r\n\r\n" + body_;
    // After the first reply, an endless server keeps resending the body for as long as send_all
    // reports success, so the loop ends only when a send fails, as after the client stops reading
    // and closes.
    bool open = test_support::send_all(c, reply);
    while (endless_ && open) open = test_support::send_all(c, body_);
  }

  int status_;
  std::string body_;
  bool endless_;
  // When empty, the Content-Length is the body's own size.
  std::optional<std::size_t> announced_;
  test_support::LoopbackHttp http_;
};

// Every 2xx status counts as success, including 203 and 204 with an empty body. Any other status,
// including a 302 without a target, fails with a message naming the status. In every case exactly
// one request is made, carrying the expected Accept and User-Agent headers.
TEST(Download, StatusDecidesAndHeadersAreSent) {
  struct Case {
    int status;
    std::string body;
    bool ok;
  };
  // The first body holds an embedded NUL and is built with an explicit length of 9, so the
  // comparison checks that the download keeps bytes past a zero byte.
  const std::vector<Case> cases = {
      {200, std::string("pkg\0bytes", 9), true},
      {203, "other 2xx", true},
      {204, "", true},
      {404, "not found", false},
      {500, "server error", false},
      {302, "redirect without a target", false},
  };
  for (const auto& c : cases) {
    LoopbackServer server(c.status, c.body);
    std::size_t reported = 0;
    // The progress callback is given the size of each received piece, and the sum of all pieces
    // must equal the body size.
    const auto r = trellis::download_package(server.url(), [&](std::size_t n, std::optional<std::uint64_t>) {
      reported += n;
    });
    ASSERT_EQ(static_cast<bool>(r), c.ok) << c.status;
    if (c.ok) {
      EXPECT_EQ(*r, c.body);
      EXPECT_EQ(reported, c.body.size());
    } else {
      EXPECT_EQ(r.error().message, "Download request failed with status: " + std::to_string(c.status));
    }
    const auto requests = server.requests();
    // Exactly one request per case, so a failing status is not retried.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_THAT(requests[0], HasSubstr("GET /pkg.tar.gz HTTP/1.1\r\n"));
    EXPECT_THAT(requests[0], HasSubstr("\r\nAccept: application/octet-stream\r\n"));
    EXPECT_THAT(requests[0], HasSubstr("\r\nUser-Agent: " + std::string(trellis::kUpdaterUserAgent) + "\r\n"));
  }
}

TEST(Download, NoServerIsAnError) {
  std::string url;
  { url = LoopbackServer(200, "").url(); }  // the port is free again
  // A null progress callback is passed here, and the connection error must still come back as an
  // error value.
  const auto r = trellis::download_package(url, nullptr);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("download failed"));
}

// Snapshot form of the bundle that SetUp creates: directories are keyed with a trailing slash and
// an empty value, and files map to their contents.
const std::map<std::string, std::string> kOld = {{"bin/", ""}, {"bin/sorrelkite-desktop", "old build"}};

class InstallTest : public ::testing::Test {
 protected:
  // The keys are made once for the whole suite and shared by every test. They are freed in reverse
  // order, so the key directory outlives the key objects made inside it.
  static void SetUpTestSuite() {
    keys_dir_ = new trellis::ScopedTempDir(temp_dir());
    signer_ = new MinisignKeys(make_keys(keys_dir_->path(), "signer"));
    other_ = new MinisignKeys(make_keys(keys_dir_->path(), "other"));
  }
  static void TearDownTestSuite() {
    delete other_;
    delete signer_;
    delete keys_dir_;
  }

  // Builds the old bundle and the temporary directory. The old-bundle test calls this again after
  // removing both, so it must work on a fresh tree each time.
  void SetUp() override {
    fs::create_directories(bundle_ / "bin");
    write_file(bundle_ / "bin" / "sorrelkite-desktop", "old build", 0755);
    fs::create_directories(tmp_);
    settings_.bundle = bundle_;
    settings_.temp_dir = tmp_;
    settings_.identifier = "example.sorrelkite.desktop";
    settings_.executable = "bin/sorrelkite-desktop";
  }

  // counter_ is static, so every signed copy gets its own file name across all tests of the suite.
  // The signature is made in prehashed mode over the exact bytes given.
  std::string sign(const std::string& bytes, const MinisignKeys& keys) {
    const fs::path f = dir_.path() / ("package-" + std::to_string(counter_++));
    write_file(f, bytes);
    return sign_file(f, keys, SigMode::Prehashed);
  }

  // The public key is always the signer's, so a signature made with other_ must be rejected.
  trellis::UpdateDescriptor descriptor(const std::string& url, std::string signature) {
    trellis::UpdateDescriptor d;
    d.version = "0.13.2";
    d.current_version = "0.13.1";
    d.download_url = url;
    d.signature = std::move(signature);
    d.pubkey = signer_->pubkey_b64;
    return d;
  }

  static inline trellis::ScopedTempDir* keys_dir_ = nullptr;
  static inline MinisignKeys* signer_ = nullptr;
  static inline MinisignKeys* other_ = nullptr;
  static inline int counter_ = 0;

  // dir_ is declared before bundle_ and tmp_ because both are built from its path, and members are
  // initialized in declaration order.
  trellis::ScopedTempDir dir_ = temp_dir();
  fs::path bundle_ = dir_.path() / "install" / "sorrelkite";
  fs::path tmp_ = dir_.path() / "tmp";
  trellis::InstallSettings settings_;
};

// with_marker appends the marker entry last, which is why the expected snapshot reads the
// .trellis-bundle contents from kGoodTree.back().
const std::vector<Entry> kGoodTree = with_marker({
    {E::Dir, "sorrelkite-0.13.2/"},
    {E::Dir, "sorrelkite-0.13.2/bin/"},
    {E::File, "sorrelkite-0.13.2/bin/sorrelkite-desktop", "new build", 0755},
    {E::File, "sorrelkite-0.13.2/share/notes", "notes"},
}, "sorrelkite-0.13.2");
const std::string kGoodPackage = make_package(kGoodTree);

TEST_F(InstallTest, SignedPackageReplacesTheBundle) {
  LoopbackServer server(200, kGoodPackage);
  // Setting the bundle's times to 1000000000 seconds lets the later check prove that the installed
  // bundle carries a fresh modification time.
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, bundle_.c_str(), long_ago, 0), 0);
  int finished = 0;
  const auto r = trellis::download_and_install_update(descriptor(server.url(), sign(kGoodPackage, *signer_)),
                                                      settings_, nullptr, [&] { ++finished; });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(snapshot(bundle_), (std::map<std::string, std::string>{
                                   {".trellis-bundle", kGoodTree.back().data},
                                   {"bin/", ""}, {"bin/sorrelkite-desktop", "new build"}, {"share/", ""},
                                   {"share/notes", "notes"}}));
  // The expected mode is 0755: rwx for the owner, r-x for group and others.
  EXPECT_EQ(fs::status(bundle_).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
  struct stat st {};
  ASSERT_EQ(::stat(bundle_.c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, 1000000000) << "the bundle was not touched";
  EXPECT_TRUE(fs::is_empty(tmp_)) << "temporary directories or the old bundle were left behind";
  // The bundle's parent must hold only the bundle, so no moved-aside old copy or staging directory
  // may remain beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(bundle_.parent_path()), fs::directory_iterator()), 1);
}

// An update package is made for its maker's prefix; installed elsewhere,
// the bundle's desktop entry must start the bundle's own executable.
TEST_F(InstallTest, TheBundlesDesktopEntryNamesItsRealPlace) {
  // The entry's file name is the identifier with ".desktop" appended.
  const std::string entry_path = "share/applications/example.sorrelkite.desktop.desktop";
  const std::string package = make_package(with_marker(
      {{E::Dir, "sorrelkite-0.13.2/"},
       {E::File, "sorrelkite-0.13.2/bin/sorrelkite-desktop", "new build", 0755},
       {E::File, "sorrelkite-0.13.2/" + entry_path,
        "[Desktop Entry]\nType=Application\nName=Sorrelkite\nExec=\"/opt/sorrelkite/bin/sorrelkite-desktop\" %u\n"
        "Icon=/opt/sorrelkite/share/icons/app.png\nTerminal=false\n"}},
      "sorrelkite-0.13.2"));
  ASSERT_TRUE(trellis::install_package(bytes_of(package), "", settings_));
  // Only the /opt/sorrelkite prefix in Exec and Icon is replaced with the bundle's real path; the
  // quoting, the %u and the other lines stay as they were.
  EXPECT_EQ(read_file(bundle_ / entry_path),
            "[Desktop Entry]\nType=Application\nName=Sorrelkite\nExec=\"" + bundle_.string() +
                "/bin/sorrelkite-desktop\" %u\nIcon=" + bundle_.string() + "/share/icons/app.png\nTerminal=false\n");
}

TEST_F(InstallTest, EveryBadPackageLeavesTheBundleAsItWas) {
  // The false argument builds an uncompressed tar, which must fail with "not gzip-compressed" even
  // though it is correctly signed.
  const std::string plain_tar = make_package({{E::Dir, "app/"}, {E::File, "app/bin/sorrelkite-desktop", "x"}}, false);
  const std::string hostile = make_package({{E::Dir, "app/"}, {E::File, "app/bin/sorrelkite-desktop", "new"},
                                            {E::Symlink, "app/escape", "../../.."}});
  struct Case {
    const char* name;
    int status;
    std::string served;
    std::string signature;
    const char* expected;
  };
  // The tampered and truncated cases serve different bytes under a signature over kGoodPackage, so
  // verification must fail on the content, not on the key.
  const std::vector<Case> cases = {
      {"signed with another key", 200, kGoodPackage, sign(kGoodPackage, *other_), "not with the configured key"},
      {"signature not Base64", 200, kGoodPackage, "this is not base64!", "not valid Base64"},
      {"tampered package", 200, kGoodPackage + "x", sign(kGoodPackage, *signer_), "does not match"},
      {"truncated download", 200, kGoodPackage.substr(0, 100), sign(kGoodPackage, *signer_), "does not match"},
      {"plain tar, signed", 200, plain_tar, sign(plain_tar, *signer_), "not gzip-compressed"},
      {"link out of the bundle, signed", 200, hostile, sign(hostile, *signer_), "points outside"},
      {"status 404", 404, "", sign(kGoodPackage, *signer_), "status: 404"},
  };
  // Signed packages that are no complete bundle of this application.
  const std::string top = "sorrelkite-0.13.2";
  const std::string exe = top + "/bin/sorrelkite-desktop";
  // Each entry pairs a tree with the message fragment expected for it. The five "holds no
  // executable" trees cover a top directory nested one level too deep, a missing executable, mode
  // 0644, a directory in its place and a symlink in its place.
  const std::vector<std::pair<std::vector<Entry>, const char*>> not_a_bundle = {
      {with_marker({{E::Dir, "outer/"}, {E::Dir, "outer/" + top + "/"}, {E::File, "outer/" + exe, "new", 0755}},
                   "outer/" + top),
       "holds no executable"},
      {with_marker({{E::Dir, top + "/"}, {E::File, top + "/share/notes", "notes"}}, top), "holds no executable"},
      {with_marker({{E::Dir, top + "/"}, {E::File, exe, "new", 0644}}, top), "holds no executable"},
      {with_marker({{E::Dir, top + "/"}, {E::Dir, exe + "/"}, {E::File, exe + "/x", "new", 0755}}, top),
       "holds no executable"},
      {with_marker({{E::Dir, top + "/"}, {E::File, top + "/bin/real", "new", 0755}, {E::Symlink, exe, "real"}}, top),
       "holds no executable"},
      {{{E::Dir, top + "/"}, {E::File, exe, "new", 0755}}, "is not marked"},
      {with_marker({{E::Dir, top + "/"}, {E::File, exe, "new", 0755}}, top, "org.example.other"),
       "another application"},
      {[&] {
         auto t = with_marker({{E::Dir, top + "/"}, {E::File, exe, "new", 0755}}, top);
         t.push_back({E::File, top + "/share/unlisted", "x"});
         return t;
       }(),
       "does not match its marker"},
      {[&] {
         auto t = with_marker({{E::Dir, top + "/"}, {E::File, exe, "new", 0755}, {E::File, top + "/gone", "x"}}, top);
         // The entry at index 2 is removed after the marker was built, so the marker lists a file
         // that the package lacks.
         t.erase(t.begin() + 2);
         return t;
       }(),
       "does not match its marker"},
      {[&] {
         auto t = with_marker({{E::Dir, top + "/"}, {E::File, exe, "new", 0755}}, top);
         // A second top-level directory is added after the marker, so the archive has two roots.
         t.push_back({E::Dir, "second/"});
         return t;
       }(),
       "more than one top-level entry"},
      {{{E::File, "loose-file", "x"}}, "is not a directory"},
      {[&] {
         auto t = with_marker({{E::Dir, top + "/"}, {E::File, exe, "new", 0755}}, top);
         t.push_back({E::File, "README", "a stray top-level file"});
         return t;
       }(),
       "more than one top-level entry"},
  };
  // The not-a-bundle packages are signed with the right key and appended to the same list, so they
  // go through the same download, verification and install path. The expected fragment also serves
  // as the case name.
  std::vector<Case> signed_cases = cases;
  for (const auto& [entries, expected] : not_a_bundle) {
    const std::string package = make_package(entries);
    signed_cases.push_back({expected, 200, package, sign(package, *signer_), expected});
  }
  // For every case, the install must fail with the expected fragment, the bundle must match kOld
  // exactly, and the temporary directory must be empty.
  for (const auto& c : signed_cases) {
    LoopbackServer server(c.status, c.served);
    const auto r = trellis::download_and_install_update(descriptor(server.url(), c.signature), settings_, nullptr,
                                                        nullptr);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().message, HasSubstr(c.expected)) << c.name;
    EXPECT_EQ(snapshot(bundle_), kOld) << c.name;
    EXPECT_TRUE(fs::is_empty(tmp_)) << c.name;
  }
}

TEST_F(InstallTest, PackagesLargerThanTheLimitFailBeforeFillingTheMemory) {
  trellis::HttpOptions http;
  // 64 * 1024 is 65536, the number the expected message names.
  http.max_package_bytes = 64 * 1024;
  struct Case {
    const char* name;
    std::string body;
    bool endless;
    std::optional<std::size_t> announced;
  };
  // The announced length alone is too long: the body sent fits, so only the
  // check of the head can give the error.
  const std::vector<Case> cases = {
      {"announced length above the limit", std::string(1024, 'x'), false, 100 * 1024},
      {"endless body", std::string(100 * 1024, 'x'), true, std::nullopt},
  };
  // The first case can fail only on the announced 102400 in the head, since its 1024-byte body
  // fits. The endless case sends no length, so only counting received bytes can stop it.
  for (const Case& c : cases) {
    LoopbackServer server(200, c.body, c.endless, c.announced);
    const auto r = trellis::download_and_install_update(descriptor(server.url(), sign(kGoodPackage, *signer_)),
                                                        settings_, nullptr, nullptr, http);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().message, HasSubstr("longer than 65536 bytes")) << c.name;
    EXPECT_EQ(snapshot(bundle_), kOld) << c.name;
    EXPECT_TRUE(fs::is_empty(tmp_)) << c.name;
  }
}

// Whatever the body's storage throws ends the transfer as a failed request,
// never an exception out of http_get or an abort.
TEST(ReceiveBody, NothingThrownCrossesTheCallback) {
  // Each case feeds the four bytes "abcd". An append that throws bad_alloc or length_error must
  // end with OutOfMemory, and a limit of 3 must end with TooLarge.
  struct Case {
    const char* name;
    std::function<void(std::string_view)> append;
    std::uint64_t limit;
    trellis::BodyReceiver::Stop stop;
  };
  const std::vector<Case> cases = {
      {"out of memory", [](std::string_view) { throw std::bad_alloc(); }, 100,
       trellis::BodyReceiver::Stop::OutOfMemory},
      {"string at its maximum", [](std::string_view) { throw std::length_error("too long"); }, 100,
       trellis::BodyReceiver::Stop::OutOfMemory},
      {"over the limit", [](std::string_view) {}, 3, trellis::BodyReceiver::Stop::TooLarge},
  };
  for (const auto& c : cases) {
    trellis::BodyReceiver receiver;
    receiver.limit = c.limit;
    receiver.append = c.append;
    EXPECT_FALSE(trellis::receive_body(receiver, "abcd")) << c.name;
    EXPECT_EQ(receiver.stop, c.stop) << c.name;
  }
  std::string body;
  trellis::BodyReceiver fits;
  fits.limit = 4;
  fits.append = [&](std::string_view piece) { body.append(piece); };
  // Four bytes under a limit of 4 are accepted, so a body exactly at the limit passes.
  EXPECT_TRUE(trellis::receive_body(fits, "abcd"));
  EXPECT_EQ(body, "abcd");
  EXPECT_EQ(fits.stop, trellis::BodyReceiver::Stop::None);
}

TEST_F(InstallTest, CancelledAdministratorPromptLeavesTheBundle) {
  // The launcher script exits 126 and the exchange is refused with EACCES. The test expects an
  // authentication failure, with the bundle unchanged and nothing left in the temporary directory.
  const fs::path launcher = dir_.path() / "fake-pkexec";
  write_file(launcher, "#!/bin/sh\nexit 126\n", 0755);
  write_file(dir_.path() / "helper", "#!/bin/sh\nexit 0\n", 0755);
  settings_.privileged = {launcher, dir_.path() / "helper"};
  settings_.system = trellis::SwapSystem::real();
  settings_.system.exchange = [](const fs::path&, const fs::path&) { return EACCES; };
  const auto r = trellis::install_package(bytes_of(kGoodPackage), "", settings_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Authentication failed or was cancelled");
  EXPECT_EQ(snapshot(bundle_), kOld);
  EXPECT_TRUE(fs::is_empty(tmp_));
}

// When the new bundle cannot be moved in and the old one cannot be moved
// back, the old bundle's only copy must stay where the message says, after
// the install returns and after the next start's cleanup.
TEST_F(InstallTest, OldBundleThatCannotGoBackIsKeptWhereTheMessageSays) {
  // The first case refuses only renames whose target is the bundle path. The second refuses every
  // rename whose source is not the bundle path, so any later move of the old copy also fails. Only
  // the first case runs the next start's cleanup before checking the kept copy again.
  struct Case {
    const char* name;
    std::function<bool(const fs::path& from, const fs::path& to)> refused;
    bool survives_cleanup;
  };
  const fs::path bundle = bundle_;
  const std::vector<Case> cases = {
      {"moved aside", [=](const fs::path&, const fs::path& to) { return to == bundle; }, true},
      {"cannot be moved aside either", [=](const fs::path& from, const fs::path&) { return from != bundle; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a rebuilt old bundle and an empty temporary directory, because the
    // previous case leaves the old copy wherever its message points.
    fs::remove_all(bundle_.parent_path());
    fs::remove_all(tmp_);
    SetUp();
    settings_.system = trellis::SwapSystem::real();
    // The exchange always reports EINVAL, so the case's rename refusals decide which moves fail.
    settings_.system.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
    // The real rename is copied out first, so the hook calls it directly instead of calling itself
    // through settings_.system.
    auto real_rename = trellis::SwapSystem::real().rename;
    settings_.system.rename = [=](const fs::path& from, const fs::path& to) {
      return c.refused(from, to) ? EIO : real_rename(from, to);
    };
    const auto r = trellis::install_package(bytes_of(kGoodPackage), "", settings_);
    ASSERT_FALSE(r);
    // kept_at takes the path from the error message, so the test checks the place the message
    // names.
    const fs::path kept = kept_at(r.error().message);
    ASSERT_TRUE(fs::is_directory(kept)) << r.error().message;
    EXPECT_EQ(snapshot(kept), kOld);
    if (!c.survives_cleanup) continue;
    trellis::remove_abandoned_staging(bundle_, tmp_);
    ASSERT_TRUE(fs::is_directory(kept)) << r.error().message;
    EXPECT_EQ(snapshot(kept), kOld);
  }
}

TEST_F(InstallTest, TemporaryDirectoriesStayOnTheBundlesVolume) {
  // On the bundle's own volume the given temporary directory is used as it is, and a missing
  // bundle is an error. On a different device, as checked with /dev/shm, the bundle's parent
  // directory is returned instead.
  auto same = trellis::temp_location_for(bundle_, tmp_);
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(*same, tmp_);
  EXPECT_FALSE(trellis::temp_location_for(dir_.path() / "no-bundle", tmp_));

  struct stat shm {}, here {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(bundle_.c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second volume at /dev/shm";
  }
  auto other = trellis::temp_location_for(bundle_, fs::path("/dev/shm"));
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ(*other, bundle_.parent_path());
}

}  // namespace
