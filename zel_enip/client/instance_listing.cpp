#include "zel_enip/client/instance_listing.hpp"

#include "zel_enip/client/cip_services.hpp"
#include "zel_enip/packets/cip_requests.hpp"

namespace zel_enip::client {

Task<std::vector<ClassInstance>> list_instances(EthernetIpClient& session, std::uint16_t class_id,
                                                std::uint32_t max_instance) {
  std::vector<ClassInstance> found;
  int misses = 0;
  // A 64-bit counter, so a maximum of 0xFFFFFFFF ends instead of wrapping.
  for (std::uint64_t n = 1; n <= max_instance; ++n) {
    if (misses >= kInstanceMissLimit) break;
    const auto instance = static_cast<std::uint32_t>(n);
    auto data = co_await generic_cip(session, packets::cip_service::kGetAttributesAll, class_id, instance,
                                     std::nullopt, {});
    if (!data || data->empty()) {
      ++misses;
      continue;
    }
    misses = 0;
    found.push_back({instance, std::move(*data)});
  }
  co_return found;
}

Task<std::vector<ClassInstance>> list_instances(EnipClient& client, std::uint16_t class_id,
                                                std::uint32_t max_instance) {
  auto session = co_await client.lock_session();
  co_return co_await list_instances(*session, class_id, max_instance);
}

}  // namespace zel_enip::client
