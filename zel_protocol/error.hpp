// The error of the scanner's client operations. Its display text, the case's
// prefix before the carried reason, is all that the page ever sees of it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/base/result.hpp"

namespace zel_protocol::error {

enum class ProtocolErrorKind : std::uint8_t {
  ConnectionFailed,
  Timeout,
  ReadFailed,
  WriteFailed,
  NotConnected,
  InvalidConfig,
  Protocol,
};

struct ProtocolErrorCase {
  ProtocolErrorKind kind;
  std::string_view name;
  // Put before the reason; NotConnected carries none and shows the text alone.
  std::string_view prefix;
};

inline constexpr std::array<ProtocolErrorCase, 7> kProtocolErrorCases{{
    {ProtocolErrorKind::ConnectionFailed, "ConnectionFailed", "Connection failed: "},
    {ProtocolErrorKind::Timeout, "Timeout", "Timeout: "},
    {ProtocolErrorKind::ReadFailed, "ReadFailed", "Read failed: "},
    {ProtocolErrorKind::WriteFailed, "WriteFailed", "Write failed: "},
    {ProtocolErrorKind::NotConnected, "NotConnected", "Not connected"},
    {ProtocolErrorKind::InvalidConfig, "InvalidConfig", "Invalid config: "},
    {ProtocolErrorKind::Protocol, "Protocol", "Protocol error: "},
}};

class ProtocolError {
 public:
  using Kind = ProtocolErrorKind;

  // The reason is dropped for NotConnected, which carries none.
  ProtocolError(Kind kind, std::string reason);
  ProtocolError() : ProtocolError(Kind::Protocol, {}) {}

  static ProtocolError connection_failed(std::string reason) { return {Kind::ConnectionFailed, std::move(reason)}; }
  static ProtocolError timeout(std::string reason) { return {Kind::Timeout, std::move(reason)}; }
  static ProtocolError read_failed(std::string reason) { return {Kind::ReadFailed, std::move(reason)}; }
  static ProtocolError write_failed(std::string reason) { return {Kind::WriteFailed, std::move(reason)}; }
  static ProtocolError not_connected() { return {Kind::NotConnected, {}}; }
  static ProtocolError invalid_config(std::string reason) { return {Kind::InvalidConfig, std::move(reason)}; }
  static ProtocolError protocol(std::string reason) { return {Kind::Protocol, std::move(reason)}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& reason() const noexcept { return reason_; }
  // "ConnectionFailed"
  std::string_view case_name() const noexcept;
  // "Timeout: EtherNet/IP connect timeout (5s)", "Not connected"
  std::string display() const;
  // The display text as a plain error, for the command boundary.
  platform::Error to_error() const { return platform::Error(display()); }

  friend bool operator==(const ProtocolError&, const ProtocolError&) = default;

 private:
  Kind kind_;
  std::string reason_;
};

// A value or a ProtocolError: what the client operations give.
template <class T>
using ProtocolResult = platform::Result<T, ProtocolError>;

// The command boundary's form: the value, or the display text as the error.
template <class T>
platform::Result<T> to_plain_result(ProtocolResult<T>&& result) {
  if (!result.ok()) return result.error().to_error();
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

}  // namespace zel_protocol::error
