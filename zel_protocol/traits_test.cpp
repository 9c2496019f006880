/*
 * Checks the ProtocolClient concept at compile time against conforming and non-conforming client
 * shapes, then runs generic code written against the concept on an in-memory client. MemoryClient,
 * holding a mutex, is handed over by shared_ptr, while ValueClient is returned by value. The other
 * three clients fail the concept for blocking calls, a plain error type, or a connect that yields
 * another type. session_texts connects, reads, writes an empty-named tag, disconnects and writes
 * again, collecting each outcome's text, and run drives it to completion on an io_context.
 */
#include "zel_protocol/traits.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <mutex>

namespace zel_protocol::traits::traits_test {
namespace {

using zel_enip::types::CipTag;
using zel_enip::types::CipValue;
using zel_enip::types::EnipConfig;

// Only the name is set; the other tag fields keep their defaults.
CipTag tag(std::string name) {
  CipTag t;
  t.name = std::move(name);
  return t;
}

EnipConfig config_for(std::string host) {
  EnipConfig c;
  c.host = std::move(host);
  return c;
}

// A client that answers from memory; it holds a lock, so it cannot move and
// connect hands it over owned.
class MemoryClient {
 public:
  static asio::awaitable<ProtocolResult<std::shared_ptr<MemoryClient>>> connect(const EnipConfig& config) {
    // An empty host is the only connect failure, so that run records just the one connection text.
    if (config.host.empty()) co_return ProtocolError::connection_failed("no host");
    co_return std::make_shared<MemoryClient>();
  }
  asio::awaitable<void> disconnect() {
    connected_ = false;
    co_return;
  }
  // Each value is the tag's name length as a DINT, so tags A and BB give 1 and 2. A tag named
  // Missing stops the loop and returns its failure with no partial values.
  asio::awaitable<ProtocolResult<std::vector<CipValue>>> read(std::vector<CipTag> tags) {
    std::vector<CipValue> out;
    for (const auto& t : tags) {
      if (t.name == "Missing") co_return ProtocolError::read_failed("Read Tag failed for 'Missing'");
      out.push_back(CipValue::of_dint(static_cast<std::int32_t>(t.name.size())));
    }
    co_return out;
  }
  asio::awaitable<ProtocolResult<void>> write(const CipTag& tag, const CipValue&) {
    // The connection is checked first, so after disconnect even a named tag gets "Not connected".
    if (!connected_) co_return ProtocolError::not_connected();
    if (tag.name.empty()) co_return ProtocolError::write_failed("empty name");
    co_return ProtocolResult<void>{};
  }

 private:
  // Makes the class neither copyable nor movable; it is never locked here.
  std::mutex lock_;
  // Starts true because connect only hands over a ready client; disconnect clears it.
  bool connected_ = true;
};

// A movable client connected by value.
struct ValueClient {
  static asio::awaitable<ProtocolResult<ValueClient>> connect(const EnipConfig&) { co_return ValueClient{}; }
  asio::awaitable<void> disconnect() { co_return; }
  asio::awaitable<ProtocolResult<std::vector<CipValue>>> read(const std::vector<CipTag>&) { co_return std::vector<CipValue>{}; }
  asio::awaitable<ProtocolResult<void>> write(const CipTag&, const CipValue&) { co_return ProtocolResult<void>{}; }
};

// Blocking operations are not the interface.
struct BlockingClient {
  static ProtocolResult<BlockingClient> connect(const EnipConfig&) { return BlockingClient{}; }
  void disconnect() {}
  ProtocolResult<std::vector<CipValue>> read(const std::vector<CipTag>&) { return std::vector<CipValue>{}; }
  ProtocolResult<void> write(const CipTag&, const CipValue&) { return {}; }
};

// Failures must be ProtocolError, not a plain error.
struct PlainErrorClient {
  static asio::awaitable<ProtocolResult<PlainErrorClient>> connect(const EnipConfig&) { co_return PlainErrorClient{}; }
  asio::awaitable<void> disconnect() { co_return; }
  asio::awaitable<platform::Result<std::vector<CipValue>>> read(const std::vector<CipTag>&) { co_return std::vector<CipValue>{}; }
  asio::awaitable<ProtocolResult<void>> write(const CipTag&, const CipValue&) { co_return ProtocolResult<void>{}; }
};

// connect must give this client, not another type.
struct WrongConnectClient {
  static asio::awaitable<ProtocolResult<ValueClient>> connect(const EnipConfig&) { co_return ValueClient{}; }
  asio::awaitable<void> disconnect() { co_return; }
  asio::awaitable<ProtocolResult<std::vector<CipValue>>> read(const std::vector<CipTag>&) { co_return std::vector<CipValue>{}; }
  asio::awaitable<ProtocolResult<void>> write(const CipTag&, const CipValue&) { co_return ProtocolResult<void>{}; }
};

// Passes although read takes its vector by value, since the concept only needs the call with a
// const vector to compile.
static_assert(ProtocolClient<MemoryClient>);
static_assert(ProtocolClient<ValueClient>);
static_assert(!ProtocolClient<BlockingClient>);
// Differs from ValueClient only in read's error type.
static_assert(!ProtocolClient<PlainErrorClient>);
static_assert(!ProtocolClient<WrongConnectClient>);
static_assert(!ProtocolClient<int>);

// Code written against the concept: connect, read, write, disconnect, and the
// page's texts of what failed.
template <ProtocolClient C>
asio::awaitable<std::vector<std::string>> session_texts(EnipConfig config, std::vector<CipTag> tags) {
  std::vector<std::string> texts;
  auto connected = co_await C::connect(config);
  if (!connected) {
    texts.push_back(connected.error().display());
    co_return texts;
  }
  // value() here is the shared_ptr that MemoryClient's connect gives, so it is dereferenced to
  // reach the client.
  auto& client = *connected.value();
  auto values = co_await client.read(tags);
  // A read failure does not end the session; its text is recorded and the writes still run.
  texts.push_back(values ? std::to_string(values->size()) + " values" : values.error().display());
  // g++ 12 frees an aggregate temporary made inside a co_await expression wrongly: name it first.
  const CipTag unnamed = tag("");
  const CipTag motor = tag("Motor");
  const CipValue one = CipValue::of_dint(1);
  // Still connected, so the empty name fails as "Write failed: empty name".
  auto written = co_await client.write(unnamed, one);
  texts.push_back(written ? "written" : written.error().display());
  co_await client.disconnect();
  // connected_ is now false, so this write gives "Not connected" even though the tag is named.
  auto after = co_await client.write(motor, one);
  texts.push_back(after ? "written" : after.error().display());
  co_return texts;
}

std::vector<std::string> run(EnipConfig config, std::vector<CipTag> tags) {
  asio::io_context io;
  // get() returns the coroutine's texts once io.run() runs out of work, or rethrows an exception
  // from it.
  auto done = asio::co_spawn(io, session_texts<MemoryClient>(std::move(config), std::move(tags)), asio::use_future);
  io.run();
  return done.get();
}

TEST(ProtocolClient, GenericCodeRunsOnAConformingClient) {
  // No host: connect fails and the session stops with one text.
  EXPECT_EQ(run(config_for(""), {}), std::vector<std::string>{"Connection failed: no host"});
  EXPECT_EQ(run(config_for("127.0.0.1"), {tag("A"), tag("BB")}),
            (std::vector<std::string>{"2 values", "Write failed: empty name", "Not connected"}));
  // The read fails on Missing after A succeeded, yet the two write outcomes still follow.
  EXPECT_EQ(run(config_for("127.0.0.1"), {tag("A"), tag("Missing")}),
            (std::vector<std::string>{"Read failed: Read Tag failed for 'Missing'", "Write failed: empty name",
                                      "Not connected"}));
}

}  // namespace
}  // namespace zel_protocol::traits::traits_test
