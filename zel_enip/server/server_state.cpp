/*
 * Turns tag and template definitions into the one state object a running server shares, and
 * supplies its small helpers: template lookup by id, a lock-free counter that hands out places
 * under a cap, and values taken from the wall clock. make_server_state builds the table through
 * entry_from_def, keyed by name, so a later definition of a name replaces an earlier one.
 */
#include "zel_enip/server/server_state.hpp"

#include <algorithm>
#include <chrono>

namespace zel_enip::server {

const CipTemplateDef* find_template(const std::vector<CipTemplateDef>& templates, std::uint16_t template_id) noexcept {
  for (const auto& t : templates) {
    if (t.template_id == template_id) return &t;
  }
  return nullptr;
}

const CipTemplateDef* EnipServerState::find_template(std::uint16_t template_id) const noexcept {
  return server::find_template(templates, template_id);
}

std::uint16_t EnipServerState::structure_size(std::uint16_t template_id) const {
  const auto* t = find_template(template_id);
  return t != nullptr ? t->structure_size_bytes() : std::uint16_t{0};
}

CipTagEntry entry_from_def(const CipTagDef& def) {
  return CipTagEntry{def.initial_value, def.element_count, def.template_id, def.data_type};
}

TagTable build_tag_table(const std::vector<CipTagDef>& defs) {
  TagTable table;
  for (const auto& def : defs) table.insert_or_assign(def.name, entry_from_def(def));
  return table;
}

ServerStatePtr make_server_state(const std::vector<CipTagDef>& defs, std::vector<CipTemplateDef> templates,
                                 ServerLimits limits) {
  return std::make_shared<EnipServerState>(build_tag_table(defs), std::move(templates), limits);
}

// Increments only while the count is below the cap. A failed compare_exchange_weak reloads `now`,
// so each retry checks the cap again and a spurious failure just loops. With cap 2, a count of 1
// becomes 2 and a held slot is returned; a count of 2 returns an empty slot and leaves the count
// unchanged.
CappedSlot CappedSlot::take(const PlaceCount& count, std::size_t cap) noexcept {
  auto now = count->load(std::memory_order_acquire);
  do {
    if (now >= cap) return {};
  } while (!count->compare_exchange_weak(now, now + 1, std::memory_order_acq_rel));
  return CappedSlot(count);
}

std::uint64_t now_ms() noexcept { return types::now_ms(); }

std::uint32_t rand_session_handle() noexcept {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  // A clock reading before the epoch gives 0 instead of a wrapped cast.
  if (since.count() < 0) return 0;
  const auto secs = duration_cast<seconds>(since);
  const auto nanos = duration_cast<nanoseconds>(since - secs);
  // The 64-bit nanosecond total keeps only its low 32 bits, and the multiplication then wraps mod
  // 2^32.
  const auto mixed = static_cast<std::uint32_t>(static_cast<std::uint64_t>(secs.count()) * 1'000'000'000ULL +
                                                static_cast<std::uint64_t>(nanos.count()));
  return mixed * 0x9E3779B1U;
}

}  // namespace zel_enip::server
