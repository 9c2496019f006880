#include "zel_enip/sim/device.hpp"

#include <span>
#include <utility>
#include <vector>

#include "platform/runtime/timeout.hpp"
#include "zel_enip/server/server.hpp"
#include "zel_enip/sim/identity_responder.hpp"
#include "zel_enip/sim/log_fold.hpp"

namespace zel_enip::sim {

namespace rt = platform::rt;

namespace {

// A callback that throws must not end the loop.
template <class F, class... Args>
void call_quietly(const F& f, const Args&... args) noexcept {
  if (!f) return;
  try {
    f(args...);
  } catch (...) {
  }
}

void forward_log(const SimCallbacks& callbacks, std::span<const EnipServerLogEntry> run) {
  if (run.empty()) return;
  if (callbacks.on_log_batch) {
    call_quietly(callbacks.on_log_batch, run);
    return;
  }
  for (const auto& entry : run) call_quietly(callbacks.on_log, entry);
}

// A client write to `point`, with the value its tag holds now.
rt::Task<void> report_write(const UpdateLoopParams& p, const Point& point) {
  std::optional<SimWritten> report;
  {
    auto tags = co_await p.server_state->tags.lock_shared();
    report = written_report(point, *tags);
  }
  if (report) call_quietly(p.callbacks.on_written, report->key, report->value);
}

// Each entry's log, then the write it reports, if any, in the entries' order.
rt::Task<void> forward_entries(const UpdateLoopParams& p, std::span<const EnipServerLogEntry> entries) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Point* point = written_point(p.points, entries[i]);
    if (point == nullptr) continue;
    forward_log(p.callbacks, entries.subspan(from, i + 1 - from));
    from = i + 1;
    co_await report_write(p, *point);
  }
  forward_log(p.callbacks, entries.subspan(from));
}

// Writes folded into a count line name no tag of their own: each written
// point is reported once after the tick's lines.
rt::Task<void> report_unlisted_writes(const UpdateLoopParams& p, const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    const Point* point = written_point(p.points, EnipServerLogEntry{0, "write", tag, {}});
    if (point != nullptr) co_await report_write(p, *point);
  }
}

}  // namespace

std::vector<CipTagDef> sim_tag_defs(const std::vector<SimPointDef>& points, const std::vector<CipTagDef>& extra_tags) {
  std::vector<CipTagDef> defs;
  defs.reserve(points.size() + extra_tags.size());
  for (const auto& p : points) {
    defs.push_back({p.name, tag_type_of(p.data_type), p.element_count, point_to_cip_value(p.base, p.is_bool, p.data_type),
                    std::nullopt});
  }
  defs.insert(defs.end(), extra_tags.begin(), extra_tags.end());
  return defs;
}

EnipServerLogEntry responder_bind_failure(const std::string& bind_addr, std::uint16_t port, const std::string& reason) {
  return {types::now_ms(), "server", "",
          "ListIdentity responder could not bind " + bind_addr + ":" + std::to_string(port) + ": " + reason};
}

rt::Task<void> sim_update_loop(UpdateLoopParams p) {
  const auto began = rt::Clock::now();
  Rng rng = Rng::from_clock();
  auto first = std::move(p.first_entries);
  while (p.running_flag->load()) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(rt::Clock::now() - began);
    const double t_ms = static_cast<double>(elapsed.count());
    {
      auto tags = co_await p.server_state->tags.lock();
      update_points(p.points, *tags, t_ms, rng);
    }
    SimSnapshot snapshot;
    {
      auto tags = co_await p.server_state->tags.lock_shared();
      snapshot = make_snapshot(p.points, *tags, p.port);
    }
    call_quietly(p.callbacks.on_tick, snapshot);

    // A busy adapter leaves thousands of entries per tick: folded into lines
    // in slices, between which this loop's sockets are served, and never more
    // than the log can hold per tick, so a flood cannot keep the tick here.
    LogFold fold;
    for (auto& entry : std::exchange(first, {})) fold.add(std::move(entry));
    for (std::size_t taken = 1; taken <= server::kActivityLogCap; ++taken) {
      auto entry = p.log_rx.try_recv();
      if (!entry) break;
      fold.add(std::move(*entry));
      if (taken % kLogSlice == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    const auto folded = fold.take();
    co_await forward_entries(p, folded.lines);
    co_await report_unlisted_writes(p, folded.unlisted_write_tags);

    co_await rt::sleep_for(kTickPause);
  }
}

rt::Task<platform::Result<EnipSimDevice>> EnipSimDevice::start(SimDeviceConfig config, SimCallbacks callbacks) {
  std::vector<Point> points;
  points.reserve(config.points.size());
  for (const auto& def : config.points) points.push_back(Point::from_def(def));
  auto tags = sim_tag_defs(config.points, config.extra_tags);

  types::EnipServerConfig server_config;
  server_config.port = config.port;
  server_config.bind_addr = config.bind_addr;
  auto started = co_await server::start_enip_server(server_config, std::move(tags), std::move(config.templates));
  if (!started) co_return std::move(started).error();

  const std::uint16_t port = started->local_endpoint.port();
  EnipSimDevice device(started->state, std::move(started->shutdown), port);
  device.accept_task_ = started->accept_task;

  UpdateLoopParams loop{std::move(points), device.running_flag, started->state, std::move(started->log_rx), {},
                        std::move(callbacks), port};
  // What the adapter logged while starting comes first, then the responder's note.
  while (auto entry = loop.log_rx.try_recv()) loop.first_entries.push_back(std::move(*entry));
  auto socket = co_await bind_responder(config.bind_addr, port);
  if (!socket) loop.first_entries.push_back(responder_bind_failure(config.bind_addr, port, socket.error().message()));

  // Beside the tasks that talk to the page: its callbacks and its thousands of
  // forwarded log entries per tick never hold up a connection.
  device.update_task_ = rt::spawn_on(rt::side_loop(), "sim_update_loop", sim_update_loop(std::move(loop)));
  if (socket) device.responder_task_ = rt::spawn("sim_identity_responder", identity_responder(std::move(*socket), device.running_flag));
  co_return std::move(device);
}

void EnipSimDevice::stop() {
  running_flag->store(false);
  shutdown.send(true);
  // Both tasks would see the flag within 250 ms; waking them frees the port now.
  update_task_.abort();
  responder_task_.abort();
}

rt::Task<void> EnipSimDevice::wait_closed(std::chrono::milliseconds limit) const {
  auto all = [](rt::TaskHandle a, rt::TaskHandle b, rt::TaskHandle c) -> rt::Task<void> {
    co_await a.join();
    co_await b.join();
    co_await c.join();
  };
  co_await rt::with_timeout(limit, all(accept_task_, responder_task_, update_task_));
}

rt::Task<void> EnipSimDevice::set_by_name(std::string name, CipValue value) const {
  auto tags = co_await server_state->tags.lock();
  auto it = tags->find(name);
  if (it != tags->end()) it->second.value = std::move(value);
}

}  // namespace zel_enip::sim
