#include "window/label.hpp"

#include <gtest/gtest.h>

#include "window/error.hpp"

namespace quarnel::window {
namespace {

TEST(Label, AllowedCharacters) {
  struct Case {
    const char* label;
    bool valid;
  };
  const Case cases[] = {
      {"main", true}, {"settings-2", true}, {"a/b:c_d", true}, {"Fenêtre", true},
      {"窗口", true}, {"٣", true},          {"", false},       {"main window", false},
      {"a.b", false}, {"a*", false},        {"tab\t", false},  {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_label(c.label), c.valid) << c.label;
}

TEST(Error, MessagesAndDebugForm) {
  EXPECT_EQ(make_error(ErrorKind::WindowLabelTaken, "main").message(),
            "a window with label `main` already exists");
  EXPECT_EQ(make_error(ErrorKind::WebviewLabelTaken, "main").message(),
            "a webview with label `main` already exists");
  EXPECT_EQ(make_error(ErrorKind::InvalidLabel).message(),
            "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
  EXPECT_EQ(make_error(ErrorKind::CreateWebview, "no engine").message(),
            "failed to create webview: no engine");
  EXPECT_EQ(make_error(ErrorKind::EventLoopClosed).message(), "the event loop has been closed");
  EXPECT_EQ(make_error(ErrorKind::DataUrl).message(),
            "data URLs are not supported without the `webview-data-url` feature.");
  EXPECT_EQ(make_error(ErrorKind::InvalidHeaderName, "x y").message(), "Invalid header name: x y");
  EXPECT_EQ(make_error(ErrorKind::EventLoopClosed).debug(),
            "EventLoopClosed(\"the event loop has been closed\")");
}

}  // namespace
}  // namespace quarnel::window
