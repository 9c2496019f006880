// The adapter's CIP router: one request in, one reply out, over the tag table.
// Every request gets a reply; failures are statuses, never a closed connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/runtime/runtime.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/server/activity_log.hpp"
#include "zel_enip/server/frames.hpp"
#include "zel_enip/server/server_state.hpp"

namespace zel_enip::server {

// Services the router answers; the codes the scanner sends too are named once, there.
inline constexpr std::uint8_t kServiceGetAttributesAll = packets::cip_service::kGetAttributesAll;
inline constexpr std::uint8_t kServiceGetAttributeList = 0x03;
inline constexpr std::uint8_t kServiceGetAttributeSingle = packets::cip_service::kGetAttributeSingle;
inline constexpr std::uint8_t kServiceReadTag = packets::cip_service::kReadTag;
inline constexpr std::uint8_t kServiceWriteTag = packets::cip_service::kWriteTag;
inline constexpr std::uint8_t kServiceReadTagFragmented = packets::cip_service::kReadTagFragmented;
// The same code to the Connection Manager.
inline constexpr std::uint8_t kServiceUnconnectedSend = 0x52;
inline constexpr std::uint8_t kServiceGetInstanceAttributeList = packets::cip_service::kGetInstanceAttributeList;

inline constexpr std::uint16_t kClassIdentity = 0x01;
inline constexpr std::uint16_t kClassConnectionManager = 0x06;
inline constexpr std::uint16_t kClassSymbol = packets::kSymbolClass;
inline constexpr std::uint16_t kClassTemplate = 0x6C;

// General statuses the router answers.
inline constexpr std::uint8_t kStatusOk = 0x00;
inline constexpr std::uint8_t kStatusFailure = 0x01;
inline constexpr std::uint8_t kStatusPathUnknown = 0x04;
inline constexpr std::uint8_t kStatusPathDestinationUnknown = 0x05;
inline constexpr std::uint8_t kStatusPartial = 0x06;
inline constexpr std::uint8_t kStatusNotSupported = 0x08;
inline constexpr std::uint8_t kStatusNotEnoughData = 0x13;
inline constexpr std::uint8_t kStatusAttributeNotSupported = 0x14;
inline constexpr std::uint8_t kStatusTooMuchData = 0x15;
inline constexpr std::uint8_t kStatusGeneralError = 0xFF;

// [service | 0x80, 0, status, 0].
Bytes cip_status_reply(std::uint8_t service, std::uint8_t status);
// [service | 0x80, 0, status, 1, extended status (u16)].
Bytes cip_extended_status_reply(std::uint8_t service, std::uint8_t status, std::uint16_t extended);

// Takes the tags lock only when a service needs the table, and gives it back
// before it returns. The reply never exceeds kMaxCipReplySize.
platform::rt::Task<Bytes> route_cip(ServerStatePtr state, LogSender log, Bytes request);

// The steps of route_cip, each over the whole request.
platform::rt::Task<Bytes> handle_read_tag(const ServerStatePtr& state, const LogSender& log, ByteView request);
platform::rt::Task<Bytes> handle_write_tag(const ServerStatePtr& state, const LogSender& log, ByteView request);
platform::rt::Task<Bytes> handle_get_attribute_all(const ServerStatePtr& state, const LogSender& log,
                                                   ByteView request);
platform::rt::Task<Bytes> handle_get_instance_attribute_list(const ServerStatePtr& state, const LogSender& log,
                                                             ByteView request);

// The member's data type and its bytes in the instance, for a name "Tag.Member"
// whose tag is a structure tag. Call with the tags lock held.
std::optional<std::pair<CipDataType, Bytes>> resolve_udt_member(const std::string& name, const TagTable& tags,
                                                                const std::vector<CipTemplateDef>& templates);

}  // namespace zel_enip::server
