// A small program on the real shell for the shell's own end-to-end tests: an
// inline page of three files and a few echo commands. Test builds only.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "platform/shell/api.hpp"

using platform::Bytes;
using platform::shell::Invocation;
using platform::shell::Json;

namespace {

// Served at /index.html; the script and stylesheet it loads are the other two entries of the asset
// map in main.
const char* const kIndex = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Tarnwick</title>
<script type="module" crossorigin src="/assets/app.js"></script>
<link rel="stylesheet" crossorigin href="/assets/app.css">
</head><body><div id="root"></div></body></html>
)";

// Writes location.hash into the page and sets window.__fakeLoaded, both showing that the module
// script ran.
const char* const kScript = R"(const root = document.getElementById("root");
root.textContent = "fake page " + location.hash;
window.__fakeLoaded = true;
console.log("fake page loaded");
)";

const char* const kStyle = R"(#root { color: rgb(1, 2, 3); font: 32px sans-serif; }
html, body { background: #09090b; }
)";

// Copies the text up to its terminating null, without it.
Bytes bytes_of(const char* text) {
  std::string s(text);
  return Bytes(s.begin(), s.end());
}

platform::shell::WindowSpec window_spec(std::string label, std::string url, std::string title, double width,
                                        double height) {
  platform::shell::WindowSpec spec;
  spec.label = std::move(label);
  spec.url = std::move(url);
  spec.title = std::move(title);
  spec.width = width;
  spec.height = height;
  return spec;
}

// Returns true for each command it takes on, having answered it or handed the answer to a thread,
// and false for any other command name.
bool handle(Invocation inv) {
  if (inv.command == "echo") {
    inv.responder->resolve(inv.args);
    return true;
  }
  if (inv.command == "slow_echo") {
    // Answers from another thread, as the program's commands do.
    std::thread([inv] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      inv.responder->resolve(inv.args);
    }).detach();
    return true;
  }
  if (inv.command == "fail") {
    inv.responder->reject(inv.args.value("text", std::string("failed")));
    return true;
  }
  if (inv.command == "open_panel") {
    // Answers off the calling thread like slow_echo; an existing device-panel window is focused
    // instead of created again, and a failure rejects with its message.
    std::thread([inv] {
      auto spec = window_spec("device-panel", "index.html#/sim", "Device Control Panel", 440, 700);
      spec.min_width = 360;
      spec.min_height = 480;
      auto made = inv.app->has_window(spec.label) ? inv.app->focus_window(spec.label) : inv.app->create_window(spec);
      if (made) {
        inv.responder->resolve(nullptr);
      } else {
        inv.responder->reject(made.error().message());
      }
    }).detach();
    return true;
  }
  if (inv.command == "emit_for") {
    // Emits {"n": 0, 1, ...} every everyMs for forMs from a thread of its own,
    // as the program's emitters do whatever the pages are doing.
    const auto every = std::chrono::milliseconds(inv.args.value("everyMs", 5));
    // Defaults are every 5 ms for 1000 ms on the event sim-tick; the deadline is fixed here,
    // before the thread starts.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(inv.args.value("forMs", 1000));
    // The thread captures app, event, interval and deadline by value, so it keeps nothing from
    // inv.
    std::thread([app = inv.app, event = inv.args.value("event", std::string("sim-tick")), every, until] {
      for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
        app->emit(event, Json{{"n", n}});
        std::this_thread::sleep_for(every);
      }
    }).detach();
    // The answer comes back at once, before the events, not after the last one.
    inv.responder->resolve(nullptr);
    return true;
  }
  if (inv.command == "monitor") {
    auto m = inv.app->primary_monitor();
    // Resolves with JSON null when there is no primary monitor.
    inv.responder->resolve(m ? Json{{"width", m->width_px}, {"height", m->height_px}, {"scale", m->scale_factor}}
                             : Json());
    return true;
  }
  return false;
}

}  // namespace

int main() {
  std::map<std::string, Bytes> files{
      {"/index.html", bytes_of(kIndex)}, {"/assets/app.js", bytes_of(kScript)}, {"/assets/app.css", bytes_of(kStyle)}};

  platform::shell::ShellConfig config;
  config.product_name = "Tarnwick";
  config.identifier = "com.brenlow.tarnwick.e2e";
  config.windows.push_back(window_spec("main", "index.html", "Tarnwick", 1280, 820));
  config.asset = [files](std::string_view path) -> std::optional<Bytes> {
    auto it = files.find(std::string(path));
    // Any path not in the map yields no asset.
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  // Only the main and device-panel windows may call commands, and neither may call
  // plugin:window|close.
  config.allowed = [](std::string_view label, std::string_view command) {
    return (label == "main" || label == "device-panel") && command != "plugin:window|close";
  };
  config.icon_width = config.icon_height = 32;
  // 32 × 32 pixels × 4 RGBA bytes = 4096 bytes, all 0x80.
  config.icon_rgba.assign(32 * 32 * 4, 0x80);

  // Sizes main to 1280 logical pixels at the monitor's scale and the monitor's full pixel height,
  // then centres it; at scale 1.5 the width is 1920 px. A missing window or monitor and a failed
  // resize or centring still return success.
  auto hook = [](platform::shell::AppHandle& app) -> platform::Result<void> {
    if (!app.has_window("main")) return {};
    auto monitor = app.primary_monitor();
    if (!monitor) return {};
    (void)app.set_window_size_px("main", static_cast<std::uint32_t>(std::lround(1280.0 * monitor->scale_factor)),
                                 monitor->height_px);
    (void)app.center_window("main");
    return {};
  };

  auto shell = platform::shell::Shell::build(std::move(config), handle, hook);
  if (!shell) {
    std::fprintf(stderr, "fake app: %s\n", shell.error().message().c_str());
    // A build failure prints its reason and exits with 101.
    return 101;
  }
  return shell.value()->run();
}
