// The desktop's light or dark style, followed while the program runs: the
// settings portal's colour scheme where a portal answers, else the toolkit's
// theme as the desktop's settings set it (its name, and its dark preference).
// The engine's prefers-color-scheme follows the toolkit's settings; every
// window hears of a change of style as ThemeChanged.

#include "window/platform/gtk/gtk_platform.hpp"

namespace quarnel::platform::gtk {
namespace {

constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

bool toolkit_is_dark() {
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
               "gtk-theme-name", &name, nullptr);
  const GCharPtr theme(name);
  return prefer_dark ||
         (theme && (g_str_has_suffix(theme.get(), "-dark") || g_str_has_suffix(theme.get(), ":dark")));
}

void on_toolkit_style(GtkSettings*, GParamSpec*, GtkPlatform* self) { self->style_changed(); }

// The portal's colour scheme: 0 no preference, 1 dark, 2 light.
std::optional<guint32> color_scheme(GVariant* value) {
  // ReadOne hands the value itself; the older Read wraps it once more.
  GVariantPtr held(g_variant_ref(value));
  while (held && g_variant_is_of_type(held.get(), G_VARIANT_TYPE_VARIANT))
    held.reset(g_variant_get_variant(held.get()));
  if (!held || !g_variant_is_of_type(held.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(held.get());
}

void on_portal_signal(GDBusProxy*, const char*, const char* signal, GVariant* parameters, GtkPlatform* self) {
  if (g_strcmp0(signal, "SettingChanged") != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
    return;
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  const GVariantPtr held(value);
  if (g_strcmp0(ns, kAppearance) != 0 || g_strcmp0(key, kColorScheme) != 0) return;
  if (const auto scheme = color_scheme(value)) self->follow_color_scheme(*scheme);
}

void on_color_scheme_read(GObject* proxy, GAsyncResult* result, gpointer data) {
  GError* raw = nullptr;
  const GVariantPtr reply(g_dbus_proxy_call_finish(G_DBUS_PROXY(proxy), result, &raw));
  const GErrorPtr error(raw);
  // Cancelled: the platform has gone. Failed: no portal, or one that does not
  // know the setting; the toolkit's theme is followed then.
  if (!reply) return;
  auto* self = static_cast<GtkPlatform*>(data);
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  const GVariantPtr held(value);
  if (const auto scheme = color_scheme(value)) self->follow_color_scheme(*scheme);
}

}  // namespace

void GtkPlatform::follow_desktop_style() {
  dark_ = toolkit_is_dark();
  GtkSettings* settings = gtk_settings_get_default();
  style_signals_.push_back(
      connect(settings, "notify::gtk-application-prefer-dark-theme", on_toolkit_style, this));
  style_signals_.push_back(connect(settings, "notify::gtk-theme-name", on_toolkit_style, this));
  // Without a session bus there is no portal (and asking for the bus would
  // start one through the X server).
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  GError* raw = nullptr;
  portal_ = GObjectPtr<GDBusProxy>::adopt(g_dbus_proxy_new_for_bus_sync(
      G_BUS_TYPE_SESSION, GDBusProxyFlags(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES), nullptr,
      "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      portal_lookup_.get(), &raw));
  const GErrorPtr error(raw);
  if (!portal_) return;
  style_signals_.push_back(connect(portal_.get(), "g-signal", on_portal_signal, this));
  // Asked without waiting, so a slow or missing portal does not hold up the
  // window; the answer arrives on the loop.
  g_dbus_proxy_call(portal_.get(), "ReadOne", g_variant_new("(ss)", kAppearance, kColorScheme),
                    G_DBUS_CALL_FLAGS_NONE, 2000, portal_lookup_.get(), on_color_scheme_read, this);
}

void GtkPlatform::follow_color_scheme(guint32 scheme) {
  if (style_fixed_) return;
  // GTK 3 knows a dark preference only: "light" and "no preference" both
  // leave the theme as the desktop set it.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", scheme == 1, nullptr);
}

void GtkPlatform::fix_style(bool dark) {
  style_fixed_ = true;
  // GTK 3 has no per-window appearance; the preference is application-wide.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

void GtkPlatform::style_changed() {
  const bool dark = toolkit_is_dark();
  if (dark == dark_) return;
  dark_ = dark;
  // A handler may close windows: the ids first.
  std::vector<WindowId> ids;
  ids.reserve(windows_.size());
  for (const auto& [id, state] : windows_) ids.push_back(id);
  for (const WindowId id : ids)
    if (window_state(id)) emit(id, ThemeChanged{dark ? context::Theme::Dark : context::Theme::Light});
}

}  // namespace quarnel::platform::gtk
