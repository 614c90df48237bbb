// The page's file chooser: when a file input opens, the desktop's own open
// dialog (GtkFileChooserNative: the file-chooser portal's dialog where the
// desktop has one, else the toolkit's), modal to the window. One file, several
// when the element takes several, a folder when it takes a folder; the
// element's `accept` types are offered as filters beside "All files". Cancel
// hands nothing back, so the element keeps what it held.
//
// The engine's request does not say whether the element takes a folder, and
// its type list drops file extensions: a script in the shell's own world
// (scripts/file-input.js) posts what the element says as it is clicked, just
// before the engine's request arrives on the same channel.
//
// A chosen folder is listed by the page's own process. Confined by the
// engine's sandbox, that process sees nothing of the user's files, so the
// folder is mirrored (hard links, copies where a link cannot be made) into a
// folder of the program's own that the sandbox shows the page's process,
// read-only; reading the files' bytes is the network process's, which sees
// them in any case.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "support/log.hpp"
#include "window/platform/gtk/gtk_platform.hpp"
#include "window/platform/gtk/shell_scripts.hpp"

namespace quarnel::platform::gtk {
// The files of the backend are compiled together: this file's helpers have a
// namespace of their own.
namespace chooser {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChooserKey = "quarnel-file-chooser";
constexpr const char* kFoldersKey = "quarnel-chosen-folders";
constexpr const char* kHandler = "file-input";

// What the clicked element said.
struct Note {
  bool directory = false;
  bool multiple = false;
  std::string accept;
};

// One webview's side: the element last clicked (until its click is over) and
// whether a dialog is open.
struct Chooser {
  GtkPlatform* platform = nullptr;
  std::optional<Note> note;
  std::shared_ptr<bool> open = std::make_shared<bool>(false);
};

// A dialog that is open, with the request it answers. Owned by the dialog's
// response handler.
struct Pending {
  GObjectPtr<WebKitFileChooserRequest> request;
  std::shared_ptr<bool> open;
  std::shared_ptr<Loop> loop;
  bool folder = false;
  std::optional<std::string> stage;  // where folders go for the sandboxed page
};

// ---- The page's element ----

bool boolean_member(JSCValue* object, const char* name) {
  const GObjectPtr<JSCValue> member =
      GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  return member && jsc_value_is_boolean(member.get()) && jsc_value_to_boolean(member.get());
}

// A note of the shell's script: the element's attributes, or null once the
// click is over.
void on_note(WebKitUserContentManager*, WebKitJavascriptResult* result, Chooser* chooser) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(value)) {
    chooser->note.reset();
    return;
  }
  Note note{boolean_member(value, "directory"), boolean_member(value, "multiple"), {}};
  const GObjectPtr<JSCValue> accept =
      GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(value, "accept"));
  if (accept && jsc_value_is_string(accept.get())) {
    const GCharPtr text(jsc_value_to_string(accept.get()));
    note.accept = text ? text.get() : "";
  }
  chooser->note = std::move(note);
}

// ---- Filters from `accept` ----

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r\f");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\n\r\f") - first + 1));
}

// A MIME type or a family of them ("image/*"), as the toolkit matches them.
bool is_mime_type(std::string_view type) {
  const auto slash = type.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == type.size()) return false;
  const auto token = [](std::string_view part) {
    return std::ranges::all_of(part, [](unsigned char c) {
      return std::isalnum(c) || std::string_view("!#$&^_.+-").find(char(c)) != std::string_view::npos;
    });
  };
  const std::string_view subtype = type.substr(slash + 1);
  return token(type.substr(0, slash)) && (subtype == "*" || token(subtype));
}

// A filename extension ("txt" of ".txt") that can stand in a glob.
bool is_extension(std::string_view extension) {
  return !extension.empty() && std::ranges::all_of(extension, [](unsigned char c) {
    return std::isalnum(c) || std::string_view("_-+.~").find(char(c)) != std::string_view::npos;
  });
}

// Extensions in either case: the toolkit's globs are case-sensitive and
// cameras write ".JPG".
std::string extension_glob(std::string_view extension) {
  std::string glob = "*.";
  for (const unsigned char c : extension) {
    if (std::isalpha(c)) {
      glob += '[';
      glob += char(std::tolower(c));
      glob += char(std::toupper(c));
      glob += ']';
    } else {
      glob += char(c);
    }
  }
  return glob;
}

// What the user reads for one accepted type.
std::string type_name(const std::string& token) {
  if (token.starts_with('.')) {
    gboolean uncertain = TRUE;
    const GCharPtr guessed(g_content_type_guess(("x" + token).c_str(), nullptr, 0, &uncertain));
    if (guessed && !uncertain) {
      if (const GCharPtr description{g_content_type_get_description(guessed.get())}) return description.get();
    }
    std::string upper = token.substr(1);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper + " files";
  }
  if (token.ends_with("/*")) {
    const std::string family = token.substr(0, token.size() - 2);
    if (family == "image") return "Images";
    if (family == "audio") return "Audio";
    if (family == "video") return "Videos";
    if (family == "text") return "Text files";
    return family + " files";
  }
  if (const GCharPtr description{g_content_type_get_description(token.c_str())}) return description.get();
  return token;
}

void add_type(GtkFileFilter* filter, const std::string& token) {
  if (token.starts_with('.'))
    gtk_file_filter_add_pattern(filter, extension_glob(std::string_view(token).substr(1)).c_str());
  else
    gtk_file_filter_add_mime_type(filter, token.c_str());
}

// The usable entries of an `accept` list (or of the engine's MIME types):
// extensions and MIME types, lower-cased, each once; anything else is left
// out, as a browser does.
std::vector<std::string> accepted_types(const std::vector<std::string>& entries) {
  std::vector<std::string> types;
  for (const auto& entry : entries) {
    std::string token = lower(trim(entry));
    const bool usable =
        token.starts_with('.') ? is_extension(std::string_view(token).substr(1)) : is_mime_type(token);
    if (usable && std::ranges::find(types, token) == types.end()) types.push_back(std::move(token));
  }
  return types;
}

std::vector<std::string> split_accept(std::string_view accept) {
  std::vector<std::string> entries;
  for (std::size_t start = 0; start <= accept.size();) {
    const auto comma = std::min(accept.find(',', start), accept.size());
    entries.emplace_back(accept.substr(start, comma - start));
    start = comma + 1;
  }
  return entries;
}

// The filters: every accepted type together (chosen first), each on its own
// when there are several, then all files: any file can still be chosen.
void add_filters(GtkFileChooser* dialog, const std::vector<std::string>& types) {
  if (types.empty()) return;
  std::vector<std::string> names;
  names.reserve(types.size());
  for (const auto& type : types) names.push_back(type_name(type));
  GtkFileFilter* all_accepted = gtk_file_filter_new();
  std::string joined;
  for (std::size_t i = 0; i < types.size(); ++i) {
    add_type(all_accepted, types[i]);
    joined += (i ? ", " : "") + names[i];
  }
  gtk_file_filter_set_name(all_accepted, joined.c_str());
  gtk_file_chooser_add_filter(dialog, all_accepted);
  if (types.size() > 1) {
    for (std::size_t i = 0; i < types.size(); ++i) {
      GtkFileFilter* one = gtk_file_filter_new();
      add_type(one, types[i]);
      gtk_file_filter_set_name(one, names[i].c_str());
      gtk_file_chooser_add_filter(dialog, one);
    }
  }
  GtkFileFilter* any = gtk_file_filter_new();
  gtk_file_filter_add_pattern(any, "*");
  gtk_file_filter_set_name(any, "All files");
  gtk_file_chooser_add_filter(dialog, any);
  gtk_file_chooser_set_filter(dialog, all_accepted);
}

// ---- Folders for the sandboxed page ----

// Mirrors `from` into `to` as the engine lists a folder: its regular files
// and folders, at any depth, leaving out hidden ones and symbolic links.
// Hard links cost nothing; a file that cannot be linked (another file
// system, someone else's file) is copied. What cannot be read is left out,
// as the engine leaves it out.
void mirror(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directory(to, error);
  if (error) return;
  for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
    const fs::path& source = it->path();
    const std::string name = source.filename().string();
    if (name.starts_with('.')) continue;
    std::error_code type_error;
    const fs::file_status status = it->symlink_status(type_error);
    if (type_error) continue;
    if (fs::is_directory(status)) {
      mirror(source, to / name);
    } else if (fs::is_regular_file(status)) {
      std::error_code link_error;
      fs::create_hard_link(source, to / name, link_error);
      if (link_error) {
        std::error_code copy_error;
        fs::copy_file(source, to / name, copy_error);
      }
    }
  }
}

// The folder of this run under the stage, and the removal of those left by
// runs that ended without removing theirs.
fs::path stage_for_run(const fs::path& base) {
  std::error_code error;
  for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const long pid = std::strtol(name.c_str(), nullptr, 10);
    if (pid > 0 && std::to_string(pid) == name && kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
  return base / std::to_string(getpid());
}

void remove_stage(gpointer data) {
  auto* stage = static_cast<std::string*>(data);
  std::error_code ignored;
  fs::remove_all(*stage, ignored);
  delete stage;
}

// ---- The dialog ----

void finish(Pending& pending, const std::vector<std::string>& paths) {
  if (paths.empty()) {
    webkit_file_chooser_request_cancel(pending.request.get());
    return;
  }
  std::vector<const char*> list;
  list.reserve(paths.size() + 1);
  for (const auto& path : paths) list.push_back(path.c_str());
  list.push_back(nullptr);
  webkit_file_chooser_request_select_files(pending.request.get(), list.data());
}

// The chosen folder, mirrored for the sandboxed page in a thread of its own
// (a large folder takes a while), then handed to the page.
void hand_over_folder(Pending& pending, std::string folder) {
  static std::atomic<unsigned> count = 0;
  const fs::path target = fs::path(*pending.stage) / std::to_string(++count) / fs::path(folder).filename();
  auto request = pending.request;
  auto loop = pending.loop;
  std::thread([folder = std::move(folder), target, request = std::move(request), loop]() mutable {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (!error) mirror(folder, target);
    const bool staged = !error && fs::is_directory(target);
    if (!staged)
      log::warning("the chosen folder {} cannot be handed to the page: {}", log::escape(folder),
                   log::escape(error ? error.message() : "no copy of it could be made"));
    (void)loop->post([request = std::move(request), path = target.string(), staged] {
      Pending done{request, nullptr, nullptr, true, std::nullopt};
      finish(done, staged ? std::vector<std::string>{path} : std::vector<std::string>{});
    });
  }).detach();
}

// The folder the last dialog was answered in.
std::string& last_folder() {
  static std::string folder;
  return folder;
}

void answer(GtkFileChooser* dialog, int response, Pending& pending) {
  *pending.open = false;
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(dialog);
    for (GSList* file = files; file; file = file->next) {
      // A file with no local path (a network location) cannot reach the page.
      if (const GCharPtr path{g_file_get_path(G_FILE(file->data))}) paths.emplace_back(path.get());
    }
    g_slist_free_full(files, g_object_unref);
    if (const GCharPtr current{gtk_file_chooser_get_current_folder(dialog)}) last_folder() = current.get();
  }
  if (pending.folder && pending.stage && !paths.empty())
    hand_over_folder(pending, paths.front());
  else
    finish(pending, paths);
}

void on_native_response(GtkNativeDialog* dialog, int response, Pending* pending) {
  answer(GTK_FILE_CHOOSER(dialog), response, *pending);
  // The reference taken when the dialog was made; the handler's data goes
  // with the dialog.
  g_object_unref(dialog);
}

void on_dialog_response(GtkDialog* dialog, int response, Pending* pending) {
  answer(GTK_FILE_CHOOSER(dialog), response, *pending);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Whether the toolkit's native dialog would ask a portal that is not there.
// Told to use the portal (GTK_USE_PORTAL=1), the toolkit asks it and, when no
// portal answers, cancels at once: a click on the page's input would then
// show nothing. The toolkit's own dialog stands in. Looked up once: the
// toolkit reads its setting once as well.
bool portal_wanted_but_missing() {
  static const bool missing = [] {
    const char* use = g_getenv("GTK_USE_PORTAL");
    if (!use || std::string_view(use) != "1") return false;
    const GObjectPtr<GDBusConnection> bus =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return true;
    const auto ask = [&](const char* method, GVariant* parameters) {
      return GVariantPtr(g_dbus_connection_call_sync(
          bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
          parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr));
    };
    constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
    if (const auto owned = ask("NameHasOwner", g_variant_new("(s)", kPortal))) {
      gboolean has_owner = FALSE;
      g_variant_get(owned.get(), "(b)", &has_owner);
      if (has_owner) return false;
    }
    if (const auto names = ask("ListActivatableNames", nullptr)) {
      GVariantIter* iter = nullptr;
      g_variant_get(names.get(), "(as)", &iter);
      const char* name = nullptr;
      bool activatable = false;
      while (g_variant_iter_loop(iter, "&s", &name))
        activatable = activatable || std::string_view(name) == kPortal;
      g_variant_iter_free(iter);
      if (activatable) return false;
    }
    log::warning(
        "GTK_USE_PORTAL=1, but no desktop portal is running: file choosers use the toolkit's dialog");
    return true;
  }();
  return missing;
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, Chooser* chooser) {
  // The dialog is modal, and the page's process sends no new request while
  // one is unanswered; should one come all the same, it gets nothing rather
  // than a second dialog.
  if (*chooser->open) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
  // A note is about this request when it says what the request says.
  std::optional<Note> note = std::exchange(chooser->note, std::nullopt);
  if (note && note->multiple != multiple) note.reset();
  const bool folder = note && note->directory;

  std::vector<std::string> entries;
  if (note) {
    entries = split_accept(note->accept);
  } else if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request)) {
    for (; *types; ++types) entries.emplace_back(*types);
  }

  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  const char* title = folder ? "Select Folder" : multiple ? "Open Files" : "Open File";
  const auto action = folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept_label = folder ? "_Select" : "_Open";
  const bool own_dialog = portal_wanted_but_missing();
  GtkFileChooser* dialog = nullptr;
  if (own_dialog) {
    GtkWidget* widget = gtk_file_chooser_dialog_new(title, parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    accept_label, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(widget), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
    dialog = GTK_FILE_CHOOSER(widget);
  } else {
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title, parent, action, accept_label, "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    dialog = GTK_FILE_CHOOSER(native);
  }
  gtk_file_chooser_set_local_only(dialog, TRUE);
  gtk_file_chooser_set_select_multiple(dialog, multiple && !folder);
  if (!folder) add_filters(dialog, accepted_types(entries));
  // The dialog opens where the last one of this run was answered, else in the
  // home folder. The toolkit's own start, its recent files, can hold no
  // folder, and there a path typed into the location field is not taken.
  gtk_file_chooser_set_current_folder(dialog,
                                      last_folder().empty() ? g_get_home_dir() : last_folder().c_str());

  auto pending = std::make_unique<Pending>();
  pending->request = GObjectPtr<WebKitFileChooserRequest>::ref(request);
  pending->open = chooser->open;
  pending->loop = chooser->platform->shared_loop();
  pending->folder = folder;
  if (folder) {
    if (const auto* stage = static_cast<const std::string*>(
            g_object_get_data(G_OBJECT(webkit_web_view_get_context(view)), kFoldersKey)))
      pending->stage = *stage;
  }
  *chooser->open = true;
  if (own_dialog) {
    connect_owning(GTK_DIALOG(dialog), "response", on_dialog_response, std::move(pending));
    gtk_widget_show(GTK_WIDGET(dialog));
  } else {
    connect_owning(GTK_NATIVE_DIALOG(dialog), "response", on_native_response, std::move(pending));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }
  return TRUE;
}

const std::string kLocalPages = std::string(kLocalPageScheme) + "://*/*";
const char* const kNotOnLocalPages[] = {kLocalPages.c_str(), nullptr};

}  // namespace
}  // namespace chooser

void prepare_chosen_folders(WebKitWebContext* context, const std::optional<std::string>& data_directory) {
  using namespace chooser;
  // Paths join the sandbox only before the context's first process starts,
  // that is before its first webview is made.
  if (g_object_get_data(G_OBJECT(context), kFoldersKey) || !webkit_web_context_get_sandbox_enabled(context))
    return;
  const fs::path base =
      (data_directory ? fs::path(*data_directory)
                      : fs::path(g_get_user_data_dir()) / (g_get_prgname() ? g_get_prgname() : "quarnel")) /
      "chosen-folders";
  const fs::path stage = stage_for_run(base);
  std::error_code error;
  fs::remove_all(stage, error);
  fs::create_directories(stage, error);
  if (error) {
    log::warning("a chosen folder cannot reach the page: cannot create {}: {}", log::escape(stage.string()),
                 log::escape(error.message()));
    return;
  }
  webkit_web_context_add_path_to_sandbox(context, stage.c_str(), TRUE);
  g_object_set_data_full(G_OBJECT(context), kFoldersKey, new std::string(stage.string()), remove_stage);
}

void connect_file_chooser(WebviewState& state) {
  using namespace chooser;
  auto* chooser = new Chooser{state.platform, std::nullopt, std::make_shared<bool>(false)};
  g_object_set_data_full(
      G_OBJECT(state.view), kChooserKey, chooser, +[](gpointer data) { delete static_cast<Chooser*>(data); });
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(state.view);
  const std::string source(scripts::file_input);
  const UserScriptPtr script(webkit_user_script_new_for_world(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kBridgeWorld, nullptr, kNotOnLocalPages));
  webkit_user_content_manager_add_script(content, script.get());
  state.signals.push_back(connect(content, "script-message-received::file-input", on_note, chooser));
  webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler, kBridgeWorld);
  state.signals.push_back(connect(state.view, "run-file-chooser", on_run_file_chooser, chooser));
}

}  // namespace quarnel::platform::gtk
