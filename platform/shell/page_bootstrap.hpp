// The page side of the bridge, injected at document start before any page
// script runs. It owns window.__tarnwick_receive (the shell's only entry into
// the page) and offers window.__TARNWICK__ for the page's bridge module:
//   invoke(cmd, args) -> Promise (rejects with the error text)
//   channel(fn) -> channel id for shell messages; unchannel(id)
// A page that replaces __tarnwick_receive takes over the whole protocol.
#pragma once

namespace platform::shell {

inline constexpr const char* kPageBootstrap = R"js((function () {
  if (window.__TARNWICK__) return;
  var calls = new Map();
  var channels = new Map();
  var next = 1;
  function post(message) {
    window.webkit.messageHandlers.tarnwick.postMessage(JSON.stringify(message));
  }
  window.__tarnwick_receive = function (m) {
    if (!m) return;
    if (m.kind === "reply") {
      var call = calls.get(m.id);
      if (!call) return;
      calls.delete(m.id);
      if (m.ok) call.resolve(m.value); else call.reject(m.error);
    } else if (m.kind === "channel") {
      var fn = channels.get(m.id);
      if (fn) fn(m.message);
    }
  };
  Object.defineProperty(window, "__TARNWICK__", {
    value: Object.freeze({
      invoke: function (cmd, args) {
        return new Promise(function (resolve, reject) {
          var id = next++;
          calls.set(id, { resolve: resolve, reject: reject });
          try {
            post({ id: id, cmd: cmd, args: args === undefined ? {} : args });
          } catch (e) {
            calls.delete(id);
            reject(String(e));
          }
        });
      },
      channel: function (fn) {
        var id = next++;
        channels.set(id, fn);
        return id;
      },
      unchannel: function (id) {
        channels.delete(id);
      }
    })
  });
})();)js";

}  // namespace platform::shell
