/*
 * Names the structure templates of browsed tags by querying the device one template at a time over
 * the caller's session. read_template_names gathers the distinct template ids in order of first
 * use, up to kMaxNamedTemplates, then runs read_one_name on each. read_one_name asks for the
 * template's size, then reads the definition at growing offsets until a name shows up in the bytes
 * gathered so far. A failed exchange stops all later templates, while a refused or unparsable
 * reply leaves only that template unnamed.
 */
#include "zel_enip/client/template_names.hpp"

#include <algorithm>

#include "zel_enip/client/strip_cip_reply.hpp"
#include "zel_enip/packets/template_definition.hpp"

namespace zel_enip::client {

namespace pk = zel_enip::packets;

namespace {

// Only SessionFailed stops read_template_names; Named and Unnamed both move on to the next id.
enum class Outcome { Named, Unnamed, SessionFailed };

// Reads the definition until its name is in it: a device that sends it in
// parts answers each read but the last with partial transfer (0x06).
Task<Outcome> read_one_name(EthernetIpClient& session, std::uint16_t id, std::vector<TemplateName>& names) {
  auto sized = co_await session.send_rr_data(pk::build_template_size_request(id));
  if (!sized) co_return Outcome::SessionFailed;
  auto size_data = strip_cip_reply(*sized);
  const auto size = size_data ? pk::parse_template_size(*size_data) : std::nullopt;
  if (!size) co_return Outcome::Unnamed;
  std::uint32_t want = pk::template_read_size(*size);
  Bytes definition;
  for (int read = 0; read < kMaxTemplateReads && want > 0; ++read) {
    const auto offset = static_cast<std::uint32_t>(definition.size());
    auto reply = co_await session.send_rr_data(pk::build_read_template_request(id, offset, static_cast<std::uint16_t>(want)));
    if (!reply) co_return Outcome::SessionFailed;
    auto part = strip_cip_reply(*reply);
    if (!part) co_return Outcome::Unnamed;
    definition.insert(definition.end(), part->begin(), part->end());
    if (auto name = pk::template_name_in(definition, size->members)) {
      names.push_back({id, std::move(*name)});
      co_return Outcome::Named;
    }
    if ((*reply)[2] != kCipStatusPartialTransfer || part->empty()) break;
    // Example: with want at 500, a 200-byte part leaves 300 to ask for next; a part at least as
    // large as want sets it to 0, which ends the loop.
    want = part->size() < want ? want - static_cast<std::uint32_t>(part->size()) : 0;
  }
  co_return Outcome::Unnamed;
}

}  // namespace

Task<std::vector<TemplateName>> read_template_names(EthernetIpClient& session, const std::vector<types::CipTag>& tags) {
  std::vector<std::uint16_t> ids;
  for (const auto& tag : tags) {
    if (tag.template_id && std::find(ids.begin(), ids.end(), *tag.template_id) == ids.end()) ids.push_back(*tag.template_id);
    if (ids.size() == kMaxNamedTemplates) break;
  }
  std::vector<TemplateName> names;
  for (const std::uint16_t id : ids) {
    if (co_await read_one_name(session, id, names) == Outcome::SessionFailed) break;
  }
  co_return names;
}

}  // namespace zel_enip::client
