// The implicit I/O connection: a session of its own to the device, opened with a
// Forward Open, on which the device sends its data as SendUnitData frames. No
// packet sink is ever installed on it, so none of its frames are captured. It
// ends only by closing its TCP connection: no UnRegisterSession, no Forward Close.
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
inline constexpr std::chrono::seconds kIoConnectLimit{5};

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

  std::uint32_t session_handle() const noexcept { return session_.session_handle(); }

 private:
  explicit IoConnection(EthernetIpClient session) : session_(std::move(session)) {}

  EthernetIpClient session_;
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
