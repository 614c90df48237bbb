// The run loop's lifecycle from Ready to Exit, and the messages other code
// sends to the loop.

#include <future>

#include "app/app.hpp"
#include "bridge/events.hpp"
#include "support/log.hpp"
#include "support/panic.hpp"
#include "support/process.hpp"
#include "window/window_events.hpp"

namespace quarnel::app {

std::expected<void, Error> App::run_on_main_thread(platform::Task task) {
  if (main_thread_.is_current() && state_ != LifecycleState::Exited) {
    task();
    return {};
  }
  return main_thread_.post(std::move(task));
}

std::expected<void, Error> App::close_window(const std::string& label) {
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

void App::quit() { on_quit_requested(); }

std::expected<void, Error> App::restart() {
  restart_requested_ = true;
  return request_exit(0);
}

namespace {

using bridge::EventTarget;

// Window events go to listeners of everything and to those naming this
// window as a window or a webview window; drags over a webview window go to
// every listener that names its label, whatever the kind (and to listeners
// of everything).
bool window_event_reaches(const platform::WindowEvent& event, const std::string& window,
                          const EventTarget& listener) {
  using Kind = EventTarget::Kind;
  if (listener.kind == Kind::Any) return true;
  const bool drag = std::holds_alternative<platform::DragEnter>(event) ||
                    std::holds_alternative<platform::DragOver>(event) ||
                    std::holds_alternative<platform::DragDrop>(event) ||
                    std::holds_alternative<platform::DragLeave>(event);
  if (drag) return bridge::reaches(EventTarget{Kind::AnyLabel, window}, listener);
  return (listener.kind == Kind::Window || listener.kind == Kind::WebviewWindow) && listener.label == window;
}

}  // namespace

void App::emit_window_event(const std::string& window, const platform::WindowEvent& event) {
  const auto page_event = window::to_page_event(event);
  auto sent = events().emit_filter(page_event.name, page_event.payload, [&](const EventTarget& listener) {
    return window_event_reaches(event, window, listener);
  });
  if (!sent) log::warning("window event {} of `{}` not delivered: {}", page_event.name, window, sent.error());
}

// ---- App: the loop -----------------------------------------------------------------

void App::deliver(RunEvent event) {
  groups_.on_run_event(*this, event);
  if (hooks_.on_run_event) hooks_.on_run_event(*this, event);
  if (const auto* menu = std::get_if<run_event::MenuEvent>(&event))
    for (auto& handler : hooks_.on_menu_event) handler(*this, menu->id);
}

void App::on_menu_event(const std::string& id) {
  // Through the loop's queue, like every event the loop hands out.
  (void)main_thread_.post([this, id] { deliver(run_event::MenuEvent{id}); });
}

void App::on_reopen() {
  // The program was started again: the run event says whether a window is
  // visible, and the main window comes forward. No window is created: a
  // closed main window has ended the program already.
  deliver(run_event::Reopen{platform_->has_visible_windows()});
  const auto labels = window_labels();
  if (labels.empty()) return;
  if (const auto main = window(labels.front())) platform_->present_window(main->id);
}

std::expected<void, Error> App::set_menu(window::menu::Menu menu) {
  if (main_thread_.is_current()) return platform_->set_menu(menu);
  auto result = std::make_shared<std::promise<std::expected<void, Error>>>();
  auto done = result->get_future();
  auto posted = main_thread_.post(
      [this, menu = std::move(menu), result] { result->set_value(platform_->set_menu(menu)); });
  if (!posted) return std::unexpected(posted.error());
  try {
    return done.get();
  } catch (const std::future_error&) {
    // The loop ended with the task still queued, so it never ran.
    return std::unexpected(make_error(ErrorKind::EventLoopClosed));
  }
}

int App::run_loop() {
  // The platform closes its queue when the loop ends, so every later post
  // fails instead of reaching a dead loop.
  int status = 0;
  try {
    status = platform_->run(*this);
  } catch (...) {
    events().close();
    throw;
  }
  // Emits from threads that outlive the loop fail from now on.
  events().close();
  // The loop has ended normally (a panic inside it propagates past here, so
  // Exit is not delivered then).
  deliver(run_event::Exit{});
  clean_up();
  state_ = LifecycleState::Exited;
  if (restart_requested_) {
    if (auto started = restart_process(); !started)
      log::warning("could not start a new copy of the program: {}", started.error());
  }
  return status;
}

void App::on_ready() {
  log::debug("run loop ready");
  state_ = LifecycleState::Ready;
  for (const auto& config : context_.config.app.windows) {
    if (!config.create) continue;
    if (auto ok = create_window(config); !ok) panic("Failed to setup app: " + ok.error().message());
  }
  for (auto& hook : hooks_.setup)
    if (auto ok = hook(*this); !ok) panic("Failed to setup app: " + ok.error().message());
  deliver(run_event::Ready{});
}

void App::on_window_event(platform::WindowId id, const platform::WindowEvent& event) {
  const auto label = registry_.window_label(id);
  if (!label) return;  // a window that is already forgotten

  if (std::holds_alternative<platform::CloseRequested>(event)) {
    // A page listening for the close request on this window decides itself;
    // it closes or destroys the window when it wants to.
    const bool page_decides =
        events().has_listener("bridge://close-requested", [&](const EventTarget& listener) {
          using Kind = EventTarget::Kind;
          return (listener.kind == Kind::Window || listener.kind == Kind::WebviewWindow) &&
                 listener.label == *label;
        });
    emit_window_event(*label, event);
    CloseRequestApi api;
    deliver(run_event::WindowEvent{*label, event, &api});
    if (page_decides || api.prevented) return;
    // The close would go ahead. The page has the last word on its own
    // unsaved work: its `beforeunload` may have the user stay. Destruction is
    // always queued, never done inside the toolkit's own callback.
    platform_->ask_to_leave(id, [this, label = *label](bool leave) {
      if (leave) (void)destroy_window(label);
    });
    return;
  }
  emit_window_event(*label, event);
  if (std::holds_alternative<platform::Destroyed>(event)) {
    const auto removed = registry_.remove_window(*label);
    // A webview's listener record goes with it.
    for (const auto& w : removed.webviews) events().forget_webview(w);
    deliver(run_event::WindowEvent{*label, event, nullptr});
    if (removed.last && state_ != LifecycleState::Ending)
      (void)main_thread_.post([this] { handle_exit_request(std::nullopt); });
    return;
  }
  deliver(run_event::WindowEvent{*label, event, nullptr});
}

bool App::on_navigation(platform::WebviewId id, const std::string& url) {
  // A URL that does not parse is let through, as is every navigation no
  // group refuses: the hosted page may take the window anywhere.
  const auto parsed = support::Url::parse(url);
  const auto record = webview_by_id(id);
  if (!parsed || !record) return true;
  if (const auto group = groups_.refusal(*this, record->label, *parsed)) {
    log::debug("navigation of webview `{}` to {} refused by the {} group", record->label, log::escape(url),
               *group);
    return false;
  }
  return true;
}

void App::on_page_load(platform::WebviewId id, platform::PageLoad state, const std::string& url) {
  const auto record = webview_by_id(id);
  if (!record) return;
  log::debug("page load {} in webview `{}`: {}",
             state == platform::PageLoad::Started ? "started" : "finished", record->label, log::escape(url));
  if (state == platform::PageLoad::Finished) recovery_.page_loaded(record->label, url);
  groups_.on_page_load(*this, record->label, state, url);
}

void App::handle_exit_request(std::optional<int> code) {
  if (state_ == LifecycleState::Ending || state_ == LifecycleState::Exited) return;
  state_ = LifecycleState::ExitRequested;
  ExitRequestApi api;
  deliver(run_event::ExitRequested{code, &api});
  if (api.prevented) {
    state_ = LifecycleState::Ready;
    return;
  }
  exit_code_ = code.value_or(0);
  log::debug("exit requested; the loop ends with status {}", exit_code_);
  state_ = LifecycleState::Ending;
  platform_->stop(exit_code_);
}

void App::on_quit_chosen() {
  if (state_ == LifecycleState::Ending || state_ == LifecycleState::Exited) return;
  // Quit still ends the loop without a close or exit request, but not over a
  // page's unsaved work: each window's page is asked first, one after the
  // other, and a page the user stays on ends the quit.
  std::vector<platform::WindowId> windows;
  for (const auto& label : window_labels())
    if (const auto w = window(label)) windows.push_back(w->id);
  leave_pages_then(std::move(windows), [this] { on_quit_requested(); });
}

void App::leave_pages_then(std::vector<platform::WindowId> windows, std::move_only_function<void()> then) {
  if (windows.empty()) {
    then();
    return;
  }
  const platform::WindowId next = windows.back();
  windows.pop_back();
  platform_->ask_to_leave(next,
                          [this, windows = std::move(windows), then = std::move(then)](bool leave) mutable {
                            if (leave) leave_pages_then(std::move(windows), std::move(then));
                          });
}

void App::on_quit_requested() {
  if (state_ == LifecycleState::Ending || state_ == LifecycleState::Exited) return;
  log::debug("quit requested; the loop ends with status 0");
  state_ = LifecycleState::Ending;
  platform_->stop(0);
}

void App::clean_up() {
  // The maps are emptied first so that the toolkit's destroy notices for
  // windows still open at Quit find nothing to act on; then the native
  // windows go, so their web processes end with us.
  for (const auto id : registry_.clear()) platform_->destroy_window(id);
  groups_.on_exit(*this);
}

// ---- Pages that cannot be had (page_recovery.hpp) ------------------------------

void App::on_web_process_ended(platform::WebviewId id, platform::WebProcessEnd why) {
  const auto record = webview_by_id(id);
  if (!record) return;
  const auto action = recovery_.page_lost(record->label, record->url.href(), why, PageRecovery::Clock::now());
  if (const auto* notice = std::get_if<PageRecovery::Notice>(&action))
    platform_->show_local_page(id, notice->page);
  else
    platform_->load_url(id, std::get<PageRecovery::Reload>(action).url);
}

bool App::on_load_failed(platform::WebviewId id, const platform::LoadFailure& failure) {
  const auto record = webview_by_id(id);
  if (!record) return false;
  const auto notice = recovery_.load_failed(record->label, failure);
  if (!notice) return false;
  platform_->show_local_page(id, notice->page);
  return true;
}

void App::on_network_available() {
  const auto retries = recovery_.network_available(
      PageRecovery::Clock::now(), [this](const std::string& label) -> std::optional<platform::WebviewId> {
        const auto record = webview(label);
        if (!record) return std::nullopt;
        return record->id;
      });
  for (const auto& retry : retries) platform_->load_url(retry.id, retry.url);
}

}  // namespace quarnel::app
