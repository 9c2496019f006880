// The scanner client: one session behind one asynchronous mutex, the session
// lock, so that the commands of several tasks use the session one whole
// exchange (or series of exchanges) at a time. Movable: the session and its
// lock live in one heap block that never moves.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "platform/runtime/mutex.hpp"
#include "zel_enip/client/ethernet_ip_client.hpp"
#include "zel_enip/types/types.hpp"
#include "zel_protocol/error.hpp"

namespace zel_enip::client {

using zel_protocol::error::ProtocolError;
using zel_protocol::error::ProtocolResult;

// The time limits of the client; tests shorten them.
struct ClientLimits {
  // TCP connect and RegisterSession together.
  platform::rt::Clock::duration connect = std::chrono::seconds(5);
  // Every exchange on the session: a tag's Read Tag or Write Tag, and every
  // request of the other operations.
  platform::rt::Clock::duration exchange = std::chrono::seconds(5);
};

inline constexpr std::string_view kConnectTimeoutText = "EtherNet/IP connect timeout (5s)";
inline constexpr std::string_view kBrowseSessionTimeoutText =
    "The device did not register the browse's session within 5 s (it may serve only one session at a time)";

// The session while its lock is held.
using LockedSession = platform::rt::Guarded<EthernetIpClient>::Locked;

class EnipClient {
 public:
  // Opens and registers a session to "host:port" within the connect limit:
  // Timeout "EtherNet/IP connect timeout (5s)" or ConnectionFailed with the
  // failure's display text. No packet sink is installed.
  // Every exchange of the session is then bounded by limits.exchange and ended
  // by `stop` (a new one when none is given).
  static Task<ProtocolResult<EnipClient>> connect(types::EnipConfig config, ClientLimits limits = {},
                                                  std::shared_ptr<SessionStop> stop = nullptr);

  // UnRegisterSession and close under the session lock; never fails.
  Task<void> disconnect();
  // One value per tag in order, or the first failure (ReadFailed, Timeout).
  Task<ProtocolResult<std::vector<types::CipValue>>> read(std::vector<types::CipTag> tags);
  // WriteFailed or Timeout.
  Task<ProtocolResult<void>> write(types::CipTag tag, types::CipValue value);
  Task<void> set_packet_sink(PacketSink sink);
  // See EthernetIpClient::set_lost_hook.
  Task<void> set_lost_hook(LostHook hook);

  // The session for the other operations on it; hold it for the whole exchange.
  Task<LockedSession> lock_session();

  const ClientLimits& limits() const noexcept { return limits_; }
  // The loop of the session's socket, where read and write run their exchanges.
  const platform::rt::Executor& loop() const noexcept { return loop_; }
  // Ends the exchange running on the session and every later one, without the session lock.
  const std::shared_ptr<SessionStop>& stop_handle() const noexcept { return stop_; }

 private:
  EnipClient(EthernetIpClient session, ClientLimits limits, std::shared_ptr<SessionStop> stop,
             platform::rt::Executor loop);
  // The bodies of read and write, run on the socket's loop: its replies then
  // resume them without a thread hand-off per tag.
  Task<ProtocolResult<std::vector<types::CipValue>>> read_on_loop(std::vector<types::CipTag> tags);
  Task<ProtocolResult<void>> write_on_loop(types::CipTag tag, types::CipValue value);

  std::unique_ptr<platform::rt::Guarded<EthernetIpClient>> session_;
  ClientLimits limits_;
  std::shared_ptr<SessionStop> stop_;
  // The loop the socket was made on.
  platform::rt::Executor loop_;
};

// A failed exchange as the page sees it: case Timeout for a passed limit,
// otherwise the given case, with the failure's outermost text.
ProtocolError exchange_error(const platform::Error& e, ProtocolError (*otherwise)(std::string));

// The tags of the device at `config` on a temporary, uncaptured session that
// closes without UnRegisterSession. Fails when the session cannot be opened
// (ConnectionFailed, or Timeout with kBrowseSessionTimeoutText) or when `stop`
// ends it (Protocol); otherwise the walk's result, however it ended (its
// `refused` set when the first request found nothing).
Task<ProtocolResult<BrowseResult>> browse_tags(types::EnipConfig config, ClientLimits limits = {},
                                               std::shared_ptr<SessionStop> stop = nullptr);

}  // namespace zel_enip::client
