// Which instances of one class the device has: Get_Attributes_All upward from
// instance 1 until a maximum or three misses in a row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json/json.hpp"
#include "zel_enip/client/enip_client.hpp"
#include "zel_enip/client/ethernet_ip_client.hpp"

namespace zel_enip::client {

inline constexpr std::uint32_t kDefaultMaxInstances = 256;
inline constexpr int kInstanceMissLimit = 3;
// What one listing gathers at most, whatever the maximum asked.
inline constexpr std::size_t kMaxListedInstances = 4096;
inline constexpr std::size_t kMaxListedBytes = std::size_t{1} << 20;

// One instance that answered with data.
struct ClassInstance {
  std::uint32_t instance = 0;
  Bytes data;
  friend bool operator==(const ClassInstance&, const ClassInstance&) = default;
};

// What a scan found, and why it stopped before its maximum or its three
// misses, when it did: too many instances or bytes, or the device stopped
// answering in time, or the session was closed.
struct InstanceListing {
  std::vector<ClassInstance> instances;
  std::optional<std::string> stopped_early;
  friend bool operator==(const InstanceListing&, const InstanceListing&) = default;
};

// "Stopped at instance {n}: {reason}": a listing whose exchange failed there.
std::string stopped_listing_text(std::uint32_t instance, std::string_view reason);

// Instances 1..max_instance in increasing order, on a session whose lock the
// caller holds. Never fails: "object does not exist" (0x16), "path destination
// unknown" (0x05), a short reply or empty data is a miss; an instance that
// refuses the service with any other status is listed without data (a miss all
// the same) once the device has answered some instance 0x16 or 0x05. An
// exchange that fails (no reply in time, a closed session) ends the scan early,
// as do the count and byte caps.
Task<InstanceListing> list_instances(EthernetIpClient& session, std::uint16_t class_id, std::uint32_t max_instance);

// The same under the session lock, kept for the whole scan.
Task<InstanceListing> list_instances(EnipClient& client, std::uint16_t class_id, std::uint32_t max_instance);

}  // namespace zel_enip::client

namespace platform::json {

// Written as a key-sorted object: "data" before "instance".
template <>
struct Schema<zel_enip::client::ClassInstance> {
  using T = zel_enip::client::ClassInstance;
  static constexpr std::string_view name = "ClassInstance";
  static constexpr auto fields = std::make_tuple(field("data", &T::data), field("instance", &T::instance));
};

// {"instances":[...],"stopped_early":null or its reason}.
template <>
struct Schema<zel_enip::client::InstanceListing> {
  using T = zel_enip::client::InstanceListing;
  static constexpr std::string_view name = "InstanceListing";
  static constexpr auto fields =
      std::make_tuple(field("instances", &T::instances), field("stopped_early", &T::stopped_early));
};

}  // namespace platform::json
