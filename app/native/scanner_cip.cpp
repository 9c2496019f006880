/*
 * The page's CIP commands on the installed scanner session. Each first locks the client cell for
 * the session of the epoch the call arrived in. If that gives a refusal, the command answers with
 * it; otherwise it runs one client exchange while still holding the cell. Most results go through
 * command_answer, so a failure becomes its error text and a value becomes JSON. Instance listing
 * builds its own answer.
 */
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
  // If the session ended after the call arrived, the answer is a protocol error with the
  // stopped-session words.
  auto issued = co_await lock_issued_session(ctx, ended_as<&zc::ProtocolError::protocol>);
  // "Not connected", or the ended answer; either way the client is not touched.
  if (issued.refusal) co_return std::move(*issued.refusal);
  co_return command_answer(co_await zc::get_identity(issued.client()));
}

rt::Task<CommandResult> cip_get_attribute(CommandContext ctx, CipGetAttributeArgs args) {
  auto issued = co_await lock_issued_session(ctx, ended_as<&zc::ProtocolError::protocol>);
  if (issued.refusal) co_return std::move(*issued.refusal);
  // Get Attribute Single goes out as a generic request with no request data.
  co_return command_answer(co_await zc::generic_cip(issued.client(),
                                                    zel_enip::packets::cip_service::kGetAttributeSingle, args.class_id,
                                                    args.instance_id, args.attribute_id, {}));
}

rt::Task<CommandResult> cip_set_attribute(CommandContext ctx, CipSetAttributeArgs args) {
  auto issued = co_await lock_issued_session(ctx, ended_as<&zc::ProtocolError::protocol>);
  if (issued.refusal) co_return std::move(*issued.refusal);
  co_return command_answer(co_await zc::set_attribute_single(issued.client(), args.class_id, args.instance_id,
                                                             args.attribute_id, std::move(args.data)));
}

rt::Task<CommandResult> cip_generic(CommandContext ctx, CipGenericArgs args) {
  auto issued = co_await lock_issued_session(ctx, ended_as<&zc::ProtocolError::protocol>);
  if (issued.refusal) co_return std::move(*issued.refusal);
  co_return command_answer(co_await zc::generic_cip(issued.client(), args.service, args.class_id, args.instance_id,
                                                    args.attribute_id, std::move(args.data)));
}

// A listing carries its own answer format, so it is returned directly rather than through
// command_answer.
rt::Task<CommandResult> list_class_instances(CommandContext ctx, ListClassInstancesArgs args) {
  // Ended, it answers as a listing whose session closed before its first request.
  auto issued = co_await lock_issued_session(
      ctx, [] { return CommandResult(platform::fail(zc::stopped_listing_text(1, zc::kSessionStoppedText))); });
  if (issued.refusal) co_return std::move(*issued.refusal);
  // When the page gives no maximum, kDefaultMaxInstances applies.
  auto listing =
      co_await zc::list_instances(issued.client(), args.class_id, args.max.value_or(zc::kDefaultMaxInstances));
  // Stopped before anything was found, the class's instances are unknown, not none.
  if (listing.instances.empty() && listing.stopped_early) co_return platform::fail(*listing.stopped_early);
  co_return platform::json::to_json(listing);
}

rt::Task<CommandResult> forward_open(CommandContext ctx, ForwardOpenArgs args) {
  auto issued = co_await lock_issued_session(ctx, ended_as<&zc::ProtocolError::protocol>);
  if (issued.refusal) co_return std::move(*issued.refusal);
  co_return command_answer(co_await zc::forward_open(issued.client(), std::move(args.params)));
}

rt::Task<CommandResult> forward_close(CommandContext ctx, ForwardCloseArgs args) {
  auto issued = co_await lock_issued_session(ctx, ended_as<&zc::ProtocolError::protocol>);
  if (issued.refusal) co_return std::move(*issued.refusal);
  // The connection to close is named by its serial, vendor and originator serial plus its path.
  co_return command_answer(co_await zc::forward_close(issued.client(), args.connection_serial, args.vendor_id,
                                                      args.originator_serial, std::move(args.connection_path)));
}

}  // namespace tarnwick_lib::scanner
