/*
 * Builds the application menu as plain data and offers helpers to read it. `standard_menu`
 * assembles submenus from items made by `predefined`, which takes default text and keys from one
 * table, strips the mnemonic markers and normalises the key. `desktop_accelerator` turns such a
 * key into an accelerator string, and `find_submenu` looks a submenu up by its id.
 */
#include "window/menu.hpp"

#include <algorithm>
#include <atomic>

#include "support/ascii.hpp"

namespace quarnel::window::menu {

// Folds Meta into Super so that later code has one modifier to test. A one-character key is
// lowered without adding Shift, so "F" becomes "f"; longer key names keep their case. An empty key
// is the only failure.
std::expected<KeyEquivalent, std::string> key_equivalent(std::uint8_t modifiers, std::string_view key) {
  if (key.empty()) return std::unexpected("a key equivalent needs a key");
  if (modifiers & Meta) modifiers = static_cast<std::uint8_t>((modifiers & ~Meta) | Super);
  std::string k(key);
  if (k.size() == 1) k[0] = support::to_ascii_lower(k[0]);
  return KeyEquivalent{modifiers, std::move(k)};
}

// Expects a normalised key, since Meta is not looked at here. Control and Super share one
// `<Control>`, so Shift and Super with "z" give `<Shift><Control>z`.
std::string desktop_accelerator(const KeyEquivalent& key) {
  // Must come before the general mapping, which would turn the full-screen key into `<Control>f`.
  if ((key.modifiers & Control) && (key.modifiers & Super) && key.key == "f") return "F11";
  std::string out;
  if (key.modifiers & Shift) out += "<Shift>";
  if (key.modifiers & (Control | Super)) out += "<Control>";
  if (key.modifiers & Alt) out += "<Alt>";
  return out + key.key;
}

// The atomic counter gives concurrent callers different ids, as decimal text starting at "0".
std::string next_id() {
  static std::atomic<std::uint64_t> counter{0};
  return std::to_string(counter.fetch_add(1));
}

// Drops single markers and turns a doubled one into a literal `&`: "Cu&t" becomes "Cut" and "A &&
// B" becomes "A & B". A lone `&` at the end disappears.
std::string strip_mnemonic(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '&') {
      out += '&';
      // Steps over the second `&` of the pair, which would otherwise be read as a new marker.
      ++i;
    }
  }
  return out;
}

namespace {

struct Kind {
  Predefined kind;
  std::string_view text;  // with markers, as the platform layer writes them
  std::uint8_t modifiers;
  std::string_view key;  // empty: none
  bool names_app;        // the text is followed by a space and the application name
};

// `predefined` dereferences the row it finds without an end check, so a new kind needs a row here
// before it is used.
constexpr Kind kKinds[] = {
    {Predefined::Separator, "", 0, "", false},
    {Predefined::Copy, "&Copy", Super, "c", false},
    {Predefined::Cut, "Cu&t", Super, "x", false},
    {Predefined::Paste, "&Paste", Super, "v", false},
    {Predefined::SelectAll, "Select &All", Super, "a", false},
    {Predefined::Undo, "Undo", Super, "z", false},
    {Predefined::Redo, "Redo", Shift | Super, "z", false},
    {Predefined::Minimize, "&Minimize", Super, "m", false},
    {Predefined::Maximize, "Zoom", 0, "", false},
    // Given as Control and Meta; Meta becomes Super.
    {Predefined::Fullscreen, "Toggle Full Screen", Control | Meta, "f", false},
    {Predefined::Hide, "Hide", Super, "h", true},
    {Predefined::HideOthers, "Hide Others", Alt | Super, "h", false},
    {Predefined::ShowAll, "Show All", 0, "", false},
    {Predefined::CloseWindow, "C&lose Window", Super, "w", false},
    {Predefined::Quit, "Quit", Super, "q", true},
    {Predefined::About, "About", 0, "", true},
    {Predefined::Services, "Services", 0, "", false},
    {Predefined::BringAllToFront, "Bring All to Front", 0, "", false},
};

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1));
}

Item item(PredefinedItem p) { return Item{std::move(p)}; }

}  // namespace

// A caller's text replaces the default completely: the application name is not added to it, even
// for kinds that normally carry the name.
PredefinedItem predefined(Predefined kind, std::string_view app_name, std::optional<std::string> text,
                          std::optional<AboutMetadata> about) {
  const Kind& k = *std::ranges::find(kKinds, kind, &Kind::kind);
  PredefinedItem p{next_id(), kind, {}, {}, std::move(about)};
  if (text) {
    p.text = strip_mnemonic(*text);
  } else {
    p.text = strip_mnemonic(k.text);
    // Added after the stripping, so an `&` in the application name survives: "R&D" gives "Quit
    // R&D".
    if (k.names_app) p.text += " " + trim(app_name);
  }
  // Dereferencing the result is fine because `key_equivalent` fails only for an empty key, which
  // the condition rules out.
  if (!k.key.empty()) p.key = *key_equivalent(k.modifiers, k.key);
  return p;
}

// Only the Window and Help submenus get fixed ids, by which they can be found later; the other ids
// come from the counter and depend on how many were handed out before.
std::expected<Menu, std::string> standard_menu(const context::PackageInfo& package,
                                               const context::Config& config) {
  const std::string& app = package.name;
  AboutMetadata about;
  about.name = package.name;
  about.version = support::to_string(package.version);
  about.copyright = config.bundle.copyright;
  if (config.bundle.publisher) about.authors = {*config.bundle.publisher};

  const auto submenu = [](std::string id, std::string text, std::vector<Item> items) {
    return Submenu{std::move(id), std::move(text), true, std::move(items)};
  };
  const auto p = [&app](Predefined kind) { return item(predefined(kind, app)); };
  Menu menu;
  menu.submenus = {
      submenu(next_id(), app,
              {item(predefined(Predefined::About, app, std::nullopt, about)), p(Predefined::Separator),
               p(Predefined::Services), p(Predefined::Separator), p(Predefined::Hide),
               p(Predefined::HideOthers), p(Predefined::Separator), p(Predefined::Quit)}),
      submenu(next_id(), "File", {p(Predefined::CloseWindow)}),
      submenu(next_id(), "Edit",
              {p(Predefined::Undo), p(Predefined::Redo), p(Predefined::Separator), p(Predefined::Cut),
               p(Predefined::Copy), p(Predefined::Paste), p(Predefined::SelectAll)}),
      submenu(next_id(), "View", {p(Predefined::Fullscreen)}),
      submenu(std::string(kWindowMenuId), "Window",
              {p(Predefined::Minimize), p(Predefined::Maximize), p(Predefined::Separator),
               p(Predefined::CloseWindow)}),
      submenu(std::string(kHelpMenuId), "Help", {}),
  };
  return menu;
}

namespace {
// Searches depth first, testing a submenu's own id before its children. Ids of other items are not
// considered.
const Submenu* find_in(const std::vector<Item>& items, std::string_view id) {
  for (const auto& i : items) {
    if (const auto* sub = std::get_if<Submenu>(&i.value)) {
      if (sub->id == id) return sub;
      if (const auto* found = find_in(sub->items, id)) return found;
    }
  }
  return nullptr;
}
}  // namespace

// Returns the first match in menu order, so a nested submenu wins over a later top-level one with
// the same id. The pointer refers into `menu` and is valid only while that menu lives and its item
// lists are unchanged.
const Submenu* find_submenu(const Menu& menu, std::string_view id) {
  for (const auto& sub : menu.submenus) {
    if (sub.id == id) return &sub;
    if (const auto* found = find_in(sub.items, id)) return found;
  }
  return nullptr;
}

}  // namespace quarnel::window::menu
