// The page's file chooser, driven as a user drives it: the real pointer clicks
// the page's file input, the dialog that opens is read through the toolkit
// (its kind, its modality, its filters) and answered with the real keyboard
// (Ctrl+L, a path, Enter; or Escape). The page reports what its input then
// holds: names, sizes, relative paths and the bytes read with FileReader, in
// the engine's sandbox as the shipped program runs it.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "page_ui.hpp"

namespace quarnel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kChooserTitle = "Quarnel File Chooser Test";

// A scratch folder of the test's own: a folder with a file, a nested folder
// with another, and what a folder's listing leaves out (a hidden file).
struct Scratch {
  fs::path root = fs::temp_directory_path() / ("quarnel-chooser-" + std::to_string(getpid()));
  fs::path folder = root / "pick";
  Scratch() {
    fs::remove_all(root);
    fs::create_directories(folder / "sub");
    write(folder / "a.txt", "alpha");
    write(folder / "sub" / "b.txt", "nested bytes");
    write(folder / ".hidden", "never listed");
    fs::create_directories(root / "several");
    write(root / "several" / "one.txt", "first");
    write(root / "several" / "two.png", "not really a picture");
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
};

// The dialog as the toolkit shows it, read when it first appears.
struct DialogSeen {
  bool seen = false;
  std::string title;
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  bool multiple = false;
  bool modal = false;
  bool transient_for_window = false;
  std::vector<std::string> filters;
  std::string current_filter;
};

struct Watch {
  GtkWindow* window = nullptr;  // the application's window
  DialogSeen dialog;
  guint source = 0;
  // Answers the dialog through the toolkit, where real input cannot reach it.
  std::function<void(GtkDialog*)> answer;
};

// A dialog that never answers must not hold the test up for good.
struct Deadline {
  App* app = nullptr;
  guint source = 0;
  bool expired = false;
  static gboolean expire(gpointer data) {
    auto* self = static_cast<Deadline*>(data);
    self->expired = true;
    self->source = 0;
    self->app->quit();
    return G_SOURCE_REMOVE;
  }
};

// Once the window is there: its webview, the window the dialog must belong
// to, and a deadline that ends the run should the dialog never be answered.
void watch_the_window(Builder& builder, Watch& watch, WebKitWebView*& view, Deadline& deadline) {
  builder.setup([&watch, &view, &deadline](App& app) {
    deadline.app = &app;
    deadline.source = g_timeout_add_seconds(45, Deadline::expire, &deadline);
    if ((view = testing::the_webview())) watch.window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    return std::expected<void, Error>{};
  });
}

gboolean look_for_dialog(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !watch->dialog.seen; w = w->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    auto* dialog = GTK_WINDOW(w->data);
    auto* chooser = GTK_FILE_CHOOSER(w->data);
    DialogSeen& seen = watch->dialog;
    seen.seen = true;
    seen.title = gtk_window_get_title(dialog) ? gtk_window_get_title(dialog) : "";
    seen.action = gtk_file_chooser_get_action(chooser);
    seen.multiple = gtk_file_chooser_get_select_multiple(chooser);
    seen.modal = gtk_window_get_modal(dialog);
    seen.transient_for_window = gtk_window_get_transient_for(dialog) == watch->window;
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* f = filters; f; f = f->next)
      seen.filters.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
    g_slist_free(filters);
    if (GtkFileFilter* current = gtk_file_chooser_get_filter(chooser))
      seen.current_filter = gtk_file_filter_get_name(current);
    if (watch->answer) watch->answer(GTK_DIALOG(dialog));
  }
  g_list_free(windows);
  if (!watch->dialog.seen) return G_SOURCE_CONTINUE;
  watch->source = 0;
  return G_SOURCE_REMOVE;
}

// One row: the page's kind of input, what is typed into each dialog opened
// in turn (a path after Ctrl+L, or nothing for Escape), and what the input
// holds at the end.
struct Row {
  std::string name;
  std::string kind;
  std::vector<std::vector<std::string>> rounds;  // the paths typed, relative to the scratch folder
  std::string last_report;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class FileChooser : public ::testing::TestWithParam<Row> {};

// Clicks the page's input with the pointer and answers the dialog with the
// keyboard: each path typed in the location field after Ctrl+L and taken
// with Enter, or the dialog cancelled with Escape.
void answer_dialog(int x, int y, const std::string& dialog_title, const std::vector<std::string>& paths) {
  std::string command = "wid=$(xdotool search --sync --onlyvisible --name '^" + kChooserTitle +
                        "$' | head -1) && xdotool windowactivate --sync $wid mousemove --window $wid " +
                        std::to_string(x) + " " + std::to_string(y) +
                        " click 1 && dialog=$(xdotool search --sync --onlyvisible --name '^" + dialog_title +
                        "$' | head -1) && xdotool windowactivate --sync $dialog sleep 0.3";
  if (paths.empty()) command += " key Escape";
  // `type` takes every word after it as text: each step is a command of its own.
  for (const auto& path : paths) {
    if (path.starts_with("key ")) {
      command += " && xdotool sleep 0.5 " + path;
      continue;
    }
    command += " key ctrl+l sleep 0.2 && xdotool type --delay 15 '" + path +
               "' && xdotool sleep 0.5 key Delete sleep 0.2 key Return sleep 0.3";
  }
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_P(FileChooser, ThePageGetsWhatWasChosen) {
  if (testing::on_wayland())
    GTEST_SKIP()
        << "on Wayland: the input is clicked and the dialog answered with xdotool through the X server";
  const Row& row = GetParam();
  const Scratch scratch;
  Builder builder;
  testing::Reports reports({row.last_report});
  reports.install(builder);
  Watch watch;
  WebKitWebView* view = nullptr;
  Deadline deadline;
  watch_the_window(builder, watch, view, deadline);
  std::size_t round = 0;
  int x = 0, y = 0;
  const auto next_round = [&] {
    if (round >= row.rounds.size()) return;
    std::vector<std::string> paths;
    for (const auto& p : row.rounds[round])
      paths.push_back(p.starts_with("key ") ? p : (scratch.root / p).string());
    ++round;
    watch.dialog = {};
    if (watch.source) g_source_remove(watch.source);
    watch.source = g_timeout_add(50, look_for_dialog, &watch);
    const std::string title = row.kind == "folder"    ? "Select Folder"
                              : row.kind == "several" ? "Open Files"
                                                      : "Open File";
    std::thread([=] { answer_dialog(x, y, title, paths); }).detach();
  };
  reports.on_report([&](App&, const std::string& name) {
    if (name == "ready") {
      // Where the input is in the window, below the menu bar.
      gtk_widget_translate_coordinates(GTK_WIDGET(view), GTK_WIDGET(watch.window),
                                       reports["ready"]["x"].get<int>(), reports["ready"]["y"].get<int>(), &x,
                                       &y);
    }
    if (name != row.last_report) next_round();
  });
  ASSERT_EQ(builder.run(testing::fixture_context("file-chooser.html?kind=" + row.kind, kChooserTitle),
                        testing::gtk()),
            0);

  if (watch.source) g_source_remove(watch.source);
  if (deadline.source) g_source_remove(deadline.source);
  ASSERT_FALSE(deadline.expired) << "the page never reported " << row.last_report;
  EXPECT_TRUE(watch.dialog.seen);
  EXPECT_TRUE(watch.dialog.modal) << "the dialog is not modal";
  EXPECT_TRUE(watch.dialog.transient_for_window) << "the dialog does not belong to the window";
  const json files = reports[row.last_report];
  if (row.kind == "folder") {
    EXPECT_TRUE(reports["ready"]["directory"].get<bool>());
    EXPECT_EQ(watch.dialog.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    // Every file at any depth, with its path from the chosen folder; the
    // hidden file is left out, as a browser leaves it out.
    EXPECT_EQ(files, json::parse(R"([
      {"name": "a.txt", "size": 5, "path": "pick/a.txt", "text": "alpha"},
      {"name": "b.txt", "size": 12, "path": "pick/sub/b.txt", "text": "nested bytes"}])"));
  } else if (row.kind == "several") {
    EXPECT_EQ(watch.dialog.action, GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_TRUE(watch.dialog.multiple);
    EXPECT_EQ(files, json::parse(R"([
      {"name": "one.txt", "size": 5, "path": "", "text": "first"},
      {"name": "two.png", "size": 20, "path": "", "text": "not really a picture"}])"));
  } else {
    EXPECT_EQ(watch.dialog.action, GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_FALSE(watch.dialog.multiple);
    EXPECT_EQ(files, json::parse(R"([{"name": "a.txt", "size": 5, "path": "", "text": "alpha"}])"));
  }
  if (row.kind == "typed") {
    EXPECT_EQ(watch.dialog.filters,
              (std::vector<std::string>{"plain text document, PNG image", "plain text document", "PNG image",
                                        "All files"}));
    EXPECT_EQ(watch.dialog.current_filter, "plain text document, PNG image");
  }
}

// On Wayland xdotool reaches nothing: the input is clicked from the page's
// script (the engine counts a script the program runs as the user's doing)
// and the dialog is answered through the toolkit, which still shows that the
// folder dialog opens, modal to the window, and that the sandboxed page gets
// the folder's files.
TEST(FileChooserOnWayland, AFolderChosenThroughTheToolkitReachesThePage) {
  if (!testing::on_wayland()) GTEST_SKIP() << "under X the rows answered with real input cover this";
  const Scratch scratch;
  Builder builder;
  testing::Reports reports({"change-1"});
  reports.install(builder);
  Watch watch;
  WebKitWebView* view = nullptr;
  Deadline deadline;
  watch_the_window(builder, watch, view, deadline);
  watch.answer = [&](GtkDialog* dialog) {
    // A folder dialog with nothing selected answers with its current folder.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), scratch.folder.c_str());
    g_timeout_add(
        300,
        +[](gpointer d) {
          gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
          return G_SOURCE_REMOVE;
        },
        dialog);
  };
  reports.on_report([&](App&, const std::string& name) {
    if (name != "ready") return;
    watch.source = g_timeout_add(50, look_for_dialog, &watch);
    webkit_web_view_evaluate_javascript(view, "document.getElementById('input').click()", -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
  ASSERT_EQ(
      builder.run(testing::fixture_context("file-chooser.html?kind=folder", kChooserTitle), testing::gtk()),
      0);
  if (watch.source) g_source_remove(watch.source);
  if (deadline.source) g_source_remove(deadline.source);
  ASSERT_FALSE(deadline.expired) << "the page never reported its folder";
  EXPECT_EQ(watch.dialog.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_TRUE(watch.dialog.modal);
  EXPECT_TRUE(watch.dialog.transient_for_window);
  EXPECT_EQ(reports["change-1"], json::parse(R"([
      {"name": "a.txt", "size": 5, "path": "pick/a.txt", "text": "alpha"},
      {"name": "b.txt", "size": 12, "path": "pick/sub/b.txt", "text": "nested bytes"}])"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FileChooser,
    ::testing::Values(
        Row{"AFolderWithANestedFile", "folder", {{"pick"}}, "change-1"},
        Row{"OneFile", "one", {{"pick/a.txt"}}, "change-1"},
        Row{"SeveralFiles", "several", {{"several/", "key ctrl+a sleep 0.3 key Return"}}, "change-1"},
        Row{"AcceptedTypesAsFilters", "typed", {{"pick/a.txt"}}, "change-1"},
        // A folder input outside the document: its click is never seen in
        // the document, so the engine's own request opens a file dialog.
        Row{"DetachedFolderInputOpensAFileDialog", "detached", {{"pick/a.txt"}}, "change-1"},
        // A file is chosen, then the dialog opened again and
        // cancelled: the input keeps the file.
        Row{"CancelKeepsWhatTheInputHeld", "one", {{"pick/a.txt"}, {}}, "cancel"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quarnel::app
