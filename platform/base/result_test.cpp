/*
 * Tests check that an error's display text is only its outermost message while chain() joins every
 * cause with ": ", and that Result holds a value, a void success or an error.
 */
#include "platform/base/result.hpp"

#include <gtest/gtest.h>

using platform::Error;
using platform::Result;

TEST(Result, DisplayTextIsOutermostMessageOnly) {
  Result<int> r = platform::fail("Write SendRRData failed", Error("Broken pipe"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Write SendRRData failed");
  EXPECT_EQ(r.error().chain(), "Write SendRRData failed: Broken pipe");
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), "Broken pipe");
}

TEST(Result, HoldsValueOrVoid) {
  Result<std::string> s = std::string("x");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "x");
  // A default-constructed Result<void> is a success.
  Result<void> v;
  EXPECT_TRUE(v.ok());
  Result<void> e = platform::fail("Not connected");
  EXPECT_EQ(e.error().message(), "Not connected");
}
