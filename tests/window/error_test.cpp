/*
 * Pins the exact wording of messages built by make_error, for kinds with and without a detail
 * string, and the debug form that wraps the message.
 */
#include "window/error.hpp"

#include <gtest/gtest.h>

namespace quarnel::window {
namespace {

TEST(Error, MessagesAndDebugForm) {
  EXPECT_EQ(make_error(ErrorKind::WindowLabelTaken, "main").message(),
            "a window with label `main` already exists");
  EXPECT_EQ(make_error(ErrorKind::WebviewLabelTaken, "main").message(),
            "a webview with label `main` already exists");
  // No detail is passed, so the whole sentence comes from the kind.
  EXPECT_EQ(make_error(ErrorKind::InvalidLabel).message(),
            "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
  EXPECT_EQ(make_error(ErrorKind::CreateWebview, "no engine").message(),
            "failed to create webview: no engine");
  EXPECT_EQ(make_error(ErrorKind::EventLoopClosed).message(), "the event loop has been closed");
  EXPECT_EQ(make_error(ErrorKind::DataUrl).message(),
            "data URLs are not supported without the `webview-data-url` feature.");
  EXPECT_EQ(make_error(ErrorKind::InvalidHeaderName, "x y").message(), "Invalid header name: x y");
  // debug() puts the quoted message in parentheses after the name of the kind.
  EXPECT_EQ(make_error(ErrorKind::EventLoopClosed).debug(),
            "EventLoopClosed(\"the event loop has been closed\")");
}

}  // namespace
}  // namespace quarnel::window
