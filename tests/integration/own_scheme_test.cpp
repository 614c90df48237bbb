// The program's own `bridge` scheme in a real webview, with a test folder
// embedded the way QUARNEL_ASSETS_DIR embeds one; the hosted page's own
// policy left alone; and navigation to another origin and back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.hpp"

namespace quarnel::context {
// tests/integration/assets, embedded at build time.
EmbeddedAssets test_assets();
}  // namespace quarnel::context

namespace quarnel::app {
namespace {

using nlohmann::json;
using testing::fixture_other_url;
using testing::fixture_url;
using testing::gtk;
using testing::Reports;

TEST(OwnScheme, EmbeddedFilesWithFallbacksAndThePolicyOnHtml) {
  Builder builder;
  Reports reports({"own"});
  reports.install(builder);
  auto ctx = testing::fixture_context("own-scheme.html", "Quarnel Own Scheme");
  ctx.assets = std::make_unique<context::EmbeddedAssets>(context::test_assets());
  ctx.config.app.security.csp = std::string("default-src 'self'; script-src 'self'; style-src 'self'");
  ASSERT_EQ(builder.run(std::move(ctx), gtk()), 0);

  const json& r = reports["own"];
  const json index = {{"status", 200}, {"type", "text/html"}, {"title", "index page"}};
  EXPECT_EQ(r["base"], index);
  EXPECT_EQ(r["slash"], index);
  EXPECT_EQ(r["about"], json({{"status", 200}, {"type", "text/html"}, {"title", "about page"}}));
  EXPECT_EQ(r["module"]["type"], "text/javascript");
  EXPECT_EQ(r["json"], json({{"status", 200}, {"type", "application/json"}, {"title", "{\"data\": true}"}}));
  // The framed index page ran its two nonced scripts, with two different
  // nonces, and its late script without one was blocked.
  const json& frame = r["frame"];
  ASSERT_EQ(frame["nonces"].size(), 2u);
  EXPECT_NE(frame["nonces"][0], frame["nonces"][1]);
  for (const auto& nonce : frame["nonces"])
    EXPECT_THAT(nonce.get<std::string>(), ::testing::MatchesRegex("[0-9]+"));
  EXPECT_EQ(frame["lateRan"], false);
  EXPECT_THAT(frame["blocked"].dump(), ::testing::HasSubstr("script-src"));
}

TEST(OwnScheme, TheHostedPageRunsUnderItsServersPolicyAlone) {
  Builder builder;
  Reports reports({"policy"});
  reports.install(builder);
  auto ctx = testing::fixture_context("server-csp.html", "Quarnel Own Scheme");
  ctx.config.app.security.csp = std::string("script-src 'self' 'unsafe-inline'");
  ASSERT_EQ(builder.run(std::move(ctx), gtk()), 0);
  EXPECT_EQ(reports["policy"], json({{"inlineRan", false}, {"nonces", json::array()}}));
}

TEST(Navigation, TheMainWindowFollowsTheHostedPageToAnotherOriginAndBack) {
  Builder builder;
  Reports reports({"step1", "step2", "step3"});
  reports.install(builder);
  const std::string page = "nav.html?other=" + fixture_other_url("");
  ASSERT_EQ(builder.run(testing::fixture_context(page, "Quarnel Navigation"), gtk()), 0);
  const std::string home = fixture_url("");
  const std::string other = fixture_other_url("");
  EXPECT_EQ(reports["step1"], json({{"origin", home.substr(0, home.size() - 1)}, {"bridge", "function"}}));
  EXPECT_EQ(reports["step2"], json({{"origin", other.substr(0, other.size() - 1)}, {"bridge", "function"}}));
  EXPECT_EQ(reports["step3"], json({{"origin", home.substr(0, home.size() - 1)}, {"bridge", "function"}}));
}

}  // namespace
}  // namespace quarnel::app
