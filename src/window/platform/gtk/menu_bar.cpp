// The application menu on this desktop: there is no application-wide menu
// bar, so every window shows its own copy of the one menu model at its top.
// Predefined items act by themselves (editing commands on the window's
// webview, window actions, Quit, About); normal, check and icon items report
// a menu event to the core. Key equivalents are matched here rather than
// through the toolkit's accelerators, which would take a key before the page
// sees it: a key press goes to the page first and reaches the menu only when
// the page left it alone.

#include "support/log.hpp"
#include "window/platform/gtk/gtk_platform.hpp"

namespace quarnel::platform::gtk {
namespace menu = window::menu;
namespace {

void on_item_activate(GtkMenuItem*, MenuItemState* item) {
  GtkPlatform* self = item->window->platform;
  self->guard([&] { self->activate_menu_item(*item); });
}

// An item whose label shows its key equivalent the desktop's way ("Ctrl+Q").
GtkWidget* labelled_item(GtkWidget* item, const std::string& text, const MenuKey* key) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (!label) {  // an icon item brings no label of its own
    label = gtk_accel_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    gtk_container_add(GTK_CONTAINER(item), label);
  }
  if (key && GTK_IS_ACCEL_LABEL(label))
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key->key, key->modifiers);
  return item;
}

class BarBuilder {
 public:
  explicit BarBuilder(WindowState& window) : window_(window) {}

  GtkWidget* submenu(const menu::Submenu& sub) {
    GtkWidget* item = gtk_menu_item_new_with_label(sub.text.c_str());
    GtkWidget* popup = gtk_menu_new();
    for (const auto& child : sub.items) gtk_menu_shell_append(GTK_MENU_SHELL(popup), this->item(child));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), popup);
    // An empty submenu (Help) would open as an empty box.
    gtk_widget_set_sensitive(item, sub.enabled && !sub.items.empty());
    return item;
  }

 private:
  GtkWidget* item(const menu::Item& item) {
    return std::visit([this](const auto& value) { return make(value); }, item.value);
  }

  GtkWidget* make(const menu::Submenu& sub) { return submenu(sub); }

  GtkWidget* make(const menu::NormalItem& n) {
    return chosen(gtk_menu_item_new_with_label(n.text.c_str()), n.id, MenuItemState::Kind::Event, n.text,
                  n.key, n.enabled);
  }

  GtkWidget* make(const menu::CheckItem& c) {
    GtkWidget* widget = gtk_check_menu_item_new_with_label(c.text.c_str());
    // Set before the handler is connected: the initial state is no click.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), c.checked);
    return chosen(widget, c.id, MenuItemState::Kind::Check, c.text, c.key, c.enabled);
  }

  GtkWidget* make(const menu::IconItem& i) {
    GtkWidget* widget = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_icon_name(i.icon.c_str(), GTK_ICON_SIZE_MENU));
    GtkWidget* label = gtk_accel_label_new(i.text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), widget);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(widget), box);
    MenuItemState* state = add_state(widget, i.id, MenuItemState::Kind::Event);
    if (const MenuKey* key = add_key(i.key, state))
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key->key, key->modifiers);
    gtk_widget_set_sensitive(widget, i.enabled);
    return widget;
  }

  GtkWidget* make(const menu::PredefinedItem& p) {
    using P = menu::Predefined;
    switch (p.kind) {
      case P::Separator:
        return gtk_separator_menu_item_new();
      case P::Services: {
        // No services menu on this desktop: shown, empty and disabled, so
        // the menu reads as it does everywhere.
        GtkWidget* widget = gtk_menu_item_new_with_label(p.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), gtk_menu_new());
        gtk_widget_set_sensitive(widget, FALSE);
        return widget;
      }
      case P::HideOthers:
      case P::ShowAll: {
        // Other applications are not ours to hide or show here.
        GtkWidget* widget = labelled_item(gtk_menu_item_new_with_label(p.text.c_str()), p.text, nullptr);
        gtk_widget_set_sensitive(widget, FALSE);
        return widget;
      }
      default: {
        GtkWidget* widget = chosen(gtk_menu_item_new_with_label(p.text.c_str()), p.id,
                                   MenuItemState::Kind::Predefined, p.text, p.key, true);
        MenuItemState& state = *window_.menu_items.back();
        state.action = p.kind;
        state.about = p.about;
        return widget;
      }
    }
  }

  GtkWidget* chosen(GtkWidget* widget, const std::string& id, MenuItemState::Kind kind,
                    const std::string& text, const std::optional<menu::KeyEquivalent>& key, bool enabled) {
    MenuItemState* state = add_state(widget, id, kind);
    labelled_item(widget, text, add_key(key, state));
    gtk_widget_set_sensitive(widget, enabled);
    return widget;
  }

  MenuItemState* add_state(GtkWidget* widget, const std::string& id, MenuItemState::Kind kind) {
    auto state = std::make_unique<MenuItemState>();
    state->window = &window_;
    state->id = id;
    state->kind = kind;
    state->widget = widget;
    window_.signals.push_back(connect(GTK_MENU_ITEM(widget), "activate", on_item_activate, state.get()));
    window_.menu_items.push_back(std::move(state));
    return window_.menu_items.back().get();
  }

  const MenuKey* add_key(const std::optional<menu::KeyEquivalent>& key, MenuItemState* item) {
    if (!key) return nullptr;
    guint keyval = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(menu::desktop_accelerator(*key).c_str(), &keyval, &modifiers);
    if (keyval == 0) {
      log::warning("menu item `{}`: no key on this desktop for its key equivalent", item->id);
      return nullptr;
    }
    window_.menu_keys.push_back({gdk_keyval_to_lower(keyval), modifiers, item});
    return &window_.menu_keys.back();
  }

  WindowState& window_;
};

// The standard editing commands of the engine, which the page's own key
// handling also ends in.
const char* editing_command(menu::Predefined kind) {
  switch (kind) {
    case menu::Predefined::Copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case menu::Predefined::Cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case menu::Predefined::Paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case menu::Predefined::SelectAll:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    case menu::Predefined::Undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case menu::Predefined::Redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    default:
      return nullptr;
  }
}

void on_about_response(GtkDialog* dialog, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

}  // namespace

void GtkPlatform::add_menu_bar(WindowState& window) {
  if (!menu_) return;
  GtkWidget* bar = gtk_menu_bar_new();
  BarBuilder builder(window);
  for (const auto& sub : menu_->submenus) gtk_menu_shell_append(GTK_MENU_SHELL(bar), builder.submenu(sub));
  gtk_box_pack_start(GTK_BOX(window.content), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  window.menu_bar = bar;
}

std::expected<void, Error> GtkPlatform::set_menu(const menu::Menu& model) {
  if (menu_)
    return std::unexpected(window::make_error(window::ErrorKind::Menu, "the menu is already installed"));
  menu_ = model;
  // The bar's height, measured once in a window that is never shown, so the
  // core can size and centre windows around their content.
  WindowState probe;
  probe.platform = this;
  GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  probe.content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(toplevel), probe.content);
  add_menu_bar(probe);
  int natural = 0;
  gtk_widget_get_preferred_height(probe.menu_bar, nullptr, &natural);
  menu_bar_height_ = natural;
  probe.signals.clear();
  gtk_widget_destroy(toplevel);
  log::debug("application menu installed; its bar is {} pixels high", natural);
  return {};
}

void GtkPlatform::activate_menu_item(MenuItemState& item) {
  WindowState& w = *item.window;
  if (item.kind == MenuItemState::Kind::Check) {
    if (syncing_checks_) return;  // a copy being brought in line, not a click
    const gboolean active = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item.widget));
    syncing_checks_ = true;
    for (auto& [id, other] : windows_)
      for (auto& copy : other->menu_items)
        if (copy.get() != &item && copy->kind == MenuItemState::Kind::Check && copy->id == item.id)
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(copy->widget), active);
    syncing_checks_ = false;
  }
  if (item.kind != MenuItemState::Kind::Predefined) {
    events_->on_menu_event(item.id);
    return;
  }
  GtkWindow* win = GTK_WINDOW(w.widget);
  using P = menu::Predefined;
  if (const char* command = editing_command(item.action)) {
    if (w.webview) webkit_web_view_execute_editing_command(w.webview->view, command);
    return;
  }
  switch (item.action) {
    case P::Minimize:
      gtk_window_iconify(win);
      break;
    case P::Maximize:
      w.maximized ? gtk_window_unmaximize(win) : gtk_window_maximize(win);
      break;
    case P::Fullscreen:
      w.fullscreen ? gtk_window_unfullscreen(win) : gtk_window_fullscreen(win);
      break;
    case P::Hide:
      // The desktop hides no application as a whole: every window goes down.
      for (auto& [id, other] : windows_) gtk_window_iconify(GTK_WINDOW(other->widget));
      break;
    case P::BringAllToFront:
      for (auto& [id, other] : windows_) gtk_window_present(GTK_WINDOW(other->widget));
      break;
    case P::CloseWindow:
      close_window(w.id);
      break;
    case P::Quit:
      events_->on_quit_chosen();
      break;
    case P::About:
      show_about(w, item.about ? &*item.about : nullptr);
      break;
    default:
      break;
  }
}

bool GtkPlatform::activate_menu_key(WindowState& window, const GdkEventKey& event) {
  const guint key = gdk_keyval_to_lower(event.keyval);
  const auto modifiers = static_cast<GdkModifierType>(event.state & gtk_accelerator_get_default_mod_mask());
  for (const MenuKey& k : window.menu_keys) {
    if (k.key != key || k.modifiers != modifiers) continue;
    if (!gtk_widget_is_sensitive(k.item->widget)) return false;
    // As a click would: a check item toggles first.
    gtk_menu_item_activate(GTK_MENU_ITEM(k.item->widget));
    return true;
  }
  // The desktop's key for opening the menu bar (F10 unless set otherwise).
  if (!window.menu_bar || !gtk_widget_get_visible(window.menu_bar)) return false;
  gchar* setting = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-menu-bar-accel", &setting, nullptr);
  const GCharPtr opener(setting);
  guint open_key = 0;
  GdkModifierType open_modifiers{};
  if (opener) gtk_accelerator_parse(opener.get(), &open_key, &open_modifiers);
  if (open_key == 0 || gdk_keyval_to_lower(open_key) != key || open_modifiers != modifiers) return false;
  gtk_menu_shell_select_first(GTK_MENU_SHELL(window.menu_bar), FALSE);
  return true;
}

void GtkPlatform::show_about(WindowState& window, const menu::AboutMetadata* about) {
  if (about_) {
    gtk_window_present(GTK_WINDOW(about_));
    return;
  }
  GtkWidget* dialog = gtk_about_dialog_new();
  auto* d = GTK_ABOUT_DIALOG(dialog);
  if (about) {
    if (about->name) gtk_about_dialog_set_program_name(d, about->name->c_str());
    if (about->short_version && about->version)
      gtk_about_dialog_set_version(d, (*about->short_version + " (" + *about->version + ")").c_str());
    else if (const auto& version = about->version ? about->version : about->short_version)
      gtk_about_dialog_set_version(d, version->c_str());
    if (about->copyright) gtk_about_dialog_set_copyright(d, about->copyright->c_str());
    if (about->credits) gtk_about_dialog_set_comments(d, about->credits->c_str());
    if (!about->authors.empty()) {
      std::vector<const char*> authors;
      authors.reserve(about->authors.size() + 1);
      for (const auto& a : about->authors) authors.push_back(a.c_str());
      authors.push_back(nullptr);
      gtk_about_dialog_set_authors(d, authors.data());
    }
  }
  // Without a logo the toolkit shows its broken-image icon (nothing names
  // a themed icon for the program), so the dialog takes the window's icon.
  if (GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(window.widget))) gtk_about_dialog_set_logo(d, icon);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(window.widget));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  connect_for_life(GTK_DIALOG(dialog), "response", on_about_response);
  about_ = dialog;
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&about_));
  gtk_widget_show(dialog);
}

}  // namespace quarnel::platform::gtk
