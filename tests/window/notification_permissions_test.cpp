/*
 * Checks how a page's URL is reduced to the origin that notification answers are stored under, and
 * how those answers are written to text and read back. Reading gives either an error, for text of
 * the wrong shape, or a result with the accepted answers and the skipped entries. The two halves
 * meet in the reader, which brings a stored key to the same form as the origin of a page's URL.
 */
#include "window/notification_permissions.hpp"

#include <gtest/gtest.h>

namespace quarnel::window {
namespace {

// Path, query and fragment are dropped, and so is the scheme's default port: 443 goes from the
// https row and 80 from the http one, while 8000 stays. The blob URL has no origin here even
// though it wraps an https one.
TEST(NotificationPermissions, OriginOfAPage) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"https://app.quarnel.pro/inbox?x=1#top", "https://app.quarnel.pro"},
      {"HTTPS://App.Quarnel.PRO:443/", "https://app.quarnel.pro"},  // case and the default port
      {"http://127.0.0.1:8000/page.html", "http://127.0.0.1:8000"},
      {"http://[::1]:80/", "http://[::1]"},
      {"https://bücher.example/", "https://xn--bcher-kva.example"},  // the ASCII form the engine shows
      {"file:///home/user/page.html", std::nullopt},
      {"data:text/html,<p>hi", std::nullopt},
      {"about:blank", std::nullopt},
      {"quarnel-local://page/", std::nullopt},  // the program's own notice
      {"bridge://localhost/index.html", std::nullopt},
      {"blob:https://app.quarnel.pro/1234", std::nullopt},
      {"", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(notification_origin(c.url), c.origin) << c.url;
}

TEST(NotificationPermissions, AnswersWrittenAreReadBack) {
  // Both keys are already in origin form, so the reader's normalising leaves them alone and the
  // maps can be compared directly.
  const NotificationAnswers answers{{"https://app.quarnel.pro", NotificationAnswer::Granted},
                                    {"http://127.0.0.1:8000", NotificationAnswer::Denied}};
  const auto read = read_notification_answers(write_notification_answers(answers));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->answers, answers);
  EXPECT_TRUE(read->skipped.empty());
  // An empty map must still be written as text that the reader accepts, not as something it
  // reports as an error.
  const auto none = read_notification_answers(write_notification_answers({}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->answers.empty());
}

TEST(NotificationPermissions, AFileOfAnotherShape) {
  // Not the file at all: nothing is taken from it.
  for (const char* text : {"", "{", "not json", "[]", "\"granted\"", "null", R"({"notifications": []})",
                           R"({"notifications": "granted"})"})
    EXPECT_FALSE(read_notification_answers(text)) << text;
  // No answers yet.
  for (const char* text : {"{}", R"({"notifications": {}})", R"({"other": 1})"}) {
    // A missing "notifications" member counts as no answers, whereas one that is an array or a
    // string is an error above.
    const auto read = read_notification_answers(text);
    ASSERT_TRUE(read) << text;
    EXPECT_TRUE(read->answers.empty()) << text;
  }
  // Entries that are not answers are left out, and the good ones kept, under
  // the origin's own form.
  const auto read = read_notification_answers(R"({"notifications": {
      "https://ok.example": "granted",
      "HTTPS://Upper.Example:443/some/path": "denied",
      "file:///etc/passwd": "granted",
      "nonsense": "granted",
      "https://maybe.example": "ask",
      "https://number.example": 1,
      "https://null.example": null}})");
  ASSERT_TRUE(read) << read.error();
  // The second key loses its capitals, its :443 and its path on the way in.
  EXPECT_EQ(read->answers, (NotificationAnswers{{"https://ok.example", NotificationAnswer::Granted},
                                                {"https://upper.example", NotificationAnswer::Denied}}));
  // Skipped are the file URL, the key that is no URL, and the three values "ask", 1 and null.
  EXPECT_EQ(read->skipped.size(), 5u);
}

}  // namespace
}  // namespace quarnel::window
