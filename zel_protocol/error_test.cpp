/*
 * Checks that each of the seven ProtocolError cases displays its table prefix followed by the
 * reason, that NotConnected discards any reason, and that ProtocolResult values and errors pass
 * through to_plain_result into the plain error form.
 */
#include "zel_protocol/error.hpp"

#include <gtest/gtest.h>

namespace zel_protocol::error::error_test {
namespace {

TEST(ProtocolError, DisplayTextIsTheCasePrefixBeforeTheReasonUnchanged) {
  struct Case {
    ProtocolError error;
    std::string_view case_name;
    std::string_view display;
  };
  // Each row is checked four ways: display text, case name, and to_error's message and cause.
  const Case cases[] = {
      {ProtocolError::connection_failed("Failed to connect to 192.0.2.1:44818 for EtherNet/IP"), "ConnectionFailed",
       "Connection failed: Failed to connect to 192.0.2.1:44818 for EtherNet/IP"},
      {ProtocolError::timeout("EtherNet/IP connect timeout (5s)"), "Timeout",
       "Timeout: EtherNet/IP connect timeout (5s)"},
      {ProtocolError::read_failed("Read SendRRData header failed"), "ReadFailed",
       "Read failed: Read SendRRData header failed"},
      {ProtocolError::write_failed("Write SendRRData failed"), "WriteFailed",
       "Write failed: Write SendRRData failed"},
      {ProtocolError::not_connected(), "NotConnected", "Not connected"},
      {ProtocolError::invalid_config("port 0"), "InvalidConfig", "Invalid config: port 0"},
      {ProtocolError::protocol("CIP reply too short"), "Protocol", "Protocol error: CIP reply too short"},
      // Placeholders, percent signs and an empty reason pass through as they are.
      {ProtocolError::read_failed("Read timeout for tag '{}' 100%s"), "ReadFailed",
       "Read failed: Read timeout for tag '{}' 100%s"},
      {ProtocolError::protocol(""), "Protocol", "Protocol error: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.case_name(), c.case_name);
    EXPECT_EQ(c.error.to_error().message(), c.display);
    EXPECT_EQ(c.error.to_error().cause(), nullptr) << "the page sees the display text alone";
  }
}

TEST(ProtocolError, NotConnectedCarriesNoReason) {
  // The constructor itself discards the reason, so this equals the factory's result because both
  // kind and the empty reason match.
  const ProtocolError e(ProtocolErrorKind::NotConnected, "ignored");
  EXPECT_EQ(e.reason(), "");
  EXPECT_EQ(e.display(), "Not connected");
  EXPECT_EQ(e, ProtocolError::not_connected());
}

TEST(ProtocolResult, CarriesAValueOrTheErrorToTheCommandBoundary) {
  // A good result passes through to_plain_result unchanged: 5 in, 5 out.
  ProtocolResult<int> good = 5;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), 5);
  auto good_plain = to_plain_result(std::move(good));
  ASSERT_TRUE(good_plain.ok());
  EXPECT_EQ(*good_plain, 5);

  // A failed result keeps its kind until the boundary, where only the display text survives, as
  // the message.
  ProtocolResult<int> bad = ProtocolError::timeout("Read timeout for tag 'Motor'");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), ProtocolErrorKind::Timeout);
  auto bad_plain = to_plain_result(std::move(bad));
  ASSERT_FALSE(bad_plain.ok());
  EXPECT_EQ(bad_plain.error().message(), "Timeout: Read timeout for tag 'Motor'");

  // A default-built void result counts as success, and so does its converted form.
  ProtocolResult<void> done;
  EXPECT_TRUE(done.ok());
  EXPECT_TRUE(to_plain_result(std::move(done)).ok());
  ProtocolResult<void> refused = ProtocolError::write_failed("Write SendRRData failed");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(to_plain_result(std::move(refused)).error().message(), "Write failed: Write SendRRData failed");
}

}  // namespace
}  // namespace zel_protocol::error::error_test
