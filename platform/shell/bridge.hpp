// The shell's bridge logic, free of GTK: call parsing, settle-once answers, the
// one queue of work for the UI thread, the event listener registry per web view
// and the permission check of shell services. The GTK/WebKit backend feeds it
// page messages and gives it a WindowBackend; tests give it a fake.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "platform/shell/api.hpp"

namespace platform::shell {

using ViewId = std::uint64_t;

// JSON as pure ASCII with '<', '>' and '&' escaped too, so no text in it can
// end a string, a script element or a line of JavaScript.
std::string safe_json_text(const Json& value);
// Appends `text` as a JSON string exactly as safe_json_text writes a string
// value: ill-formed UTF-8 as U+FFFD, all but printable ASCII escaped.
void append_safe_json_string(std::string& out, std::string_view text);

// The script that hands messages (safe JSON texts) to the page's receiver in
// order; a receiver that throws on one message does not lose the others. A
// document without the receiver (the blank one a reloading view shows) drops
// them unread: they were for the page before it, whose calls and channels the
// next page does not have.
inline constexpr std::string_view kReceiveHead =
    "if (typeof window.__tarnwick_receive === \"function\") for (const m of [";
inline constexpr std::string_view kReceiveTail = "]) try { window.__tarnwick_receive(m); } catch (e) { console.error(e); }";
std::string receive_script(const std::vector<std::string>& messages);
std::string receive_script(const Json& message);

Json reply_ok_message(const Json& id, Json value);
Json reply_error_message(const Json& id, std::string_view error);
Json channel_message(std::uint64_t channel, Json message);

// One call as the page posts it: {id, cmd, args}.
struct PageCall {
  Json id;
  std::string cmd;
  Json args;
};
// Fails when the text is not a call; `id` is set on the error path when the call
// had a usable id, so that the page can still be answered.
struct PageCallError {
  std::optional<Json> id;
  std::string message;
};
std::variant<PageCall, PageCallError> parse_page_call(std::string_view text);

// Event names are letters, digits, '-', '/', ':' and '_', never empty.
bool is_valid_event_name(std::string_view name);

// Shell rejection texts.
std::string not_found_text(std::string_view command);
std::string not_allowed_text(std::string_view command);

// Work for the UI thread, run in the order it was posted. `wake` is called when
// the queue turns from empty to non-empty (the backend schedules drain() then).
// After close(), posts are refused and what was pending is dropped.
class UiQueue {
 public:
  using Task = std::function<void()>;
  explicit UiQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  bool post(Task task);
  void drain();  // UI thread only
  void close();
  bool closed() const;

 private:
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::deque<Task> tasks_;
  bool closed_ = false;
};

// What the bridge needs of the windows and web views. Called on the UI thread only.
class WindowBackend : public WindowControl {
 public:
  virtual void evaluate(ViewId view, const std::string& script) = 0;
  // Ends the event loop after the current dispatch; run() returns `status`.
  virtual Result<void> quit(int status) {
    (void)status;
    return fail("this backend has no event loop to leave");
  }
};

// The core of the shell. Lives as long as the shell; shared so that responders
// and the application handle may outlive a window.
class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  using Allowed = std::function<bool(std::string_view window_label, std::string_view service_command)>;

  Bridge(CommandHandler handler, Allowed allowed, std::function<void()> wake, std::string version = {});

  // Set once before any page message arrives; the thread that calls it is the UI thread.
  void attach(WindowBackend* backend);
  void detach();  // the event loop has ended: pending work is dropped, waits fail

  UiQueue& queue() { return queue_; }
  // UI thread: runs the queued work, then hands each page its messages in one script.
  void drain();
  // Events reach a page at most once per `spacing`: a page takes every script
  // at a cost of its own, so a stream of thousands of events a second would
  // otherwise be thousands of scripts. Replies are never held, and take the
  // events queued before them along. `wake_after` asks for a drain() after a
  // delay. Set once, before any page message arrives; unset, nothing is held.
  void pace_events(std::chrono::milliseconds spacing, std::function<void(std::chrono::milliseconds)> wake_after);
  std::shared_ptr<AppHandle> app();
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  // UI thread: the backend's view of the web views' lives.
  void view_added(ViewId view, std::string label);
  // A new document, or the web process that held the page ended: listeners and
  // pending answers are gone.
  void page_reset(ViewId view);
  void view_gone(ViewId view);
  void page_message(ViewId view, std::string_view text);

  // Any thread.
  void emit(std::string_view event, Json payload);
  // One event per payload, in order, as one piece of UI work.
  void emit_all(std::string_view event, std::vector<Json> payloads);
  void emit_all_texts(std::string_view event, std::vector<std::string> payload_texts);
  Result<void> register_service(std::string name, ServiceHandler handler);

  // Runs `fn` on the UI thread and waits for its result; runs it at once when
  // already there. Fails when the event loop has ended.
  template <class T>
  Result<T> run_on_ui(std::function<Result<T>(WindowBackend&)> fn);

  // Tests: how many listeners a view holds.
  std::size_t listener_count(ViewId view) const;

 private:
  struct Listener {
    std::string event;
    std::uint64_t channel = 0;
  };
  struct ViewState {
    std::string label;
    std::uint64_t generation = 0;
    std::map<std::uint64_t, Listener> listeners;  // by listener id
  };
  class PageResponder;
  class App;

  // UI thread: queues one message text for the page, unless that page is gone.
  // An event may wait for the page's next paced script; anything else goes in the next drain.
  void deliver(ViewId view, std::uint64_t generation, std::string message, bool event = false);
  std::shared_ptr<Responder> responder_for(ViewId view, const ViewState& state, Json id, std::string command);
  void service_call(ViewId view, ViewState& state, const PageCall& call, const std::shared_ptr<Responder>& responder);

  CommandHandler handler_;
  Allowed allowed_;
  std::string version_;
  mutable std::mutex services_mutex_;
  std::map<std::string, ServiceHandler, std::less<>> services_;
  UiQueue queue_;
  WindowBackend* backend_ = nullptr;
  std::thread::id ui_thread_;
  std::map<ViewId, ViewState> views_;  // UI thread only
  struct Outbox {
    std::vector<std::string> messages;
    bool urgent = false;  // holds more than events
    std::chrono::steady_clock::time_point last_sent{};
  };
  std::map<ViewId, Outbox> outbox_;  // UI thread only
  std::chrono::milliseconds event_spacing_{0};
  std::function<void(std::chrono::milliseconds)> wake_after_;
  std::optional<std::chrono::steady_clock::time_point> wake_due_;  // UI thread only
  std::uint64_t next_listener_ = 1;    // UI thread only
  std::once_flag app_once_;
  std::shared_ptr<AppHandle> app_;
};

template <class T>
Result<T> Bridge::run_on_ui(std::function<Result<T>(WindowBackend&)> fn) {
  static const char* const stopped = "The window shell is not running";
  if (on_ui_thread()) {
    if (backend_ == nullptr) return fail(stopped);
    return fn(*backend_);
  }
  // Only the task owns the promise: a task dropped unrun breaks it and wakes the waiter.
  auto slot = std::make_shared<std::promise<Result<T>>>();
  auto answer = slot->get_future();
  bool posted = queue_.post([this, slot = std::move(slot), fn = std::move(fn)] {
    if (backend_ == nullptr) {
      slot->set_value(fail(stopped));
    } else {
      slot->set_value(fn(*backend_));
    }
  });
  if (!posted) return fail(stopped);
  try {
    return answer.get();
  } catch (const std::future_error&) {  // dropped by detach()
    return fail(stopped);
  }
}

}  // namespace platform::shell
