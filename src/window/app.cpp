/*
 * Runs the application from collected builder settings to process exit: it owns the command
 * groups, the window and webview records, the page bridge and the lifecycle state. A builder hands
 * its parts to an App, which sets up the groups and then enters the platform loop; the loop calls
 * back to create windows, report window events and deliver page messages. Messages from pages go
 * through the dispatcher to a group, and the answers return as a scheme reply or as a script run
 * in the page. Records are shared between threads under two mutexes, and work for the native side
 * is mostly posted to the main thread.
 */
#include "window/app.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "bridge/invoke_key.hpp"
#include "bridge/ipc_request.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/result_script.hpp"
#include "support/panic.hpp"
#include "window/label.hpp"
#include "window/page_url.hpp"
#include "window/scripts.hpp"

namespace quarnel::window {

std::expected<void, std::string> CommandGroup::initialize(App&, const nlohmann::json&) { return {}; }

// A false result leaves the resolver untouched, so it must mean that this group does not know the
// command. Once a command is recognised the invocation has to be answered here, which is why the
// rejection comes before returning true.
bool CommandGroup::handle(bridge::Invocation& invocation) {
  const auto known = commands();
  if (std::ranges::find(known, invocation.command) == known.end()) return false;
  // Only a capability set that grants the command gets here; this program
  // ships none, and the built-in bodies are not part of it.
  invocation.resolver.reject(fmt::format("plugin:{}|{} is not available in this program", name(), invocation.command));
  return true;
}

namespace {

// Serves queued channel data to the page; its one command is never
// capability-checked.
class ChannelGroup final : public CommandGroup {
 public:
  // The queue is shared rather than owned outright, because the App keeps its own pointer to the
  // same object and hands a copy to this group.
  explicit ChannelGroup(std::shared_ptr<bridge::ChannelDataQueue> queue) : queue_(std::move(queue)) {}
  std::string_view name() const override { return kChannelGroupName; }
  std::vector<std::string_view> commands() const override { return {"fetch"}; }
  bool handle(bridge::Invocation& invocation) override {
    if (invocation.command != "fetch") return false;
    invocation.resolver.respond(bridge::channel_fetch(invocation.headers, *queue_));
    return true;
  }

 private:
  std::shared_ptr<bridge::ChannelDataQueue> queue_;
};

// Gathers the commands that the permissions under the "core:" entry allow, so "path" reads the
// entry "core:path". Two permissions that allow the same command add it twice, which does no harm
// to a membership test. A group without an entry gets an empty list.
std::vector<std::string> catalogue_commands(const context::PermissionCatalogue& catalogue, const std::string& group) {
  std::vector<std::string> commands;
  const auto it = catalogue.find("core:" + group);
  if (it == catalogue.end()) return commands;
  for (const auto& [id, permission] : it->second.permissions)
    commands.insert(commands.end(), permission.allow_commands.begin(), permission.allow_commands.end());
  return commands;
}

platform::InitScript to_init_script(const bridge::PageScript& script) { return {script.source, script.main_frame_only}; }

}  // namespace

std::vector<std::unique_ptr<CommandGroup>> builtin_groups(const context::PermissionCatalogue& catalogue,
                                                          std::shared_ptr<bridge::ChannelDataQueue> queue) {
  // The order here is kept in groups_, so it also decides the order in which built-in groups are
  // initialised, add their page scripts and hear events. A nullopt marks a group that brings no
  // script.
  const std::pair<const char*, std::optional<platform::InitScript>> builtins[] = {
      {"path", to_init_script(bridge::path_script())},
      {"event", to_init_script(bridge::event_script())},
      {"window", to_init_script(bridge::drag_region_script())},
      {"webview", to_init_script(bridge::print_script())},
      {"app", std::nullopt},
      {"resources", std::nullopt},
      {"image", std::nullopt},
      {"menu", std::nullopt},
  };
  std::vector<std::unique_ptr<CommandGroup>> groups;
  for (const auto& [name, script] : builtins)
    groups.push_back(std::make_unique<NamedGroup>(name, catalogue_commands(catalogue, name), script));
  // The channel group has a class of its own because it really answers its command, where the
  // named groups take their commands from the catalogue.
  groups.push_back(std::make_unique<ChannelGroup>(std::move(queue)));
  return groups;
}

// ---- Builder -------------------------------------------------------------------

Builder::Builder() = default;

Builder& Builder::plugin(std::unique_ptr<CommandGroup> group) {
  groups_.push_back(std::move(group));
  return *this;
}
Builder& Builder::register_uri_scheme(std::string scheme, platform::SchemeHandler handler) {
  schemes_.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}
Builder& Builder::init_script(platform::InitScript script) {
  scripts_.push_back(std::move(script));
  return *this;
}
// Holds a single handler, so a second call replaces the first, unlike the schemes, scripts, groups
// and setup hooks, which add up. Setting one also keeps the App from installing its default
// message handler.
Builder& Builder::on_ipc_message(platform::MessageHandler handler) {
  ipc_handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_hooks_.push_back(std::move(hook));
  return *this;
}
Builder& Builder::on_run_event(RunEventCallback callback) {
  callback_ = std::move(callback);
  return *this;
}

std::expected<int, Error> Builder::run(context::Context context,
                                       std::unique_ptr<platform::Platform> platform) {
  // This check has to come before the App is built, since its constructor already asks the
  // platform for the main thread.
  if (!platform) return std::unexpected(make_error(ErrorKind::Platform, "no window shell"));
  // The App lives on this stack frame until the loop has returned. Queued tasks and handlers hold
  // plain pointers to it and rely on that. Groups are initialised before the loop starts, so no
  // window exists yet when they run, and a failing group means that the loop is never entered.
  App app(std::move(context), std::move(platform), *this);
  if (auto ok = app.initialize_groups(); !ok) return std::unexpected(ok.error());
  return app.run_loop();
}

// ---- App: construction and groups ----------------------------------------------

App::App(context::Context context, std::unique_ptr<platform::Platform> platform, Builder& builder)
    : context_(std::move(context)),
      platform_(std::move(platform)),
      schemes_(std::move(builder.schemes_)),
      scripts_(std::move(builder.scripts_)),
      ipc_handler_(std::move(builder.ipc_handler_)),
      setup_hooks_(std::move(builder.setup_hooks_)),
      callback_(std::move(builder.callback_)) {
  main_thread_ = platform_->main_thread();
  // A per-launch key proves that an invocation comes from a page that got
  // the bridge scripts; without a random source there is no such proof.
  auto key = bridge::generate_invoke_key();
  if (!key) panic("failed to create the invoke key: " + key.error());
  invoke_key_ = std::move(*key);
  // The catalogue is read through this pointer just below and the dispatcher receives it too, so a
  // context without capabilities gets an empty set instead of a null pointer.
  if (!context_.capabilities) context_.capabilities = std::make_shared<const context::CapabilitySet>();

  // Built-in groups must fill the front of the vector, because builtin_count_ is the index where
  // the registered ones begin. With the eight named groups and the channel group it is 9, so
  // indexes 0 to 8 are built in and a first plugin sits at 9. Inserting a group at the front later
  // would break that split.
  groups_ = builtin_groups(context_.capabilities->catalogue, channel_queue_);
  builtin_count_ = groups_.size();
  for (auto& group : builder.groups_) groups_.push_back(std::move(group));
  builder.groups_.clear();

  std::vector<std::string> schemes;
  for (const auto& [name, handler] : schemes_) schemes.push_back(name);
  dispatcher_ = std::make_unique<bridge::Dispatcher>(invoke_key_, context_.capabilities,
                                                     page_base_url(context_.config), std::move(schemes));
  for (auto& group : groups_) {
    // The handler keeps a plain pointer to the group. It stays good when the vector moves its
    // elements, since the group itself is on the heap, but a group must not be removed while the
    // dispatcher can still call it.
    CommandGroup* g = group.get();
    dispatcher_->register_plugin(std::string(g->name()), [g](bridge::Invocation& inv) { return g->handle(inv); });
  }
  if (!ipc_handler_) {
    ipc_handler_ = [this](platform::WebviewId id, std::string text, std::string url) {
      handle_script_message(id, std::move(text), std::move(url));
    };
  }
  // Added after the list of scheme names was copied for the dispatcher, so that list holds just
  // the builder's schemes. Being last also matters in create_window, which keeps the first handler
  // for a name: a builder scheme called "ipc" would win over this one.
  schemes_.emplace_back("ipc", [this](platform::WebviewId id, platform::SchemeRequest request,
                                      platform::SchemeResponder respond) {
    answer_ipc_scheme(id, std::move(request), std::move(respond));
  });
}

// ---- App: the page bridge ----------------------------------------------------------

std::vector<platform::InitScript> App::page_scripts(const context::WindowConfig& c) const {
  // window.ipc first, then the bridge, the groups' scripts (those registered
  // on the builder before the built-in ones), the application's extra
  // scripts, and the zoom keys last.
  std::vector<platform::InitScript> scripts{{std::string(scripts::ipc), true}};
  bridge::BridgeScriptOptions options;
  options.invoke_key = invoke_key_;
  // Window and webview share one label because create_window makes one webview per window and
  // files both records under the same name.
  options.window_label = c.label;
  options.webview_label = c.label;
  options.freeze_prototype = context_.config.app.security.freezePrototype;
  options.pattern = "brownfield";
  options.use_https_scheme = c.useHttpsScheme;
  for (const auto& script : bridge::bridge_scripts(options)) scripts.push_back(to_init_script(script));
  const auto add_group_scripts = [&](auto first, auto last) {
    for (auto it = first; it != last; ++it) {
      auto extra = (*it)->init_scripts();
      scripts.insert(scripts.end(), extra.begin(), extra.end());
    }
  };
  add_group_scripts(groups_.begin() + builtin_count_, groups_.end());
  add_group_scripts(groups_.begin(), groups_.begin() + builtin_count_);
  scripts.insert(scripts.end(), scripts_.begin(), scripts_.end());
  if (c.zoomHotkeysEnabled) scripts.push_back(to_init_script(bridge::zoom_keys_script()));
  return scripts;
}

bridge::WebviewContext App::webview_context(const std::string& label) {
  bridge::WebviewContext ctx;
  ctx.webview_label = label;
  // The window is looked up at the time of the call, not now, so a webview that has closed in the
  // meantime gives nothing rather than an old label. The lookup reads the App and therefore needs
  // it alive.
  ctx.window_label = [this, label]() -> std::optional<std::string> {
    auto record = webview(label);
    if (!record) return std::nullopt;
    return record->window_label;
  };
  // The main thread handle is captured by value so that a late answer can post, and be refused,
  // without reading any member of the App. The app pointer is only followed inside the posted
  // task.
  ctx.evaluate = [main_thread = main_thread_, app = this, label](std::string script) {
    return evaluate_in(main_thread, app, label, std::move(script));
  };
  return ctx;
}

void App::answer_ipc_scheme(platform::WebviewId id, platform::SchemeRequest request,
                            platform::SchemeResponder respond) {
  const auto record = webview_by_id(id);
  // The headers are moved out, so from here on they must be read from this local and not from the
  // request. The body reader below refers to both by reference, which ties it to the duration of
  // this call.
  bridge::Headers headers(std::make_move_iterator(request.headers.begin()),
                          std::make_move_iterator(request.headers.end()));
  // A request whose key does not match is dropped unanswered by the
  // dispatcher, so its body is never needed. Not reading it keeps bodies the
  // engine cannot hand over safely (blobs) away from pages without the key.
  auto read_body = [this, &headers, &request]() -> bridge::Bytes {
    const std::string* key = bridge::find_header(headers, "Bridge-Invoke-Key");
    if (!key || !bridge::invoke_keys_equal(*key, invoke_key_)) return {};
    return request.read_body();
  };
  bridge::answer_ipc_request(
      request.method, request.uri, headers, std::move(read_body), record.has_value(),
      [this, label = record ? record->label : std::string()](bridge::InvocationRequest r, bridge::Responder answer) {
        dispatcher_->dispatch(webview_context(label), std::move(r), std::move(answer));
      },
      [respond = std::move(respond)](bridge::SchemeReply reply) mutable {
        respond(platform::SchemeResponse{false, reply.status, std::move(reply.headers), std::move(reply.body)});
      });
}

void App::handle_script_message(platform::WebviewId id, std::string text, std::string page_url) {
  const auto record = webview_by_id(id);
  if (!record) return;  // the webview has gone: nobody to answer
  const auto url = support::Url::parse(page_url);
  auto request = url ? bridge::parse_script_message(text, *url)
                     : std::expected<bridge::InvocationRequest, std::string>(std::unexpected("invalid page URL"));
  // Without a parsed request there are no callback ids to answer to, so the error goes to the
  // page's console instead.
  if (!request) {
    (void)evaluate_script(record->label, bridge::console_error_script(request.error()));
    return;
  }
  // Both ids are copied out first because the request is moved into the dispatcher in the same
  // call that builds the responder. Reading them there would depend on the order in which the
  // arguments are evaluated.
  const auto callback = request->callback;
  const auto error = request->error;
  auto context = webview_context(record->label);
  dispatcher_->dispatch(context, std::move(*request),
                        [evaluate = context.evaluate, callback, error](bridge::InvokeResponse answer) {
                          (void)evaluate(bridge::result_script(answer, callback, error));
                        });
}

std::expected<void, std::string> App::evaluate_script(const std::string& label, std::string script) {
  return evaluate_in(main_thread_, this, label, std::move(script));
}

std::expected<void, std::string> App::evaluate_in(const platform::MainThread& main_thread, App* app, const std::string& label,
                                                  std::string script) {
  // Always queued, so scripts reach a page in the order they were sent from
  // any thread. The task only runs while the loop (and so the App) lives; a
  // caller that outlives it, such as a command still answering on a worker,
  // gets the closed-loop error instead of touching a gone App.
  auto posted = main_thread.post([app, label, script = std::move(script)]() mutable {
    // The label is resolved when the task runs, so a script for a webview that has closed since is
    // dropped quietly. Success from this function therefore means that the script was queued, not
    // that it ran.
    if (const auto record = app->webview(label)) app->platform_->evaluate_script(record->id, std::move(script));
  });
  if (!posted) return std::unexpected(posted.error().message());
  return {};
}

std::expected<void, Error> App::initialize_groups() {
  // Built-in groups first, in their fixed order, then the registered ones in
  // registration order. Each gets its entry of the plugin map, or null.
  for (auto& group : groups_) {
    const std::string name(group->name());
    const auto it = context_.config.plugins.find(name);
    const nlohmann::json settings = it == context_.config.plugins.end() ? nlohmann::json() : it->second;
    if (auto ok = group->initialize(*this, settings); !ok)
      return std::unexpected(make_error(ErrorKind::Plugin, ok.error()));
    // Recorded only after the group has accepted its settings; the first failure ends the loop and
    // leaves the remaining groups uninitialised.
    initialised_.emplace_back(name, settings);
  }
  return {};
}

// ---- App: windows ------------------------------------------------------------------

namespace {

// There are three outcomes: an empty optional when no proxy is configured, a filled one for a
// usable address, and an error for anything else, so a bad address stops window creation instead
// of being ignored.
std::expected<std::optional<platform::Proxy>, Error> proxy_of(const context::WindowConfig& c) {
  if (!c.proxyUrl) return std::nullopt;
  const auto& url = *c.proxyUrl;
  platform::ProxyKind kind;
  if (url.scheme() == "http") kind = platform::ProxyKind::Http;
  else if (url.scheme() == "socks5") kind = platform::ProxyKind::Socks5;
  else return std::unexpected(make_error(ErrorKind::InvalidProxyUrl));
  if (!url.has_host() || url.hostname().empty()) return std::unexpected(make_error(ErrorKind::InvalidProxyUrl));
  const auto port = url.port_number().value_or(kind == platform::ProxyKind::Http ? 80 : 1080);
  return platform::Proxy{kind, url.hostname(), port};
}

platform::NativeWindowOptions window_options(const context::WindowConfig& c, const InitialGeometry& g) {
  platform::NativeWindowOptions o;
  o.title = c.title;
  o.inner_size = g.inner_size;
  o.position = g.position;
  // One configured bound is enough to set a minimum, and the other side then falls to 0. A
  // minWidth of 400 alone gives 400 by 0, which leaves the height without a lower limit.
  if (c.minWidth || c.minHeight) o.min_size = LogicalSize{c.minWidth.value_or(0), c.minHeight.value_or(0)};
  if (c.maxWidth || c.maxHeight) o.max_size = LogicalSize{c.maxWidth.value_or(0), c.maxHeight.value_or(0)};
  o.resizable = c.resizable;
  o.maximizable = c.maximizable;
  o.minimizable = c.minimizable;
  o.closable = c.closable;
  o.fullscreen = c.fullscreen;
  o.maximized = c.maximized;
  o.focus = c.focus;
  o.focusable = c.focusable;
  o.visible = c.visible;
  o.decorations = c.decorations;
  o.transparent = c.transparent;
  o.always_on_top = c.alwaysOnTop;
  o.always_on_bottom = c.alwaysOnBottom;
  o.visible_on_all_workspaces = c.visibleOnAllWorkspaces;
  o.content_protected = c.contentProtected;
  o.skip_taskbar = c.skipTaskbar;
  o.shadow = c.shadow;
  o.window_classname = c.windowClassname;
  o.theme = c.theme;
  o.background_color = c.backgroundColor;
  return o;
}

}  // namespace

std::expected<void, Error> App::create_window(const context::WindowConfig& c) {
  // Labels are checked before anything native is made.
  if (!is_valid_label(c.label)) return std::unexpected(make_error(ErrorKind::InvalidLabel));
  if (window(c.label)) return std::unexpected(make_error(ErrorKind::WindowLabelTaken, c.label));
  if (webview(c.label)) return std::unexpected(make_error(ErrorKind::WebviewLabelTaken, c.label));

  std::optional<platform::WindowId> parent;
  if (c.parent) {
    const auto owner = window(*c.parent);
    if (!owner) return std::unexpected(make_error(ErrorKind::WindowNotFound));
    parent = owner->id;
  }

  // The webview is prepared before the window exists: address, scripts, schemes.
  auto url = resolve_page_url(c.url, context_.config);
  if (!url) return std::unexpected(url.error());
  auto proxy = proxy_of(c);
  if (!proxy) return std::unexpected(proxy.error());

  platform::NativeWebviewOptions wv;
  wv.label = c.label;
  wv.url = url->href() == "about:blank" ? std::string() : url->href();
  wv.user_agent = c.userAgent;
  wv.additional_browser_args = c.additionalBrowserArgs;
  wv.drag_drop = c.dragDropEnabled;
  wv.javascript_disabled = c.javascriptDisabled;
  wv.incognito = c.incognito;
  wv.data_directory = c.dataDirectory;
  wv.data_store_identifier = c.dataStoreIdentifier;
  wv.proxy = *proxy;
  wv.background_color = c.backgroundColor;
  wv.background_throttling = c.backgroundThrottling;
  wv.devtools = c.devtools;
  wv.transparent_window = c.transparent;
  const char* automation = std::getenv("BRIDGE_WEBVIEW_AUTOMATION");
  // Only the exact value "true" turns automation on; an unset variable, "1" or "TRUE" leaves it
  // off.
  wv.automation = automation && std::string_view(automation) == "true";
  wv.init_scripts = page_scripts(c);
  for (const auto& [name, handler] : schemes_) {
    // The first entry for a name wins and later ones are skipped, so each scheme is handed to the
    // webview once and registration order decides between duplicates.
    const bool taken = std::ranges::any_of(wv.schemes, [&](const auto& s) { return s.first == name; });
    if (!taken) wv.schemes.emplace_back(name, handler);
  }
  wv.ipc_handler = ipc_handler_;

  const MonitorLookup monitors{[this] { return platform_->primary_monitor(); },
                               [this](LogicalPosition p) { return platform_->monitor_at(p); }};
  auto options = window_options(c, initial_geometry(c, monitors));
  options.parent = parent;
  if (context_.default_window_icon) {
    const auto& icon = *context_.default_window_icon;
    options.icon = platform::Icon{icon.rgba, icon.width, icon.height};
  }

  auto window_id = platform_->create_window(options);
  if (!window_id) return std::unexpected(window_id.error());
  auto webview_id = platform_->create_webview(*window_id, std::move(wv));
  // The webview needs the window's id, so the window has to exist first. If the webview then
  // fails, the window is taken down again, and since neither has been recorded yet, no label stays
  // taken by a half-made pair.
  if (!webview_id) {
    platform_->destroy_window(*window_id);
    return std::unexpected(webview_id.error());
  }
  {
    std::lock_guard lock(windows_mutex_);
    windows_[c.label] = WindowRecord{c.label, *window_id, {c.label}};
  }
  {
    std::lock_guard lock(webviews_mutex_);
    webviews_[c.label] = WebviewRecord{c.label, c.label, *webview_id, std::move(*url)};
  }
  // Sent once both records are stored and both locks are released, so a sink can look the new
  // window up by its label without blocking on itself.
  emit_page_event(c.label, {"bridge://window-created", {{"label", c.label}}});
  emit_page_event(c.label, {"bridge://webview-created", {{"label", c.label}}});
  return {};
}

// Returns a copy made under the lock, so callers can use it without holding anything. It is a
// snapshot: the window may be gone by the time its id is used.
std::optional<WindowRecord> App::window(const std::string& label) const {
  std::lock_guard lock(windows_mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<WebviewRecord> App::webview(const std::string& label) const {
  std::lock_guard lock(webviews_mutex_);
  const auto it = webviews_.find(label);
  if (it == webviews_.end()) return std::nullopt;
  return it->second;
}

std::optional<WebviewRecord> App::webview_by_id(platform::WebviewId id) const {
  std::lock_guard lock(webviews_mutex_);
  for (const auto& [label, record] : webviews_)
    if (record.id == id) return record;
  return std::nullopt;
}

std::vector<std::string> App::window_labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, record] : windows_) labels.push_back(label);
  return labels;
}

std::optional<std::string> App::label_of(platform::WindowId id) const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& [label, record] : windows_)
    if (record.id == id) return label;
  return std::nullopt;
}

// ---- App: messages to the loop ---------------------------------------------------

std::expected<void, Error> App::run_on_main_thread(platform::Task task) {
  // On the main thread the task runs at once, ahead of anything already queued, so it does not
  // keep order with posted work. After the exit it takes the posting path even here, and the
  // caller gets the closed queue's error instead of a task run against an ended App.
  if (main_thread_.is_current() && state_ != LifecycleState::Exited) {
    task();
    return {};
  }
  return main_thread_.post(std::move(task));
}

std::expected<void, Error> App::close_window(const std::string& label) {
  // The label is resolved inside the task, so a window that disappears before its turn is skipped.
  // An unknown label is not reported; the result only says whether the task could be queued.
  return main_thread_.post([this, label] {
    if (auto w = window(label)) platform_->close_window(w->id);
  });
}

std::expected<void, Error> App::destroy_window(const std::string& label) {
  return main_thread_.post([this, label] {
    if (auto w = window(label)) platform_->destroy_window(w->id);
  });
}

std::expected<void, Error> App::request_exit(int code) {
  return main_thread_.post([this, code] { handle_exit_request(code); });
}

// Unlike request_exit this sends no ExitRequested event, so nothing can prevent it, and it acts in
// place rather than through the queue.
void App::quit() { on_quit_requested(); }

std::expected<void, Error> App::restart() {
  // Set before the exit is requested, because run_loop reads it after the loop has ended. The
  // process is replaced only once Exit has been delivered and the windows are cleaned up.
  restart_requested_ = true;
  return request_exit(0);
}

void App::set_page_event_sink(std::function<void(const std::string&, const PageEvent&)> sink) {
  std::lock_guard lock(sink_mutex_);
  page_event_sink_ = std::move(sink);
}

void App::emit_page_event(const std::string& window, const PageEvent& event) {
  std::function<void(const std::string&, const PageEvent&)> sink;
  {
    std::lock_guard lock(sink_mutex_);
    // The sink is copied so that it can be called without the lock; a sink that replaces itself
    // would otherwise block on the same mutex. An event already under way may still reach the old
    // sink after a replacement.
    sink = page_event_sink_;
  }
  if (sink) sink(window, event);
}

// ---- App: the loop -----------------------------------------------------------------

void App::deliver(RunEvent event) {
  // Groups hear an event before the application's callback, built-in ones first. Delivery is
  // synchronous, which lets the events carry pointers to objects on the sender's stack; a receiver
  // must not keep such a pointer after it returns.
  for (auto& group : groups_) group->on_run_event(*this, event);
  if (callback_) callback_(*this, event);
}

int App::run_loop() {
  // The platform closes its queue when the loop ends, so every later post
  // fails instead of reaching a dead loop.
  const int status = platform_->run(*this);
  // The loop has ended normally (a panic inside it propagates past here, so
  // Exit is not delivered then).
  deliver(run_event::Exit{});
  // Cleaning up follows the Exit event, so its receivers still find the records of windows that
  // are open. The restart must be last, because a successful exec never returns to this code.
  clean_up();
  state_ = LifecycleState::Exited;
  if (restart_requested_) restart_process();
  return status;
}

void App::on_ready() {
  state_ = LifecycleState::Ready;
  // Configured windows are made before the setup hooks run, so a hook can find them by label, and
  // Ready goes out only when both are done. Entries with create switched off are left for later
  // code to open.
  for (const auto& config : context_.config.app.windows) {
    if (!config.create) continue;
    if (auto ok = create_window(config); !ok) panic("Failed to setup app: " + ok.error().message());
  }
  for (auto& hook : setup_hooks_)
    if (auto ok = hook(*this); !ok) panic("Failed to setup app: " + ok.error().message());
  deliver(run_event::Ready{});
}

void App::on_window_event(platform::WindowId id, const platform::WindowEvent& event) {
  const auto label = label_of(id);
  if (!label) return;  // a window that is already forgotten

  emit_page_event(*label, to_page_event(event));
  if (std::holds_alternative<platform::CloseRequested>(event)) {
    // Groups and the callback share this object through the event, so any one of them can stop the
    // close. It is read only after all have been told.
    CloseRequestApi api;
    deliver(run_event::WindowEvent{*label, event, &api});
    if (api.prevented) return;
    // The close goes ahead; destruction is always queued, never done inside
    // the toolkit's own callback.
    (void)destroy_window(*label);
    return;
  }
  if (std::holds_alternative<platform::Destroyed>(event)) {
    bool last = false;
    {
      // Both locks are held so that the window and its webviews disappear in one step. The order
      // is windows_mutex_ and then webviews_mutex_; code that needs both must keep it, or two
      // threads can deadlock. The webview labels are copied before the erase because it destroys
      // the record that holds them.
      std::lock_guard lock(windows_mutex_);
      const auto it = windows_.find(*label);
      std::vector<std::string> webviews = it->second.webviews;
      windows_.erase(it);
      last = windows_.empty();
      std::lock_guard wlock(webviews_mutex_);
      for (const auto& w : webviews) webviews_.erase(w);
    }
    deliver(run_event::WindowEvent{*label, event, nullptr});
    // Posted so that the exit is handled outside this callback and after the event above was
    // delivered. With windows "main" and "about" open, losing "about" does nothing here and losing
    // "main" afterwards asks to exit. The empty code tells listeners that nobody asked for a
    // particular status.
    if (last && state_ != LifecycleState::Ending)
      (void)main_thread_.post([this] { handle_exit_request(std::nullopt); });
    return;
  }
  deliver(run_event::WindowEvent{*label, event, nullptr});
}

bool App::on_navigation(platform::WebviewId, const std::string&) {
  // Every navigation is let through.
  return true;
}

void App::on_page_load(platform::WebviewId id, platform::PageLoad state, const std::string& url) {
  const auto record = webview_by_id(id);
  if (!record) return;
  for (auto& group : groups_) group->on_page_load(*this, record->label, state, url);
}

void App::handle_exit_request(std::optional<int> code) {
  // Once the app is ending, further requests are ignored, so the first accepted code stands. After
  // request_exit(3) has gone through, a later request without a code cannot turn the status into
  // 0.
  if (state_ == LifecycleState::Ending || state_ == LifecycleState::Exited) return;
  state_ = LifecycleState::ExitRequested;
  ExitRequestApi api;
  deliver(run_event::ExitRequested{code, &api});
  if (api.prevented) {
    // A prevented exit returns to Ready, so a later request starts afresh and listeners are asked
    // again.
    state_ = LifecycleState::Ready;
    return;
  }
  exit_code_ = code.value_or(0);
  state_ = LifecycleState::Ending;
  platform_->stop(exit_code_);
}

void App::on_quit_requested() {
  if (state_ == LifecycleState::Ending || state_ == LifecycleState::Exited) return;
  state_ = LifecycleState::Ending;
  platform_->stop(0);
}

void App::clean_up() {
  // The maps are emptied first so that the toolkit's destroy notices for
  // windows still open at Quit find nothing to act on; then the native
  // windows go, so their web processes end with us.
  std::vector<platform::WindowId> open;
  {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [label, record] : windows_) open.push_back(record.id);
    windows_.clear();
  }
  {
    std::lock_guard lock(webviews_mutex_);
    webviews_.clear();
  }
  // Destroyed with no lock held, because a destroy notice that arrives during the call goes
  // through label_of, which takes windows_mutex_ itself.
  for (const auto id : open) platform_->destroy_window(id);
  for (auto& group : groups_) group->on_exit(*this);
}

void restart_process() {
  // The arguments come back from the kernel's copy, so nothing needs to keep
  // argv around for a restart that almost never happens.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // Arguments in this file each end with a NUL, so "app\0\0x\0" splits into "app", an empty
  // argument and "x". A last piece without a NUL is still taken whole, since substr cuts an
  // oversized count at the end of the text.
  for (std::size_t start = 0; start < raw.size();) {
    const auto end = raw.find('\0', start);
    args.push_back(raw.substr(start, end - start));
    start = end == std::string::npos ? raw.size() : end + 1;
  }
  std::vector<char*> argv;
  // Pointers are taken only after args is complete: growing that vector moves its strings, and
  // short ones keep their characters inside the object, so earlier pointers would go stale. execv
  // also needs the null pointer that ends the list.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // exec discards whatever is still in the C stream buffers, so they are written out first. If
  // execv fails it returns, and run_loop then goes on to return its status as in a normal exit.
  std::fflush(nullptr);
  execv("/proc/self/exe", argv.data());
}

}  // namespace quarnel::window
