#include "app/native/scanner_lost.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/native/events.hpp"
#include "app/native/scanner_services.hpp"

namespace tarnwick_lib::scanner {

using zel_enip::client::SessionStop;

zel_enip::client::LostHook session_lost_hook(std::shared_ptr<platform::shell::AppHandle> app,
                                             std::weak_ptr<AppState> state, std::shared_ptr<SessionStop> session) {
  return [app = std::move(app), state = std::move(state), session = std::move(session)](std::string reason) {
    // Told from inside the failing exchange, so the page hears it before that command's answer.
    if (app) emit(*app, kSessionLostEvent, platform::json::Json{{"reason", std::move(reason)}});
    auto owner = state.lock();
    if (!owner) return;
    auto end = [](AppStatePtr s, std::shared_ptr<SessionStop> lost) -> rt::Task<void> {
      co_await end_lost_session(std::move(s), std::move(lost));
    };
    rt::spawn("end_lost_session", end(std::move(owner), session));
  };
}

rt::Task<bool> end_lost_session(AppStatePtr state, std::shared_ptr<SessionStop> session) {
  std::optional<EnipClient> lost;
  // Readers opened for a session a later connect brings are not this loss's to end.
  std::uint64_t epoch = 0;
  {
    auto cell = co_await state->scanner.client->lock();
    if (!cell->has_value() || (*cell)->stop_handle() != session) co_return false;
    lost = std::exchange(*cell, std::nullopt);
    state->scanner.control->set_session(nullptr);
    epoch = state->scanner.control->epoch();
  }
  // Its connection closes without UnRegisterSession, which the device would
  // not read; its packet forwarder ends once the records queued are out.
  lost.reset();
  co_await stop_io(std::move(state), kIoEndedBySessionLossText, epoch);
  co_return true;
}

}  // namespace tarnwick_lib::scanner
