// The scanner commands beside the session commands: discovery, device identity,
// attribute and generic CIP services, instance listing, Forward Open and Forward
// Close on the scanner session, and the implicit I/O connection.
//
// Locks, in the order taken, never two cells at once:
//   discover_devices: none
//   get_device_identity, cip_*, list_class_instances, forward_open,
//   forward_close: scanner.client, and inside it the session lock, for the
//   whole exchange (the seven reads, the whole scan)
//   io_open: io (the old reader aborted), then, once a connect under way when
//   it was called has ended, scanner.current_config, then, after the connect
//   and Forward Open, io again; none while on the network
//   io_stop: io, released before the Forward Close goes out
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include <asio.hpp>

#include "app/native/commands.hpp"
#include "app/native/scanner_tasks.hpp"
#include "platform/runtime/runtime.hpp"
#include "zel_enip/client/io_connection.hpp"

namespace tarnwick_lib::scanner {

rt::Task<CommandResult> discover_devices(CommandContext ctx, DiscoverDevicesArgs args);
// The body with the request's destination given; the command broadcasts.
rt::Task<CommandResult> discover_devices_to(DiscoverDevicesArgs args, asio::ip::udp::endpoint target);

rt::Task<CommandResult> get_device_identity(CommandContext ctx, NoArgs args);
rt::Task<CommandResult> cip_get_attribute(CommandContext ctx, CipGetAttributeArgs args);
rt::Task<CommandResult> cip_set_attribute(CommandContext ctx, CipSetAttributeArgs args);
rt::Task<CommandResult> cip_generic(CommandContext ctx, CipGenericArgs args);
rt::Task<CommandResult> list_class_instances(CommandContext ctx, ListClassInstancesArgs args);
rt::Task<CommandResult> forward_open(CommandContext ctx, ForwardOpenArgs args);
rt::Task<CommandResult> forward_close(CommandContext ctx, ForwardCloseArgs args);

rt::Task<CommandResult> io_open(CommandContext ctx, ForwardOpenArgs args);
rt::Task<CommandResult> io_stop(CommandContext ctx, NoArgs args);
// Aborts the running I/O reader, if any, taken out under the io lock, and tells
// the page `reason` unless the reader had ended on its own and told its own.
// A reader opened for a session epoch after `opened_up_to` is left running.
rt::Task<void> stop_io(AppStatePtr state, std::string_view reason,
                       std::uint64_t opened_up_to = std::numeric_limits<std::uint64_t>::max());
// The same for a reader already taken out of the io cell.
rt::Task<void> end_reader(IoState open, std::string_view reason);
// io_stop's body: takes the I/O connection out of the io cell, ends its reader,
// then sends its Forward Close within `limit`: true once it was answered, its
// failure otherwise; the session closes either way. Nothing is sent (false)
// without a connection, for one opened after `opened_up_to`, or for a reader
// that had ended on its own.
rt::Task<platform::Result<bool>> close_io(AppStatePtr state, rt::Clock::duration limit,
                                          std::uint64_t opened_up_to = std::numeric_limits<std::uint64_t>::max());
// The body of io_open with the connect limit given; without the epoch of its
// arrival it takes it when it starts.
rt::Task<CommandResult> io_open_with(std::shared_ptr<platform::shell::AppHandle> app, AppStatePtr state,
                                     zel_enip::types::ForwardOpenParams params, rt::Clock::duration connect_limit,
                                     std::optional<std::uint64_t> arrived = std::nullopt);

// The I/O reader: every data frame of `connection` as "enip://io" until a read
// or parse failure, which `notice` tells the page of, or an abort.
rt::Task<void> io_pump(std::shared_ptr<platform::shell::AppHandle> app,
                       std::shared_ptr<zel_enip::client::IoConnection> connection,
                       std::shared_ptr<IoEndNotice> notice);

}  // namespace tarnwick_lib::scanner
