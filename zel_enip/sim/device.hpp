// A running simulated device: an adapter of its own whose tags are the points,
// the point-update loop and the ListIdentity responder.
//
//   auto device = co_await EnipSimDevice::start(config, callbacks);  // Result
//   ...
//   device->stop();
//   co_await device->wait_closed(kSimCloseLimit);  // port free for the next start
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/watch.hpp"
#include "zel_enip/server/activity_log.hpp"
#include "zel_enip/server/server_state.hpp"
#include "zel_enip/sim/sim_point.hpp"
#include "zel_enip/sim/tick.hpp"

namespace zel_enip::sim {

using server::ServerStatePtr;
using types::CipTagDef;
using types::CipTemplateDef;

inline constexpr std::chrono::milliseconds kTickPause{250};
// Log entries folded in one go before the update loop lets its loop's
// sockets have a turn.
inline constexpr std::size_t kLogSlice = 256;
// How long a stop waits for the listener and the responder to close.
inline constexpr std::chrono::milliseconds kSimCloseLimit{1000};

// Called from the update loop only, one at a time, never under the table's lock.
struct SimCallbacks {
  std::function<void(const SimSnapshot&)> on_tick;
  std::function<void(const std::string& key, double value)> on_written;
  std::function<void(const EnipServerLogEntry&)> on_log;
  // When set, takes the place of on_log: runs of entries in sending order, a
  // run ending at each entry whose client write is reported next. A busy
  // adapter leaves tens of thousands of entries per tick, and a page is
  // cheaper to reach once per run than once per entry.
  std::function<void(std::span<const EnipServerLogEntry>)> on_log_batch;
};

struct SimDeviceConfig {
  std::string bind_addr = types::default_bind_addr();
  std::vector<SimPointDef> points;
  std::vector<CipTemplateDef> templates;
  // Served after the point tags (the structure tags).
  std::vector<CipTagDef> extra_tags;
  // 0 takes a free port; the device reports the one it got.
  std::uint16_t port = 0;
};

// The point tags in point order, then `extra_tags`.
std::vector<CipTagDef> sim_tag_defs(const std::vector<SimPointDef>& points, const std::vector<CipTagDef>& extra_tags);

// The log line that replaces a responder that could not bind.
EnipServerLogEntry responder_bind_failure(const std::string& bind_addr, std::uint16_t port, const std::string& reason);

class EnipSimDevice {
 public:
  // Starts the adapter, then the update loop and the responder. An adapter that
  // cannot start fails the whole start with its error and nothing runs.
  static platform::rt::Task<platform::Result<EnipSimDevice>> start(SimDeviceConfig config, SimCallbacks callbacks);

  // Clears the running flag, signals the accept loop and wakes both tasks. Never fails.
  void stop();
  // After stop: completes once the listener and the responder socket are closed
  // and the update loop has ended, or after `limit`.
  platform::rt::Task<void> wait_closed(std::chrono::milliseconds limit = kSimCloseLimit) const;
  bool is_running() const noexcept { return running_flag->load(); }

  // Replaces the value of the tag named exactly `name`, if there is one.
  platform::rt::Task<void> set_by_name(std::string name, CipValue value) const;

  ServerStatePtr server_state;
  platform::rt::WatchSender<bool> shutdown;
  std::shared_ptr<std::atomic<bool>> running_flag;
  std::uint16_t port = 0;

 private:
  EnipSimDevice(ServerStatePtr state, platform::rt::WatchSender<bool> stop, std::uint16_t bound_port)
      : server_state(std::move(state)),
        shutdown(std::move(stop)),
        running_flag(std::make_shared<std::atomic<bool>>(true)),
        port(bound_port) {}

  platform::rt::TaskHandle accept_task_;
  platform::rt::TaskHandle update_task_;
  platform::rt::TaskHandle responder_task_;
};

struct UpdateLoopParams {
  std::vector<Point> points;
  std::shared_ptr<std::atomic<bool>> running_flag;
  ServerStatePtr server_state;
  server::LogReceiver log_rx;
  // Entries to forward before the log's own: those queued at start and notes.
  std::vector<EnipServerLogEntry> first_entries;
  SimCallbacks callbacks;
  std::uint16_t port = 0;
};

// Ticks at once, then every 250 ms plus the tick's work, until the flag clears.
platform::rt::Task<void> sim_update_loop(UpdateLoopParams params);

}  // namespace zel_enip::sim
