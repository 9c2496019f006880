// The events that the native side pushes to every window's page.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/shell/api.hpp"
#include "zel_enip/types/types.hpp"

namespace tarnwick_lib {

inline constexpr std::string_view kPacketEvent = "enip://packet";
inline constexpr std::string_view kIoEvent = "enip://io";
// Once per I/O reader that ended other than by io_stop: {"reason": text}.
inline constexpr std::string_view kIoEndedEvent = "enip://io-ended";
// Once per scanner session that the device ended: {"reason": text}.
inline constexpr std::string_view kSessionLostEvent = "enip://session-lost";
// In place of captured frames dropped while the page fell behind: {"dropped": n}.
inline constexpr std::string_view kPacketsDroppedEvent = "enip://packets-dropped";
inline constexpr std::string_view kServerLogEvent = "server-log";
inline constexpr std::string_view kSimTickEvent = "sim-tick";
inline constexpr std::string_view kSimWrittenEvent = "sim-written";

// Fire-and-forget: never waits for the pages; a failure to emit is dropped.
void emit(platform::shell::AppHandle& app, std::string_view event, platform::json::Json payload) noexcept;

// One event per value, in order, handed to the shell in one go; a value that
// cannot be converted is left out.
template <class T>
void emit_values(platform::shell::AppHandle& app, std::string_view event, const std::vector<T>& values) noexcept {
  try {
    std::vector<platform::json::Json> payloads;
    payloads.reserve(values.size());
    for (const auto& value : values) {
      try {
        payloads.push_back(platform::json::to_json(value));
      } catch (...) {
      }
    }
    app.emit_all(event, std::move(payloads));
  } catch (...) {
    // An emitter carries on whatever happens to its events.
  }
}

// The adapter's log entries as "server-log" events, written straight to text:
// a busy adapter logs hundreds of thousands a second.
std::string server_log_text(const zel_enip::types::EnipServerLogEntry& entry);
void emit_server_log(platform::shell::AppHandle& app, std::span<const zel_enip::types::EnipServerLogEntry> entries) noexcept;

template <class T>
void emit_value(platform::shell::AppHandle& app, std::string_view event, const T& value) noexcept {
  platform::json::Json payload;
  try {
    payload = platform::json::to_json(value);
  } catch (...) {
    return;
  }
  emit(app, event, std::move(payload));
}

}  // namespace tarnwick_lib
