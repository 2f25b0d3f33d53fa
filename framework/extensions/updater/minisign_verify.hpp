// Verification of minisign signatures on update packages, with libsodium.
// Key and signature arrive as Base64 of the text of minisign's key file and
// signature file, which is how the configuration and the feed carry them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "trellis/result.hpp"

namespace trellis {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": signed over the BLAKE2b-512 of the bytes
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view pubkey_base64);
Result<MinisignSignature> parse_minisign_signature(std::string_view signature_base64);

Status verify_minisign(std::span<const std::uint8_t> data, const MinisignSignature& signature,
                       const MinisignPublicKey& key);

// Parses both and verifies: the whole check the installation relies on.
Status verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                       std::string_view pubkey_base64);

}  // namespace trellis
