#include "app/native/adapter_commands.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "app/native/events.hpp"
#include "zel_enip/packets/cip_value.hpp"
#include "zel_enip/server/server.hpp"
#include "zel_enip/sim/sim_point.hpp"
#include "zel_enip/types/json.hpp"

namespace tarnwick_lib {

namespace {

namespace server = zel_enip::server;
namespace sim = zel_enip::sim;

// Type names of the rows of server_read_tags, by CipDataType index.
constexpr std::array<const char*, types::kCipDataTypeCount> kTypeNames = {
    "BOOL", "SINT", "INT", "DINT", "REAL", "STRING", "DWORD", "LINT"};

const char* type_name(types::CipDataType t) { return kTypeNames[static_cast<std::size_t>(t)]; }

// A structure tag is named by its template ("STRUCT DriveInfo"), not by the
// placeholder type its entry carries; "STRUCT" alone when no template has its id.
std::string row_type_name(const server::EnipServerState& state, const server::CipTagEntry& entry) {
  if (!entry.template_id) return type_name(entry.data_type);
  const auto* t = state.find_template(*entry.template_id);
  return t != nullptr && !t->name.empty() ? "STRUCT " + t->name : "STRUCT";
}

// The running server of the cell, or null.
server::ServerStatePtr running(const AdapterServerState& adapter) {
  return adapter.server_state ? *adapter.server_state : nullptr;
}

// `value` as a tag of the entry's type holds it: the value itself when it is of
// that type (a structure's instance bytes of exactly the structure's size, a
// text of at most 82 bytes), a number converted by the simulator's store rule;
// none for text that is no number and bytes of another size.
std::optional<types::CipValue> as_declared_type(const server::EnipServerState& state,
                                                const server::CipTagEntry& entry, types::CipValue value) {
  using Kind = types::CipValue::Kind;
  const auto type = entry.data_type;
  if (entry.template_id) {
    const auto* bytes = value.get_if<platform::Bytes>();
    return bytes != nullptr && bytes->size() == state.structure_size(*entry.template_id) ? std::optional(std::move(value))
                                                                                         : std::nullopt;
  }
  if (value.kind() == Kind::Bytes) {
    const std::size_t size = type == types::CipDataType::Lint ? 8 : type == types::CipDataType::Dword ? 4 : 0;
    if (size != 0 && value.get_if<platform::Bytes>()->size() == size) return value;
  }
  if (type == types::CipDataType::String && value.kind() == Kind::String) {
    if (value.get_if<std::string>()->size() > zel_enip::packets::kCipStringMaxText) return std::nullopt;
    return value;
  }
  const auto number = sim::cip_value_number(value, type);
  if (!number) return std::nullopt;
  return sim::number_as_tag_value(type, *number);
}

// A text served as a STRING is at most 82 bytes: a longer initial value would be
// shown whole here and cut on the wire, so the tags are refused instead.
platform::Result<void> check_initial_values(const std::vector<types::CipTagDef>& defs) {
  for (const auto& def : defs) {
    if (auto fits = zel_enip::packets::check_cip_write_value(def.initial_value); !fits) {
      return platform::fail("Tag " + def.name + ": " + fits.error().message());
    }
  }
  return {};
}

}  // namespace

rt::Task<CommandResult> server_start(CommandContext ctx, ServerStartArgs args) {
  if (auto fits = check_initial_values(args.tags); !fits) co_return std::move(fits).error();
  auto started = co_await server::start_enip_server(std::move(args.config), std::move(args.tags), {});
  if (!started) co_return platform::fail(started.error().message());
  {
    auto adapter = co_await ctx.state->adapter->lock();
    adapter->server_state = std::move(started->state);
    // Replacing the old sender drops it, which ends the old server's accept loop.
    adapter->shutdown = std::move(started->shutdown);
  }
  // The receiver goes to the pump itself, not through the cell: a stop or a
  // second start before the pump's first turn would otherwise drop it, and
  // with it the server's last lines.
  rt::spawn_on(rt::side_loop(), "server_log_pump", log_pump(ctx.app, std::move(started->log_rx)));
  co_return Json(nullptr);
}

rt::Task<void> log_pump(std::shared_ptr<platform::shell::AppHandle> app, rt::Cell<AdapterServerState> adapter) {
  std::optional<server::LogReceiver> rx;
  {
    auto cell = co_await adapter->lock();
    rx = std::move(cell->log_rx);
    cell->log_rx.reset();
  }
  if (rx) co_await log_pump(std::move(app), std::move(*rx));
}

rt::Task<void> log_pump(std::shared_ptr<platform::shell::AppHandle> app, server::LogReceiver rx) {
  std::vector<server::EnipServerLogEntry> batch;
  while (auto first = co_await rx.recv()) {
    batch.clear();
    batch.push_back(std::move(*first));
    while (batch.size() < kLogBatchLimit) {
      auto next = rx.try_recv();
      if (!next) break;
      batch.push_back(std::move(*next));
    }
    if (app) emit_server_log(*app, batch);
    if (batch.size() == kLogBatchLimit) {
      // More is queued: let the loop's sockets have a turn first.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    } else {
      // Gather what comes meanwhile instead of waking for every entry.
      co_await rt::sleep_for(kLogGatherPause);
    }
  }
}

rt::Task<CommandResult> server_stop(CommandContext ctx, NoArgs) {
  auto adapter = co_await ctx.state->adapter->lock();
  if (adapter->shutdown) {
    adapter->shutdown->send(true);
    adapter->shutdown.reset();
  }
  adapter->server_state.reset();
  adapter->log_rx.reset();
  co_return Json(nullptr);
}

rt::Task<CommandResult> server_read_tags(CommandContext ctx, NoArgs) {
  auto adapter = co_await ctx.state->adapter->lock();
  const auto state = running(*adapter);
  if (!state) co_return platform::fail(kServerNotRunning);
  std::vector<types::ServerTagRow> rows;
  {
    auto tags = co_await state->tags.lock_shared();
    rows.reserve(tags->size());
    for (const auto& [name, entry] : *tags) rows.emplace_back(name, row_type_name(*state, entry), entry.value);
  }
  co_return platform::json::to_json(rows);
}

rt::Task<CommandResult> server_write_tag(CommandContext ctx, ServerWriteTagArgs args) {
  auto adapter = co_await ctx.state->adapter->lock();
  const auto state = running(*adapter);
  if (!state) co_return platform::fail(kServerNotRunning);
  auto tags = co_await state->tags.lock();
  const auto it = tags->find(args.name);
  if (it == tags->end()) co_return platform::fail("Tag not found: " + args.name);
  // Stored in the tag's declared type, as clients read it; nothing is logged.
  auto value = as_declared_type(*state, it->second, std::move(args.value));
  if (!value) co_return platform::fail("Not a value for the " + row_type_name(*state, it->second) + " tag " + args.name);
  it->second.value = std::move(*value);
  co_return Json(nullptr);
}

rt::Task<CommandResult> server_set_tags(CommandContext ctx, ServerSetTagsArgs args) {
  auto adapter = co_await ctx.state->adapter->lock();
  const auto state = running(*adapter);
  if (!state) co_return platform::fail(kServerNotRunning);
  if (auto fits = check_initial_values(args.new_tags); !fits) co_return std::move(fits).error();
  // A later definition of a name replaces an earlier one; no tag set this way
  // is a structure tag.
  auto table = server::build_tag_table(args.new_tags);
  for (auto& [name, entry] : table) entry.template_id.reset();
  auto tags = co_await state->tags.lock();
  *tags = std::move(table);
  co_return Json(nullptr);
}

}  // namespace tarnwick_lib
