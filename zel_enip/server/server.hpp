// Starting the adapter: the tag table, the listener and its accept loop.
#pragma once

#include <cstdint>

#include <asio.hpp>

#include "platform/base/result.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/watch.hpp"
#include "zel_enip/server/activity_log.hpp"
#include "zel_enip/server/server_state.hpp"

namespace zel_enip::server {

using types::EnipServerConfig;

struct StartedServer {
  ServerStatePtr state;
  LogReceiver log_rx;
  // Any value sent, or dropping it, ends the accept loop.
  platform::rt::WatchSender<bool> shutdown;
  // Where the listener is bound (the real port when 0 was asked for).
  asio::ip::tcp::endpoint local_endpoint;
  // The accept loop; its join() completes once the listener is closed.
  platform::rt::TaskHandle accept_task;
};

// Resolves "{bind_addr}:{port}", binds the first address that takes it and starts
// the accept loop. On failure nothing is left running and nothing is logged.
platform::rt::Task<platform::Result<StartedServer>> start_enip_server(EnipServerConfig config,
                                                                     std::vector<CipTagDef> tags,
                                                                     std::vector<CipTemplateDef> templates,
                                                                     ServerLimits limits = {});

// Accepts until the stop signal; one connection task per client, up to the
// server's client cap. A client beyond the cap is closed at once; an accept
// error or a burst of refusals is logged once, an accept error retried after a
// growing pause.
platform::rt::Task<void> accept_loop(asio::ip::tcp::acceptor listener, ServerStatePtr state, LogSender log,
                                     platform::rt::WatchReceiver<bool> stop);

}  // namespace zel_enip::server
