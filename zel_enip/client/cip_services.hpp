// Single CIP requests on a scanner session: attribute reads and writes, any
// service by code, Forward Open and Forward Close. The EthernetIpClient forms
// expect the session lock held by the caller; the EnipClient forms take it
// themselves for the one exchange and report failures as ProtocolError case
// Protocol with the failure's outermost text.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "zel_enip/client/enip_client.hpp"
#include "zel_enip/client/ethernet_ip_client.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::client {

// What a failed exchange on the scanner session shows: "Protocol error: {text}",
// or "Timeout: {text}" when its time limit passed.
template <class T>
ProtocolResult<T> as_protocol(Result<T> result) {
  if (!result) return exchange_error(result.error(), &ProtocolError::protocol);
  if constexpr (std::is_void_v<T>) {
    return ProtocolResult<void>{};
  } else {
    return std::move(*result);
  }
}

// Get_Attribute_Single: the reply data after the reply header and its
// additional-status words; statuses 0 and 6 succeed.
Task<Result<Bytes>> get_attribute_single_bytes(EthernetIpClient& session, std::uint16_t class_id,
                                               std::uint32_t instance, std::uint16_t attribute);
// The little-endian u16 of the first two data bytes; "short u16 attribute" when fewer.
Task<Result<std::uint16_t>> get_attribute_single_u16(EthernetIpClient& session, std::uint16_t class_id,
                                                     std::uint32_t instance, std::uint16_t attribute);

// Any service with an optional attribute in the path: the stripped reply data.
Task<Result<Bytes>> generic_cip(EthernetIpClient& session, std::uint8_t service, std::uint16_t class_id,
                                std::uint32_t instance, std::optional<std::uint16_t> attribute, ByteView data);
Task<ProtocolResult<Bytes>> generic_cip(EnipClient& client, std::uint8_t service, std::uint16_t class_id,
                                        std::uint32_t instance, std::optional<std::uint16_t> attribute, Bytes data);

// Set_Attribute_Single; the reply's status is checked, its data dropped.
Task<ProtocolResult<void>> set_attribute_single(EnipClient& client, std::uint16_t class_id, std::uint32_t instance,
                                                std::uint16_t attribute, Bytes data);

// A reply whose connection serial, vendor id and originator serial are not the
// request's fails, naming both.
Task<Result<types::ForwardOpenResult>> forward_open(EthernetIpClient& session, const types::ForwardOpenParams& params);
Task<ProtocolResult<types::ForwardOpenResult>> forward_open(EnipClient& client, types::ForwardOpenParams params);

// Forward Close on `session` itself (the I/O session's own close); the reply's
// status is checked, and the connection it names when it names one (another
// than the request's fails, naming both); the rest of its data is dropped.
Task<Result<void>> forward_close(EthernetIpClient& session, std::uint16_t connection_serial, std::uint16_t vendor_id,
                                 std::uint32_t originator_serial, ByteView connection_path);
// The same, always on the scanner session.
Task<ProtocolResult<void>> forward_close(EnipClient& client, std::uint16_t connection_serial, std::uint16_t vendor_id,
                                         std::uint32_t originator_serial, Bytes connection_path);

}  // namespace zel_enip::client
