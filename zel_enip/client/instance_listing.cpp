#include "zel_enip/client/instance_listing.hpp"

#include "zel_enip/client/cip_services.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/format_text.hpp"

namespace zel_enip::client {

namespace pk = zel_enip::packets;

Task<InstanceListing> list_instances(EthernetIpClient& session, std::uint16_t class_id, std::uint32_t max_instance) {
  InstanceListing listing;
  std::size_t bytes = 0;
  int misses = 0;
  // A 64-bit counter, so a maximum of 0xFFFFFFFF ends instead of wrapping.
  for (std::uint64_t n = 1; n <= max_instance; ++n) {
    if (misses >= kInstanceMissLimit) break;
    if (listing.instances.size() >= kMaxListedInstances) {
      listing.stopped_early = pk::format_text("Stopped after %zu instances", kMaxListedInstances);
      break;
    }
    const auto instance = static_cast<std::uint32_t>(n);
    auto data = co_await generic_cip(session, pk::cip_service::kGetAttributesAll, class_id, instance, std::nullopt, {});
    if (!data) {
      // Later requests would read the late reply, or the session is gone.
      if (is_reply_timeout(data.error()) || is_session_stopped(data.error())) {
        listing.stopped_early = pk::format_text("Stopped at instance %u: %s", instance, data.error().message().c_str());
        break;
      }
      ++misses;
      continue;
    }
    if (data->empty()) {
      ++misses;
      continue;
    }
    if (bytes + data->size() > kMaxListedBytes) {
      listing.stopped_early =
          pk::format_text("Stopped at instance %u: more than %zu bytes of instance data", instance, kMaxListedBytes);
      break;
    }
    misses = 0;
    bytes += data->size();
    listing.instances.push_back({instance, std::move(*data)});
  }
  co_return listing;
}

Task<InstanceListing> list_instances(EnipClient& client, std::uint16_t class_id, std::uint32_t max_instance) {
  auto session = co_await client.lock_session();
  co_return co_await list_instances(*session, class_id, max_instance);
}

}  // namespace zel_enip::client
