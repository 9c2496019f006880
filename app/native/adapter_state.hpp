// What the adapter commands keep of a running adapter: its shared server state,
// the sender of its stop signal and the receiver of its activity log. All three
// are empty while no adapter runs.
//
// | command      | server_state | shutdown                  | log_rx    |
// | server_start | replaced     | replaced (old one dropped) | replaced  |
// | log pump     | -            | -                         | taken     |
// | server_stop  | emptied      | true sent, then emptied   | emptied   |
// | sim_start    | replaced     | unchanged                 | unchanged |
// | sim_stop     | emptied      | unchanged                 | emptied   |
#pragma once

#include <optional>

#include "platform/runtime/watch.hpp"
#include "zel_enip/server/activity_log.hpp"
#include "zel_enip/server/server_state.hpp"

namespace tarnwick_lib {

struct AdapterServerState {
  std::optional<zel_enip::server::ServerStatePtr> server_state;
  // Sending a value, or dropping the sender, ends the server's accept loop.
  std::optional<platform::rt::WatchSender<bool>> shutdown;
  // Waits here until a log pump takes it.
  std::optional<zel_enip::server::LogReceiver> log_rx;
};

}  // namespace tarnwick_lib
