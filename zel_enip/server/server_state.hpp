// The state one running adapter shares between its accept loop, its connection
// tasks, its cyclic producers and the commands: the tag table behind one async
// mutex, and the structure templates it was started with.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/mutex.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::server {

using types::CipDataType;
using types::CipTagDef;
using types::CipTemplateDef;
using types::CipValue;

struct CipTagEntry {
  // Any case may be stored here by a write, whatever data_type says.
  CipValue value;
  std::uint16_t element_count = 1;
  // Present: a structure tag whose value is the packed instance (Bytes).
  std::optional<std::uint16_t> template_id;
  // The declared type; never changed after the entry is made.
  CipDataType data_type = CipDataType::Dint;
  friend bool operator==(const CipTagEntry&, const CipTagEntry&) = default;
};

// std::string compares as unsigned bytes, so this is name order by bytes.
using TagTable = std::map<std::string, CipTagEntry>;

struct EnipServerState {
  EnipServerState(TagTable table, std::vector<CipTemplateDef> template_list)
      : tags(std::move(table)), templates(std::move(template_list)) {}

  platform::rt::Guarded<TagTable> tags;
  // Fixed while the server runs.
  const std::vector<CipTemplateDef> templates;

  // The first template with this id, or null.
  const CipTemplateDef* find_template(std::uint16_t template_id) const noexcept;
};

using ServerStatePtr = std::shared_ptr<EnipServerState>;

// The first template of the list with this id, or null.
const CipTemplateDef* find_template(const std::vector<CipTemplateDef>& templates, std::uint16_t template_id) noexcept;

CipTagEntry entry_from_def(const CipTagDef& def);

// Definitions in list order; of two with one name the later wins.
TagTable build_tag_table(const std::vector<CipTagDef>& defs);

ServerStatePtr make_server_state(const std::vector<CipTagDef>& defs, std::vector<CipTemplateDef> templates);

// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t now_ms() noexcept;

// A session handle from the clock: ((s * 1e9 + ns) mod 2^32) * 0x9E3779B1 mod 2^32.
std::uint32_t rand_session_handle() noexcept;

}  // namespace zel_enip::server
