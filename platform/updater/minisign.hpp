// Minisign public keys and signatures, verified with libsodium's Ed25519 and
// BLAKE2b. Both the prehashed form ("ED", the default of minisign 0.8 and later)
// and the legacy form ("Ed") are read; the trusted comment's global signature is
// always checked, so the comment can carry facts the package relies on.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace platform::updater {

using KeyId = std::array<std::uint8_t, 8>;
using Digest = std::array<std::uint8_t, 64>;  // BLAKE2b-512

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A key file's text: "untrusted comment: ...", then the base64 key line.
Result<PublicKey> parse_public_key(std::string_view file_text);
// Base64 of a whole key file, as the configuration carries it.
Result<PublicKey> parse_public_key_base64(std::string_view base64);
// A .minisig file's text (four lines), or base64 of it.
Result<Signature> parse_signature(std::string_view file_text);
Result<Signature> parse_signature_base64(std::string_view base64);

// The key id in minisign's own spelling (upper-case hexadecimal, last byte first).
std::string key_id_text(const KeyId& id);

// Incremental BLAKE2b-512 of a package as it streams in.
class PackageHash {
 public:
  PackageHash();
  void update(std::span<const std::uint8_t> bytes);
  Digest finish();

 private:
  alignas(64) unsigned char state_[384];
};

// The key ids match and the global signature verifies, so the trusted comment is
// the signer's; says nothing yet about the package.
Result<void> verify_comment(const PublicKey& key, const Signature& signature);

// Checks `signature` against `key`: the key ids match, the package signature
// verifies (over `digest` when prehashed, else over `whole`, the package's
// bytes), and the global signature over the signature and the trusted comment.
Result<void> verify(const PublicKey& key, const Signature& signature, const Digest& digest,
                    std::span<const std::uint8_t> whole);

}  // namespace platform::updater
