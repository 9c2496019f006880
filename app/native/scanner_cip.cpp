#include <optional>
#include <utility>

#include "app/native/scanner_commands.hpp"
#include "app/native/scanner_services.hpp"
#include "zel_enip/client/cip_services.hpp"
#include "zel_enip/client/identity.hpp"
#include "zel_enip/client/instance_listing.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/types/json.hpp"

namespace tarnwick_lib::scanner {

namespace zc = zel_enip::client;

rt::Task<CommandResult> get_device_identity(CommandContext ctx, NoArgs) {
  auto issued = co_await lock_issued_session(ctx);
  if (issued.ended) co_return session_ended(&zc::ProtocolError::protocol);
  auto& cell = issued.cell;
  if (!cell->has_value()) co_return platform::fail(kNotConnected);
  co_return command_answer(co_await zc::get_identity(**cell));
}

rt::Task<CommandResult> cip_get_attribute(CommandContext ctx, CipGetAttributeArgs args) {
  auto issued = co_await lock_issued_session(ctx);
  if (issued.ended) co_return session_ended(&zc::ProtocolError::protocol);
  auto& cell = issued.cell;
  if (!cell->has_value()) co_return platform::fail(kNotConnected);
  co_return command_answer(co_await zc::generic_cip(**cell, zel_enip::packets::cip_service::kGetAttributeSingle,
                                            args.class_id, args.instance_id, args.attribute_id, {}));
}

rt::Task<CommandResult> cip_set_attribute(CommandContext ctx, CipSetAttributeArgs args) {
  auto issued = co_await lock_issued_session(ctx);
  if (issued.ended) co_return session_ended(&zc::ProtocolError::protocol);
  auto& cell = issued.cell;
  if (!cell->has_value()) co_return platform::fail(kNotConnected);
  co_return command_answer(co_await zc::set_attribute_single(**cell, args.class_id, args.instance_id, args.attribute_id,
                                                     std::move(args.data)));
}

rt::Task<CommandResult> cip_generic(CommandContext ctx, CipGenericArgs args) {
  auto issued = co_await lock_issued_session(ctx);
  if (issued.ended) co_return session_ended(&zc::ProtocolError::protocol);
  auto& cell = issued.cell;
  if (!cell->has_value()) co_return platform::fail(kNotConnected);
  co_return command_answer(co_await zc::generic_cip(**cell, args.service, args.class_id, args.instance_id,
                                            args.attribute_id, std::move(args.data)));
}

rt::Task<CommandResult> list_class_instances(CommandContext ctx, ListClassInstancesArgs args) {
  auto issued = co_await lock_issued_session(ctx);
  // As a listing whose session closed before its first request.
  if (issued.ended) co_return platform::fail(zc::stopped_listing_text(1, zc::kSessionStoppedText));
  auto& cell = issued.cell;
  if (!cell->has_value()) co_return platform::fail(kNotConnected);
  auto listing =
      co_await zc::list_instances(**cell, args.class_id, args.max.value_or(zc::kDefaultMaxInstances));
  // Stopped before anything was found, the class's instances are unknown, not none.
  if (listing.instances.empty() && listing.stopped_early) co_return platform::fail(*listing.stopped_early);
  co_return platform::json::to_json(listing);
}

rt::Task<CommandResult> forward_open(CommandContext ctx, ForwardOpenArgs args) {
  auto issued = co_await lock_issued_session(ctx);
  if (issued.ended) co_return session_ended(&zc::ProtocolError::protocol);
  auto& cell = issued.cell;
  if (!cell->has_value()) co_return platform::fail(kNotConnected);
  co_return command_answer(co_await zc::forward_open(**cell, std::move(args.params)));
}

rt::Task<CommandResult> forward_close(CommandContext ctx, ForwardCloseArgs args) {
  auto issued = co_await lock_issued_session(ctx);
  if (issued.ended) co_return session_ended(&zc::ProtocolError::protocol);
  auto& cell = issued.cell;
  if (!cell->has_value()) co_return platform::fail(kNotConnected);
  co_return command_answer(co_await zc::forward_close(**cell, args.connection_serial, args.vendor_id,
                                              args.originator_serial, std::move(args.connection_path)));
}

}  // namespace tarnwick_lib::scanner
