// Our scanner writing to our adapter: a refusal reads as the adapter sent it,
// and a STRING is stored whole or not at all.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/task.hpp"
#include "zel_enip/client/enip_client.hpp"
#include "zel_enip/server/server.hpp"

namespace own_adapter_write_test {
namespace {

namespace rt = platform::rt;
using zel_enip::client::EnipClient;
using zel_enip::types::CipDataType;
using zel_enip::types::CipTag;
using zel_enip::types::CipTagDef;
using zel_enip::types::CipValue;

// An adapter started on loopback port 0, so the OS picks a free port, with a REAL and a STRING
// tag, and a scanner connected to whichever port it got.
struct OwnPair {
  OwnPair() {
    const std::vector<CipTagDef> defs = {{"Speed", CipDataType::Real, 1, CipValue::of_real(1.5F), std::nullopt},
                                         {"Text", CipDataType::String, 1, CipValue::of_string("old"), std::nullopt}};
    auto started = rt::block_on(
        zel_enip::server::start_enip_server(zel_enip::types::EnipServerConfig{0, "127.0.0.1"}, defs, {}));
    EXPECT_TRUE(started.ok()) << started.error().message();
    // On a failed start both optionals stay empty; the tests ASSERT on client before using it.
    if (!started) return;
    // The port is read before started is moved into server.
    const std::uint16_t port = started->local_endpoint.port();
    server.emplace(std::move(*started));
    auto connected = rt::block_on(EnipClient::connect(zel_enip::types::EnipConfig{"", "127.0.0.1", port, 1000}));
    EXPECT_TRUE(connected.ok()) << connected.error().display();
    if (connected) client.emplace(std::move(*connected));
  }
  // The client disconnects before the adapter shuts down; each step runs only for what was set up.
  ~OwnPair() {
    if (client) rt::block_on(client->disconnect());
    if (server) server->shutdown.send(true);
  }

  // Returns "ok" or the error's display text, so tests compare whole messages.
  std::string write(std::string name, CipDataType type, CipValue value) {
    auto written = rt::block_on(client->write(CipTag{std::move(name), type, 1, std::nullopt}, std::move(value)));
    return written ? "ok" : written.error().display();
  }
  CipValue read(std::string name, CipDataType type) {
    auto values = rt::block_on(client->read({CipTag{std::move(name), type, 1, std::nullopt}}));
    EXPECT_TRUE(values.ok()) << values.error().display();
    // A failed read yields an empty bytes value, which fails the comparison without touching a
    // missing element.
    return values ? values->at(0) : CipValue::of_bytes({});
  }

  std::optional<zel_enip::server::StartedServer> server;
  std::optional<EnipClient> client;
};

// Regression: the adapter's 0xFF / 0x2107 (type mismatch) was shown as ext=0x07.
TEST(OwnAdapterWrite, ARefusalShowsTheAdaptersExtendedStatusWhole) {
  OwnPair pair;
  ASSERT_TRUE(pair.client);
  // A DINT sent to a REAL tag: the adapter refuses it, and the text must carry the full 16-bit
  // extended status.
  EXPECT_EQ(pair.write("Speed", CipDataType::Real, CipValue::of_dint(5)),
            "Write failed: CIP Write Tag error: status=0xFF, ext=0x2107");
  // The refused write leaves the stored 1.5.
  EXPECT_EQ(pair.read("Speed", CipDataType::Real), CipValue::of_real(1.5F));
}

// Regression: "a" and 50 "ä" were cut inside a character and stored ending in U+FFFD.
TEST(OwnAdapterWrite, AStringIsStoredWholeOrNotAtAll) {
  OwnPair pair;
  ASSERT_TRUE(pair.client);
  std::string text = "a";
  for (int i = 0; i < 40; ++i) text += "\xC3\xA4";
  text += "b";  // 82 bytes
  // 1 + 40 × 2 + 1 = 82 bytes, exactly the STRING limit, so it is stored whole.
  EXPECT_EQ(pair.write("Text", CipDataType::String, CipValue::of_string(text)), "ok");
  EXPECT_EQ(pair.read("Text", CipDataType::String), CipValue::of_string(text));

  std::string longer = "a";
  for (int i = 0; i < 50; ++i) longer += "\xC3\xA4";
  // 1 + 50 × 2 = 101 bytes is over 82: refused with its size.
  EXPECT_EQ(pair.write("Text", CipDataType::String, CipValue::of_string(longer)),
            "Write failed: Too long for STRING (101 bytes, at most 82)");
  // After the refusal the 82-byte text is still there.
  EXPECT_EQ(pair.read("Text", CipDataType::String), CipValue::of_string(text));
}

}  // namespace
}  // namespace own_adapter_write_test
