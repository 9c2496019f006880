#include "app/native/io_end_notice.hpp"

#include <string>

#include "app/native/events.hpp"

namespace tarnwick_lib {

void IoEndNotice::tell(std::string_view reason) noexcept {
  if (!claim() || !app_) return;
  try {
    emit(*app_, kIoEndedEvent, platform::json::Json{{"reason", std::string(reason)}});
  } catch (...) {
    // An emitter carries on whatever happens to its event.
  }
}

}  // namespace tarnwick_lib
