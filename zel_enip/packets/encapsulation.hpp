// The 24-byte encapsulation header shared by every EtherNet/IP frame, the one
// builder of headers and the process-wide sender-context counter it draws from.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/base/bytes.hpp"
#include "platform/base/result.hpp"
#include "zel_enip/packets/code_names.hpp"

namespace zel_enip::packets {

using platform::Bytes;
using platform::ByteView;

inline constexpr std::size_t kEnipHeaderSize = 24;
// The header's length field holds 16 bits.
inline constexpr std::size_t kMaxEnipDataSize = 0xFFFF;

// Encapsulation commands.
inline constexpr std::uint16_t kCmdNop = 0x0000;
inline constexpr std::uint16_t kCmdListServices = 0x0004;
inline constexpr std::uint16_t kCmdListIdentity = 0x0063;
inline constexpr std::uint16_t kCmdListInterfaces = 0x0064;
inline constexpr std::uint16_t kCmdRegisterSession = 0x0065;
inline constexpr std::uint16_t kCmdUnRegisterSession = 0x0066;
inline constexpr std::uint16_t kCmdSendRRData = 0x006F;
inline constexpr std::uint16_t kCmdSendUnitData = 0x0070;

inline constexpr std::array<CodeName, 8> kEnipCommands{{
    {kCmdNop, "NOP"},
    {kCmdListServices, "ListServices"},
    {kCmdListIdentity, "ListIdentity"},
    {kCmdListInterfaces, "ListInterfaces"},
    {kCmdRegisterSession, "RegisterSession"},
    {kCmdUnRegisterSession, "UnRegisterSession"},
    {kCmdSendRRData, "SendRRData"},
    {kCmdSendUnitData, "SendUnitData"},
}};

// Encapsulation header statuses. Every header this system builds carries kStatusSuccess.
inline constexpr std::uint16_t kStatusSuccess = 0x0000;
inline constexpr std::uint16_t kStatusInvalidCommand = 0x0001;
inline constexpr std::uint16_t kStatusInsufficientMemory = 0x0002;
inline constexpr std::uint16_t kStatusIncorrectData = 0x0003;
inline constexpr std::uint16_t kStatusInvalidSessionHandle = 0x0064;
inline constexpr std::uint16_t kStatusInvalidLength = 0x0065;
inline constexpr std::uint16_t kStatusUnsupportedProtocol = 0x0069;

inline constexpr std::array<CodeName, 7> kEnipStatuses{{
    {kStatusSuccess, "Success"},
    {kStatusInvalidCommand, "Invalid or unsupported command"},
    {kStatusInsufficientMemory, "Insufficient memory"},
    {kStatusIncorrectData, "Poorly formed or incorrect data"},
    {kStatusInvalidSessionHandle, "Invalid session handle"},
    {kStatusInvalidLength, "Invalid length"},
    {kStatusUnsupportedProtocol, "Unsupported encapsulation protocol revision"},
}};

// "SendRRData"; "Unknown" for a code outside the table.
std::string_view enip_command_name(std::uint16_t code) noexcept;
// "Invalid session handle"; "Unknown" for a status outside the table.
std::string_view enip_status_name(std::uint32_t status) noexcept;

// Gives every header built by build_enip_header its sender context; starts at 1.
// Nothing but the header builder touches it.
extern std::atomic<std::uint64_t> SENDER_CONTEXT_COUNTER;

struct EnipHeader {
  std::uint16_t command = 0;
  std::uint16_t length = 0;
  std::uint32_t session_handle = 0;
  std::uint32_t status = 0;
  std::uint64_t sender_context = 0;
  std::uint32_t options = 0;
  friend bool operator==(const EnipHeader&, const EnipHeader&) = default;
};

// The header at the start of a frame; empty when fewer than 24 bytes are given.
std::optional<EnipHeader> parse_enip_header(ByteView frame) noexcept;

// Writes the 24 header bytes as given (for replies that echo a request's context).
void write_enip_header(platform::ByteWriter& out, const EnipHeader& header);

// Fails when `size` bytes of data do not fit one frame's length field.
platform::Result<void> check_enip_data_size(std::size_t size);

// Header (status 0, options 0, the next sender context) followed by the data.
// Data longer than 65,535 bytes is refused before a sender context is taken.
platform::Result<Bytes> build_enip_header(std::uint16_t command, std::uint32_t session_handle, ByteView data);

// Protocol version 1, option flags 0: the data of RegisterSession in both directions.
inline constexpr std::array<std::uint8_t, 4> kRegisterSessionData{0x01, 0x00, 0x00, 0x00};

// The 28-byte RegisterSession request: session handle 0 and sender context 0,
// as standard originators send it; the counter is not advanced.
Bytes build_register_session_request();
// The 24-byte UnRegisterSession request, no data.
Bytes build_unregister_session_request(std::uint32_t session_handle);

namespace detail {
// build_enip_header for data whose size is known to fit.
Bytes build_fitting_frame(std::uint16_t command, std::uint32_t session_handle, ByteView data);
// The same header (context from the counter) for `length` data bytes that the
// caller then writes into the returned writer: the frame in one buffer.
platform::ByteWriter begin_fitting_frame(std::uint16_t command, std::uint32_t session_handle, std::size_t length);
}  // namespace detail

}  // namespace zel_enip::packets
