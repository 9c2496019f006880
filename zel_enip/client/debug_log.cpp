/*
 * Keeps one process-wide debug receiver behind a mutex; log_debug forwards each message with
 * kLogTarget to whatever receiver is installed at that moment.
 */
#include "zel_enip/client/debug_log.hpp"

#include <mutex>
#include <utility>

namespace zel_enip::client {

namespace {
std::mutex& receiver_mutex() {
  static std::mutex m;
  return m;
}
DebugLogReceiver& receiver_slot() {
  static DebugLogReceiver receiver;
  return receiver;
}
}  // namespace

DebugLogReceiver set_debug_log_receiver(DebugLogReceiver receiver) {
  std::lock_guard g(receiver_mutex());
  return std::exchange(receiver_slot(), std::move(receiver));
}

void log_debug(std::string_view message) {
  DebugLogReceiver receiver;
  {
    std::lock_guard g(receiver_mutex());
    // The receiver is copied and called after the lock is released, so it may itself call
    // set_debug_log_receiver without deadlocking.
    receiver = receiver_slot();
  }
  if (receiver) receiver(kLogTarget, message);
}

}  // namespace zel_enip::client
