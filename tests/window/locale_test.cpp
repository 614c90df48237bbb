// The desktop session's locale must not change how the window layer folds ASCII
// case: the toolkit sets the C locale from the session, and under tr_TR.UTF-8
// <cctype>'s tolower('I') is 'I' (the lowercase of I there is the dotless i, which is
// not one byte).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "window/menu.hpp"
#include "window/own_scheme.hpp"

namespace quarnel::window {
namespace {

// Runs the test under tr_TR.UTF-8: the installed one, else one compiled for the test
// by localedef from the system's locale sources; skipped when neither can be had.
class TurkishLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8")) return;
    char pattern[] = "/tmp/quarnel-locale-XXXXXX";
    if (!mkdtemp(pattern)) GTEST_SKIP() << "no temporary folder";
    folder_ = pattern;
    const std::string command = "localedef -i tr_TR -f UTF-8 " + folder_ + "/tr_TR.UTF-8 >/dev/null 2>&1";
    (void)std::system(command.c_str());  // warnings give a non-zero status; setlocale decides
    setenv("LOCPATH", folder_.c_str(), 1);
    if (!std::setlocale(LC_ALL, "tr_TR.UTF-8"))
      GTEST_SKIP() << "no tr_TR.UTF-8 locale, and localedef made none";
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    if (folder_.empty()) return;
    unsetenv("LOCPATH");
    std::filesystem::remove_all(folder_);
  }

 private:
  std::string folder_;
};

TEST_F(TurkishLocale, KeyEquivalentsAndAssetTypesFoldAsciiCase) {
  // GCC folds what it can of <cctype> as in the "C" locale: a constant argument, or a
  // comparison of tolower's result with an uppercase letter, would not show the locale.
  volatile unsigned char capital_i = 'I';
  ASSERT_NE(std::tolower(capital_i), 'i') << "the locale in force would not show the fault";
  EXPECT_EQ(menu::key_equivalent(menu::Control, "I")->key, "i");
  for (const auto& [name, type] :
       {std::pair{"FAVICON.ICO", "image/x-icon"}, std::pair{"LOGO.GIF", "image/gif"}}) {
    EXPECT_EQ(asset_mime_type(name, {}), type) << name;
  }
}

}  // namespace
}  // namespace quarnel::window
