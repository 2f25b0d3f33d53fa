// minisign key and signature parsing and verification over libsodium's
// Ed25519 and BLAKE2b-512.
#include "minisign_verify.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace trellis {
namespace {

// The text after this exact prefix, space included, is kept as the trusted comment and is covered
// by the global signature.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Every public function below calls this first and fails when libsodium could not be set up.
bool sodium_ready() {
  // sodium_init is idempotent and thread-safe; a static makes it run once.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// The outer layer may come wrapped over lines, as the `base64` tool writes
// it; the bytes are authenticated later, so tolerating whitespace is safe.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, const char* ignore) {
  // Four Base64 characters decode to at most three bytes, and three bytes of slack cover the
  // remainder. For example, a 56-character key line gets a 45-byte buffer for its 42 bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  // `ignore` names the characters skipped while decoding. With nullptr, as for the inner lines,
  // any whitespace makes the decoding fail.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // Shrinks the buffer to the bytes actually decoded.
  out.resize(len);
  return out;
}

// Lines of a key or signature file; a final newline ends the last line
// rather than starting an empty one, and a CR before LF is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // For example, "a\r\nb\n" gives "a" and "b", while "a\n\nb" keeps the empty middle line, so a
  // stray blank line changes the line count the parsers check.
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without a final newline the loop stops here. With one, the remaining text becomes empty and
    // the loop condition ends it.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  // minisign shows the identifier as a little-endian 64-bit number in hex.
  std::string s;
  char buf[3];
  // Going from the last byte to the first prints the most significant byte first. For example,
  // bytes 01 02 … 08 print as "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    std::snprintf(buf, sizeof buf, "%02X", *it);
    s += buf;
  }
  return s;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view pubkey_base64) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  const auto file = decode_base64(pubkey_base64, " \t\r\n");
  if (!file) return fail("the public key is not valid Base64");
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = split_lines(text);
  // A comment line, which is never examined, and the key line. A trailing blank line makes three
  // lines and is refused.
  if (lines.size() != 2) return fail("the public key is not a minisign public key file (expected a comment line and a key line)");
  const auto key_line = decode_base64(lines[1], nullptr);
  // 2 algorithm bytes, an 8-byte key identifier and the 32-byte Ed25519 public key, which are
  // copied from offsets 2 and 10.
  if (!key_line || key_line->size() != 42) return fail("the public key's key line is not Base64 of 42 bytes");
  if ((*key_line)[0] != 'E' || (*key_line)[1] != 'd') return fail("the public key's algorithm is not Ed25519 (\"Ed\")");
  MinisignPublicKey key;
  std::copy_n(key_line->begin() + 2, 8, key.key_id.begin());
  std::copy_n(key_line->begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view signature_base64) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  const auto file = decode_base64(signature_base64, " \t\r\n");
  if (!file) return fail("the signature is not valid Base64");
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = split_lines(text);
  // Untrusted comment (not examined), signature line, trusted comment, global signature.
  if (lines.size() != 4) return fail("the signature is not a minisign signature file (expected four lines)");

  const auto sig_line = decode_base64(lines[1], nullptr);
  // 2 algorithm bytes, an 8-byte key identifier and the 64-byte signature, copied from offsets 2
  // and 10.
  if (!sig_line || sig_line->size() != 74) return fail("the signature line is not Base64 of 74 bytes");
  MinisignSignature sig;
  // The flag set here decides in verify_minisign whether the bytes or their BLAKE2b-512 digest are
  // verified.
  if ((*sig_line)[0] == 'E' && (*sig_line)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*sig_line)[0] == 'E' && (*sig_line)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return fail("the signature's algorithm is neither \"Ed\" nor \"ED\"");
  }
  std::copy_n(sig_line->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(sig_line->begin() + 10, 64, sig.signature.begin());

  if (!lines[2].starts_with(kTrustedPrefix)) return fail("the signature's third line is not a trusted comment");
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));

  const auto global = decode_base64(lines[3], nullptr);
  if (!global || global->size() != 64) return fail("the global signature line is not Base64 of 64 bytes");
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

Status verify_minisign(std::span<const std::uint8_t> data, const MinisignSignature& sig,
                       const MinisignPublicKey& key) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  // Comparing identifiers before any cryptography lets a wrong key be reported by name instead of
  // as a bad signature.
  if (sig.key_id != key.key_id) {
    return fail("the signature was made with key " + key_id_text(sig.key_id) + ", not with the configured key " +
                key_id_text(key.key_id));
  }

  int rc;
  if (sig.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    // Unkeyed 64-byte BLAKE2b, the digest an "ED" signature is made over.
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return fail("the signature does not match the downloaded bytes");

  // The global signature covers the 64 signature bytes followed by the trusted comment text. A
  // comment taken from another signature, or an altered one, therefore fails here even when the
  // data signature matched.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0) {
    return fail("the global signature over the trusted comment does not verify");
  }
  return {};
}

Status verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                       std::string_view pubkey_base64) {
  // The key is parsed before the signature, so a bad key's message is the one returned. Messages
  // pass through unchanged.
  auto key = parse_minisign_public_key(pubkey_base64);
  if (!key) return fail(key.error().message);
  auto sig = parse_minisign_signature(signature_base64);
  if (!sig) return fail(sig.error().message);
  return verify_minisign(data, *sig, *key);
}

}  // namespace trellis
