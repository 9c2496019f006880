/*
 * Tests the ordering and refusals of version parsing, and the minisign parsers on a key made by
 * the minisign tool and on signature files broken at each step in turn.
 */
#include "platform/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "platform/updater/version.hpp"

namespace platform::updater::minisign_test {
namespace {

TEST(Version, OrdersAsSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering order;
  };
  // Pre-releases sort below their release, numeric identifiers compare as numbers (rc.2 before
  // rc.10), a shorter identifier list sorts first, and build metadata after "+" is ignored.
  const std::vector<Case> cases{
      {"1.4.5", "1.4.4", std::strong_ordering::greater}, {"1.4.4", "1.4.4", std::strong_ordering::equal},
      {"1.10.0", "1.9.9", std::strong_ordering::greater}, {"2.0.0", "1.99.99", std::strong_ordering::greater},
      {"1.4.5-rc.1", "1.4.5", std::strong_ordering::less}, {"1.4.5-rc.1", "1.4.4", std::strong_ordering::greater},
      {"1.0.0-alpha", "1.0.0-alpha.1", std::strong_ordering::less},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", std::strong_ordering::less},
      {"1.0.0-rc.2", "1.0.0-rc.10", std::strong_ordering::less},
      {"1.4.4+build.7", "1.4.4", std::strong_ordering::equal},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a);
    auto b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare(*a, *b), c.order) << c.a << " vs " << c.b;
  }
  // Rejects empty input, two or four parts, leading zeros in a part or numeric pre-release, an
  // empty pre-release, a "v" prefix and an empty part.
  for (const char* bad : {"", "1.4", "1.4.4.4", "01.4.4", "1.4.x", "1.4.4-", "1.4.4-01", "v1.4.4", "1..4"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(Minisign, ReadsKeysAndRefusesMalformedSignatures) {
  // A key made by minisign -G.
  auto key = parse_public_key(
      "untrusted comment: minisign public key 43DC1E1A1B8AA6EE\nRWTupoobGh7cQxCPwuF/1YXqkYL9Ob40wUR7HKWda91vXMngbBigMYCi\n");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key_id_text(key->key_id), "43DC1E1A1B8AA6EE");
  // The key line alone fails because the first line must be the untrusted comment.
  EXPECT_FALSE(parse_public_key("RWTupoobGh7cQxCPwuF/1YXqkYL9Ob40wUR7HKWda91vXMngbBigMYCi\n"));
  EXPECT_FALSE(parse_public_key("untrusted comment: x\nnot base64\n"));

  struct Case {
    std::string text;
    std::string error;
  };
  // 100 base64 characters with one "=" decode to 74 bytes, the length parse_signature requires, so
  // cases using it fail only at later steps.
  const std::string sig = "RUTupoobGh7cQ" + std::string(86, 'A') + "=";  // "ED", id, 64 bytes
  // Each case fails one step further along; "AAAA" decodes to 3 bytes, short of both the 74-byte
  // signature and the 64-byte global signature.
  const std::vector<Case> cases{
      {"", "no comment line"},
      {"untrusted comment: x\n", "no signature line"},
      {"untrusted comment: x\n" + sig + "\n", "no trusted comment"},
      {"untrusted comment: x\n" + sig + "\ntrusted comment: t\n", "no global signature"},
      {"untrusted comment: x\nAAAA\ntrusted comment: t\nAAAA\n", "not an Ed25519 signature"},
      {"untrusted comment: x\n" + sig + "\ntrusted comment: t\nAAAA\n", "the global signature is not 64 bytes"},
  };
  for (const auto& c : cases) {
    auto s = parse_signature(c.text);
    ASSERT_FALSE(s) << c.text;
    // Every failure carries the parser's common prefix before its reason.
    EXPECT_EQ(s.error().message(), "the package's signature is unreadable: " + c.error);
  }
}

}  // namespace
}  // namespace platform::updater::minisign_test
