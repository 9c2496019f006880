#include "zel_enip/client/instance_listing.hpp"

#include <algorithm>

#include "zel_enip/client/strip_cip_reply.hpp"

#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/cip_status.hpp"
#include "zel_enip/packets/format_text.hpp"

namespace zel_enip::client {

namespace pk = zel_enip::packets;

namespace {

// General statuses that say an instance is not there; any other answer comes
// from an instance that exists.
constexpr std::uint8_t kStatusPathDestinationUnknown = 0x05;
constexpr std::uint8_t kStatusObjectDoesNotExist = 0x16;

// "0x16 object does not exist", or "status 0xE3" for a code without a name.
std::string status_answer(std::uint8_t status) {
  const auto name = pk::cip_general_status_name(status);
  if (!name) return pk::format_text("status 0x%02X", status);
  return pk::format_text("0x%02X %.*s", status, static_cast<int>(name->size()), name->data());
}

// "7" or "1–3".
std::string instance_span(std::uint32_t first, std::uint32_t last) {
  if (first == last) return pk::format_text("%u", first);
  return pk::format_text("%u\u2013%u", first, last);
}

}  // namespace

std::string misses_text(const std::vector<InstanceMiss>& run) {
  if (run.empty()) return {};
  const bool one = run.size() == 1;
  std::string out = pk::format_text("no answer with data for instance%s %s: ", one ? "" : "s",
                                    instance_span(run.front().instance, run.back().instance).c_str());
  const bool alike = std::all_of(run.begin(), run.end(), [&](const InstanceMiss& m) { return m.answer == run[0].answer; });
  if (alike) return out + run[0].answer;
  // The run is consecutive, so each answer's instances are one span.
  for (std::size_t i = 0; i < run.size();) {
    std::size_t j = i;
    while (j + 1 < run.size() && run[j + 1].answer == run[i].answer) ++j;
    if (i > 0) out += ", ";
    out += run[i].answer + " (" + instance_span(run[i].instance, run[j].instance) + ")";
    i = j + 1;
  }
  return out;
}

std::string stopped_listing_text(std::uint32_t instance, std::string_view reason) {
  return pk::format_text("Stopped at instance %u: %.*s", instance, static_cast<int>(reason.size()), reason.data());
}

Task<InstanceListing> list_instances(EthernetIpClient& session, std::uint16_t class_id, std::uint32_t max_instance) {
  InstanceListing listing;
  // Instances that refused the service: they exist, provided the device tells
  // absent instances apart at all (an adapter of this system refuses every one).
  std::vector<std::uint32_t> refused;
  bool tells_absent = false;
  std::size_t bytes = 0;
  // The misses since the last hit, with what each instance answered.
  std::vector<InstanceMiss> run;
  // A 64-bit counter, so a maximum of 0xFFFFFFFF ends instead of wrapping.
  for (std::uint64_t n = 1; n <= max_instance; ++n) {
    if (run.size() >= static_cast<std::size_t>(kInstanceMissLimit)) break;
    if (listing.instances.size() >= kMaxListedInstances) {
      listing.stopped_early = pk::format_text("Stopped after %zu instances", kMaxListedInstances);
      break;
    }
    const auto instance = static_cast<std::uint32_t>(n);
    auto request = pk::build_generic_cip_request(pk::cip_service::kGetAttributesAll, class_id, instance, std::nullopt, {});
    if (!request) break;
    auto reply = co_await session.send_rr_data(*request);
    if (!reply) {
      // No answer at all says nothing of the instance: later requests would
      // read a late reply, or the session is gone.
      listing.stopped_early = stopped_listing_text(instance, reply.error().message());
      break;
    }
    if (reply->size() < kCipReplyHeaderBytes) {
      run.push_back({instance, pk::format_text("a %zu-byte reply", reply->size())});
      continue;
    }
    const std::uint8_t status = (*reply)[2];
    if (status != kCipStatusSuccess && status != kCipStatusPartialTransfer) {
      run.push_back({instance, status_answer(status)});
      if (status == kStatusPathDestinationUnknown || status == kStatusObjectDoesNotExist) {
        tells_absent = true;
      } else {
        refused.push_back(instance);
        listing.instances.push_back({instance, {}});
      }
      continue;
    }
    auto data = strip_cip_reply(*reply);
    if (!data || data->empty()) {
      run.push_back({instance, status_answer(status) + " without data"});
      continue;
    }
    if (bytes + data->size() > kMaxListedBytes) {
      listing.stopped_early =
          pk::format_text("Stopped at instance %u: more than %zu bytes of instance data", instance, kMaxListedBytes);
      break;
    }
    run.clear();
    bytes += data->size();
    listing.instances.push_back({instance, std::move(*data)});
  }
  if (!tells_absent && !refused.empty()) {
    std::erase_if(listing.instances, [&](const ClassInstance& found) {
      return std::binary_search(refused.begin(), refused.end(), found.instance);
    });
  }
  if (!listing.stopped_early && !run.empty()) listing.ended_on_misses = misses_text(run);
  co_return listing;
}

Task<InstanceListing> list_instances(EnipClient& client, std::uint16_t class_id, std::uint32_t max_instance) {
  auto session = co_await client.lock_session();
  co_return co_await list_instances(*session, class_id, max_instance);
}

}  // namespace zel_enip::client
