#pragma once
// The user's answers to pages that asked to show desktop notifications, one
// per origin, and the small JSON file they are kept in between runs:
//
//   {"notifications": {"https://app.quarnel.pro": "granted",
//                      "http://127.0.0.1:8000": "denied"}}
//
// Only an explicit answer is kept; an origin that is not in the file has not
// been asked yet (or the question was closed unanswered).

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::window {

enum class NotificationAnswer { Granted, Denied };

using NotificationAnswers = std::map<std::string, NotificationAnswer, std::less<>>;

// The origin a page's question is about, serialised as the file keeps it
// ("scheme://host[:port]", the default port left out, the host in its ASCII
// form): that of `url` when it is an http or https URL. Every other page (the
// program's own pages, data: and file: documents, opaque origins) has no
// origin a user could recognise in the question, and is never asked.
std::optional<std::string> notification_origin(std::string_view url);

struct ReadNotificationAnswers {
  NotificationAnswers answers;
  // Entries left out, each said in a few words (for the log).
  std::vector<std::string> skipped;
};

// The answers in a file's text. A text that is not a JSON object (or whose
// "notifications" member is not one) is an error; an entry whose key is not
// an origin or whose value is neither "granted" nor "denied" is skipped, and
// the rest is kept. Keys are taken in their serialised form.
std::expected<ReadNotificationAnswers, std::string> read_notification_answers(std::string_view text);

// The file's text for `answers`.
std::string write_notification_answers(const NotificationAnswers& answers);

}  // namespace quarnel::window
