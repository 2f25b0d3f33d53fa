// The release document: required and optional members, their types and
// errors, the RFC 3339 date rule, the package choice per platform and the
// placeholders of endpoint texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update_check.hpp"
#include "update_feed.hpp"

namespace trellis {
namespace {

// With bundle type "app", the keys tried are "linux-x86_64-app" and then "linux-x86_64".
const UpdateTarget kLinux{"linux", "x86_64", "app"};

// A document text and, when it is invalid, part of the expected error.
struct DocCase {
  const char* name;
  const char* json;
  const char* error;  // nullptr: the document is valid
};

// parse_release_document on its own. version is required and must parse as a version. notes and
// pub_date are optional strings, and null counts as absent. The top-level url and signature are
// required and checked only when platforms is absent or null. Every platform entry is validated,
// not just this target's, and unknown members are ignored.
TEST(ReleaseDocument, ValidityAndErrorTexts) {
  // Valid documents come first, then one row per error text; a leap second with a fraction and an
  // offset counts as a valid pub_date.
  const std::vector<DocCase> cases = {
      {"flat package", R"({"version":"0.14.0","url":"https://d.example/p.tar.gz","signature":"c2ln"})", nullptr},
      {"platforms only", R"({"version":"0.14.0","platforms":{"linux-x86_64":{"url":"https://d.example/a","signature":"s"}}})", nullptr},
      {"platforms win over a bad flat url", R"({"version":"0.14.0","url":5,"platforms":{}})", nullptr},
      {"all optional members", R"({"version":"1.0.0-rc.1+7","notes":"n","pub_date":"2024-02-29T23:59:60.123+08:00","url":"https://d.example/a","signature":"s"})", nullptr},
      {"null optionals are absent", R"({"version":"0.14.0","notes":null,"pub_date":null,"platforms":null,"url":"https://d.example/a","signature":"s"})", nullptr},
      {"unknown members ignored", R"({"version":"0.14.0","url":"https://d.example/a","signature":"s","extra":{"x":[1]}})", nullptr},

      {"not JSON", "version: 0.14.0", "not valid JSON"},
      {"empty body", "", "not valid JSON"},
      {"not an object", R"(["0.14.0"])", "not a JSON object"},
      {"missing version", R"({"url":"https://d.example/a","signature":"s"})", "the `version` field was not set on the updater response"},
      {"null version", R"({"version":null,"url":"https://d.example/a","signature":"s"})", "the `version` field was not set on the updater response"},
      {"numeric version", R"({"version":14,"url":"https://d.example/a","signature":"s"})", "`version` field of the updater response is not a string"},
      {"unparsable version", R"({"version":"v0.14","url":"https://d.example/a","signature":"s"})", "`version` field of the updater response is not a valid version"},
      {"notes not a string", R"({"version":"0.14.0","notes":["a"],"url":"https://d.example/a","signature":"s"})", "`notes` field"},
      {"pub_date not a string", R"({"version":"0.14.0","pub_date":1700000000,"url":"https://d.example/a","signature":"s"})", "`pub_date` field of the updater response is not a string"},
      {"pub_date not RFC 3339", R"({"version":"0.14.0","pub_date":"2024-05-01 12:00:00","url":"https://d.example/a","signature":"s"})", "not an RFC 3339 date-time"},
      {"no url without platforms", R"({"version":"0.14.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {"no signature without platforms", R"({"version":"0.14.0","url":"https://d.example/a"})", "the `signature` field was not set on the updater response"},
      {"flat url not a string", R"({"version":"0.14.0","url":1,"signature":"s"})", "`url` field of the updater response is not a string"},
      {"flat url not a URL", R"({"version":"0.14.0","url":"no scheme here","signature":"s"})", "`url` field of the updater response is not a valid URL"},
      {"flat signature not a string", R"({"version":"0.14.0","url":"https://d.example/a","signature":{}})", "`signature` field of the updater response is not a string"},
      {"platforms not an object", R"({"version":"0.14.0","platforms":["linux-x86_64"]})", "`platforms` field of the updater response is not an object"},
      {"platform entry not an object", R"({"version":"0.14.0","platforms":{"linux-x86_64":"https://d.example/a"}})", "platform `linux-x86_64` of the updater response is not an object"},
      {"platform entry without url", R"({"version":"0.14.0","platforms":{"linux-x86_64":{"signature":"s"}}})", "the `url` field of platform `linux-x86_64` was not set"},
      {"platform entry without signature", R"({"version":"0.14.0","platforms":{"linux-x86_64":{"url":"https://d.example/a"}}})", "the `signature` field of platform `linux-x86_64` was not set"},
      {"platform signature not a string", R"({"version":"0.14.0","platforms":{"linux-x86_64":{"url":"https://d.example/a","signature":7}}})", "`signature` field of platform `linux-x86_64` is not a string"},
      {"platform url not a URL", R"({"version":"0.14.0","platforms":{"linux-x86_64":{"url":"//d.example/a","signature":"s"}}})", "`url` field of platform `linux-x86_64` is not a valid URL"},
      {"another platform's entry malformed", R"({"version":"0.14.0","platforms":{"linux-x86_64":{"url":"https://d.example/a","signature":"s"},"darwin-x86_64":{"url":3,"signature":"s"}}})", "platform `darwin-x86_64`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing alone; no package is chosen here, so these errors do not depend on the target.
    auto doc = parse_release_document(c.json);
    if (c.error == nullptr) {
      EXPECT_TRUE(doc) << doc.error().message;
    } else {
      ASSERT_FALSE(doc);
      // Matched as a substring, so a row names only the part of the message it cares about.
      EXPECT_NE(doc.error().message.find(c.error), std::string::npos) << doc.error().message;
    }
  }
}

// With platforms present, package stays empty even though the document also carries a top-level
// url and signature.
TEST(ReleaseDocument, CarriesItsMembers) {
  auto doc = parse_release_document(R"({
    "version": "0.13.2-beta.1+7", "notes": "Faster sync", "pub_date": "2024-05-01T12:30:00Z",
    "url": "https://ignored.example/x", "signature": "ignored",
    "platforms": {
      "linux-x86_64-app": {"url": "HTTPS://D.example:443/pkg/a b.tar.gz", "signature": "sig-a"},
      "linux-x86_64": {"url": "https://d.example/pkg/b.tar.gz", "signature": "sig-b"}
    }})");
  ASSERT_TRUE(doc) << doc.error().message;
  // to_string gives the version back with its pre-release and build parts intact.
  EXPECT_EQ(doc->version.to_string(), "0.13.2-beta.1+7");
  EXPECT_EQ(doc->notes, "Faster sync");
  EXPECT_EQ(doc->pub_date, "2024-05-01T12:30:00Z");
  EXPECT_FALSE(doc->package);
  ASSERT_TRUE(doc->platforms);
  ASSERT_EQ(doc->platforms->size(), 2u);
  // URLs are handed on in their parsed, serialised form.
  EXPECT_EQ(doc->platforms->at("linux-x86_64-app").url, "https://d.example/pkg/a%20b.tar.gz");
  EXPECT_EQ(doc->platforms->at("linux-x86_64-app").signature, "sig-a");

  // The JSON escape \n in the signature becomes a real newline, which is kept as it is.
  auto flat = parse_release_document(R"({"version":"0.14.0","url":"https://d.example/p","signature":"c2ln\nx"})");
  ASSERT_TRUE(flat) << flat.error().message;
  // A flat document without notes, pub_date or platforms leaves those empty and sets only package.
  EXPECT_FALSE(flat->notes);
  EXPECT_FALSE(flat->pub_date);
  EXPECT_FALSE(flat->platforms);
  ASSERT_TRUE(flat->package);
  EXPECT_EQ(flat->package->url, "https://d.example/p");
  EXPECT_EQ(flat->package->signature, "c2ln\nx");
}

// choose_package tries the target's keys in order, so the bundle key wins over the plain key
// wherever it stands in the JSON. Keys must match exactly, case included, and a flat document
// yields its package with an empty platform key.
TEST(ReleaseDocument, PackageChoiceByPlatformKey) {
  struct Case {
    const char* name;
    const char* platforms;  // nullptr: a flat document
    const char* key;        // nullptr: no package for the target
    const char* url;
  };
  const std::vector<Case> cases = {
      {"bundle key before plain key",
       R"({"linux-x86_64":{"url":"https://d.example/plain","signature":"p"},"linux-x86_64-app":{"url":"https://d.example/app","signature":"a"}})",
       "linux-x86_64-app", "https://d.example/app"},
      {"plain key alone", R"({"linux-x86_64":{"url":"https://d.example/plain","signature":"p"}})", "linux-x86_64",
       "https://d.example/plain"},
      {"other platforms only",
       R"({"darwin-x86_64-app":{"url":"https://d.example/m","signature":"m"},"linux-aarch64":{"url":"https://d.example/r","signature":"r"}})",
       nullptr, nullptr},
      {"keys compare exactly", R"({"Linux-x86_64":{"url":"https://d.example/u","signature":"u"}})", nullptr, nullptr},
      {"empty platforms", "{}", nullptr, nullptr},
      {"flat document", nullptr, "", "https://d.example/flat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Wraps the platforms text in a document with version 1.0.0, or uses a flat document when a
    // row has none.
    std::string json = c.platforms ? std::string(R"({"version":"1.0.0","platforms":)") + c.platforms + "}"
                                   : R"({"version":"1.0.0","url":"https://d.example/flat","signature":"f"})";
    auto doc = parse_release_document(json);
    ASSERT_TRUE(doc) << doc.error().message;
    auto chosen = choose_package(*doc, kLinux);
    if (c.key == nullptr) {
      ASSERT_FALSE(chosen);
      // The failure names the first key the target tries.
      EXPECT_NE(chosen.error().message.find("linux-x86_64-app"), std::string::npos) << chosen.error().message;
    } else {
      ASSERT_TRUE(chosen) << chosen.error().message;
      EXPECT_EQ(chosen->platform_key, c.key);
      // The URL confirms which entry was taken, not only which key was reported.
      EXPECT_EQ(chosen->package.url, c.url);
    }
  }
}

// Only the package that would be downloaded must come over HTTPS; what
// another platform's entry names plays no part, once it parses.
TEST(ReleaseDocument, TheHttpsRuleHoldsForTheChosenPackageOnly) {
  struct Case {
    const char* name;
    const char* document;
    const char* url;    // nullptr: the check fails
    const char* error;  // part of the error, at parsing or at the choice
  };
  // Rows show that non-HTTPS URLs, even ftp, pass in entries that are not chosen and in a
  // top-level url beside platforms, while any entry that fails to parse or lacks a signature fails
  // the whole document.
  const std::vector<Case> cases = {
      {"other platforms over plain HTTP",
       R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"http://d.example/w.msi","signature":"w"},)"
       R"("darwin-x86_64-app":{"url":"ftp://d.example/m","signature":"m"},)"
       R"("linux-x86_64":{"url":"https://d.example/l","signature":"l"}}})",
       "https://d.example/l", nullptr},
      {"a passed-over key of this platform over plain HTTP",
       R"({"version":"1.0.0","platforms":{"linux-x86_64-app":{"url":"https://d.example/app","signature":"a"},)"
       R"("linux-x86_64":{"url":"http://d.example/plain","signature":"p"}}})",
       "https://d.example/app", nullptr},
      {"the chosen entry over plain HTTP",
       R"({"version":"1.0.0","platforms":{"linux-x86_64-app":{"url":"http://d.example/app","signature":"a"},)"
       R"("linux-x86_64":{"url":"https://d.example/plain","signature":"p"}}})",
       nullptr, "the `url` field of platform `linux-x86_64-app` is not an HTTPS URL"},
      {"the one package over plain HTTP", R"({"version":"1.0.0","url":"http://d.example/p","signature":"s"})",
       nullptr, "the `url` field of the updater response is not an HTTPS URL"},
      {"top-level url over plain HTTP beside platforms",
       R"({"version":"1.0.0","url":"http://d.example/x","signature":"s",)"
       R"("platforms":{"linux-x86_64":{"url":"https://d.example/l","signature":"l"}}})",
       "https://d.example/l", nullptr},
      {"another platform's url not a URL",
       R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"not a url","signature":"w"},)"
       R"("linux-x86_64":{"url":"https://d.example/l","signature":"l"}}})",
       nullptr, "`url` field of platform `windows-x86_64` is not a valid URL"},
      {"another platform without signature",
       R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"http://d.example/w"},)"
       R"("linux-x86_64":{"url":"https://d.example/l","signature":"l"}}})",
       nullptr, "the `signature` field of platform `windows-x86_64` was not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parse_release_document(c.document);
    // A parse failure is carried into the same Result type, so both stages are asserted alike, and
    // the error text shows which stage failed.
    Result<ChosenPackage> chosen = doc ? choose_package(*doc, kLinux) : Unexpected<Error>{doc.error()};
    if (c.url == nullptr) {
      // The message is built only when chosen holds a package, so -> is valid there.
      ASSERT_FALSE(chosen) << chosen->package.url;
      EXPECT_NE(chosen.error().message.find(c.error), std::string::npos) << chosen.error().message;
    } else {
      ASSERT_TRUE(chosen) << chosen.error().message;
      EXPECT_EQ(chosen->package.url, c.url);
    }
  }
}

// Four-digit year and two-digit fields; T and Z in either case; fractions of at least one digit;
// offsets as +hh:mm or -hh:mm with hours below 24 and minutes below 60; seconds up to 60 for a
// leap second; days checked against the month and the Gregorian rule, so 1900, divisible by 100
// but not by 400, is no leap year; nothing after the offset.
TEST(ReleaseDocument, Rfc3339DateTimes) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"2024-05-01T12:30:00Z", true},
      {"2024-05-01t12:30:00z", true},
      {"2024-05-01T12:30:00.000001Z", true},
      {"2024-05-01T12:30:00+08:00", true},
      {"2024-05-01T12:30:00-23:59", true},
      {"2024-02-29T00:00:00Z", true},   // leap year
      {"2000-02-29T00:00:00Z", true},   // divisible by 400
      {"2016-12-31T23:59:60Z", true},   // leap second
      {"2023-02-29T00:00:00Z", false},
      {"1900-02-29T00:00:00Z", false},  // divisible by 100, not by 400
      {"2024-04-31T00:00:00Z", false},
      {"2024-13-01T00:00:00Z", false},
      {"2024-00-10T00:00:00Z", false},
      {"2024-05-00T00:00:00Z", false},
      {"2024-05-01T24:00:00Z", false},
      {"2024-05-01T12:60:00Z", false},
      {"2024-05-01T12:30:61Z", false},
      {"2024-05-01T12:30:00", false},         // no offset
      {"2024-05-01 12:30:00Z", false},
      {"2024-05-01", false},
      {"2024-05-01T12:30Z", false},
      {"2024-05-01T12:30:00.Z", false},
      {"2024-05-01T12:30:00+0800", false},
      {"2024-05-01T12:30:00+24:00", false},
      {"2024-05-01T12:30:00+08:60", false},
      {"2024-05-01T12:30:00Z ", false},
      {"24-05-01T12:30:00Z", false},
      {"2024-5-01T12:30:00Z", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) {
    // The text is quoted in the message so that a trailing space or an empty string is visible.
    EXPECT_EQ(is_rfc3339_date_time(text), valid) << '"' << text << '"';
  }
}

// {{target}}, {{arch}}, {{bundle_type}} and {{current_version}} are replaced in the plain form and
// in the upper-case %7B%7B...%7D%7D form, at every occurrence. A version's + becomes %2B, so
// 1.0.0-rc.1+build.5 is sent as 1.0.0-rc.1%2Bbuild.5, while - is left alone.
TEST(EndpointPlaceholders, PlainAndPercentEncodedFormsAreReplaced) {
  struct Case {
    const char* endpoint;
    const char* version;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"https://u.example/latest.json", "0.13.1", "https://u.example/latest.json"},
      {"https://u.example/{{target}}/{{arch}}/{{current_version}}", "0.13.1", "https://u.example/linux/x86_64/0.13.1"},
      {"https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D-%7B%7Bbundle_type%7D%7D", "0.13.1",
       "https://u.example/linux-x86_64-app"},
      {"https://u.example/u?v=%7B%7Bcurrent_version%7D%7D&b={{bundle_type}}", "1.0.0-rc.1+build.5",
       "https://u.example/u?v=1.0.0-rc.1%2Bbuild.5&b=app"},
      {"https://u.example/{{current_version}}/{{current_version}}", "0.13.1+2",
       "https://u.example/0.13.1%2B2/0.13.1%2B2"},
      // Only the exact forms are placeholders.
      {"https://u.example/{{TARGET}}/{target}/%7b%7barch%7d%7d", "0.13.1",
       "https://u.example/{{TARGET}}/{target}/%7b%7barch%7d%7d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // The version is given as text so that build metadata and pre-release parts reach the
    // expansion unchanged.
    auto version = SemVer::parse(c.version);
    ASSERT_TRUE(version);
    EXPECT_EQ(expand_endpoint(c.endpoint, *version, kLinux), c.expected);
  }
}

// Settings need a non-empty array of string endpoints; pubkey may be absent but must be a string
// when present; anything other than an object fails.
TEST(UpdaterSettings, EndpointsAndKey) {
  struct Case {
    const char* name;
    const char* json;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"one endpoint and a key", R"({"endpoints":["https://u.example/l.json"],"pubkey":"a2V5"})", true},
      {"no key", R"({"endpoints":["https://u.example/l.json"]})", true},
      {"no endpoints", R"({"pubkey":"a2V5"})", false},
      {"empty endpoints", R"({"endpoints":[],"pubkey":"a2V5"})", false},
      {"endpoints not an array", R"({"endpoints":"https://u.example/l.json"})", false},
      {"endpoint not a string", R"({"endpoints":["https://u.example/l.json",3]})", false},
      {"key not a string", R"({"endpoints":["https://u.example/l.json"],"pubkey":1})", false},
      {"not an object", R"(["https://u.example/l.json"])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only validity is compared here; the members are checked after the loop.
    auto settings = read_updater_settings(nlohmann::json::parse(c.json));
    EXPECT_EQ(static_cast<bool>(settings), c.valid);
  }
  // The first case is read again to check what is kept, not only that it parses.
  auto settings = read_updater_settings(nlohmann::json::parse(cases[0].json));
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->endpoints, std::vector<std::string>{"https://u.example/l.json"});
  EXPECT_EQ(settings->pubkey, "a2V5");
}

// The installer kind decides which packages of a release fit: the keys in
// their order, the package a document offers under them, and what
// {{bundle_type}} becomes.
TEST(UpdateTarget, TheInstallerKindDecidesTheKeysAndTheEndpoint) {
  // Offers all four Linux keys, so each kind must pick its own.
  const char* all = R"({"version":"0.14.0","platforms":{
      "linux-x86_64-app":{"url":"https://d.example/app.tar.gz","signature":"a"},
      "linux-x86_64":{"url":"https://d.example/any.tar.gz","signature":"b"},
      "linux-x86_64-deb":{"url":"https://d.example/p.deb","signature":"c"},
      "linux-x86_64-rpm":{"url":"https://d.example/p.rpm","signature":"d"}}})";
  const char* generic_only = R"({"version":"0.14.0","platforms":{
      "linux-x86_64":{"url":"https://d.example/any.tar.gz","signature":"b"}}})";
  const char* flat = R"({"version":"0.14.0","url":"https://d.example/flat.tar.gz","signature":"f"})";
  struct Case {
    const char* kind;
    std::vector<std::string> keys;
    const char* from_all;           // the URL chosen from `all`
    const char* from_generic_only;  // nullptr: no package for this kind
    const char* from_flat;
  };
  // app tries its bundle key and then the generic key, so it also takes generic-only and flat
  // documents; deb and rpm try only their own key and get no package from either of those.
  const std::vector<Case> cases = {
      {"app", {"linux-x86_64-app", "linux-x86_64"}, "https://d.example/app.tar.gz", "https://d.example/any.tar.gz",
       "https://d.example/flat.tar.gz"},
      {"deb", {"linux-x86_64-deb"}, "https://d.example/p.deb", nullptr, nullptr},
      {"rpm", {"linux-x86_64-rpm"}, "https://d.example/p.rpm", nullptr, nullptr},
  };
  auto version = SemVer::parse("0.13.1");
  ASSERT_TRUE(version);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Each kind becomes its own target, with os and arch kept fixed.
    const UpdateTarget target{"linux", "x86_64", c.kind};
    EXPECT_EQ(target.platform_keys(), c.keys);
    // {{bundle_type}} expands to the kind in both its plain and percent-encoded forms.
    EXPECT_EQ(expand_endpoint("https://u.example/{{bundle_type}}/%7B%7Bbundle_type%7D%7D", *version, target),
              std::string("https://u.example/") + c.kind + "/" + c.kind);
    for (const auto& [json, expected] : {std::pair{all, c.from_all}, std::pair{generic_only, c.from_generic_only},
                                         std::pair{flat, c.from_flat}}) {
      auto doc = parse_release_document(json);
      ASSERT_TRUE(doc) << doc.error().message;
      // The same three documents are run for every kind, so any difference comes from the target
      // alone.
      auto chosen = choose_package(*doc, target);
      if (!expected) {
        ASSERT_FALSE(chosen) << "chose " << chosen->package.url;
        // The error names the kind's own key, which for deb and rpm is the only key tried.
        EXPECT_NE(chosen.error().message.find("no package for platform `linux-x86_64-" + std::string(c.kind) + "`"),
                  std::string::npos)
            << chosen.error().message;
      } else {
        ASSERT_TRUE(chosen) << chosen.error().message;
        EXPECT_EQ(chosen->package.url, expected);
      }
    }
  }
}

TEST(UpdateTarget, ThisBuildIsLinuxX8664App) {
  // These are the values kLinux above fixes for the other tests.
  const UpdateTarget t = UpdateTarget::this_build();
  EXPECT_EQ(t.os, "linux");
  EXPECT_EQ(t.arch, "x86_64");
  EXPECT_EQ(t.bundle_type, "app");
}

}  // namespace
}  // namespace trellis
