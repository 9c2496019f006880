// What the program's own code sees of the web-view shell. No GTK here: the
// command bodies and their tests use these interfaces; the GTK/WebKit backend
// implements them, and tests use fakes.
//
// Bridge protocol between the page and the shell (one place, bridge.ts mirrors it):
//   page -> shell : window.webkit.messageHandlers.tarnwick.postMessage(
//                     JSON.stringify({id: <number>, cmd: <string>, args: <object>}))
//   shell -> page : window.__tarnwick_receive(<one JSON object>) with one of
//                     {"kind":"reply","id":N,"ok":true,"value":<json>}
//                     {"kind":"reply","id":N,"ok":false,"error":"<text>"}
//                     {"kind":"channel","id":<channel id>,"message":<json>}
//   Events: the page calls "plugin:event|listen" with
//     {"event":"<name>","target":{"kind":"Any"},"handler":<channel id>} and gets a
//     listener id; every emit of that event sends a channel message
//     {"event":"<name>","id":<listener id>,"payload":<json>} to that channel.
//     "plugin:event|unlisten" takes {"event":"<name>","eventId":<listener id>}.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/bytes.hpp"
#include "platform/base/result.hpp"

namespace platform::shell {

using Json = nlohmann::ordered_json;

// Answers one page call exactly once; later answers are ignored. Safe from any
// thread: the answer is queued to the UI thread and dropped if the window is gone.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(Json value) = 0;
  virtual void reject(std::string error) = 0;
};

class AppHandle;

// One call of a registered shell service ("plugin:updater|check" reaches the
// "updater" service with command "check").
struct ServiceCall {
  std::string command;
  Json args;
  std::string window;
  std::shared_ptr<Responder> responder;
  // Sends one message on a channel the page passed as an argument (its number);
  // safe from any thread, dropped once the page is gone.
  std::function<void(std::uint64_t channel, Json message)> send;
  std::shared_ptr<AppHandle> app;
};
// Runs on the UI thread; long work goes elsewhere and answers later.
using ServiceHandler = std::function<void(ServiceCall)>;

struct Invocation {
  std::string command;   // exact name as the page sent it
  Json args;             // the JSON object of arguments (an empty object when none)
  std::string window;    // label of the calling window
  std::shared_ptr<Responder> responder;
  std::shared_ptr<AppHandle> app;  // the injected "app" of the commands
};

struct MonitorInfo {
  std::uint32_t width_px = 0;   // physical pixels, the whole display
  std::uint32_t height_px = 0;
  double scale_factor = 1.0;
};

struct WindowSpec {
  std::string label;
  std::string url;     // page path inside the embedded bundle, fragment allowed ("index.html#/sim")
  std::string title;
  double width = 800;  // logical pixels
  double height = 600;
  std::optional<double> min_width, min_height;
  bool resizable = true;
};

// The window operations, as the application asks for them and as the shell's
// window system carries them out.
class WindowControl {
 public:
  virtual ~WindowControl() = default;

  virtual bool has_window(std::string_view label) = 0;
  virtual Result<void> create_window(const WindowSpec& spec) = 0;
  virtual Result<void> focus_window(std::string_view label) = 0;
  virtual Result<void> close_window(std::string_view label) = 0;
  virtual Result<void> set_window_size_px(std::string_view label, std::uint32_t width, std::uint32_t height) = 0;
  virtual Result<void> center_window(std::string_view label) = 0;
  virtual std::optional<MonitorInfo> primary_monitor() = 0;
};

// The running application as commands and the setup hook see it. Every method
// is safe to call from runtime threads: window operations run on the UI thread.
class AppHandle : public WindowControl {
 public:
  // Fire-and-forget to every window's page; a failure is dropped.
  virtual void emit(std::string_view event, Json payload) = 0;
  // One event per payload, in order, handed to the UI thread in one go.
  virtual void emit_all(std::string_view event, std::vector<Json> payloads) {
    for (auto& payload : payloads) emit(event, std::move(payload));
  }
  // The same with each payload already written as page-safe JSON text (what
  // safe_json_text gives): for emitters of many small events that write their
  // own text faster than a Json value is built and dumped.
  virtual void emit_all_texts(std::string_view event, std::vector<std::string> payload_texts) {
    std::vector<Json> payloads;
    payloads.reserve(payload_texts.size());
    for (const auto& text : payload_texts) payloads.push_back(Json::parse(text));
    emit_all(event, std::move(payloads));
  }

  // Makes "plugin:<name>|..." calls reach `handler`; a name is taken once.
  virtual Result<void> register_service(std::string name, ServiceHandler handler) {
    (void)name;
    (void)handler;
    return fail("this shell takes no services");
  }
  // Leaves the event loop: the shell's run() returns `status`.
  virtual Result<void> exit_loop(int status) {
    (void)status;
    return fail("this shell cannot leave its event loop");
  }
};

// Takes every page call that is not a shell service; false means "not mine" and
// the shell rejects the call with "Command {} not found".
using CommandHandler = std::function<bool(Invocation)>;

// Runs once on the UI thread after the configured windows exist; an error is fatal.
using SetupHook = std::function<Result<void>(AppHandle&)>;

// Everything the shell is built from; the program's compiled-in configuration
// turns itself into this.
struct ShellConfig {
  std::string product_name;
  std::string version;                // answered to "plugin:app|version"
  std::string identifier;             // reverse-DNS id; names the data directory
  std::vector<WindowSpec> windows;    // created at start, in order
  // Decompressed bytes of an embedded page file by exact absolute path ("/index.html").
  std::function<std::optional<Bytes>(std::string_view path)> asset;
  // Permission check of a shell service call ("plugin:window|center") by window label.
  std::function<bool(std::string_view window_label, std::string_view service_command)> allowed;
  Bytes icon_rgba;                    // default window icon, 8-bit RGBA
  std::uint32_t icon_width = 0, icon_height = 0;
};

// The GTK/WebKit shell (implemented in the shell library, which needs a display).
class Shell {
 public:
  // Fails when the toolkit cannot start (no display) or the config is unusable.
  static Result<std::unique_ptr<Shell>> build(ShellConfig config, CommandHandler handler, SetupHook hook);
  virtual ~Shell() = default;
  // Creates the configured windows, calls the setup hook, runs the event loop on
  // the calling thread until the last window closes; returns the exit status.
  virtual int run() = 0;
};

}  // namespace platform::shell
