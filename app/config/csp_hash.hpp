// A script's hash in content-security-policy source form: 'sha256-<base64>'.
// Shared by the asset generator and the tests that check its output.
#pragma once

#include <sodium.h>

#include <string>

#include "platform/base/bytes.hpp"

namespace tarnwick_config {

inline std::string csp_sha256(platform::ByteView data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data.data(), data.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

}  // namespace tarnwick_config
