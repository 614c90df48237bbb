// Dragging files over the main window: a real drag through the X server from
// a small source window of the test's own onto the webview.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "context/capability_file.hpp"
#include "harness.hpp"

namespace quarnel::app {
namespace {

void provide_uris(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint) {
  const gchar* uris[] = {"file:///tmp/quarnel-a.txt", "file:///tmp/quarnel%20b.txt", nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

// A window at a known place whose button drags two file URIs.
void show_drag_source() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_move(GTK_WINDOW(window), 1000, 100);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
  GtkWidget* button = gtk_button_new_with_label("drag me");
  static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(button, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(button, "drag-data-get", G_CALLBACK(provide_uris), nullptr);
  gtk_container_add(GTK_CONTAINER(window), button);
  gtk_widget_show_all(window);
}

TEST(DragDrop, FileDragsAreReportedAsWindowEventsAndNeverReachThePage) {
  if (testing::on_wayland())
    GTEST_SKIP() << "on Wayland: the drag is made with xdotool's pointer through the X server, and the drag "
                    "source is placed on the screen, which a Wayland client cannot do";
  Builder builder;
  testing::Reports reports({"seen", "bridge"});
  reports.install(builder);
  builder.setup([](App&) {
    show_drag_source();
    return std::expected<void, Error>{};
  });
  std::vector<platform::WindowEvent> drags;
  builder.on_run_event([&](App& a, RunEvent& e) {
    const auto* event = std::get_if<run_event::WindowEvent>(&e);
    if (!event) return;
    const auto& ev = event->event;
    if (std::holds_alternative<platform::DragEnter>(ev) || std::holds_alternative<platform::DragOver>(ev) ||
        std::holds_alternative<platform::DragDrop>(ev) || std::holds_alternative<platform::DragLeave>(ev))
      drags.push_back(ev);
    if (std::holds_alternative<platform::DragDrop>(ev))
      (void)a.evaluate_script("main", "setTimeout(() => window.reportSeen(), 300)");
  });
  reports.on_report([](App&, const std::string& name) {
    if (name != "ready") return;
    std::thread([] {
      // Press on the source, move past the drag threshold, then across into
      // the webview and let go there.
      const int rc = std::system(
          "xdotool search --sync --onlyvisible --name '^drag source$' >/dev/null && "
          "xdotool mousemove 1100 150 sleep 0.3 mousedown 1 sleep 0.2 mousemove 1090 160 sleep 0.2 "
          "mousemove 700 300 sleep 0.3 mousemove 500 300 sleep 0.3 mousemove 300 250 sleep 0.3 mouseup 1");
      EXPECT_EQ(rc, 0);
    }).detach();
  });
  ASSERT_EQ(builder.run(testing::fixture_context("drop.html", "Quarnel Drop Test", false,
                                                 testing::event_capabilities()),
                        testing::gtk()),
            0);

  ASSERT_GE(drags.size(), 3u);
  const auto* enter = std::get_if<platform::DragEnter>(&drags.front());
  ASSERT_NE(enter, nullptr);
  EXPECT_THAT(enter->paths, ::testing::ElementsAre("/tmp/quarnel-a.txt", "/tmp/quarnel b.txt"));
  const auto* drop = std::get_if<platform::DragDrop>(&drags.back());
  ASSERT_NE(drop, nullptr);
  EXPECT_THAT(drop->paths, ::testing::ElementsAre("/tmp/quarnel-a.txt", "/tmp/quarnel b.txt"));
  // Measured from the webview's top-left corner: the pointer was at (300, 250)
  // on the screen, the window's frame at (0, 0).
  EXPECT_NEAR(drop->position.x, 300, 5);
  EXPECT_NEAR(drop->position.y, 250, 40);
  for (std::size_t i = 1; i + 1 < drags.size(); ++i)
    EXPECT_TRUE(std::holds_alternative<platform::DragOver>(drags[i])) << i;
  EXPECT_EQ(reports["seen"], nlohmann::json::array());

  // The page's listeners of the drag events got them, with the same paths and
  // whole-pixel positions.
  const auto& bridge = reports["bridge"];
  ASSERT_GE(bridge.size(), 3u);
  EXPECT_EQ(bridge.front()["event"], "bridge://drag-enter");
  EXPECT_EQ(bridge.front()["payload"]["paths"], nlohmann::json({"/tmp/quarnel-a.txt", "/tmp/quarnel b.txt"}));
  EXPECT_EQ(bridge.back()["event"], "bridge://drag-drop");
  EXPECT_EQ(bridge.back()["payload"]["position"],
            nlohmann::json({{"x", std::lround(drop->position.x)}, {"y", std::lround(drop->position.y)}}));
  EXPECT_EQ(bridge[1]["event"], "bridge://drag-over");
  EXPECT_FALSE(bridge[1]["payload"].contains("paths"));
}

// Every drag but one of files belongs to the page: an element of the page
// dragged with the real pointer onto a drop zone of the page gets there with
// its data, and the native side reports nothing of it.
TEST(DragDrop, ThePagesOwnDragsReachThePageWithTheirData) {
  if (testing::on_wayland())
    GTEST_SKIP() << "on Wayland: the drag is made with xdotool's pointer through the X server";
  Builder builder;
  testing::Reports reports({"dropped"});
  reports.install(builder);
  int native_drags = 0;
  builder.on_run_event([&](App&, RunEvent& e) {
    const auto* event = std::get_if<run_event::WindowEvent>(&e);
    if (event && (std::holds_alternative<platform::DragEnter>(event->event) ||
                  std::holds_alternative<platform::DragDrop>(event->event)))
      ++native_drags;
  });
  reports.on_report([](App&, const std::string& name) {
    if (name != "ready") return;
    std::thread([] {
      // From the middle of the page's draggable element, past the drag
      // threshold, across to its drop zone.
      const int rc = std::system(
          "xdotool mousemove 120 260 sleep 0.3 mousedown 1 sleep 0.2 mousemove 130 270 sleep 0.2 "
          "mousemove 300 300 sleep 0.3 mousemove 550 330 sleep 0.3 mousemove 600 340 sleep 0.3 mouseup 1");
      EXPECT_EQ(rc, 0);
    }).detach();
  });
  ASSERT_EQ(builder.run(testing::fixture_context("page-drag.html", "Quarnel Page Drag Test"), testing::gtk()),
            0);

  const auto& dropped = reports["dropped"];
  EXPECT_EQ(dropped["seen"], nlohmann::json({"dragstart", "dragenter", "dragover", "drop", "dragend"}));
  EXPECT_EQ(dropped["data"], "the page's own data");
  EXPECT_EQ(native_drags, 0);
}

}  // namespace
}  // namespace quarnel::app
