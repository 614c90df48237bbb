#pragma once
// The application menu as the core sees it: submenus of normal, check, icon
// and predefined items with key equivalents, and the standard menu every
// window shows. The window shell turns the tree into the desktop's menus; on
// this desktop there is no application-wide menu bar, so each window gets one.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "context/context.hpp"

namespace quarnel::window::menu {

// ---- Key equivalents ----------------------------------------------------------

enum Modifier : std::uint8_t { Shift = 1, Control = 2, Alt = 4, Super = 8, Meta = 16 };

struct KeyEquivalent {
  std::uint8_t modifiers = 0;  // Modifier bits; never Meta (it becomes Super)
  std::string key;             // a lower-case letter, or a key name such as "F11"
  bool operator==(const KeyEquivalent&) const = default;
};

// Meta becomes Super, letters lower case. An empty key is refused.
std::expected<KeyEquivalent, std::string> key_equivalent(std::uint8_t modifiers, std::string_view key);

// The key equivalent on this desktop, in the toolkit's accelerator syntax
// ("<Control>q", "<Shift><Control>z", "<Control><Alt>h"): Super (Command)
// becomes Control, Alt (Option) stays Alt. A Control and Super pair would
// collapse into one Control and take a key from the page (Control-Command-F
// would become Ctrl+F, the page's find), so the full-screen key is the
// desktop's own F11 instead.
std::string desktop_accelerator(const KeyEquivalent& key);

// ---- Items --------------------------------------------------------------------

enum class Predefined {
  Separator,
  Copy,
  Cut,
  Paste,
  SelectAll,
  Undo,
  Redo,
  Minimize,
  Maximize,
  Fullscreen,
  Hide,
  HideOthers,
  ShowAll,
  CloseWindow,
  Quit,
  About,
  Services,
  BringAllToFront,
};

struct AboutMetadata {
  std::optional<std::string> name, version, short_version;
  std::vector<std::string> authors;
  std::optional<std::string> comments, copyright, license, website, website_label, credits;
  bool operator==(const AboutMetadata&) const = default;
};

struct NormalItem {
  std::string id, text;
  bool enabled = true;
  std::optional<KeyEquivalent> key;
};
struct CheckItem {
  std::string id, text;
  bool enabled = true;
  std::optional<KeyEquivalent> key;
  bool checked = false;
};
struct IconItem {
  std::string id, text;
  bool enabled = true;
  std::optional<KeyEquivalent> key;
  std::string icon;  // a named system image
};
struct PredefinedItem {
  std::string id;
  Predefined kind;
  std::string text;                    // shown text, markers removed
  std::optional<KeyEquivalent> key;    // the kind's own
  std::optional<AboutMetadata> about;  // About only
};

struct Item;
struct Submenu {
  std::string id, text;
  bool enabled = true;
  std::vector<Item> items;
};
struct Item {
  std::variant<NormalItem, CheckItem, IconItem, PredefinedItem, Submenu> value;
};

struct Menu {
  std::vector<Submenu> submenus;
};

// The next identifier of the process-wide counter, in decimal.
std::string next_id();

// Text with its mnemonic markers ("&Copy", "Cu&t") removed; "&&" stands for "&".
std::string strip_mnemonic(std::string_view text);

// A predefined item: the kind's default text (with `app_name` where the kind
// names the application) unless `text` is given, and its key equivalent.
PredefinedItem predefined(Predefined kind, std::string_view app_name, std::optional<std::string> text = {},
                          std::optional<AboutMetadata> about = {});

// ---- The standard menu --------------------------------------------------------

inline constexpr std::string_view kWindowMenuId = "__bridge_window_menu__";
inline constexpr std::string_view kHelpMenuId = "__bridge_help_menu__";

// The standard application menu from the package information and the
// configuration: the application submenu, File, Edit, View, Window, Help.
std::expected<Menu, std::string> standard_menu(const context::PackageInfo& package,
                                               const context::Config& config);

// The submenu with this identifier, anywhere in the tree; null when there is
// none.
const Submenu* find_submenu(const Menu& menu, std::string_view id);

}  // namespace quarnel::window::menu
