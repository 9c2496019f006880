// Which instances of one class the device has: Get_Attributes_All upward from
// instance 1 until a maximum or three misses in a row.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "platform/json/json.hpp"
#include "zel_enip/client/enip_client.hpp"
#include "zel_enip/client/ethernet_ip_client.hpp"

namespace zel_enip::client {

inline constexpr std::uint32_t kDefaultMaxInstances = 256;
inline constexpr int kInstanceMissLimit = 3;

// One instance that answered with data.
struct ClassInstance {
  std::uint32_t instance = 0;
  Bytes data;
  friend bool operator==(const ClassInstance&, const ClassInstance&) = default;
};

// Instances 1..max_instance in increasing order, on a session whose lock the
// caller holds. Never fails: a failed request, an error status, a short reply
// or empty data is a miss.
Task<std::vector<ClassInstance>> list_instances(EthernetIpClient& session, std::uint16_t class_id,
                                                std::uint32_t max_instance);

// The same under the session lock, kept for the whole scan.
Task<std::vector<ClassInstance>> list_instances(EnipClient& client, std::uint16_t class_id,
                                                std::uint32_t max_instance);

}  // namespace zel_enip::client

namespace platform::json {

// Written as a key-sorted object: "data" before "instance".
template <>
struct Schema<zel_enip::client::ClassInstance> {
  using T = zel_enip::client::ClassInstance;
  static constexpr std::string_view name = "ClassInstance";
  static constexpr auto fields = std::make_tuple(field("data", &T::data), field("instance", &T::instance));
};

}  // namespace platform::json
