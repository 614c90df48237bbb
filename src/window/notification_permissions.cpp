#include "window/notification_permissions.hpp"

#include <nlohmann/json.hpp>

#include "support/url.hpp"

namespace quarnel::window {

std::optional<std::string> notification_origin(std::string_view url) {
  const auto parsed = support::Url::parse(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return std::nullopt;
  return parsed->origin();
}

std::expected<ReadNotificationAnswers, std::string> read_notification_answers(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return std::unexpected("not JSON");
  if (!json.is_object()) return std::unexpected("not a JSON object");
  ReadNotificationAnswers read;
  const auto it = json.find("notifications");
  if (it == json.end()) return read;
  if (!it->is_object()) return std::unexpected("\"notifications\" is not an object");
  for (const auto& [key, value] : it->items()) {
    const auto origin = notification_origin(key);
    // A key with a path or a trailing slash is still that origin; one that is
    // no http(s) origin at all was not written by this program.
    if (!origin) {
      read.skipped.push_back("\"" + key + "\" is not an origin");
      continue;
    }
    if (value == "granted") {
      read.answers[*origin] = NotificationAnswer::Granted;
    } else if (value == "denied") {
      read.answers[*origin] = NotificationAnswer::Denied;
    } else {
      read.skipped.push_back("\"" + key + "\" has no answer (\"granted\" or \"denied\")");
    }
  }
  return read;
}

std::string write_notification_answers(const NotificationAnswers& answers) {
  nlohmann::json origins = nlohmann::json::object();
  for (const auto& [origin, answer] : answers)
    origins[origin] = answer == NotificationAnswer::Granted ? "granted" : "denied";
  return nlohmann::json{{"notifications", origins}}.dump(2) + "\n";
}

}  // namespace quarnel::window
