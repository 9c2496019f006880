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
// answering in time, or the session was closed. When the scan ended on misses
// (the three in a row, or the maximum right after one), which instances they
// were and what the device answered, so an empty list is never silent.
struct InstanceListing {
  std::vector<ClassInstance> instances;
  std::optional<std::string> stopped_early;
  std::optional<std::string> ended_on_misses;
  friend bool operator==(const InstanceListing&, const InstanceListing&) = default;
};

// "Stopped at instance {n}: {reason}": a listing whose exchange failed there.
std::string stopped_listing_text(std::uint32_t instance, std::string_view reason);

// One instance that gave no data, and what it answered ("0x16 object does not exist").
struct InstanceMiss {
  std::uint32_t instance = 0;
  std::string answer;
};

// "no answer with data for instances 1–3: 0x05 path destination unknown"; a
// run of differing answers names each answer's instances in parentheses.
std::string misses_text(const std::vector<InstanceMiss>& run);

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

// {"instances":[...],"stopped_early":null or its reason,"ended_on_misses":null or the misses}.
template <>
struct Schema<zel_enip::client::InstanceListing> {
  using T = zel_enip::client::InstanceListing;
  static constexpr std::string_view name = "InstanceListing";
  static constexpr auto fields =
      std::make_tuple(field("instances", &T::instances), field("stopped_early", &T::stopped_early),
                      field("ended_on_misses", &T::ended_on_misses));
};

}  // namespace platform::json
