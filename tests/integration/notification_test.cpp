// Desktop notifications from a page, on a session bus of the test's own with
// a fake notification service on it (fake_notifications.py): the question is
// answered with the real keyboard, the page's button clicked with the real
// pointer, and a restart is a second run of the program on the same data
// folder, which reads the kept answers afresh.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace quarnel::app {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kTitle = "Quarnel Notification Test";
const std::string kIdentifier = "pro.quarnel.tests.notifications";
const char* const kNeedsX =
    "on Wayland: the page is clicked, the question answered and the window minimised with xdotool through "
    "the X server";

int sh(const std::string& command) { return std::system(command.c_str()); }

std::string page_origin() {
  std::string origin = testing::fixture_url("");
  return origin.substr(0, origin.size() - 1);  // without the path's slash
}

template <typename F>
bool wait_until(F condition, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Starts `argv` with `in` and `out` as its standard input and output (-1:
// the test's own). It is ended with the test process, even one that a time
// limit kills: nothing of it outlives the test.
// `environment` replaces variables of the test's own environment for it.
pid_t spawn(std::vector<const char*> argv, int in, int out,
            const std::vector<std::string>& environment = {}) {
  // Made before the fork: the child may only exec.
  std::vector<const char*> envp;
  for (char** variable = environ; *variable; ++variable) {
    const std::string_view name(*variable, std::string_view(*variable).find('='));
    if (std::ranges::none_of(environment,
                             [&](const std::string& e) { return e.starts_with(std::string(name) + "="); }))
      envp.push_back(*variable);
  }
  for (const auto& variable : environment) envp.push_back(variable.c_str());
  envp.push_back(nullptr);
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(1);
  if (in >= 0) dup2(in, STDIN_FILENO);
  if (out >= 0) dup2(out, STDOUT_FILENO);
  execve(argv[0], const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
  _exit(127);
}

// A private session bus for this test process (the engine reaches the
// notification service from it), and the fake service on it. Both are
// started without GLib: no GLib thread may exist before the program sets up
// its log. The test's ends of the pipes are closed on exec, so the engine's
// own processes never hold the service's standard input open.
class FakeService {
 public:
  FakeService() {
    int address[2], to_service[2], from_service[2];
    if (pipe2(address, O_CLOEXEC) != 0 || pipe2(to_service, O_CLOEXEC) != 0 ||
        pipe2(from_service, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    // What the bus starts on demand (the accessibility bus, when the toolkit
    // asks for it) keeps its sockets in a cache folder of the bus's own: in
    // the session's, it would take the place of the session's own
    // accessibility bus, and remove it when it ends with this test.
    std::filesystem::create_directories(cache_);
    bus_pid_ = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, -1, address[1],
                     {"XDG_CACHE_HOME=" + cache_.string()});
    close(address[1]);
    std::string bus;
    char c = 0;
    while (read(address[0], &c, 1) == 1 && c != '\n') bus += c;
    close(address[0]);
    if (bus.empty()) {
      ADD_FAILURE() << "no session bus (dbus-daemon)";
      return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);

    service_pid_ = spawn({"/usr/bin/python3", QUARNEL_FIXTURES_DIR "/../fake_notifications.py"},
                         to_service[0], from_service[1]);
    close(to_service[0]);
    close(from_service[1]);
    commands_ = to_service[1];
    reader_ = std::thread([this, from = fdopen(from_service[0], "r")] {
      char* line = nullptr;
      std::size_t size = 0;
      ssize_t length = 0;
      while ((length = getline(&line, &size, from)) > 0) {
        const std::string text(line, line[length - 1] == '\n' ? length - 1 : length);
        std::lock_guard lock(mutex_);
        if (text == "ready")
          ready_ = true;
        else
          notifications_.push_back(json::parse(text, nullptr, false));
        changed_.notify_all();
      }
      free(line);
      fclose(from);
    });
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 10s, [this] { return ready_; }))
      ADD_FAILURE() << "the fake notification service did not take its name";
  }

  ~FakeService() {
    if (service_pid_ > 0) {
      // The service ends with its standard input.
      close(commands_);
      if (!wait_until([this] { return waitpid(service_pid_, nullptr, WNOHANG) == service_pid_; }, 5s)) {
        kill(service_pid_, SIGKILL);
        waitpid(service_pid_, nullptr, 0);
      }
      reader_.join();
    }
    if (bus_pid_ > 0) {
      kill(bus_pid_, SIGTERM);
      waitpid(bus_pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(cache_, ignored);
  }

  // The notification shown as the `index`th (from 0), once it is there.
  std::optional<json> shown(std::size_t index, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return notifications_.size() > index; })) return std::nullopt;
    return notifications_[index];
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return notifications_.size();
  }
  // The user clicks the notification's body.
  void click(int id) {
    const std::string line = "click " + std::to_string(id) + "\n";
    EXPECT_EQ(write(commands_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

 private:
  std::filesystem::path cache_ =
      std::filesystem::temp_directory_path() / ("quarnel-notification-bus-" + std::to_string(getpid()));
  pid_t bus_pid_ = 0;
  pid_t service_pid_ = 0;
  int commands_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::vector<json> notifications_;
};

// The questions the program put on the screen in one run, looked for on the
// main thread. With `dismiss`, a question is closed unanswered at once (a run
// that must not ask then ends instead of waiting for an answer).
struct Questions {
  struct Seen {
    std::string text;
    std::string detail;
    bool modal = false;
    bool over_main_window = false;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  bool dismiss = false;

  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }

  void watch() {
    g_timeout_add(
        50,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<Questions*>(data);
          GList* windows = gtk_window_list_toplevels();
          for (GList* w = windows; w; w = w->next) {
            if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_mapped(GTK_WIDGET(w->data)) ||
                g_object_get_data(G_OBJECT(w->data), "seen"))
              continue;
            g_object_set_data(G_OBJECT(w->data), "seen", GINT_TO_POINTER(1));
            Seen q;
            gchar *text = nullptr, *detail = nullptr;
            g_object_get(w->data, "text", &text, "secondary-text", &detail, nullptr);
            q.text = text ? text : "";
            q.detail = detail ? detail : "";
            g_free(text);
            g_free(detail);
            GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(w->data));
            q.modal = gtk_window_get_modal(GTK_WINDOW(w->data));
            const char* parent_title = parent ? gtk_window_get_title(parent) : nullptr;
            q.over_main_window = parent_title && kTitle == parent_title;
            {
              std::lock_guard lock(self->mutex);
              self->seen.push_back(q);
            }
            if (self->dismiss) gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_DELETE_EVENT);
          }
          g_list_free(windows);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
};

// What the page reported, readable from the thread that drives the input.
struct Seen {
  std::mutex mutex;
  std::map<std::string, json> reports;
  bool has(const std::string& name) {
    std::lock_guard lock(mutex);
    return reports.contains(name);
  }
};

// One run of the program on the notification page with `data` as its data
// folder; `drive` runs on a thread of its own once the page is ready, and
// the run ends once the page reported `last`.
struct ProgramRun {
  json ready;
  Seen seen;
  Questions questions;
  testing::Reports reports;

  explicit ProgramRun(const std::string& last) : reports({last}) {}

  auto go(const std::string& data, const std::function<void(App&, ProgramRun&)>& drive,
          const std::string& page = "notification.html") {
    Builder builder;
    // The program registers itself on the session bus under its identifier,
    // as the shipped one does, and is named by it to the notification service.
    builder.single_instance();
    reports.install(builder);
    builder.setup([this](App&) {
      questions.watch();
      return std::expected<void, Error>{};
    });
    reports.on_report([&, this](App& app, const std::string& name) {
      {
        std::lock_guard lock(seen.mutex);
        seen.reports[name] = reports[name];
      }
      if (name == "ready") std::thread([&app, this, drive] { drive(app, *this); }).detach();
    });
    auto ctx = testing::fixture_context(page, kTitle);
    ctx.config.app.windows.front().dataDirectory = data;
    ctx.config.identifier = kIdentifier;
    ctx.config.productName = "Quarnel Notification Test";
    return builder.run(std::move(ctx), testing::gtk());
  }
};

// The user's pointer on the page's button, which asks for the permission.
void click_the_button() {
  EXPECT_EQ(
      sh("wid=$(xdotool search --sync --onlyvisible --name '^" + kTitle +
         "$' | head -1) && xdotool windowactivate --sync $wid sleep 0.2 mousemove --window $wid 400 300 "
         "sleep 0.1 click 1"),
      0);
}

// The user answers the question on the screen with its key (Alt+A allows,
// Alt+D denies, Escape closes it unanswered).
void answer_with(Questions& questions, std::size_t asked, const std::string& key) {
  ASSERT_TRUE(wait_until([&] { return questions.count() >= asked; })) << "no question was asked";
  EXPECT_EQ(sh("sleep 0.3; xdotool key " + key), 0);
}

class Notifications : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = std::filesystem::temp_directory_path() / ("quarnel-notifications-" + std::to_string(getpid()));
    std::filesystem::remove_all(data_);
    service_ = std::make_unique<FakeService>();
  }
  void TearDown() override {
    service_.reset();
    if (!data_.empty()) std::filesystem::remove_all(data_);
  }

  json kept() {
    std::ifstream in(data_ / "notification-permissions.json");
    return in ? json::parse(in, nullptr, false) : json();
  }

  std::filesystem::path data_;
  std::unique_ptr<FakeService> service_;
};

TEST_F(Notifications, AskedOnceAllowedShownClickedAndKeptAcrossARestart) {
  if (testing::on_wayland()) GTEST_SKIP() << kNeedsX;
  std::atomic<bool> forward_after_click = false;
  {
    ProgramRun run("done");
    ASSERT_EQ(
        run.go(data_,
               [&](App& app, ProgramRun& r) {
                 click_the_button();
                 answer_with(r.questions, 1, "alt+a");
                 const auto shown = service_->shown(0);
                 if (shown) {
                   // The window goes away; the notification's click brings it back,
                   // in front, and the page hears of the click.
                   sh("wid=$(xdotool search --onlyvisible --name '^" + kTitle +
                      "$' | head -1) && xdotool windowminimize $wid");
                   wait_until([] {
                     return sh("xdotool search --onlyvisible --name '^" + kTitle + "$' >/dev/null") != 0;
                   });
                   service_->click((*shown)["id"].get<int>());
                   const bool clicked = wait_until([&] { return r.seen.has("clicked"); });
                   forward_after_click = clicked && wait_until([] {
                                           return sh("test \"$(xdotool getactivewindow getwindowname)\" = '" +
                                                     kTitle + "'") == 0;
                                         });
                 }
                 (void)app.evaluate_script("main", "report('done')");
               }),
        0);

    EXPECT_EQ(run.reports["ready"]["permission"], "default");
    ASSERT_EQ(run.questions.seen.size(), 1u);
    const auto& question = run.questions.seen.front();
    EXPECT_EQ(question.text, "Allow " + page_origin() + " to show notifications?");
    EXPECT_TRUE(question.modal);
    EXPECT_TRUE(question.over_main_window);
    EXPECT_EQ(run.reports["answer-1"], (json{{"answer", "granted"}, {"permission", "granted"}}));
    EXPECT_EQ(run.reports["shown"], (json{{"title", "Build finished"}, {"body", "All 12 checks passed"}}));
    EXPECT_TRUE(forward_after_click) << "the click on the notification did not bring the window forward";
  }
  const auto shown = service_->shown(0, 0ms);
  ASSERT_TRUE(shown) << "nothing reached the notification service";
  EXPECT_EQ((*shown)["summary"], "Build finished");
  EXPECT_EQ((*shown)["body"], "All 12 checks passed");
  EXPECT_EQ((*shown)["hints"]["image-path-size"], json({32, 32})) << shown->dump();
  EXPECT_EQ((*shown)["hints"]["desktop-entry"], kIdentifier) << shown->dump();
  EXPECT_EQ((*shown)["app_name"], "Quarnel Notification Test") << shown->dump();
  EXPECT_NE(std::ranges::find((*shown)["actions"], "default"), (*shown)["actions"].end()) << shown->dump();
  EXPECT_EQ(kept(), (json{{"notifications", {{page_origin(), "granted"}}}}));

  // A restart: the kept answer is the page's before it asks, and asking
  // again shows no question.
  ProgramRun again("answer-1");
  again.questions.dismiss = true;
  ASSERT_EQ(again.go(data_, [](App&, ProgramRun&) { click_the_button(); }), 0);
  EXPECT_EQ(again.reports["ready"]["permission"], "granted");
  EXPECT_EQ(again.questions.seen.size(), 0u);
  EXPECT_EQ(again.reports["answer-1"]["answer"], "granted");
}

TEST_F(Notifications, ADeniedOriginIsNotAskedAgainAndAQuestionClosedUnansweredIs) {
  if (testing::on_wayland()) GTEST_SKIP() << kNeedsX;
  {
    ProgramRun run("answer-3");
    ASSERT_EQ(run.go(data_,
                     [](App& app, ProgramRun& r) {
                       const auto give_up = [&] { (void)app.run_on_main_thread([&app] { app.quit(); }); };
                       // Closed without an answer: refused this time, and nothing kept.
                       click_the_button();
                       answer_with(r.questions, 1, "Escape");
                       if (!wait_until([&] { return r.seen.has("answer-1"); })) return give_up();
                       // Asked again, and denied.
                       click_the_button();
                       answer_with(r.questions, 2, "alt+d");
                       if (!wait_until([&] { return r.seen.has("answer-2"); })) return give_up();
                       // Denied stays denied, without a question.
                       r.questions.dismiss = true;
                       click_the_button();
                     }),
              0);
    EXPECT_EQ(run.questions.seen.size(), 2u);
    for (const std::string name : {"answer-1", "answer-2", "answer-3"})
      EXPECT_EQ(run.reports[name], (json{{"answer", "denied"}, {"permission", "denied"}})) << name;
  }
  EXPECT_EQ(kept(), (json{{"notifications", {{page_origin(), "denied"}}}}));

  ProgramRun again("answer-1");
  again.questions.dismiss = true;
  ASSERT_EQ(again.go(data_, [](App&, ProgramRun&) { click_the_button(); }), 0);
  // The engine tells a new page only the granted origins: a denied one reads
  // "default" until it asks, and is then refused without a question.
  EXPECT_NE(again.reports["ready"]["permission"], "granted");
  EXPECT_EQ(again.questions.seen.size(), 0u);
  EXPECT_EQ(again.reports["answer-1"], (json{{"answer", "denied"}, {"permission", "denied"}}));
  EXPECT_EQ(service_->count(), 0u) << "a denied origin's notification reached the desktop";
}

// An answer kept by an earlier run (here written by hand, with the origin in
// another spelling) is the page's from its start, with no input at all: a
// notification is shown at once and its click reaches the page, under X and
// under Wayland alike.
TEST_F(Notifications, AKeptAnswerHoldsFromTheStart) {
  std::filesystem::create_directories(data_);
  std::ofstream(data_ / "notification-permissions.json")
      << json{{"notifications", {{testing::fixture_url("elsewhere.html"), "granted"}}}}.dump();
  ProgramRun run("clicked");
  run.questions.dismiss = true;
  auto* service = service_.get();
  ASSERT_EQ(run.go(data_,
                   [service](App& app, ProgramRun&) {
                     (void)app.evaluate_script("main", "show()");
                     if (const auto shown = service->shown(0))
                       service->click((*shown)["id"].get<int>());
                     else
                       (void)app.run_on_main_thread([&app] { app.quit(); });
                   }),
            0);
  EXPECT_EQ(run.reports["ready"]["permission"], "granted");
  EXPECT_EQ(run.reports["clicked"]["permission"], "granted");
  EXPECT_EQ(run.questions.seen.size(), 0u);
  ASSERT_EQ(service_->count(), 1u);
  EXPECT_EQ((*service_->shown(0, 0ms))["summary"], "Build finished");
}

// A frame of another site asks: the engine refuses it on its own, before any
// question (which could only name the window's site, not the frame's).
TEST_F(Notifications, AFrameOfAnotherSiteIsNotAsked) {
  if (testing::on_wayland()) GTEST_SKIP() << kNeedsX;
  ProgramRun run("answer-1");
  run.questions.dismiss = true;
  ASSERT_EQ(run.go(
                data_, [](App&, ProgramRun&) { click_the_button(); }, "notification-frame.html"),
            0);
  EXPECT_EQ(run.questions.seen.size(), 0u);
  EXPECT_EQ(run.reports["answer-1"]["answer"], "denied");
  EXPECT_FALSE(std::filesystem::exists(data_ / "notification-permissions.json"));
}

// A file of answers that cannot be read (a damaged disk, another program's
// write) is set aside with a warning: the program starts, and the page is
// asked as if nothing had been answered.
TEST_F(Notifications, AnUnreadableFileOfAnswersIsAsIfNoneWereKept) {
  if (testing::on_wayland()) GTEST_SKIP() << kNeedsX;
  std::filesystem::create_directories(data_);
  std::ofstream(data_ / "notification-permissions.json")
      << "{\"notifications\": {\"" << page_origin() << "\": \"granted\",";
  ProgramRun run("answer-1");
  run.questions.dismiss = true;
  ASSERT_EQ(run.go(data_, [](App&, ProgramRun&) { click_the_button(); }), 0);
  EXPECT_EQ(run.reports["ready"]["permission"], "default");
  EXPECT_EQ(run.questions.seen.size(), 1u);
  EXPECT_EQ(run.reports["answer-1"]["answer"], "denied");
}

}  // namespace
}  // namespace quarnel::app
