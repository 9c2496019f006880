// The implicit I/O connection: a session of its own to the device, opened with a
// Forward Open, on which the device sends its data as SendUnitData frames. No
// packet sink is ever installed on it, so none of its frames are captured. It
// ends by closing its TCP connection, after a Forward Close when its owner asks
// for one (close()); never with UnRegisterSession.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/json/json.hpp"
#include "zel_enip/client/ethernet_ip_client.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::client {

// One received I/O data frame.
struct IoSample {
  std::uint16_t sequence = 0;
  std::uint32_t connection_id = 0;
  Bytes bytes;
  std::uint64_t timestamp_ms = 0;
  friend bool operator==(const IoSample&, const IoSample&) = default;
};

inline constexpr std::string_view kIoConnectTimeoutText = "IO connect timeout";
inline constexpr std::string_view kIoCloseTimeoutText = "IO ForwardClose timeout";
inline constexpr std::chrono::seconds kIoConnectLimit{5};
// A device that does not answer the Forward Close must not hold up a stop for long.
inline constexpr std::chrono::milliseconds kIoCloseLimit{1000};

struct OpenedIo;

class IoConnection {
 public:
  // Connects "host:port" (TCP and RegisterSession) within `connect_limit`
  // ("IO connect timeout" when it passes, else the connect's own error), then
  // performs the Forward Open within the same limit (kReplyTimeoutText when it
  // passes). On failure the session is dropped, which closes its connection.
  static Task<Result<OpenedIo>> open(std::string addr, types::ForwardOpenParams params,
                                     platform::rt::Clock::duration connect_limit = kIoConnectLimit);

  // The next data frame, stamped when parsed; a read failure or a frame that is
  // not a SendUnitData frame is an error. Waits without a time limit.
  Task<Result<IoSample>> next_sample();

  // Forward Close with the identifiers of the open (connection serial, vendor
  // id, originator serial, connection path) within `limit`; data frames that
  // arrive before its reply are skipped. Only once no next_sample() runs.
  Task<Result<void>> close(platform::rt::Clock::duration limit = kIoCloseLimit);

  // Closes the TCP connection at once, without a Forward Close; later calls
  // fail with "Not connected".
  void drop();

  std::uint32_t session_handle() const noexcept { return session_.session_handle(); }

 private:
  IoConnection(EthernetIpClient session, types::ForwardOpenParams params)
      : session_(std::move(session)), params_(std::move(params)) {}

  EthernetIpClient session_;
  types::ForwardOpenParams params_;
};

struct OpenedIo {
  IoConnection connection;
  types::ForwardOpenResult result;
};

}  // namespace zel_enip::client

namespace platform::json {

template <>
struct Schema<zel_enip::client::IoSample> {
  using T = zel_enip::client::IoSample;
  static constexpr std::string_view name = "IoSample";
  static constexpr auto fields = std::make_tuple(field("sequence", &T::sequence),
                                                 field("connection_id", &T::connection_id),
                                                 field("bytes", &T::bytes), field("timestamp_ms", &T::timestamp_ms));
};

}  // namespace platform::json
