// Debug-level log events of the client module. Nothing is written unless a
// receiver is installed (tests and a future log view install one).
#pragma once

#include <functional>
#include <string_view>

namespace zel_enip::client {

inline constexpr std::string_view kLogTarget = "zel_enip::client";

using DebugLogReceiver = std::function<void(std::string_view target, std::string_view message)>;

// Replaces the receiver; an empty function turns the events off. Returns the previous one.
DebugLogReceiver set_debug_log_receiver(DebugLogReceiver receiver);

void log_debug(std::string_view message);

}  // namespace zel_enip::client
