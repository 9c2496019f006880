// The thin GTK 3 + WebKitGTK 4.1 backend: windows, web views, the page scheme,
// downloads and navigation policy. Everything that can be decided without a
// toolkit lives in the bridge, files and rendering modules.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/api.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/download_report.hpp"
#include "platform/shell/files.hpp"
#include "platform/shell/page_bootstrap.hpp"
#include "platform/shell/rendering.hpp"

namespace platform::shell {
namespace {

// A drain of the bridge on the main loop, at once or after `delay_ms`.
void schedule_drain(const std::weak_ptr<Bridge>& bridge, guint delay_ms) {
  // Runs on the main loop and locks the weak pointer, so a drain scheduled before the bridge was
  // released does nothing. Returning G_SOURCE_REMOVE makes each scheduled source fire once.
  auto source = [](gpointer data) -> gboolean {
    if (auto target = static_cast<std::weak_ptr<Bridge>*>(data)->lock()) target->drain();
    return G_SOURCE_REMOVE;
  };
  // The destroy notify deletes the heap copy of the weak pointer, one copy per scheduled source,
  // once that source is removed.
  auto free = [](gpointer data) { delete static_cast<std::weak_ptr<Bridge>*>(data); };
  // A zero delay uses an idle source at default priority; any other delay uses a timeout of that
  // many milliseconds.
  if (delay_ms == 0) {
    g_idle_add_full(G_PRIORITY_DEFAULT, source, new std::weak_ptr<Bridge>(bridge), free);
  } else {
    g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, source, new std::weak_ptr<Bridge>(bridge), free);
  }
}

// The page is served only from this scheme. kOrigin is the prefix that scheme requests, script
// messages and navigation checks compare against.
constexpr const char* kScheme = "tarnwick";
constexpr std::string_view kOrigin = "tarnwick://localhost/";
// Returned by run when creating a start-up window or running the setup hook fails.
constexpr int kFatalStatus = 101;

#ifdef TARNWICK_WEBDRIVER
// WebKitWebDriver starts the browser binary with "--automation" (unless the
// session names other arguments) and the inspector address in the environment.
bool started_for_automation() {
  // Either a non-empty inspector address in the environment or an "--automation" argument marks an
  // automation start.
  if (const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER"); inspector != nullptr && inspector[0] != '\0') {
    return true;
  }
  // /proc/self/cmdline holds the arguments separated by NUL bytes. Each argument is compared
  // whole, so "--automation=x" does not match.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (all.compare(start, end - start, "--automation") == 0) return true;
    start = end + 1;
  }
  return false;
}

// The test build's one extra command: makes the program emit an event.
CommandHandler with_test_commands(CommandHandler inner) {
  // Any other command goes to the wrapped handler, and false is returned when there is none.
  return [inner = std::move(inner)](Invocation inv) {
    if (inv.command != "__tarnwick_test_emit") return inner ? inner(std::move(inv)) : false;
    auto event = inv.args.find("event");
    // A missing or non-string event key rejects the call but still returns true.
    if (event == inv.args.end() || !event->is_string()) {
      inv.responder->reject("command __tarnwick_test_emit missing required key event");
      return true;
    }
    // The payload key is optional; without it a default-constructed Json is emitted.
    inv.app->emit(event->get<std::string>(), inv.args.value("payload", Json()));
    inv.responder->resolve(nullptr);
    return true;
  };
}
#endif

// The extension string of each device EGL lists; no GL driver is loaded for it.
std::optional<std::vector<std::string>> egl_devices() {
  // Client extensions are queried without a display. Without device enumeration the result is
  // nullopt, which the constructor passes on to choose_acceleration.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (client == nullptr || !has_extension(client, "EGL_EXT_device_enumeration")) {
    return std::nullopt;
  }
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  EGLint count = 0;
  // The first call, with no array, gets the device count and the second fills the vector; a
  // negative count is clamped to zero for the size.
  if (query_devices == nullptr || query_string == nullptr || !query_devices(0, nullptr, &count)) return std::nullopt;
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(std::max(count, 0)));
  if (!devices.empty() && !query_devices(count, devices.data(), &count)) return std::nullopt;
  std::vector<std::string> extensions;
  // A device with no extension string gets an empty entry, so there is still one string per
  // device.
  for (EGLint i = 0; i < count; ++i) {
    const char* e = query_string(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS);
    extensions.emplace_back(e != nullptr ? e : "");
  }
  return extensions;
}

std::string download_directory() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // Only an absolute special folder is used; otherwise the result is Downloads under the home
  // directory.
  if (dir != nullptr && dir[0] == '/') return dir;
  return std::string(g_get_home_dir()) + "/Downloads";
}

class GtkShell;

// One download of a page, from its first signal to the event the page hears.
struct DownloadWatch {
  // Weak, so a download that ends after the shell released its bridge emits nothing.
  std::weak_ptr<Bridge> bridge;
  DownloadReport report;
};

// Per-window user data for the view's signal handlers. It is freed with the window's destroy
// handler, which is why window_destroyed disconnects the view handlers that use it.
struct ViewLink {
  GtkShell* shell;
  ViewId view;
};

// Serves as the public Shell and as the WindowBackend the bridge drives; windows_ maps each view
// id to its widget pair.
class GtkShell final : public Shell, public WindowBackend {
 public:
  GtkShell(ShellConfig config, CommandHandler handler, SetupHook hook);
  ~GtkShell() override;

  int run() override;

  // WindowBackend (UI thread)
  void evaluate(ViewId view, const std::string& script) override;
  bool has_window(std::string_view label) override { return find(label) != nullptr; }
  Result<void> create_window(const WindowSpec& spec) override;
  Result<void> focus_window(std::string_view label) override;
  Result<void> close_window(std::string_view label) override;
  Result<void> set_window_size_px(std::string_view label, std::uint32_t width, std::uint32_t height) override;
  Result<void> center_window(std::string_view label) override;
  std::optional<MonitorInfo> primary_monitor() override;
  Result<void> quit(int status) override;

 private:
  // center_window uses the stored width and height, not the widget's current allocation.
  struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    int width = 0, height = 0;  // last requested inner size, logical pixels
  };

  Window* find(std::string_view label);
  void window_destroyed(ViewId view);

  // Static GLib callbacks; each receives the shell, a ViewLink or a DownloadWatch as its user
  // data.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer link);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer link);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static void on_view_close(WebKitWebView*, gpointer link);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer link);
  static void on_window_destroy(GtkWidget*, gpointer link);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer watch);
  static void on_created_destination(WebKitDownload*, gchar* destination, gpointer watch);
  static void on_download_failed(WebKitDownload*, GError* error, gpointer watch);
  static void on_download_finished(WebKitDownload*, gpointer watch);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

  ShellConfig config_;
  SetupHook hook_;
  // Shared so scheduled drains and download watches can hold weak links to it.
  std::shared_ptr<Bridge> bridge_;
  WebKitWebContext* context_ = nullptr;
  bool automation_ = false;
  Acceleration acceleration_ = Acceleration::webkit_default;
  // Ids start at 1 and only increase, so a closed window's id is not handed out again.
  ViewId next_view_ = 1;
  // Keyed by view id; create_window keeps labels unique across entries by a linear find.
  std::map<ViewId, Window> windows_;
  // True only while gtk_main runs; quit and window_destroyed check it before calling
  // gtk_main_quit.
  bool running_ = false;
  int exit_status_ = 0;
};

GtkShell::GtkShell(ShellConfig config, CommandHandler handler, SetupHook hook)
    : config_(std::move(config)), hook_(std::move(hook)) {
#ifdef TARNWICK_WEBDRIVER
  // In the WebDriver build, automation is detected at start and the test command is layered over
  // the program's handler before the bridge receives it.
  automation_ = started_for_automation();
  handler = with_test_commands(std::move(handler));
#endif
  // Wakes the main loop from any thread; the weak link keeps a late wake harmless.
  auto wake_target = std::make_shared<std::weak_ptr<Bridge>>();
  // The wake callback must exist before the bridge does, so it captures a shared holder that is
  // filled with the weak pointer right after construction.
  bridge_ = std::make_shared<Bridge>(std::move(handler), config_.allowed,
                                     [wake_target] { schedule_drain(*wake_target, 0); }, config_.version);
  *wake_target = bridge_;
  // About a display frame: a page that is sent thousands of events a second
  // takes them in some sixty scripts.
  bridge_->pace_events(std::chrono::milliseconds(16), [wake_target](std::chrono::milliseconds delay) {
    // The paced drain's delay in milliseconds becomes a GLib timeout; a zero delay becomes an idle
    // source.
    schedule_drain(*wake_target, static_cast<guint>(delay.count()));
  });

  // Decided once per shell; create_window applies it to every view's settings.
  acceleration_ = choose_acceleration(egl_devices(), std::getenv);
#ifdef TARNWICK_WEBDRIVER
  std::fprintf(stderr, "web views: hardware acceleration %s\n",
               acceleration_ == Acceleration::never ? "never (software GL only)" : "WebKit's default");
#endif

  // Storage goes under the data directory and cache under the user cache directory, both named by
  // the identifier that Shell::build checked for slashes and dot names.
  std::string data_dir = data_directory(config_.identifier, std::getenv("XDG_DATA_HOME"), g_get_home_dir());
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + config_.identifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  // The context keeps its own reference to the data manager, so the local one is dropped.
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  // Requests for tarnwick: URIs go to on_scheme_request with the shell as user data; the scheme is
  // then registered as secure and as CORS-enabled.
  webkit_web_context_register_uri_scheme(context_, kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // Every download of this context, including those that on_decide_policy starts, gets a
  // DownloadWatch in on_download_started.
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

GtkShell::~GtkShell() {
  // Detached first, so drains do not reach the shell while its windows are destroyed. Each destroy
  // runs window_destroyed, which erases the entry, so the loop ends.
  bridge_->detach();
  while (!windows_.empty()) gtk_widget_destroy(windows_.begin()->second.window);
  if (context_ != nullptr) g_object_unref(context_);
}

GtkShell::Window* GtkShell::find(std::string_view label) {
  for (auto& [id, w] : windows_) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

int GtkShell::run() {
  // Attached before any window exists, since create_window reports each view to the bridge.
  bridge_->attach(this);
  for (const auto& spec : config_.windows) {
    // The first window that fails ends start-up with status 101; windows already made stay until
    // the shell is destroyed.
    if (auto made = create_window(spec); !made) {
      std::fprintf(stderr, "error while creating window %s: %s\n", spec.label.c_str(), made.error().message().c_str());
      return kFatalStatus;
    }
  }
  // The hook runs after all configured windows exist and before the loop starts.
  if (hook_) {
    if (auto setup = hook_(*bridge_->app()); !setup) {
      std::fprintf(stderr, "error while running the setup hook: %s\n", setup.error().chain().c_str());
      return kFatalStatus;
    }
  }
  // With no windows the loop is skipped, because window_destroyed quits it only when the last
  // window goes.
  if (!windows_.empty()) {
    running_ = true;
    gtk_main();
    running_ = false;
  }
  bridge_->detach();
  return exit_status_;
}

Result<void> GtkShell::quit(int status) {
  // Fails outside gtk_main; otherwise the status is kept for run to return.
  if (!running_) return fail("the event loop is not running");
  exit_status_ = status;
  gtk_main_quit();
  return {};
}

void GtkShell::evaluate(ViewId view, const std::string& script) {
  auto it = windows_.find(view);
  // An id with no window, such as one already closed, is ignored.
  if (it == windows_.end()) return;
  // No cancellable and no callback are passed, so the script's result and any error are dropped.
  webkit_web_view_evaluate_javascript(it->second.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

Result<void> GtkShell::create_window(const WindowSpec& spec) {
  if (spec.label.empty()) return fail("a window needs a label");
  // Labels must be non-empty and unique, since the other window calls name windows by label.
  if (find(spec.label) != nullptr) return fail("a window with label " + spec.label + " already exists");
  ViewId id = next_view_++;
  Window w;
  w.label = spec.label;
  // Sizes are rounded to whole logical pixels, at least 1, and stored for center_window.
  w.width = std::max(1, static_cast<int>(std::lround(spec.width)));
  w.height = std::max(1, static_cast<int>(std::lround(spec.height)));

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), w.width, w.height);
  gtk_window_set_resizable(GTK_WINDOW(w.window), spec.resizable ? TRUE : FALSE);
  // When either minimum is given, both are set, with 1 for the missing one.
  if (spec.min_width || spec.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(spec.min_width.value_or(1)));
    hints.min_height = static_cast<int>(std::lround(spec.min_height.value_or(1)));
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // The icon is RGBA, 4 bytes per pixel with unpadded rows; for example 32×32 needs 4096 bytes,
  // and any other length leaves the window without an icon.
  const std::size_t icon_size = std::size_t{config_.icon_width} * config_.icon_height * 4;
  if (icon_size > 0 && config_.icon_rgba.size() == icon_size) {
    // g_bytes_new copies the data, so the pixbuf does not point into config_.
    GBytes* bytes = g_bytes_new(config_.icon_rgba.data(), icon_size);
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(config_.icon_width),
                                                static_cast<int>(config_.icon_height),
                                                static_cast<int>(config_.icon_width * 4));
    gtk_window_set_icon(GTK_WINDOW(w.window), icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bootstrap runs at document start in the top frame only, before the page's own scripts.
  WebKitUserScript* bootstrap =
      webkit_user_script_new(kPageBootstrap, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bootstrap);
  webkit_user_script_unref(bootstrap);
  // One link per window, shared by the script-message, load, close and process handlers and freed
  // with the destroy handler.
  auto* link = new ViewLink{this, id};
  // Messages posted to the "tarnwick" handler name arrive in on_script_message.
  g_signal_connect_data(content, "script-message-received::tarnwick", G_CALLBACK(on_script_message), link, nullptr,
                        G_CONNECT_DEFAULT);
  webkit_user_content_manager_register_script_message_handler(content, "tarnwick");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Without a "never" decision, WebKit's own acceleration policy stays.
  if (acceleration_ == Acceleration::never) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
#ifdef TARNWICK_WEBDRIVER
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  // The view takes the context, content manager and settings as construction properties and keeps
  // its own references, so the local settings and content references are dropped after.
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                        content, "settings", settings, "is-controlled-by-automation",
                                        automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), link);
  // The policy handler uses no per-window data, so it gets the shell rather than the link.
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(w.view, "close", G_CALLBACK(on_view_close), link);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), link);
  // The link lives as long as the window; it is freed with the window's destroy handler.
  g_signal_connect_data(w.window, "destroy", G_CALLBACK(on_window_destroy), link,
                        [](gpointer data, GClosure*) { delete static_cast<ViewLink*>(data); }, G_CONNECT_DEFAULT);

  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  // The view and window pointers are copied before w is moved into the map.
  WebKitWebView* view = w.view;
  GtkWidget* window = w.window;
  windows_.emplace(id, std::move(w));
  // Told before the load starts, so the bridge knows the view by the time the page can send
  // messages.
  bridge_->view_added(id, spec.label);

  std::string path = spec.url;
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  webkit_web_view_load_uri(view, (std::string(kOrigin) + path).c_str());
  gtk_widget_show_all(window);
  return {};
}

void GtkShell::window_destroyed(ViewId view) {
  auto it = windows_.find(view);
  if (it == windows_.end()) return;
  // No page message, load or process event may reach the link once the window is gone.
  WebKitWebView* web = it->second.view;
  // Disconnects by handler function the four handlers that use the link, which is freed with the
  // destroy handler right after.
  g_signal_handlers_disconnect_matched(webkit_web_view_get_user_content_manager(web), G_SIGNAL_MATCH_FUNC, 0, 0,
                                       nullptr, reinterpret_cast<gpointer>(on_script_message), nullptr);
  g_signal_handlers_disconnect_matched(web, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(on_load_changed), nullptr);
  g_signal_handlers_disconnect_matched(web, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(on_view_close), nullptr);
  g_signal_handlers_disconnect_matched(web, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(on_web_process_terminated), nullptr);
  // Erased before the bridge is told, so handlers that look the id up find nothing from here on.
  windows_.erase(it);
  bridge_->view_gone(view);
  // Closing the last window ends gtk_main; run then returns the status set by quit, or 0.
  if (windows_.empty() && running_) gtk_main_quit();
}

Result<void> GtkShell::focus_window(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return fail("window not found: " + std::string(label));
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

Result<void> GtkShell::close_window(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return fail("window not found: " + std::string(label));
  gtk_widget_destroy(w->window);
  return {};
}

Result<void> GtkShell::set_window_size_px(std::string_view label, std::uint32_t width, std::uint32_t height) {
  Window* w = find(label);
  if (w == nullptr) return fail("window not found: " + std::string(label));
  // Physical pixels are divided by the widget's scale, at least 1; for example 1600×1200 at scale
  // 2 gives 800×600 logical pixels.
  double scale = std::max(1, gtk_widget_get_scale_factor(w->window));
  w->width = std::max(1, static_cast<int>(std::lround(width / scale)));
  w->height = std::max(1, static_cast<int>(std::lround(height / scale)));
  gtk_window_resize(GTK_WINDOW(w->window), w->width, w->height);
  return {};
}

Result<void> GtkShell::center_window(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return fail("window not found: " + std::string(label));
  GdkDisplay* display = gtk_widget_get_display(w->window);
  GdkMonitor* monitor = nullptr;
  // Prefers the monitor the window is on. An unrealized window has no GdkWindow, so the primary or
  // first monitor is used.
  if (GdkWindow* gdk = gtk_widget_get_window(w->window)) monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return fail("no monitor to centre on");
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  // Uses the stored requested size; a window larger than the monitor is placed at its top-left
  // corner.
  int x = area.x + std::max(0, (area.width - w->width) / 2);
  int y = area.y + std::max(0, (area.height - w->height) / 2);
  gtk_window_move(GTK_WINDOW(w->window), x, y);
  return {};
}

std::optional<MonitorInfo> GtkShell::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);  // the whole display, in logical pixels
  // Logical geometry times the integer scale gives physical pixels; for example 1920×1080 at scale
  // 2 reports 3840×2160 and 2.0.
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  return MonitorInfo{static_cast<std::uint32_t>(area.width * scale), static_cast<std::uint32_t>(area.height * scale),
                     static_cast<double>(scale)};
}

// --- signal handlers --------------------------------------------------------

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // The key comes from the path alone; a missing or empty path asks for "/index.html".
  std::string key = asset_key_for(raw_path != nullptr ? raw_path : "");
  std::optional<Bytes> body;
  // Only requests under the exact origin, host localhost and trailing slash, are answered; any
  // other host of the scheme gets the not-found error.
  if (uri.starts_with(kOrigin) && self->config_.asset) body = self->config_.asset(key);
  if (!body) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", key.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap, and GBytes deletes it when its last reference goes, so it outlives
  // this handler while the stream is read.
  auto* owned = new Bytes(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<Bytes*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // The type is chosen from the key, so "/" is served as text/html.
  std::string type(mime_type_for(key));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Also as a header, so the page's fetch() sees the type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response, stream and bytes were handed to WebKit; only this function's references are
  // dropped here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer link_ptr) {
  auto* link = static_cast<ViewLink*>(link_ptr);
  auto it = link->shell->windows_.find(link->view);
  // A message for a window already erased is ignored.
  if (it == link->shell->windows_.end()) return;
  // Only the embedded page may call the shell.
  const char* page = webkit_web_view_get_uri(it->second.view);
  // Checks the view's current URI, so a page navigated off the origin is not passed to the bridge.
  if (page == nullptr || !std::string_view(page).starts_with(kOrigin)) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!jsc_value_is_string(value)) return;
  // jsc_value_to_string returns a newly allocated string, freed once the bridge has it.
  char* text = jsc_value_to_string(value);
  link->shell->bridge_->page_message(link->view, text);
  g_free(text);
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer link_ptr) {
  auto* link = static_cast<ViewLink*>(link_ptr);
  // Only the commit stage resets the bridge's state for this view; the started, redirected and
  // finished stages are ignored.
  if (event == WEBKIT_LOAD_COMMITTED) link->shell->bridge_->page_reset(link->view);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  // Returning FALSE leaves responses to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's own: show or download
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);  // the page opens no windows of its own
    return TRUE;
  }
  // Only navigation decisions reach here, since the other two types have already returned.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view uri = target != nullptr ? target : "";
  if (uri.starts_with(kOrigin)) {
    webkit_policy_decision_use(decision);
  } else if (uri.starts_with("blob:") || uri.starts_with("data:")) {
    webkit_policy_decision_download(decision);  // the page's exports: saved, never shown in place of the page
  } else {
    webkit_policy_decision_ignore(decision);  // dropped files, outside links: open nothing
  }
  return TRUE;
}

void GtkShell::on_view_close(WebKitWebView*, gpointer link_ptr) {
  auto* link = static_cast<ViewLink*>(link_ptr);
  auto it = link->shell->windows_.find(link->view);
  if (it != link->shell->windows_.end()) gtk_widget_destroy(it->second.window);
}

void GtkShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                         gpointer link_ptr) {
  // The page is gone now, not when the next one commits: until then the view
  // shows a blank document, and nothing meant for the old page may reach it.
  auto* link = static_cast<ViewLink*>(link_ptr);
  link->shell->bridge_->page_reset(link->view);
  // A page whose web process died shows nothing; load it again unless the program asked for it.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // A page that takes its process down again at once is left as it is, not reloaded in a loop.
  constexpr gint64 kMinReloadGapUs = 5'000'000;
  gint64 now = g_get_monotonic_time();
  // The last crash time is kept on the view itself and freed with g_free when the view goes.
  auto* last = static_cast<gint64*>(g_object_get_data(G_OBJECT(view), "tw-last-crash"));
  // A crash within 5 seconds of the previous one counts as a repeat; for crashes at 10 s and 13 s,
  // only the first reloads.
  bool again = last != nullptr && now - *last < kMinReloadGapUs;
  if (last == nullptr) {
    last = g_new(gint64, 1);
    g_object_set_data_full(G_OBJECT(view), "tw-last-crash", last, g_free);
  }
  *last = now;
  const char* uri = webkit_web_view_get_uri(view);
  std::fprintf(stderr, "web process of %s ended (reason %d)%s\n", uri != nullptr ? uri : "a page",
               static_cast<int>(reason), again ? "" : "; reloading");
  if (!again) webkit_web_view_reload(view);
}

void GtkShell::on_window_destroy(GtkWidget*, gpointer link_ptr) {
  auto* link = static_cast<ViewLink*>(link_ptr);
  link->shell->window_destroyed(link->view);
}

void GtkShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  // Owned by the download, so it lives as long as the signals that use it.
  auto* watch = new DownloadWatch{self->bridge_, {}};
  // Data attached to an object is freed when that object is finalized, which deletes the watch and
  // its report.
  g_object_set_data_full(G_OBJECT(download), "tw-download", watch,
                         [](gpointer data) { delete static_cast<DownloadWatch*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
  g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), watch);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), watch);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), watch);
}

gboolean GtkShell::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer watch_ptr) {
  auto* watch = static_cast<DownloadWatch*>(watch_ptr);
  // The suggested name is recorded before cleaning, so the event echoes what the page asked for.
  watch->report.asked(suggested != nullptr ? suggested : "");
  std::string dir = download_directory();
  // Creates the download folder if needed. On failure the reason is recorded before cancelling, so
  // it is the first reason kept rather than a later cancellation error.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    watch->report.failed("the download folder " + dir + " could not be made: " + g_strerror(errno));
    webkit_download_cancel(download);
    return TRUE;
  }
  // Taken names get a numbered variant; overwrite is off as well, so a file made at that path
  // after the existence check is not replaced.
  std::string path = unique_download_path(dir, download_file_name(suggested != nullptr ? suggested : ""),
                                          [](const std::string& p) { return g_file_test(p.c_str(), G_FILE_TEST_EXISTS); });
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, path.c_str());
  // TRUE tells WebKit the destination was decided here.
  return TRUE;
}

void GtkShell::on_created_destination(WebKitDownload*, gchar* destination, gpointer watch_ptr) {
  std::string path = destination != nullptr ? destination : "";
  // A file: URI is turned into a local path; if the conversion fails, it is kept as given.
  if (path.starts_with("file:")) {
    if (gchar* local = g_filename_from_uri(path.c_str(), nullptr, nullptr)) {
      path = local;
      g_free(local);
    }
  }
  static_cast<DownloadWatch*>(watch_ptr)->report.created(std::move(path));
}

void GtkShell::on_download_failed(WebKitDownload*, GError* error, gpointer watch_ptr) {
  // A null error or message passes an empty reason, which DownloadReport replaces with a generic
  // text.
  static_cast<DownloadWatch*>(watch_ptr)->report.failed(error != nullptr && error->message != nullptr ? error->message : "");
}

// Sent after "failed" too, so the page hears once, at the end.
void GtkShell::on_download_finished(WebKitDownload*, gpointer watch_ptr) {
  auto* watch = static_cast<DownloadWatch*>(watch_ptr);
  // finished() answers only once, so each download sends at most one event.
  auto event = watch->report.finished();
  auto bridge = watch->bridge.lock();
  // A shell whose bridge is gone, or a report already told, emits nothing.
  if (event && bridge) bridge->emit(event->name, std::move(event->payload));
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  WebKitApplicationInfo* info = webkit_application_info_new();
  // The session sees the product name as the application name.
  webkit_application_info_set_name(info, self->config_.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer self_ptr) {
  // The session drives the program's first window; it never opens browser windows of its own.
  auto* self = static_cast<GtkShell*>(self_ptr);
  // With no configured windows, or with the first one already closed, no view is given.
  if (self->config_.windows.empty()) return nullptr;
  Window* w = self->find(self->config_.windows.front().label);
  return w != nullptr ? w->view : nullptr;
}

}  // namespace

Result<std::unique_ptr<Shell>> Shell::build(ShellConfig config, CommandHandler handler, SetupHook hook) {
  // GTK is initialized before any widget; gtk_init_check returns false without a display instead
  // of exiting.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot start GTK: no display");
  // The identifier names a directory under the data and cache roots, so slashes and the dot names
  // are refused.
  if (config.identifier.empty() || config.identifier.find('/') != std::string::npos || config.identifier == "." ||
      config.identifier == "..") {
    return fail("invalid application identifier");
  }
  if (!config.asset) return fail("the shell config has no page files");
  g_set_application_name(config.product_name.c_str());
  return std::unique_ptr<Shell>(new GtkShell(std::move(config), std::move(handler), std::move(hook)));
}

}  // namespace platform::shell
