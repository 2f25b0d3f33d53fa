// minisign verification against signatures and keys made by the real
// minisign tool during the test, in its prehashed and legacy modes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "minisign_verify.hpp"
#include "updater_test_support.hpp"

namespace {

using namespace updater_test;
using ::testing::HasSubstr;

// Splits decoded key/signature file text into lines and joins them back,
// to alter one line the way an attacker could.
std::vector<std::string> lines_of(const std::string& text) {
  // std::getline drops each newline and yields no empty last line for text that ends in one, so
  // "a\nb\n" gives {"a", "b"}; a "\r" before a newline stays in the line.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}
// Every line, the last included, gets a "\n", so join_lines(lines_of("a\nb")) is "a\nb\n". The
// tests compare only verification results, never the rejoined text with the original.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// Each TEST_P runs once for every SigMode listed in INSTANTIATE_TEST_SUITE_P below. The key pairs
// and temp directory are static, so both modes share them.
class MinisignTest : public ::testing::TestWithParam<SigMode> {
 protected:
  // Runs once before the suite's first test, so the two key pairs are made once and not for every
  // test and mode.
  static void SetUpTestSuite() {
    dir_ = new trellis::ScopedTempDir(temp_dir());
    signer_ = new MinisignKeys(make_keys(dir_->path(), "signer"));
    other_ = new MinisignKeys(make_keys(dir_->path(), "other"));
  }
  // Deletes in reverse order of creation; the directory that holds both key pairs goes last.
  static void TearDownTestSuite() {
    delete other_;
    delete signer_;
    delete dir_;
  }

  // Signs `data` with `keys`; gives the feed form of the signature.
  std::string sign(const std::string& data, const MinisignKeys& keys, const std::string& comment = "release package") {
    // counter_ is static, so every payload file gets a new name (data-0, data-1, ...) across all
    // tests and both modes, and no file is written twice.
    const fs::path f = dir_->path() / ("data-" + std::to_string(counter_++));
    write_file(f, data);
    // GetParam() picks prehashed or legacy signing for the running instantiation.
    return sign_file(f, keys, GetParam(), comment);
  }

  // Null until SetUpTestSuite creates them; owned here and freed only in TearDownTestSuite.
  static inline trellis::ScopedTempDir* dir_ = nullptr;
  static inline MinisignKeys* signer_ = nullptr;
  static inline MinisignKeys* other_ = nullptr;
  static inline int counter_ = 0;
};

// The explicit length 33 keeps the NUL and the 19 characters after it (13 + 1 + 19). Building from
// the literal alone would stop at the NUL.
const std::string kPackage = std::string("package bytes\0with a NUL and more", 33);

TEST_P(MinisignTest, GenuineSignatureVerifies) {
  // The empty payload shows that a zero-length package still gets a signature that verifies.
  for (const std::string& data : {kPackage, std::string()}) {
    const std::string sig = sign(data, *signer_);
    const auto ok = trellis::verify_minisign(bytes_of(data), sig, signer_->pubkey_b64);
    // The conditional reads error() only on a failed result, since a successful one holds no
    // error.
    EXPECT_TRUE(ok) << (ok ? "" : ok.error().message) << " for " << data.size() << " bytes";
  }
}

TEST_P(MinisignTest, AlgorithmIsReadFromTheSignatureLine) {
  // The comment passed to the signer must come back exactly, without the "trusted comment: "
  // prefix of the file line.
  const auto parsed = trellis::parse_minisign_signature(sign(kPackage, *signer_, "tc: 0.13.2"));
  ASSERT_TRUE(parsed) << parsed.error().message;
  // The flag must follow the mode the data was signed in, so it is read from the signature and not
  // assumed.
  EXPECT_EQ(parsed->prehashed, GetParam() == SigMode::Prehashed);
  EXPECT_EQ(parsed->trusted_comment, "tc: 0.13.2");
  const auto key = trellis::parse_minisign_public_key(signer_->pubkey_b64);
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(parsed->key_id, key->key_id);
}

// The signature line's algorithm bytes are authenticated only indirectly:
// reading an "ED" signature as "Ed" (or back) must not verify.
TEST_P(MinisignTest, SwitchedAlgorithmDoesNotVerify) {
  // Two Base64 layers: the feed form decodes to the signature file text, and its second line
  // decodes again to the raw signature line.
  auto lines = lines_of(unbase64(sign(kPackage, *signer_)));
  std::string sig_line = unbase64(lines[1]);
  // Byte 1 is the second algorithm byte; toggling its case swaps the two algorithm names in either
  // mode.
  sig_line[1] = sig_line[1] == 'D' ? 'd' : 'D';
  lines[1] = base64(sig_line);
  // Both names parse, so the refusal must come from the signature check ("does not match") and not
  // from parsing.
  const auto r = trellis::verify_minisign(bytes_of(kPackage), base64(join_lines(lines)), signer_->pubkey_b64);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("does not match"));
}

// One tampering case; a null expected means verification must still succeed.
struct Tamper {
  const char* name;
  // Alters the data, the decoded signature file or the decoded key file.
  std::function<void(std::string& data, std::vector<std::string>& sig_lines, std::vector<std::string>& key_lines)>
      apply;
  const char* expected;  // part of the error text
};

TEST_P(MinisignTest, TamperingIsDetected) {
  const std::vector<Tamper> cases = {
      {"flipped package byte", [](auto& d, auto&, auto&) { d[3] ^= 0x01; }, "does not match"},
      {"appended package byte", [](auto& d, auto&, auto&) { d += 'x'; }, "does not match"},
      {"truncated package", [](auto& d, auto&, auto&) { d.pop_back(); }, "does not match"},
      {"changed trusted comment",
       [](auto&, auto& s, auto&) { s[2] = "trusted comment: release package for 9.9.9"; }, "global signature"},
      {"changed global signature",
       [](auto&, auto& s, auto&) {
         // The global signature line is decoded, one bit of byte 10 is flipped, and it is encoded
         // again so that it still parses.
         std::string g = unbase64(s[3]);
         g[10] ^= 0x40;
         s[3] = base64(g);
       },
       "global signature"},
      {"changed signature byte",
       [](auto&, auto& s, auto&) {
         // The raw line is 2 algorithm bytes, 8 key-id bytes and 64 signature bytes (74). Byte 20
         // falls inside the signature, so the key id still agrees.
         std::string l = unbase64(s[1]);
         l[20] ^= 0x01;
         s[1] = base64(l);
       },
       "does not match"},
      {"key id of the signature changed",
       [](auto&, auto& s, auto&) {
         // Byte 2 is the first key-id byte, so the identifier check refuses before any signature
         // is checked.
         std::string l = unbase64(s[1]);
         l[2] ^= 0x01;
         s[1] = base64(l);
       },
       "not with the configured key"},
      {"untrusted comment changed (allowed)", [](auto&, auto& s, auto&) { s[0] = "untrusted comment: anything"; },
       nullptr},
  };
  // Each case signs afresh, so no alteration carries over to the next case.
  for (const auto& c : cases) {
    std::string data = kPackage;
    auto sig_lines = lines_of(unbase64(sign(data, *signer_)));
    // The key goes through the same split and join as the signature, so the untampered key is
    // re-encoded the same way.
    auto key_lines = lines_of(unbase64(signer_->pubkey_b64));
    c.apply(data, sig_lines, key_lines);
    const auto r =
        trellis::verify_minisign(bytes_of(data), base64(join_lines(sig_lines)), base64(join_lines(key_lines)));
    // A changed untrusted comment must verify, since that line is not covered by either signature.
    if (c.expected == nullptr) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message;
    } else {
      // ASSERT stops at an unexpected success, because the next line reads error(), which a
      // success does not hold.
      ASSERT_FALSE(r) << c.name;
      EXPECT_THAT(r.error().message, HasSubstr(c.expected)) << c.name;
    }
  }
}

// Signed with the other key pair, so the key id in the signature differs from the configured one.
TEST_P(MinisignTest, SignatureFromAnotherKeyIsRefused) {
  const std::string sig = sign(kPackage, *other_);
  const auto r = trellis::verify_minisign(bytes_of(kPackage), sig, signer_->pubkey_b64);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("not with the configured key"));
}

// Another key presenting the signer's key identifier: the identifiers agree,
// the Ed25519 check must still refuse.
TEST_P(MinisignTest, ForeignKeyUnderTheSignersIdIsRefused) {
  const std::string sig = sign(kPackage, *signer_);
  auto signer_lines = lines_of(unbase64(signer_->pubkey_b64));
  auto other_lines = lines_of(unbase64(other_->pubkey_b64));
  std::string forged = unbase64(other_lines[1]);
  const std::string signer_key = unbase64(signer_lines[1]);
  // The decoded key line is 2 algorithm bytes, 8 id bytes and 32 key bytes. Replacing bytes 2..9
  // puts the signer's id on the other key's 32 Ed25519 bytes.
  forged.replace(2, 8, signer_key.substr(2, 8));
  other_lines[1] = base64(forged);
  const auto r = trellis::verify_minisign(bytes_of(kPackage), sig, base64(join_lines(other_lines)));
  ASSERT_FALSE(r);
  // The ids now agree, so the refusal has to come from the Ed25519 check itself.
  EXPECT_THAT(r.error().message, HasSubstr("does not match"));
}

// The outer Base64 may be wrapped over lines, as `base64` writes it.
TEST_P(MinisignTest, WrappedOuterBase64IsAccepted) {
  std::string sig = sign(kPackage, *signer_);
  std::string wrapped;
  // Cuts the feed form into 76-character lines, each ending in "\n". A 300-character signature
  // gives lines of 76, 76, 76 and 72.
  for (std::size_t i = 0; i < sig.size(); i += 76) wrapped += sig.substr(i, 76) + "\n";
  EXPECT_TRUE(trellis::verify_minisign(bytes_of(kPackage), wrapped, signer_->pubkey_b64));
}

// The name generator gives each test a /Prehashed or /Legacy suffix.
INSTANTIATE_TEST_SUITE_P(Modes, MinisignTest, ::testing::Values(SigMode::Prehashed, SigMode::Legacy),
                         [](const auto& info) { return info.param == SigMode::Prehashed ? "Prehashed" : "Legacy"; });

struct Malformed {
  const char* name;
  std::string text;
  const char* expected;
};

const std::string kKeyLine = "RWQUvMKeVUbtVuTVKZixrgEo1oGWYHR0tg1Sus4CH7rGcH+aPA6OWR9R";  // 42 bytes, "Ed"

// The cases follow the parsing order: outer Base64, exactly two lines (one or three are refused),
// a 42-byte key line, then the algorithm.
TEST(MinisignKeyParse, MalformedKeysAreRefused) {
  const std::vector<Malformed> cases = {
      {"not Base64", "not base64 at all!", "not valid Base64"},
      {"empty", "", "not a minisign public key"},
      {"key line only", base64(kKeyLine + "\n"), "not a minisign public key"},
      {"three lines", base64("untrusted comment: k\n" + kKeyLine + "\nextra\n"), "not a minisign public key"},
      {"key line not Base64", base64("untrusted comment: k\n%%%%\n"), "42 bytes"},
      {"key line too short", base64("untrusted comment: k\n" + base64(std::string(41, 'E')) + "\n"), "42 bytes"},
      {"key line too long", base64("untrusted comment: k\n" + base64(std::string(43, 'E')) + "\n"), "42 bytes"},
      {"other algorithm", base64("untrusted comment: k\n" + base64("ED" + std::string(40, 'x')) + "\n"),
       "algorithm"},
  };
  for (const auto& c : cases) {
    const auto r = trellis::parse_minisign_public_key(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().message, HasSubstr(c.expected)) << c.name;
  }
  // CRLF line endings are accepted.
  const auto good = trellis::parse_minisign_public_key(base64("untrusted comment: k\r\n" + kKeyLine + "\r\n"));
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->key_id[0], 0x14);  // minisign shows this identifier as 56ED46559EC2BC14
  // key_id[0] matches the last pair of the shown identifier and key_id[7] the first, so the stored
  // bytes run in reverse of the display.
  EXPECT_EQ(good->key_id[7], 0x56);
}

TEST(MinisignSignatureParse, MalformedSignaturesAreRefused) {
  // "Ed" plus 72 filler bytes is the full 74-byte line; the filler is no real signature, so only
  // parsing is tested.
  const std::string sig_line = base64("Ed" + std::string(72, 's'));
  const std::string global = base64(std::string(64, 'g'));
  const std::vector<Malformed> cases = {
      {"not Base64", "this is no Base64", "not valid Base64"},
      {"three lines", base64("c\n" + sig_line + "\ntrusted comment: t\n"), "four lines"},
      {"five lines", base64("c\n" + sig_line + "\ntrusted comment: t\n" + global + "\nmore\n"), "four lines"},
      {"short signature line", base64("c\n" + base64("Ed" + std::string(71, 's')) + "\ntrusted comment: t\n" + global),
       "74 bytes"},
      {"unknown algorithm", base64("c\n" + base64("Xy" + std::string(72, 's')) + "\ntrusted comment: t\n" + global),
       "algorithm"},
      {"no trusted comment", base64("c\n" + sig_line + "\ncomment: t\n" + global + "\n"), "trusted comment"},
      {"short global signature",
       base64("c\n" + sig_line + "\ntrusted comment: t\n" + base64(std::string(63, 'g')) + "\n"), "64 bytes"},
  };
  for (const auto& c : cases) {
    const auto r = trellis::parse_minisign_signature(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().message, HasSubstr(c.expected)) << c.name;
  }
  // No newline follows the global signature, so a last line without one is accepted.
  const auto good = trellis::parse_minisign_signature(base64("c\n" + sig_line + "\ntrusted comment: t\n" + global));
  ASSERT_TRUE(good) << good.error().message;
  // "Ed" is the legacy form, so prehashed is false.
  EXPECT_FALSE(good->prehashed);
  EXPECT_EQ(good->trusted_comment, "t");
}

}  // namespace
