/*
 * Reads minisign key and signature files and checks them with libsodium's Ed25519 and BLAKE2b.
 * Both parsers split the text with next_line, require an "untrusted comment:" first line, and
 * decode a fixed base64 layout: a two-byte algorithm tag, an eight-byte key id, then the key or
 * signature. The *_base64 entry points first unwrap a whole file sent as base64 through
 * decoded_file. verify runs verify_comment first, which matches key ids and checks the global
 * signature over the signature bytes followed by the trusted comment. PackageHash keeps
 * libsodium's hash state in its own buffer, so a download can be hashed chunk by chunk before
 * verify.
 */
#include "platform/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace platform::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // The function-local static runs sodium_init once, even with concurrent callers, and caches the
  // result; ">= 0" accepts both a first successful start (0) and an earlier one (1).
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::vector<std::uint8_t> from_base64(std::string_view text) {
  // Base64 decodes to at most three quarters of its length, so the input length always suffices;
  // the buffer is cut to the real length afterwards.
  std::vector<std::uint8_t> out(text.size());
  std::size_t len = 0;
  // With no ignored characters and no end pointer, any whitespace or trailing junk fails the
  // decode; failure returns an empty vector, which callers cannot tell from empty input.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(len);
  return out;
}

// A key or signature file that the configuration or the server sends as base64.
Result<std::string> decoded_file(std::string_view base64, const char* not_base64) {
  if (!sodium_ready()) return fail("libsodium failed to start");
  auto file = from_base64(base64);
  // An empty result covers both invalid base64 and an empty input, so both get the same error.
  if (file.empty()) return fail(not_base64);
  return std::string(file.begin(), file.end());
}

// Splits off the next line (without "\n" or "\r\n"); false at the end.
bool next_line(std::string_view& rest, std::string_view& line) {
  if (rest.empty()) return false;
  auto nl = rest.find('\n');
  line = rest.substr(0, nl);
  // With no newline left, rest becomes empty so the next call returns false; "a\n" therefore
  // yields one line, not an empty second one.
  rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  // Strips the carriage return of CRLF files.
  if (line.ends_with('\r')) line.remove_suffix(1);
  return true;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
  auto bad = [](const char* why) { return fail(std::string("invalid update public key: ") + why); };
  std::string_view comment, line;
  // Only the prefix is checked; the rest of the comment line is ignored.
  if (!next_line(file_text, comment) || !comment.starts_with(kUntrusted)) return bad("no comment line");
  if (!next_line(file_text, line)) return bad("no key line");
  auto raw = from_base64(line);
  // 42 bytes are the 2-byte tag, 8-byte key id and 32-byte Ed25519 key; key files accept only the
  // "Ed" tag.
  if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd') return bad("no Ed25519 key line");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64) {
  auto file = decoded_file(base64, "invalid update public key: not base64");
  if (!file) return file.error();
  return parse_public_key(*file);
}

Result<Signature> parse_signature(std::string_view file_text) {
  auto bad = [](const char* why) { return fail(std::string("the package's signature is unreadable: ") + why); };
  if (!sodium_ready()) return fail("libsodium failed to start");
  std::string_view comment, sig_line, trusted, global_line;
  if (!next_line(file_text, comment) || !comment.starts_with(kUntrusted)) return bad("no comment line");
  if (!next_line(file_text, sig_line)) return bad("no signature line");
  if (!next_line(file_text, trusted) || !trusted.starts_with(kTrusted)) return bad("no trusted comment");
  if (!next_line(file_text, global_line)) return bad("no global signature");
  auto raw = from_base64(sig_line);
  // 74 bytes are the 2-byte tag, 8-byte key id and 64-byte signature; "Ed" is the legacy form and
  // "ED" the prehashed one.
  if (raw.size() != 74 || raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D')) return bad("not an Ed25519 signature");
  auto global = from_base64(global_line);
  if (global.size() != 64) return bad("the global signature is not 64 bytes");
  Signature s;
  s.prehashed = raw[1] == 'D';
  std::memcpy(s.key_id.data(), raw.data() + 2, 8);
  std::memcpy(s.signature.data(), raw.data() + 10, 64);
  // Keeps only the text after the prefix, which is exactly what verify_comment appends to the
  // signature bytes.
  s.trusted_comment = std::string(trusted.substr(kTrusted.size()));
  std::memcpy(s.global_signature.data(), global.data(), 64);
  return s;
}

Result<Signature> parse_signature_base64(std::string_view base64) {
  auto file = decoded_file(base64, "the package's signature is unreadable: not base64");
  if (!file) return file.error();
  return parse_signature(*file);
}

std::string key_id_text(const KeyId& id) {
  static const char* const digits = "0123456789ABCDEF";
  std::string out;
  // Walks the id from its last byte to its first, two upper-case digits per byte; a first byte of
  // 0xEE ends the text with "EE".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += digits[*it >> 4];
    out += digits[*it & 15];
  }
  return out;
}

PackageHash::PackageHash() {
  // The state lives in the object's own 64-aligned buffer; this refuses to build if libsodium's
  // state outgrows it.
  static_assert(sizeof(state_) >= sizeof(crypto_generichash_state));
  (void)sodium_ready();
  // No key and a 64-byte output give unkeyed BLAKE2b-512, the size of Digest.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0, Digest{}.size());
}

void PackageHash::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_), bytes.data(), bytes.size());
}

Digest PackageHash::finish() {
  Digest out{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), out.data(), out.size());
  return out;
}

Result<void> verify_comment(const PublicKey& key, const Signature& signature) {
  if (!sodium_ready()) return fail("libsodium failed to start");
  // The mismatch names the signing key in minisign's spelling, so it can be compared with the key
  // the signer published.
  if (signature.key_id != key.key_id)
    return fail("the package is signed by another key (" + key_id_text(signature.key_id) + ")");
  // The signed message is the 64 signature bytes followed by the trusted comment text.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return fail("the signature's trusted comment does not verify");
  return {};
}

Result<void> verify(const PublicKey& key, const Signature& signature, const Digest& digest,
                    std::span<const std::uint8_t> whole) {
  if (auto comment = verify_comment(key, signature); !comment) return comment;
  // Only one of digest and whole is read, so a caller with a prehashed signature may pass an empty
  // span.
  std::span<const std::uint8_t> message = signature.prehashed ? std::span<const std::uint8_t>(digest) : whole;
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0)
    return fail("the package's signature does not verify");
  return {};
}

}  // namespace platform::updater
