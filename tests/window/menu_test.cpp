// The menu model and the standard application menu, without a toolkit.

#include "window/menu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quarnel::window::menu {
namespace {

using ::testing::ElementsAre;

// An item as one line: its text (separators as "-"), and its key equivalent.
std::string describe(const Item& item) {
  // get_if gives null for another alternative, so an unexpected item shows up as text in the
  // failed comparison instead of throwing.
  const auto* p = std::get_if<PredefinedItem>(&item.value);
  if (!p) return "(not predefined)";
  if (p->kind == Predefined::Separator) return "-";
  std::string line = p->text;
  if (p->key) {
    line += " [";
    // The order of this list fixes the order of the printed modifiers, however the mask was put
    // together: Alt | Super with "h" reads "Alt+Super+h".
    for (const auto& [bit, name] :
         {std::pair{Shift, "Shift+"}, {Control, "Control+"}, {Alt, "Alt+"}, {Super, "Super+"}})
      if (p->key->modifiers & bit) line += name;
    line += p->key->key + "]";
  }
  return line;
}

// Describes the items in menu order, so one ElementsAre checks texts, keys, separators and order
// together.
std::vector<std::string> describe(const Submenu& submenu) {
  std::vector<std::string> lines;
  for (const auto& item : submenu.items) lines.push_back(describe(item));
  return lines;
}

// The space in the name shows that it reaches the About, Hide and Quit texts whole. The version
// literal has to parse, because the result is dereferenced unchecked.
context::PackageInfo package() {
  context::PackageInfo info;
  info.name = "Quarnel Pro";
  info.version = *support::parse_semver("3.8.0");
  return info;
}

TEST(Menu, StandardMenuInOrder) {
  const auto menu = standard_menu(package(), context::Config{});
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->submenus.size(), 6u);
  // A reference, not a copy: the find_submenu checks below compare addresses with elements of this
  // same vector.
  const auto& s = menu->submenus;
  EXPECT_EQ(s[0].text, "Quarnel Pro");
  EXPECT_THAT(describe(s[0]),
              ElementsAre("About Quarnel Pro", "-", "Services", "-", "Hide Quarnel Pro [Super+h]",
                          "Hide Others [Alt+Super+h]", "-", "Quit Quarnel Pro [Super+q]"));
  EXPECT_EQ(s[1].text, "File");
  EXPECT_THAT(describe(s[1]), ElementsAre("Close Window [Super+w]"));
  EXPECT_EQ(s[2].text, "Edit");
  EXPECT_THAT(describe(s[2]), ElementsAre("Undo [Super+z]", "Redo [Shift+Super+z]", "-", "Cut [Super+x]",
                                          "Copy [Super+c]", "Paste [Super+v]", "Select All [Super+a]"));
  EXPECT_EQ(s[3].text, "View");
  EXPECT_THAT(describe(s[3]), ElementsAre("Toggle Full Screen [Control+Super+f]"));
  EXPECT_EQ(s[4].text, "Window");
  EXPECT_EQ(s[4].id, kWindowMenuId);
  EXPECT_THAT(describe(s[4]), ElementsAre("Minimize [Super+m]", "Zoom", "-", "Close Window [Super+w]"));
  EXPECT_EQ(s[5].text, "Help");
  EXPECT_EQ(s[5].id, kHelpMenuId);
  // Help is part of the menu even with no items, so it can still be found by its id.
  EXPECT_TRUE(s[5].items.empty());

  // About: name and version only in this program.
  const auto& about = std::get<PredefinedItem>(s[0].items[0].value);
  ASSERT_TRUE(about.about);
  EXPECT_EQ(about.about->name, "Quarnel Pro");
  EXPECT_EQ(about.about->version, "3.8.0");
  EXPECT_FALSE(about.about->copyright);
  EXPECT_TRUE(about.about->authors.empty());

  // The result points into the menu passed in, so it is valid only while that menu lives and its
  // submenus stay in place.
  EXPECT_EQ(find_submenu(*menu, kWindowMenuId), &s[4]);
  EXPECT_EQ(find_submenu(*menu, kHelpMenuId), &s[5]);
  EXPECT_EQ(find_submenu(*menu, "nothing"), nullptr);
}

TEST(Menu, AboutTakesTheConfiguredCopyrightAndPublisher) {
  context::Config config;
  config.bundle.copyright = "(c) Maker";
  config.bundle.publisher = "Maker Ltd";
  const auto menu = standard_menu(package(), config);
  const auto& about = std::get<PredefinedItem>(menu->submenus[0].items[0].value).about;
  EXPECT_EQ(about->copyright, "(c) Maker");
  // The publisher becomes the sole author.
  EXPECT_THAT(about->authors, ElementsAre("Maker Ltd"));
}

TEST(Menu, AcceleratorsOnThisDesktop) {
  // Super turns into <Control>, so a key that already holds Control as well cannot be told apart
  // by modifiers; full screen, Control | Super with "f", is given as F11. A key without modifiers
  // stays bare.
  const std::pair<KeyEquivalent, std::string_view> cases[] = {
      {{Super, "q"}, "<Control>q"},
      {{Shift | Super, "z"}, "<Shift><Control>z"},
      {{Alt | Super, "h"}, "<Control><Alt>h"},
      {{Control | Super, "f"}, "F11"},
      {{Control, "k"}, "<Control>k"},
      {{0, "F5"}, "F5"},
  };
  for (const auto& [key, accelerator] : cases) EXPECT_EQ(desktop_accelerator(key), accelerator) << key.key;
  // Every key of the standard menu, mapped.
  const auto menu = standard_menu(package(), context::Config{});
  // Items without a key, such as separators and Zoom, are skipped. <Control>w appears twice
  // because Close Window is in both File and Window.
  std::vector<std::string> mapped;
  for (const auto& submenu : menu->submenus)
    for (const auto& item : submenu.items)
      if (const auto* p = std::get_if<PredefinedItem>(&item.value); p && p->key)
        mapped.push_back(desktop_accelerator(*p->key));
  EXPECT_THAT(mapped, ElementsAre("<Control>h", "<Control><Alt>h", "<Control>q", "<Control>w", "<Control>z",
                                  "<Shift><Control>z", "<Control>x", "<Control>c", "<Control>v", "<Control>a",
                                  "F11", "<Control>m", "<Control>w"));
}

TEST(Menu, KeyEquivalentsIdentifiersAndMarkers) {
  // Meta is stored as Super and a single letter in lower case, while a named key such as F11 keeps
  // its spelling.
  EXPECT_EQ(key_equivalent(Meta | Shift, "Q"), (KeyEquivalent{Shift | Super, "q"}));
  EXPECT_EQ(key_equivalent(Control, "F11"), (KeyEquivalent{Control, "F11"}));
  EXPECT_FALSE(key_equivalent(Control, ""));
  // Ids are decimal text that rises by one per call. The check holds as long as nothing else takes
  // an id between the two calls.
  const auto first = std::stoull(next_id());
  EXPECT_EQ(std::stoull(next_id()), first + 1);
  // A single & marks the mnemonic and is dropped; a doubled one stands for a literal &.
  for (const auto& [text, shown] : {std::pair{"&Copy", "Copy"},
                                    {"Cu&t", "Cut"},
                                    {"Select &All", "Select All"},
                                    {"A && B", "A & B"},
                                    {"Plain", "Plain"}})
    EXPECT_EQ(strip_mnemonic(text), shown) << text;
  // The application name is trimmed at both ends before it joins the text, but its inner space
  // stays.
  EXPECT_EQ(predefined(Predefined::Quit, "  Spaced Name  ").text, "Quit Spaced Name");
  // A text given explicitly replaces the default one and loses its mnemonic marker.
  EXPECT_EQ(predefined(Predefined::Copy, "x", "Co&py it").text, "Copy it");
}

}  // namespace
}  // namespace quarnel::window::menu
