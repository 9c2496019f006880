/*
 * Turns native values into page events through the shell's AppHandle. Every emitter catches any
 * exception, so a page that is gone or a payload that fails never reaches the caller. Server log
 * entries skip the generic JSON value: each is written straight to text with the shell's
 * safe-string appender, and a batch is handed to the shell in one call.
 */
#include "app/native/events.hpp"

#include <string>

#include "platform/shell/bridge.hpp"

namespace tarnwick_lib {

// The payload is moved into the handle; any exception from the shell is swallowed, so the caller
// cannot tell whether a page got it.
void emit(platform::shell::AppHandle& app, std::string_view event, platform::json::Json payload) noexcept {
  try {
    app.emit(event, std::move(payload));
  } catch (...) {
    // An emitter carries on whatever happens to its event.
  }
}

// Fixed keys in the order timestamp, service, tag_name, message, which the tests compare byte for
// byte with the generic path's text. The reserve covers about 64 bytes of keys and digits plus the
// raw field lengths; escaping may still grow the string.
std::string server_log_text(const zel_enip::types::EnipServerLogEntry& entry) {
  std::string out;
  out.reserve(64 + entry.service.size() + entry.tag_name.size() + entry.message.size());
  out += "{\"timestamp\":";
  out += std::to_string(entry.timestamp);
  out += ",\"service\":";
  platform::shell::append_safe_json_string(out, entry.service);
  out += ",\"tag_name\":";
  platform::shell::append_safe_json_string(out, entry.tag_name);
  out += ",\"message\":";
  platform::shell::append_safe_json_string(out, entry.message);
  out += '}';
  return out;
}

// All texts are built before the single emit_all_texts call, so an exception while building drops
// the whole batch, not just one entry.
void emit_server_log(platform::shell::AppHandle& app,
                     std::span<const zel_enip::types::EnipServerLogEntry> entries) noexcept {
  try {
    std::vector<std::string> texts;
    texts.reserve(entries.size());
    for (const auto& entry : entries) texts.push_back(server_log_text(entry));
    app.emit_all_texts(kServerLogEvent, std::move(texts));
  } catch (...) {
    // An emitter carries on whatever happens to its events.
  }
}

}  // namespace tarnwick_lib
