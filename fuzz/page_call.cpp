// A message the page posts, through the call parser, and the JSON text made
// for the page from it: a call is read or refused with a text; every answer is
// pure ASCII without '<', '>' or '&' and reads back as the value it carries.
#include <string_view>
#include <variant>

#include "fuzz/fuzz_check.hpp"
#include "platform/shell/bridge.hpp"

namespace {

namespace shell = platform::shell;
using shell::Json;

void check_page_text(const Json& message) {
  const std::string text = shell::safe_json_text(message);
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    FUZZ_CHECK(u >= 0x20 && u < 0x7F);
    FUZZ_CHECK(c != '<' && c != '>' && c != '&');
  }
  const Json back = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!back.is_discarded());
  FUZZ_CHECK(back == message);
  const std::string script = shell::receive_script(message);
  FUZZ_CHECK(script.starts_with(shell::kReceiveHead));
  FUZZ_CHECK(script.ends_with(shell::kReceiveTail));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = shell::parse_page_call(text);
  if (const auto* call = std::get_if<shell::PageCall>(&parsed)) {
    FUZZ_CHECK(!call->cmd.empty());
    check_page_text(shell::reply_ok_message(call->id, call->args));
    check_page_text(shell::reply_error_message(call->id, call->cmd));
    check_page_text(shell::channel_message(7, call->args));
  } else {
    const auto& error = std::get<shell::PageCallError>(parsed);
    FUZZ_CHECK(!error.message.empty());
    if (error.id) check_page_text(shell::reply_error_message(*error.id, error.message));
  }
  // Any JSON value may travel to the page as a command's result.
  const Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) check_page_text(shell::reply_ok_message(Json(1), value));
  return 0;
}
