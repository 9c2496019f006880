#include "app/native/events.hpp"

namespace tarnwick_lib {

void emit(platform::shell::AppHandle& app, std::string_view event, platform::json::Json payload) noexcept {
  try {
    app.emit(event, std::move(payload));
  } catch (...) {
    // An emitter carries on whatever happens to its event.
  }
}

}  // namespace tarnwick_lib
