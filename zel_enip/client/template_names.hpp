// The names of the structure templates of browsed tags, read from the device's
// Template object, so a structure tag shows as its type and not as a number.
#pragma once

#include <vector>

#include "zel_enip/client/ethernet_ip_client.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::client {

// At most this many templates are named per browse, each in at most this many reads.
inline constexpr std::size_t kMaxNamedTemplates = 64;
inline constexpr int kMaxTemplateReads = 8;

// The names of the templates of `tags`' structure tags, in order of first use,
// on a session whose lock the caller holds. A template the device refuses to
// describe stays unnamed; a failed exchange ends the reading with what it has.
Task<std::vector<TemplateName>> read_template_names(EthernetIpClient& session, const std::vector<types::CipTag>& tags);

}  // namespace zel_enip::client
