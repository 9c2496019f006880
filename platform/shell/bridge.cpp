/*
 * Carries calls between a page and the shell. A page message is parsed, checked, and routed to the
 * event, app and window built-ins, a registered service or the command handler; every call gets a
 * PageResponder that answers exactly once. Answers, channel messages and events are serialised on
 * the sending thread and posted through the UiQueue. On the UI thread they are buffered per view
 * in an outbox, tagged with the page generation, so output from a page that has since reloaded is
 * dropped. drain() runs the queued tasks and then flushes each outbox as one receive script,
 * holding back boxes of events only by the pacing interval.
 */
#include "platform/shell/bridge.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/json/json.hpp"

namespace platform::shell {

namespace {

constexpr std::string_view kServicePrefix = "plugin:";

// Only the first "{}" is replaced: ("Command {} not found", "x") gives "Command x not found"; a
// format without a placeholder comes back unchanged.
std::string with_name(const char* format, std::string_view name) {
  std::string out(format);
  auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, name);
  return out;
}

// Gives, for example: invalid args `handler` for command `listen`: expected a channel id.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += why;
  return out;
}

// The page's label argument of a window service, defaulting to its own window.
std::string target_label(const Json& args, const std::string& own) {
  auto it = args.find("label");
  if (it != args.end() && it->is_string()) return it->get<std::string>();
  return own;
}

std::optional<std::uint64_t> unsigned_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// Success answers the page with null; failure rejects it with the error's message text.
void answer(Responder& responder, const Result<void>& result) {
  if (result) {
    responder.resolve(nullptr);
  } else {
    responder.reject(result.error().message());
  }
}

}  // namespace

std::string safe_json_text(const Json& value) {
  // Invalid UTF-8 from a device must not throw on the way to the page.
  std::string text = value.dump(-1, ' ', true, Json::error_handler_t::replace);
  // Most texts hold none of the three characters and are returned without a second pass.
  if (text.find_first_of("<>&") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

void append_safe_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape = [&out](unsigned v) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
  };
  std::string valid;
  // The UTF-8 repair runs only when a byte of 0x80 or above is present. `valid` owns the repaired
  // text, so the view stays valid until the end.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    valid = platform::json::valid_utf8(text);
    text = valid;
  }
  // Characters that stand for themselves, which are nearly all of a log text.
  auto plain = [](unsigned char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  };
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (plain(c)) {
      // A whole run at once, not a character at a time.
      std::size_t end = i + 1;
      while (end < text.size() && plain(static_cast<unsigned char>(text[end]))) ++end;
      out.append(text.data() + i, end - i);
      i = end;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&':
        // DEL (0x7F) falls outside plain's range and is escaped like the other control bytes.
        case 0x7F: escape(c); break;
        default:
          if (c < 0x20) {
            escape(c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Well-formed after valid_utf8: a lead byte and its continuation bytes.
    const int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    unsigned cp = c & (n == 4 ? 0x07u : n == 3 ? 0x0Fu : 0x1Fu);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    i += static_cast<std::size_t>(n);
    if (cp <= 0xFFFF) {
      escape(cp);
    } else {
      // Code points above the BMP become a UTF-16 surrogate pair. U+1F600 gives 0xF600 after the
      // subtraction, so 0xD83D and 0xDE00 are written.
      escape(0xD800 + ((cp - 0x10000) >> 10));
      escape(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  out += '"';
}

// Each message must already be JSON text. They are joined with commas between the head and the
// tail. The reserve counts one byte per message for the commas, one more than is needed.
std::string receive_script(const std::vector<std::string>& messages) {
  std::size_t size = kReceiveHead.size() + kReceiveTail.size() + messages.size();
  for (const auto& m : messages) size += m.size();
  std::string out;
  out.reserve(size);
  out += kReceiveHead;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) out += ',';
    out += messages[i];
  }
  out += kReceiveTail;
  return out;
}

std::string receive_script(const Json& message) { return receive_script(std::vector{safe_json_text(message)}); }

Json reply_ok_message(const Json& id, Json value) {
  // Moved in after the braced list, which would copy it: a result can be tens of megabytes.
  Json message{{"kind", "reply"}, {"id", id}, {"ok", true}};
  message["value"] = std::move(value);
  return message;
}

Json reply_error_message(const Json& id, std::string_view error) {
  return Json{{"kind", "reply"}, {"id", id}, {"ok", false}, {"error", std::string(error)}};
}

Json channel_message(std::uint64_t channel, Json message) {
  return Json{{"kind", "channel"}, {"id", channel}, {"message", std::move(message)}};
}

// Parses without exceptions; a parse failure yields a discarded value. Once an id is known, the
// error carries it so the page's promise can be rejected. Otherwise nothing can be answered.
std::variant<PageCall, PageCallError> parse_page_call(std::string_view text) {
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return PageCallError{std::nullopt, "page call is not a JSON object"};
  auto id = doc.find("id");
  // The id may be an integer or a float, but a float must be finite.
  if (id == doc.end() || !id->is_number() || (id->is_number_float() && !std::isfinite(id->get<double>()))) {
    return PageCallError{std::nullopt, "page call has no numeric id"};
  }
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return PageCallError{*id, "page call has no command name"};
  }
  PageCall call{*id, cmd->get<std::string>(), Json::object()};
  auto args = doc.find("args");
  // A missing or null args field leaves the empty object; any other non-object is an error.
  if (args != doc.end() && !args->is_null()) {
    if (!args->is_object()) return PageCallError{*id, "Command " + call.cmd + " arguments must be a JSON object"};
    call.args = std::move(*args);
  }
  return call;
}

// Accepts only ASCII letters, digits, '-', '/', ':' and '_'; an empty name is refused.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string not_found_text(std::string_view command) { return with_name("Command {} not found", command); }
std::string not_allowed_text(std::string_view command) { return with_name("Command {} not allowed by ACL", command); }

// ---------------------------------------------------------------------------

bool UiQueue::post(Task task) {
  // Calls wake only when the queue goes from empty to non-empty, because a drain already pending
  // will take the later tasks too. wake runs outside the lock. A refused task is destroyed when
  // this returns.
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    was_empty = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  if (was_empty && wake_) wake_();
  return true;
}

// The batch is swapped out under the lock and run without it. A task may post again; that task
// lands in the fresh queue, sees it empty, calls wake, and runs on the next drain.
void UiQueue::drain() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
  }
  for (auto& task : batch) task();
}

// After this, post refuses every task, so nothing reaches the UI thread once the backend has gone.
void UiQueue::close() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  // Destroyed outside the lock: a task's captures may post again (and be refused).
}

bool UiQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// ---------------------------------------------------------------------------

class Bridge::PageResponder final : public Responder {
 public:
  // Bound to a view and a page generation. An answer that arrives after the page has reloaded is
  // dropped by deliver's generation check.
  PageResponder(std::weak_ptr<Bridge> bridge, ViewId view, std::uint64_t generation, Json id, std::string command)
      : bridge_(std::move(bridge)), view_(view), generation_(generation), id_(std::move(id)),
        command_(std::move(command)) {}

  ~PageResponder() override {
    // A handler that drops a call must not leave the page's promise pending for ever.
    if (!settled_.exchange(true)) send(reply_error_message(id_, "Command " + command_ + " ended without an answer"));
  }

  // The exchange makes the first of resolve, reject and the destructor win, even across threads;
  // later calls send nothing.
  void resolve(Json value) override {
    if (!settled_.exchange(true)) send(reply_ok_message(id_, std::move(value)));
  }
  void reject(std::string error) override {
    if (!settled_.exchange(true)) send(reply_error_message(id_, error));
  }

 private:
  // Holds the bridge only weakly, so an outstanding responder never keeps it alive. If the bridge
  // is gone, or its queue is closed, the answer is dropped.
  void send(const Json& message) {
    auto bridge = bridge_.lock();
    if (!bridge) return;
    std::string text = safe_json_text(message);  // serialised here, off the UI thread
    bridge->queue_.post([bridge, view = view_, generation = generation_, text = std::move(text)]() mutable {
      bridge->deliver(view, generation, std::move(text));
    });
  }

  std::weak_ptr<Bridge> bridge_;
  ViewId view_;
  std::uint64_t generation_;
  Json id_;
  std::string command_;
  std::atomic<bool> settled_{false};
};

// Holds the bridge weakly as well. Every window operation goes through run_on_ui, and once the
// bridge is gone each returns "The window shell is not running".
class Bridge::App final : public AppHandle {
 public:
  explicit App(std::weak_ptr<Bridge> bridge) : bridge_(std::move(bridge)) {}

  void emit(std::string_view event, Json payload) override {
    if (auto bridge = bridge_.lock()) bridge->emit(event, std::move(payload));
  }
  void emit_all(std::string_view event, std::vector<Json> payloads) override {
    if (auto bridge = bridge_.lock()) bridge->emit_all(event, std::move(payloads));
  }
  void emit_all_texts(std::string_view event, std::vector<std::string> payload_texts) override {
    if (auto bridge = bridge_.lock()) bridge->emit_all_texts(event, std::move(payload_texts));
  }
  bool has_window(std::string_view label) override {
    // A failure to reach the UI thread reads as "no such window".
    auto result = call<bool>([label = std::string(label)](WindowBackend& b) -> Result<bool> { return b.has_window(label); });
    return result.ok() && result.value();
  }
  Result<void> create_window(const WindowSpec& spec) override {
    return call<void>([spec](WindowBackend& b) { return b.create_window(spec); });
  }
  Result<void> focus_window(std::string_view label) override {
    return call<void>([label = std::string(label)](WindowBackend& b) { return b.focus_window(label); });
  }
  Result<void> close_window(std::string_view label) override {
    return call<void>([label = std::string(label)](WindowBackend& b) { return b.close_window(label); });
  }
  Result<void> set_window_size_px(std::string_view label, std::uint32_t width, std::uint32_t height) override {
    return call<void>([label = std::string(label), width, height](WindowBackend& b) {
      return b.set_window_size_px(label, width, height);
    });
  }
  Result<void> center_window(std::string_view label) override {
    return call<void>([label = std::string(label)](WindowBackend& b) { return b.center_window(label); });
  }
  Result<void> register_service(std::string name, ServiceHandler handler) override {
    auto bridge = bridge_.lock();
    if (!bridge) return fail("The window shell is not running");
    return bridge->register_service(std::move(name), std::move(handler));
  }
  Result<void> exit_loop(int status) override {
    return call<void>([status](WindowBackend& b) { return b.quit(status); });
  }
  std::optional<MonitorInfo> primary_monitor() override {
    auto result = call<std::optional<MonitorInfo>>(
        [](WindowBackend& b) -> Result<std::optional<MonitorInfo>> { return b.primary_monitor(); });
    // A failure is folded into nullopt, which looks the same as having no monitor.
    if (!result) return std::nullopt;
    return result.value();
  }

 private:
  template <class T>
  Result<T> call(std::function<Result<T>(WindowBackend&)> fn) {
    auto bridge = bridge_.lock();
    if (!bridge) return fail("The window shell is not running");
    return bridge->run_on_ui<T>(std::move(fn));
  }

  std::weak_ptr<Bridge> bridge_;
};

// ---------------------------------------------------------------------------

Bridge::Bridge(CommandHandler handler, Allowed allowed, std::function<void()> wake, std::string version)
    : handler_(std::move(handler)), allowed_(std::move(allowed)), version_(std::move(version)),
      queue_(std::move(wake)) {}

// '|' is refused because it separates the service name from the command in "plugin:name|command".
// The shell's own names are reserved, so window, event and app calls cannot be redirected. The
// mutex is needed because service_call reads the map on another path.
Result<void> Bridge::register_service(std::string name, ServiceHandler handler) {
  if (name.empty() || name.find('|') != std::string::npos) return fail("invalid service name \"" + name + "\"");
  if (name == "event" || name == "window" || name == "app") return fail("service " + name + " is the shell's own");
  if (!handler) return fail("service " + name + " has no handler");
  std::lock_guard lock(services_mutex_);
  if (!services_.emplace(name, std::move(handler)).second) return fail("service " + name + " is already registered");
  return {};
}

// Must run before messages are delivered: deliver and drain do nothing while backend_ is null.
void Bridge::attach(WindowBackend* backend) {
  backend_ = backend;
  ui_thread_ = std::this_thread::get_id();
}

// Closing the queue makes responders and emitters drop their later posts. Clearing views_ makes
// deliver refuse anything still queued.
void Bridge::detach() {
  backend_ = nullptr;
  queue_.close();
  views_.clear();
}

std::shared_ptr<AppHandle> Bridge::app() {
  // Created once even when several threads ask. weak_from_this requires the Bridge to be owned by
  // a shared_ptr.
  std::call_once(app_once_, [this] { app_ = std::make_shared<App>(weak_from_this()); });
  return app_;
}

void Bridge::view_added(ViewId view, std::string label) { views_[view].label = std::move(label); }

// Bumping the generation makes responders and channel senders made for the old page drop their
// output. The old page's listeners and unsent messages are discarded.
void Bridge::page_reset(ViewId view) {
  auto it = views_.find(view);
  if (it == views_.end()) return;
  it->second.generation++;
  it->second.listeners.clear();
  outbox_.erase(view);
}

void Bridge::view_gone(ViewId view) { views_.erase(view); }

std::size_t Bridge::listener_count(ViewId view) const {
  auto it = views_.find(view);
  return it == views_.end() ? 0 : it->second.listeners.size();
}

// Anything other than an event (replies and channel messages) marks the box urgent, so it is
// flushed on the next drain regardless of pacing.
void Bridge::deliver(ViewId view, std::uint64_t generation, std::string message, bool event) {
  auto it = views_.find(view);
  if (it == views_.end() || it->second.generation != generation || backend_ == nullptr) return;
  Outbox& box = outbox_[view];
  box.messages.push_back(std::move(message));
  if (!event) box.urgent = true;
}

// Without wake_after, no later drain could be scheduled for a held-back box, so spacing is turned
// off.
void Bridge::pace_events(std::chrono::milliseconds spacing, std::function<void(std::chrono::milliseconds)> wake_after) {
  event_spacing_ = wake_after ? spacing : std::chrono::milliseconds(0);
  wake_after_ = std::move(wake_after);
}

// With 16 ms spacing, a box last sent at t=100 and an event arriving at t=105: next is 116, the
// box is held, and wake_after(11 ms) is requested. The drain at t=116 sends it.
void Bridge::drain() {
  queue_.drain();
  if (backend_ == nullptr) {
    outbox_.clear();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // wake_due_ stops a second wake request while one is pending; it is cleared once its time has
  // passed.
  if (wake_due_ && now >= *wake_due_) wake_due_.reset();
  std::optional<std::chrono::steady_clock::time_point> due;
  std::vector<std::pair<ViewId, std::string>> scripts;
  for (auto it = outbox_.begin(); it != outbox_.end();) {
    Outbox& box = it->second;
    // A box whose view is gone is thrown away rather than kept.
    if (views_.count(it->first) == 0) {
      it = outbox_.erase(it);
      continue;
    }
    if (!box.messages.empty()) {
      const auto next = box.last_sent + event_spacing_;
      if (box.urgent || now >= next) {
        scripts.emplace_back(it->first, receive_script(box.messages));
        box.messages.clear();
        box.urgent = false;
        box.last_sent = now;
      } else if (!due || next < *due) {
        due = next;
      }
    }
    ++it;
  }
  if (due && !wake_due_) {
    wake_due_ = due;
    // Rounded up so the wake never comes before the box is due: 10.2 ms becomes 11 ms.
    wake_after_(std::chrono::ceil<std::chrono::milliseconds>(*due - now));
  }
  // Sent once the boxes are settled: a backend may call back into the bridge.
  for (auto& [view, script] : scripts) {
    // Checked again per script, because evaluating an earlier script may detach the backend or
    // remove views.
    if (backend_ != nullptr && views_.count(view) != 0) backend_->evaluate(view, script);
  }
}

std::shared_ptr<Responder> Bridge::responder_for(ViewId view, const ViewState& state, Json id, std::string command) {
  return std::make_shared<PageResponder>(weak_from_this(), view, state.generation, std::move(id), std::move(command));
}

// The responder is made before routing. A call that no path answers is rejected by its destructor
// instead of hanging.
void Bridge::page_message(ViewId view, std::string_view text) {
  auto it = views_.find(view);
  if (it == views_.end()) return;
  ViewState& state = it->second;

  auto parsed = parse_page_call(text);
  if (auto* bad = std::get_if<PageCallError>(&parsed)) {
    if (bad->id) responder_for(view, state, *bad->id, "")->reject(bad->message);
    return;
  }
  PageCall call = std::get<PageCall>(std::move(parsed));
  auto responder = responder_for(view, state, call.id, call.cmd);

  if (call.cmd.starts_with(kServicePrefix)) {
    // Every "plugin:" call must pass the permission check; without a check function, all of them
    // are refused.
    if (!allowed_ || !allowed_(state.label, call.cmd)) {
      responder->reject(not_allowed_text(call.cmd));
      return;
    }
    service_call(view, state, call, responder);
    return;
  }

  bool handled = false;
  if (handler_) {
    try {
      // A handler that returns false leads to "not found". A thrown exception becomes the
      // rejection text. If the handler had already answered, settled_ ignores it.
      handled = handler_(Invocation{call.cmd, std::move(call.args), state.label, responder, app()});
    } catch (const std::exception& e) {
      responder->reject(e.what());
      return;
    }
  }
  if (!handled) responder->reject(not_found_text(call.cmd));
}

// Order of routing: event listen and unlisten, app version, registered services by the name before
// '|', window commands on the backend, and finally "not found". Because window, event and app are
// reserved, no registered service can shadow these built-ins.
void Bridge::service_call(ViewId view, ViewState& state, const PageCall& call,
                          const std::shared_ptr<Responder>& shared_responder) {
  Responder& responder = *shared_responder;
  std::string_view name = std::string_view(call.cmd).substr(kServicePrefix.size());
  const Json& args = call.args;

  if (name == "event|listen") {
    auto event = args.find("event");
    if (event == args.end() || !event->is_string()) {
      responder.reject(with_name("command {} missing required key event", "listen"));
      return;
    }
    const auto& event_name = event->get_ref<const std::string&>();
    if (!is_valid_event_name(event_name)) {
      responder.reject(invalid_args("event", "listen",
                                    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`"));
      return;
    }
    auto channel = unsigned_arg(args, "handler");
    if (!channel) {
      responder.reject(invalid_args("handler", "listen", "expected a channel id"));
      return;
    }
    // One counter serves all views, so a listener id is never reused within a bridge.
    std::uint64_t id = next_listener_++;
    state.listeners[id] = Listener{event_name, *channel};
    responder.resolve(id);
    return;
  }
  if (name == "event|unlisten") {
    auto id = unsigned_arg(args, "eventId");
    if (!id) {
      responder.reject(invalid_args("eventId", "unlisten", "expected a listener id"));
      return;
    }
    // Unlistening an unknown id still resolves.
    state.listeners.erase(*id);
    responder.resolve(nullptr);
    return;
  }
  if (name == "app|version") {
    responder.resolve(version_);
    return;
  }
  if (auto bar = name.find('|'); bar != std::string_view::npos) {
    ServiceHandler service;
    {
      std::lock_guard lock(services_mutex_);
      // The handler is copied under the lock and called after releasing it, so it may register
      // services itself.
      if (auto it = services_.find(name.substr(0, bar)); it != services_.end()) service = it->second;
    }
    if (service) {
      // Bound to the view and generation like the responder: channel messages sent after the page
      // reloads are dropped.
      auto send = [weak = weak_from_this(), view, generation = state.generation](std::uint64_t channel,
                                                                                             Json message) {
        auto bridge = weak.lock();
        if (!bridge) return;
        std::string text = safe_json_text(channel_message(channel, std::move(message)));
        bridge->queue_.post([bridge, view, generation, text = std::move(text)]() mutable {
          bridge->deliver(view, generation, std::move(text));
        });
      };
      service(ServiceCall{std::string(name.substr(bar + 1)), args, state.label, shared_responder, std::move(send), app()});
      return;
    }
  }
  if (backend_ == nullptr) {
    responder.reject("The window shell is not running");
    return;
  }
  std::string label = target_label(args, state.label);
  if (name == "window|center") {
    answer(responder, backend_->center_window(label));
    return;
  }
  if (name == "window|close") {
    answer(responder, backend_->close_window(label));
    return;
  }
  // A Physical size is used as given. A Logical size is scaled by the primary monitor's factor, so
  // Logical 800x600 at scale 1.5 becomes 1200x900.
  if (name == "window|set_size") {
    // {"value": {"Physical": {"width", "height"}}} or {"Logical": ...} as the page's window API sends it.
    auto value = args.find("value");
    const Json* size = nullptr;
    double scale = 1.0;
    if (value != args.end() && value->is_object()) {
      if (auto p = value->find("Physical"); p != value->end()) {
        size = &*p;
      } else if (auto l = value->find("Logical"); l != value->end()) {
        size = &*l;
        if (auto monitor = backend_->primary_monitor()) scale = monitor->scale_factor;
      }
    }
    auto read = [&](const char* key) -> std::optional<double> {
      if (size == nullptr || !size->is_object()) return std::nullopt;
      auto it = size->find(key);
      if (it == size->end() || !it->is_number()) return std::nullopt;
      double v = it->get<double>() * scale;
      // Sizes outside 1..65535 after scaling are refused, which keeps the later uint32 cast in
      // range.
      if (!std::isfinite(v) || v < 1 || v > 65535) return std::nullopt;
      return v;
    };
    auto width = read("width");
    auto height = read("height");
    if (!width || !height) {
      responder.reject(invalid_args("value", "set_size", "expected a Physical or Logical size"));
      return;
    }
    answer(responder, backend_->set_window_size_px(label, static_cast<std::uint32_t>(std::lround(*width)),
                                                   static_cast<std::uint32_t>(std::lround(*height))));
    return;
  }
  responder.reject(not_found_text(call.cmd));
}

// The single-event path shares the batch path, so it is paced the same way.
void Bridge::emit(std::string_view event, Json payload) {
  std::vector<Json> one;
  one.push_back(std::move(payload));
  emit_all(event, std::move(one));
}

// payloads is taken by value, so the caller's Json values are left as they were.
void Bridge::emit_all(std::string_view event, std::vector<Json> payloads) {
  // Serialised once, on the emitter's thread; the UI thread only splices texts.
  std::vector<std::string> texts;
  texts.reserve(payloads.size());
  for (const auto& payload : payloads) texts.push_back(safe_json_text(payload));
  emit_all_texts(event, std::move(texts));
}

void Bridge::emit_all_texts(std::string_view event, std::vector<std::string> payload_texts) {
  // An invalid name or an empty list is dropped without notice, matching emit's fire-and-forget
  // contract.
  if (!is_valid_event_name(event) || payload_texts.empty()) return;
  // Each message has the form
  // {"kind":"channel","id":<channel>,"message":{"event":<name>,"id":<listener>,"payload":<text>}}.
  // Here `head` covers the part from the comma before "message" up to the listener id.
  std::string head = ",\"message\":{\"event\":" + safe_json_text(std::string(event)) + ",\"id\":";
  // Each text is copied once into its tail and once into each listener's
  // message, not through a temporary per concatenation: a log run is
  // thousands of them.
  static constexpr std::string_view kPayload = ",\"payload\":";
  static constexpr std::string_view kEnd = "}}";
  std::vector<std::string> tails;
  tails.reserve(payload_texts.size());
  for (const auto& text : payload_texts) {
    std::string& tail = tails.emplace_back();
    tail.reserve(kPayload.size() + text.size() + kEnd.size());
    tail.append(kPayload).append(text).append(kEnd);
  }
  // Listeners are looked up when the task runs on the UI thread, not at emit time. Payloads go out
  // in order, each to every matching listener of every view, and are marked as events so their
  // boxes are paced.
  queue_.post([self = shared_from_this(), event = std::string(event), head = std::move(head), tails = std::move(tails)] {
    static constexpr std::string_view kKind = "{\"kind\":\"channel\",\"id\":";
    for (const auto& tail : tails) {
      for (auto& [view, state] : self->views_) {
        for (auto& [id, listener] : state.listeners) {
          if (listener.event != event) continue;
          const std::string channel = std::to_string(listener.channel);
          const std::string listener_id = std::to_string(id);
          std::string message;
          message.reserve(kKind.size() + channel.size() + head.size() + listener_id.size() + tail.size());
          message.append(kKind).append(channel).append(head).append(listener_id).append(tail);
          self->deliver(view, state.generation, std::move(message), true);
        }
      }
    }
  });
}

}  // namespace platform::shell
