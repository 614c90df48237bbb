/*
 * Checks how a window's address and the configured front end combine into the page URL to load,
 * and which origin string a page URL yields. Resolution cases build a config through one helper
 * and compare the resulting href; refusals are checked through the returned error.
 */
#include "window/page_url.hpp"

#include <gtest/gtest.h>

namespace quarnel::window {
namespace {

context::Config with_frontend(const char* url) {
  context::Config c;
  if (url) c.build.frontendDist = *support::Url::parse(url);
  return c;
}

TEST(PageUrl, Resolution) {
  struct Case {
    const char* frontend;  // nullptr: none configured
    context::WindowUrl address;
    const char* expected;
  };
  // Against /app/start, "settings" replaces the last segment, giving /app/settings, while
  // "/settings" replaces the whole path.
  const Case cases[] = {
      // index.html is the base itself, nothing appended.
      {"https://app.example.com/", context::AppPath{"index.html"}, "https://app.example.com/"},
      {"https://app.example.com/app/start?x=1", context::AppPath{"index.html"},
       "https://app.example.com/app/start?x=1"},
      {nullptr, context::AppPath{"index.html"}, "bridge://localhost"},
      // Other paths are relative references.
      {"https://app.example.com/app/start", context::AppPath{"settings"},
       "https://app.example.com/app/settings"},
      {"https://app.example.com/app/start", context::AppPath{"/settings"},
       "https://app.example.com/settings"},
      {nullptr, context::AppPath{"settings.html"}, "bridge://localhost/settings.html"},
      // External URLs are used unchanged.
      {"https://app.example.com/", *support::Url::parse("https://other.example.org/x"),
       "https://other.example.org/x"},
  };
  for (const auto& c : cases) {
    auto url = resolve_page_url(c.address, with_frontend(c.frontend));
    // Stops the test before the dereference below; the streamed href identifies the failing row.
    ASSERT_TRUE(url) << c.expected;
    EXPECT_EQ(url->href(), c.expected);
  }
}

TEST(PageUrl, DataUrlsAreRefused) {
  auto url =
      resolve_page_url(*support::Url::parse("data:text/html,<p>hi"), with_frontend("https://a.example/"));
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message(), "data URLs are not supported without the `webview-data-url` feature.");
  // A relative path cannot turn into a data: URL, but a data: front end can.
  EXPECT_FALSE(resolve_page_url(context::AppPath{"index.html"}, with_frontend("data:text/html,x")));
}

TEST(PageUrl, Origin) {
  EXPECT_EQ(webview_origin(*support::Url::parse("https://app.example.com/a?b")), "https://app.example.com");
  EXPECT_EQ(webview_origin(*support::Url::parse("http://127.0.0.1:8080/")), "http://127.0.0.1:8080");
  // A custom scheme keeps its scheme and host here, whereas the URL standard serializes such an
  // origin as "null".
  EXPECT_EQ(webview_origin(*support::Url::parse("bridge://localhost/index.html")), "bridge://localhost");
}

}  // namespace
}  // namespace quarnel::window
