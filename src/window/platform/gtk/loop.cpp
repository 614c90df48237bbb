// The main loop and the one queue through which every thread posts to it.

#include <glib-unix.h>
#include <malloc.h>

#include <csignal>
#include <thread>

#include "support/log.hpp"
#include "window/platform/gtk/gtk_platform.hpp"

namespace quarnel::platform::gtk {

namespace {

// The queue's source: ready when its ready time is set to 0 (by a post, from
// any thread), idle otherwise.
gboolean dispatch_ready(GSource*, GSourceFunc callback, gpointer data) { return callback(data); }
GSourceFuncs queue_source_funcs = {nullptr, nullptr, dispatch_ready, nullptr, nullptr, nullptr};

}  // namespace

Loop::Loop() : main_thread_(std::this_thread::get_id()), loop_(g_main_loop_new(nullptr, FALSE)) {
  // One source for every posted task: posting only queues the task and marks
  // the source ready, which wakes the loop from any thread.
  source_.reset(g_source_new(&queue_source_funcs, sizeof(GSource)));
  g_source_set_priority(source_.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source_.get(), run_posted, this, nullptr);
  g_source_set_ready_time(source_.get(), -1);
  g_source_attach(source_.get(), nullptr);
}

Loop::~Loop() { close(); }

std::expected<void, Error> Loop::post(Task task) {
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected(window::make_error(window::ErrorKind::EventLoopClosed));
  tasks_.push_back(std::move(task));
  if (tasks_.size() == 1) g_source_set_ready_time(source_.get(), 0);
  return {};
}

std::expected<void, Error> Loop::run_or_post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(window::make_error(window::ErrorKind::EventLoopClosed));
    if (!is_current() || !tasks_.empty() || pending_) {
      tasks_.push_back(std::move(task));
      if (tasks_.size() == 1) g_source_set_ready_time(source_.get(), 0);
      return {};
    }
  }
  guard([&] { task(); });
  return {};
}

gboolean Loop::run_posted(gpointer data) {
  // The source runs only inside run(), and close() (which every run() ends
  // with) destroys it: the loop is alive here. Only the tasks queued by now
  // run in this turn; what they post runs in a later one, so a task that
  // posts itself again cannot hold the loop.
  Loop& loop = *static_cast<Loop*>(data);
  std::size_t count = 0;
  {
    std::lock_guard lock(loop.mutex_);
    count = loop.tasks_.size();
  }
  for (; count > 0 && !loop.pending_; --count) {
    Task task;
    {
      std::lock_guard lock(loop.mutex_);
      if (loop.tasks_.empty()) break;  // closed meanwhile
      task = std::move(loop.tasks_.front());
      loop.tasks_.pop_front();
    }
    loop.guard([&] { task(); });
  }
  std::lock_guard lock(loop.mutex_);
  if (loop.source_) g_source_set_ready_time(loop.source_.get(), loop.tasks_.empty() ? -1 : 0);
  return G_SOURCE_CONTINUE;
}

void Loop::run() {
  g_main_loop_run(loop_.get());
  close();
  if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
}

void Loop::quit() { g_main_loop_quit(loop_.get()); }

void Loop::close() {
  std::deque<Task> unrun;
  GSourcePtr source;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    unrun.swap(tasks_);
    source.swap(source_);
  }
  if (source) g_source_destroy(source.get());
  // Outside the lock: dropping a task may run destructors that post again
  // (and now fail).
  unrun.clear();
}

void trim_later(Loop& loop) {
  // Once the callback that handled the large message has returned and its
  // copies are gone.
  (void)loop.post([] { malloc_trim(0); });
}

// ---- The platform's run and stop ----

GtkPlatform::GtkPlatform() { active_ = this; }

GtkPlatform::~GtkPlatform() {
  g_cancellable_cancel(portal_lookup_.get());
  loop_->close();
  if (about_) g_object_remove_weak_pointer(G_OBJECT(about_), reinterpret_cast<gpointer*>(&about_));
  if (active_ == this) active_ = nullptr;
}

namespace {

// Ctrl+C in a terminal and a polite kill end the program the way Quit does,
// so clean-up runs and the status is 0.
gboolean on_termination_signal(gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  self->forward(&PlatformEvents::on_quit_requested);
  return G_SOURCE_CONTINUE;
}

// Only the change to "reachable" matters: that is when a page that could not
// be loaded is worth another try.
void on_network_changed(GNetworkMonitor* monitor, gboolean available, GtkPlatform* self) {
  if (!available || g_network_monitor_get_connectivity(monitor) == G_NETWORK_CONNECTIVITY_LOCAL) return;
  self->forward(&PlatformEvents::on_network_available);
}

gboolean on_loop_started(gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  self->forward(&PlatformEvents::on_ready);
  return G_SOURCE_REMOVE;
}

}  // namespace

int GtkPlatform::run(PlatformEvents& events) {
  events_ = &events;
  const SourceId sigint(g_unix_signal_add(SIGINT, on_termination_signal, this));
  const SourceId sigterm(g_unix_signal_add(SIGTERM, on_termination_signal, this));
  // The loop is "ready" once it is actually running.
  g_idle_add_full(G_PRIORITY_HIGH, on_loop_started, this, nullptr);
  const SignalConnection network =
      connect(g_network_monitor_get_default(), "network-changed", on_network_changed, this);
  follow_desktop_style();
  loop_->run();
  return status_;
}

void GtkPlatform::stop(int status) {
  status_ = status;
  loop_->quit();
}

void GtkPlatform::emit(WindowId window, const WindowEvent& event) {
  forward(&PlatformEvents::on_window_event, window, event);
}

}  // namespace quarnel::platform::gtk

namespace quarnel::platform {

namespace gtk {

void GtkPlatform::set_application_identity(const std::string& id, const std::string& name) {
  // GDK writes the program name into each window's WM_CLASS (X11) and
  // application id (Wayland) when the window is realised. Its class would
  // otherwise be the name with a capital first letter; the desktop entry's
  // StartupWMClass and file name are the identifier as it is.
  g_set_prgname(id.c_str());
  gdk_set_program_class(id.c_str());
  g_set_application_name(name.c_str());
}

namespace {

// Another start of the program asked this copy to come forward. GLib hands
// the request over on the main loop, so only while the loop runs.
void on_activate(GApplication*, GtkPlatform* self) { self->forward(&PlatformEvents::on_reopen); }

}  // namespace

InstanceClaim GtkPlatform::claim_instance(const std::string& id) {
  if (!g_application_id_is_valid(id.c_str())) return InstanceClaim::Unclaimed;
  // The application object serves uniqueness alone: the program runs its own
  // loop, so the toolkit's application machinery (window tracking, its own
  // run) stays unused.
  auto application =
      GObjectPtr<GApplication>::adopt(g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  GError* raw = nullptr;
  const bool registered = g_application_register(application.get(), nullptr, &raw);
  const GErrorPtr error(raw);
  GDBusConnection* bus = g_application_get_dbus_connection(application.get());
  if (!registered || !bus) {
    log::info("more than one copy of the program can run: {}",
              error ? error->message : "there is no session bus");
    return InstanceClaim::Unclaimed;
  }
  if (g_application_get_is_remote(application.get())) {
    // The running copy is asked to reopen; the message must be on its way
    // before this process ends.
    g_application_activate(application.get());
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return InstanceClaim::AlreadyRunning;
  }
  application_ = std::move(application);
  activated_ = connect(application_.get(), "activate", on_activate, this);
  return InstanceClaim::First;
}

namespace {

// The session bus the environment names, reached in a thread of its own
// from the program's start: connecting is a round trip or two. GLib makes
// one connection for the whole program, so the single-instance claim and the
// sandbox's check, which ask for it synchronously, find it made or wait only
// for what is left. The thread's own hold is let go on the main loop, by
// when whoever needs the bus holds it. Where the environment names no bus,
// GLib has one started for the display (dbus-launch) when it is first asked;
// that is left to the claim, after the toolkit has started, as before: begun
// beside the toolkit's start, it made about one launch in forty take three
// seconds more.
GMutex early_bus_mutex;
GCond early_bus_done;
bool early_bus_running = false;

void start_early_bus() {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  g_mutex_lock(&early_bus_mutex);
  early_bus_running = true;
  g_mutex_unlock(&early_bus_mutex);
  std::thread([] {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))
      g_idle_add_full(
          G_PRIORITY_LOW,
          +[](gpointer held) {
            g_object_unref(held);
            return G_SOURCE_REMOVE;
          },
          bus, nullptr);
    g_mutex_lock(&early_bus_mutex);
    early_bus_running = false;
    g_cond_broadcast(&early_bus_done);
    g_mutex_unlock(&early_bus_mutex);
  }).detach();
}

// What the first window needs and the toolkit's start does not, begun before
// the display is opened so that it runs meanwhile instead of after it: the
// bubblewrap run that tells whether the sandbox can confine pages, the
// session bus, and the fonts (the first measurement of the menu bar waits
// for the font configuration, which the font map loads in a thread of its
// own).
void start_early_work() {
  start_sandbox_probe();
  start_early_bus();
  pango_cairo_font_map_get_default();
}

}  // namespace

void await_early_bus() {
  g_mutex_lock(&early_bus_mutex);
  while (early_bus_running) g_cond_wait(&early_bus_done, &early_bus_mutex);
  g_mutex_unlock(&early_bus_mutex);
}

}  // namespace gtk

std::expected<std::unique_ptr<Platform>, Error> create_platform() {
  connect_logging();
  gtk::start_early_work();
  auto platform = std::make_unique<gtk::GtkPlatform>();
  if (!platform->init())
    return std::unexpected(window::make_error(window::ErrorKind::Platform, "cannot open the display"));
  return platform;
}

}  // namespace quarnel::platform
