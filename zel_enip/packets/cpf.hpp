// Common-packet items carried by SendRRData and SendUnitData, and the SendRRData
// data layout that the scanner's requests and the adapter's replies share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zel_enip/packets/encapsulation.hpp"

namespace zel_enip::packets {

// Common-packet item types.
inline constexpr std::uint16_t kItemNullAddress = 0x0000;
inline constexpr std::uint16_t kItemIdentity = 0x000C;
inline constexpr std::uint16_t kItemConnectedAddress = 0x00A1;
inline constexpr std::uint16_t kItemConnectedData = 0x00B1;
inline constexpr std::uint16_t kItemUnconnectedData = 0x00B2;
inline constexpr std::uint16_t kItemListServices = 0x0100;
inline constexpr std::uint16_t kItemSockaddrOToT = 0x8000;
inline constexpr std::uint16_t kItemSockaddrTToO = 0x8001;
inline constexpr std::uint16_t kItemSequencedAddress = 0x8002;

inline constexpr std::array<CodeName, 9> kCpfItemTypes{{
    {kItemNullAddress, "Null Address"},
    {kItemIdentity, "CIP Identity"},
    {kItemConnectedAddress, "Connected Address"},
    {kItemConnectedData, "Connected Data"},
    {kItemUnconnectedData, "Unconnected Data"},
    {kItemListServices, "ListServices Response"},
    {kItemSockaddrOToT, "Sockaddr Info O->T"},
    {kItemSockaddrTToO, "Sockaddr Info T->O"},
    {kItemSequencedAddress, "Sequenced Address"},
}};

// "Connected Data"; "Unknown" for a type outside the table.
std::string_view cpf_item_type_name(std::uint16_t type) noexcept;

// Interface handle (4), timeout (2) and item count (2) before the items.
inline constexpr std::size_t kCpfPrefixSize = 8;
// Interface handle 0, timeout 0, then the item count.
void write_cpf_prefix(platform::ByteWriter& out, std::uint16_t item_count);

// SendRRData data: prefix, null address item, unconnected data item header, then
// the CIP message at this offset.
inline constexpr std::size_t kSendRRDataCipOffset = 16;
inline constexpr std::size_t kMaxSendRRDataCipSize = kMaxEnipDataSize - kSendRRDataCipOffset;

// The 16 + n bytes of SendRRData data around a CIP message of n bytes; a message
// longer than 65,519 bytes is refused.
platform::Result<Bytes> build_send_rr_data_body(ByteView cip_message);
// A whole SendRRData frame (command 0x006F) with a new sender context.
platform::Result<Bytes> build_send_rr_data(std::uint32_t session_handle, ByteView cip_message);

}  // namespace zel_enip::packets
