/*
 * Tests the decisions of PageRecovery on its own, with no application, platform or waiting.
 * `page_lost` answers with a reload or a notice page, `load_failed` with a notice or nothing, and
 * `network_available` with the loads that are due for a retry, until `page_loaded` reports that
 * the page has arrived. What is remembered is kept per webview label, so a test's calls build on
 * one another and their order matters. Where time counts, the test passes it in as seconds from a
 * fixed start; notices are checked as HTML text.
 */
#include "app/page_recovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace quarnel::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Clock = PageRecovery::Clock;
using Kind = platform::LoadFailure::Kind;

// This is the clock's epoch, the same value as a time point never set. A first loss at second 0
// must still be treated as a first loss.
const Clock::time_point kStart{};

Clock::time_point at(int seconds) { return kStart + std::chrono::seconds(seconds); }

// The countdown a notice page starts with, in seconds.
std::string countdown(const std::string& page) {
  // The value is the text up to the next quote, so data-seconds="16" gives "16". A page without
  // the attribute gives "none", which differs from "0", the value of a notice that doesn't count
  // down.
  const std::string attribute = "data-seconds=\"";
  const auto from = page.find(attribute);
  if (from == std::string::npos) return "none";
  const auto begin = from + attribute.size();
  return page.substr(begin, page.find('"', begin) - begin);
}

// Each loss is measured against the loss before it, whether that one led to a reload or to a
// notice. With losses at 0, 29, 59 and 60 the gaps are 29, 30 and 1, so only the first loss and
// the one at 59 are reloaded. Exactly thirty seconds is long enough.
TEST(PageRecovery, ALostPageIsReloadedUnlessItWasLostWithinThirtySeconds) {
  struct Case {
    const char* what;
    std::vector<int> losses;  // seconds from the start
    std::vector<bool> reloaded;
  };
  const Case cases[] = {
      {"once", {0}, {true}},
      {"again soon", {0, 29}, {true, false}},
      {"again after the wait", {0, 30}, {true, true}},
      {"the wait runs from the last loss", {0, 29, 58}, {true, false, false}},
      {"and ends", {0, 29, 59, 60}, {true, false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case, or the losses of the previous case would still count.
    PageRecovery recovery("Quarnel Pro");
    std::vector<bool> reloaded;
    for (const int second : c.losses) {
      const auto action =
          recovery.page_lost("main", "https://app.example/", platform::WebProcessEnd::Crashed, at(second));
      reloaded.push_back(std::holds_alternative<PageRecovery::Reload>(action));
      if (const auto* reload = std::get_if<PageRecovery::Reload>(&action)) {
        EXPECT_EQ(reload->url, "https://app.example/");
      }
    }
    EXPECT_EQ(reloaded, c.reloaded);
  }
}

// The loss at second 1 is reloaded although another webview lost its page a second earlier; `main`
// at second 2 is measured against its own loss at 0.
TEST(PageRecovery, WebviewsLoseTheirPagesEachOnItsOwn) {
  PageRecovery recovery("");
  const auto lost = [&](const char* webview, int second) {
    return std::holds_alternative<PageRecovery::Reload>(
        recovery.page_lost(webview, "https://app.example/", platform::WebProcessEnd::Ended, at(second)));
  };
  EXPECT_TRUE(lost("main", 0));
  EXPECT_TRUE(lost("other", 1));
  EXPECT_FALSE(lost("main", 2));
}

TEST(PageRecovery, TheNoticeForALostPageSaysWhyAndOffersAReload) {
  struct Case {
    platform::WebProcessEnd why;
    const char* said;
  };
  const Case cases[] = {
      {platform::WebProcessEnd::Crashed, "The web content process crashed."},
      {platform::WebProcessEnd::OutOfMemory, "The web content process ran out of memory."},
      {platform::WebProcessEnd::Ended, "The web content process was ended."},
  };
  for (const auto& c : cases) {
    PageRecovery recovery("Quarnel Pro");
    (void)recovery.page_lost("main", "https://app.example/?a=1&b=2", c.why, at(0));
    // The notice comes only with a second loss soon after the first, so the first answer, a
    // reload, is thrown away.
    const auto action = recovery.page_lost("main", "https://app.example/?a=1&b=2", c.why, at(1));
    const auto* notice = std::get_if<PageRecovery::Notice>(&action);
    // `notice` points into `action`, and is null if a reload was answered; the assertion stops the
    // test before it is followed.
    ASSERT_TRUE(notice);
    EXPECT_THAT(notice->page, HasSubstr(c.said));
    EXPECT_THAT(notice->page, HasSubstr(R"(href="https://app.example/?a=1&amp;b=2">Reload</a>)"));
    EXPECT_EQ(countdown(notice->page), "0") << "no countdown to a reload";
  }
}

// The failures pile up because no page arrives in between. The wait doubles from 2 s, and the
// sixth value would be 64 but is cut to 60.
TEST(PageRecovery, AFailedLoadGetsANoticeThatSaysWhyAndRetriesLaterEachTime) {
  PageRecovery recovery("Quarnel Pro");
  std::vector<std::string> waits;
  for (int i = 0; i < 8; ++i) {
    const auto notice = recovery.load_failed("main", {Kind::Network, "http://127.0.0.1:9/", "refused"});
    ASSERT_TRUE(notice);
    waits.push_back(countdown(notice->page));
  }
  // Twice as long after each failure, up to a minute.
  EXPECT_THAT(waits, ElementsAre("2", "4", "8", "16", "32", "60", "60", "60"));

  // The cause is text from outside the page, so its angle brackets must be escaped, or they would
  // be read as markup.
  const auto refused = recovery.load_failed("main", {Kind::Network, "http://127.0.0.1:9/", "<refused>"});
  EXPECT_THAT(refused->page,
              HasSubstr("Quarnel Pro can&#39;t reach 127.0.0.1. Check your internet connection."));
  EXPECT_THAT(refused->page, HasSubstr(R"(href="http://127.0.0.1:9/">Try again</a>)"));
  EXPECT_THAT(refused->page, HasSubstr("&lt;refused&gt;"));
}

TEST(PageRecovery, ARefusedCertificateIsNotRetriedOnItsOwn) {
  PageRecovery recovery("");
  const auto notice = recovery.load_failed("main", {Kind::Certificate, "https://app.example/x", "expired"});
  ASSERT_TRUE(notice);
  EXPECT_EQ(countdown(notice->page), "0");
  EXPECT_THAT(notice->page, HasSubstr("The program can&#39;t connect securely to app.example"));
  // It did not count as an attempt: the next network failure waits the least.
  const auto network = recovery.load_failed("main", {Kind::Network, "https://app.example/x", ""});
  // Had the certificate failure counted, this would be the second attempt and the wait 4 s.
  EXPECT_EQ(countdown(network->page), "2");
}

TEST(PageRecovery, TheNoticesOwnFailureGetsNoNotice) {
  PageRecovery recovery("Quarnel Pro");
  // Answering this failure with another notice could go on for ever. The lookup in the next check
  // finds a webview for any label, so an empty result there means that no failure was stored.
  EXPECT_FALSE(recovery.load_failed("main", {Kind::Network, "quarnel-local://page/", "refused"}));
  // Nothing was recorded for it either.
  EXPECT_TRUE(recovery.network_available(at(0), [](const std::string&) { return 1u; }).empty());
}

TEST(PageRecovery, AnAddressWithoutAHostIsNamedWhole) {
  PageRecovery recovery("Quarnel Pro");
  // The text does not parse as an address, so there is no host to name and the sentence takes it
  // as it stands.
  const auto notice = recovery.load_failed("main", {Kind::Network, "not a url", ""});
  EXPECT_THAT(notice->page, HasSubstr("Quarnel Pro can&#39;t reach not a url."));
}

TEST(PageRecovery, TheNetworkComingBackRetriesEachFailedLoadWithAGrowingWait) {
  PageRecovery recovery("Quarnel Pro");
  (void)recovery.load_failed("main", {Kind::Network, "https://app.example/", ""});
  (void)recovery.load_failed("gone", {Kind::Network, "https://app.example/gone", ""});
  (void)recovery.load_failed("other", {Kind::Network, "https://app.example/other", ""});
  std::vector<std::string> asked;
  // Maps a label to the id of a live webview and notes each question. No value means that the
  // webview no longer exists, so its failed load can't be retried.
  const auto find = [&](const std::string& webview) -> std::optional<platform::WebviewId> {
    asked.push_back(webview);
    if (webview == "gone") return std::nullopt;
    return webview == "main" ? 1 : 2;
  };
  const auto urls = [](const std::vector<PageRecovery::Retry>& retries) {
    std::vector<std::pair<platform::WebviewId, std::string>> out;
    for (const auto& r : retries) out.emplace_back(r.id, r.url);
    return out;
  };
  using Load = std::pair<platform::WebviewId, std::string>;
  // Each failed once: the retry at once, then a wait of 4 s.
  EXPECT_THAT(urls(recovery.network_available(at(0), find)),
              ElementsAre(Load{1, "https://app.example/"}, Load{2, "https://app.example/other"}));
  // One second short of the 4 s that the retry at 0 started. The retry at 4 doubles the wait to 8
  // s, so the next one is due at 12.
  EXPECT_TRUE(recovery.network_available(at(3), find).empty());
  // Clears the failure of `other` alone, which is why only `main` is retried at second 4.
  recovery.page_loaded("other", "https://app.example/other");
  EXPECT_THAT(urls(recovery.network_available(at(4), find)), ElementsAre(Load{1, "https://app.example/"}));
  // The notice arriving is no page arriving.
  recovery.page_loaded("main", "quarnel-local://page/");
  EXPECT_THAT(urls(recovery.network_available(at(12), find)), ElementsAre(Load{1, "https://app.example/"}));
  recovery.page_loaded("main", "https://app.example/");
  EXPECT_TRUE(recovery.network_available(at(100), find).empty());
  // A webview that has gone is asked about each time, and never retried.
  EXPECT_EQ(std::ranges::count(asked, "gone"), 5);
}

// Text put into the notice is never taken for one of its placeholders: an
// address that happens to contain one stays whole, and the placeholder's own
// place still gets its value.
TEST(PageRecovery, TheNoticeKeepsAnAddressThatLooksLikeAPlaceholder) {
  PageRecovery recovery("Quarnel Pro");
  // Filling in one placeholder after another over the whole page would also replace these two
  // inside the address. The link would break and the value could land in the wrong place.
  const std::string url = "https://app.example/__RETRY_SECONDS__/__DETAIL__";
  const auto notice = recovery.load_failed("main", {Kind::Network, url, "refused"});
  ASSERT_TRUE(notice);
  EXPECT_THAT(notice->page,
              HasSubstr(R"(href="https://app.example/__RETRY_SECONDS__/__DETAIL__">Try again</a>)"));
  EXPECT_EQ(countdown(notice->page), "2");
  EXPECT_THAT(notice->page, HasSubstr(R"(<p class="detail">refused</p>)"));
}

}  // namespace
}  // namespace quarnel::app
