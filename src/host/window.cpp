/*
 * Runs the GTK side: windows that each hold one web view, pages served from the asset table, file
 * drops passed on as events, and native dialogs. init comes first, then serve_assets, which stores
 * the table and the web context that open and the scheme handler use, and run comes last because
 * it does not return. The windows, the page source and the drop state are function-level statics
 * without a lock, so everything here stays on the loop thread. A dialog does not block: its call
 * moves into a heap record, and the response handler answers and frees it.
 */
#include "host/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <memory>
#include <unistd.h>

#include "host/app.h"
#include "json/json.h"
#include "json/write.h"

namespace tavrik::host::window {
namespace {

// Windows by label. The map is allocated once and not freed, so no destructor takes it away while
// the program exits. std::less<> lets show search with a string_view without building a string.
std::map<std::string, GtkWindow*, std::less<>>& windows() {
  static auto* w = new std::map<std::string, GtkWindow*, std::less<>>;
  return *w;
}

// Closing a window asks for the exit of the whole program. TRUE keeps GTK from destroying the
// window itself, so the pointer in the map stays good until the process ends.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  app().request_exit(0);
  return TRUE;  // the exit sequence ends the process
}

// A missing key and a value that is not a text both give an empty string, so callers need one
// check for either.
std::string text_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.get(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

// Only the JSON value true counts; a number or the text "true" gives false.
bool bool_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.get(key);
  return v && v->is_bool() && v->as_bool();
}

// The first window in label order, not the first one opened: with "main" and "tools" it is "main",
// whichever came first. Null before the first open.
GtkWindow* main_window() { return windows().empty() ? nullptr : windows().begin()->second; }

// Both stay null until serve_assets runs. Without them no asset is found, and open falls back to
// the default web context.
struct PageSource {
  const AssetTable* assets = nullptr;
  WebKitWebContext* context = nullptr;
};

PageSource& source() {
  static auto* s = new PageSource;
  return *s;
}

// open puts the web view straight into the window, so the window's one child is the view.
WebKitWebView* main_view() {
  GtkWindow* w = main_window();
  GtkWidget* child = w ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// Answers one request for the page's scheme from the asset table. An empty path and "/" both mean
// /index.html; a path that the table lacks ends the request with a not-found error.
void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const Asset* a = source().assets ? source().assets->find(path) : nullptr;
  if (!a) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  // The embedded bytes live as long as the program.
  GInputStream* in = g_memory_input_stream_new_from_data(a->data, static_cast<gssize>(a->size), nullptr);
  std::string mime(a->mime);
  webkit_uri_scheme_request_finish(request, in, static_cast<gint64>(a->size), mime.c_str());
  // The request keeps its own reference to the stream, so ours is dropped here.
  g_object_unref(in);
}

// The view never leaves the page: a dropped file or a link opens nothing.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves the decision to WebKit. Responses are not judged here, since the navigation that
  // led to them already was.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  WebKitNavigationAction* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  std::string prefix = std::string(kPageOrigin) + "/";
  if (uri && std::string_view(uri).starts_with(prefix)) return FALSE;
  webkit_policy_decision_ignore(d);
  return TRUE;
}

// Files dropped on the window reach the page as the event "file-drop" with
// their paths. The data may come before the drop (while the drag moves) or
// after it; the paths are sent once per drop.
struct DropState {
  // From the latest drag data, held until a drop sends them.
  std::vector<std::string> paths;
  // True from the drop signal until its paths are sent.
  bool dropping = false;
};

DropState& drops() {
  static auto* d = new DropState;
  return *d;
}

// Both drag handlers call this, and it sends once both halves are there. If the data came first,
// the drop sends; if the drop came first, the flag waits and the data sends. Clearing the flag
// keeps data that arrives later from sending the same drop again.
void send_drop() {
  DropState& d = drops();
  if (!d.dropping || d.paths.empty()) return;
  d.dropping = false;
  json::Array list;
  for (const auto& p : d.paths) list.emplace_back(p);
  d.paths.clear();
  app().emit("file-drop", json::to_text(json::Value(json::Object{{"paths", json::Value(std::move(list))}})));
}

void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer) {
  // Null when the drag carries no list of URIs, as with plain text.
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u; ++u) {
    // Null for a URI that names no local file, such as a web link; that entry is skipped.
    if (gchar* f = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(f);
      g_free(f);
    }
  }
  g_strfreev(uris);
  if (paths.empty()) return;
  // Replaced and not appended, because the data may be delivered more than once in a drag and each
  // delivery is a whole list.
  drops().paths = std::move(paths);
  send_drop();
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer) {
  // Set before the call, since send_drop does nothing without it.
  drops().dropping = true;
  send_drop();
  return FALSE;  // the web view goes on with the drop; the page keeps it from navigating
}

// Reads "filters" as a list of objects: a name "Images" with the extensions ["png", "jpg"] becomes
// one filter with the patterns *.png and *.jpg. Without such a list the dialog gets no filter.
void add_filters(GtkFileChooser* fc, const json::Value& args) {
  const json::Value* fs = args.get("filters");
  if (!fs || !fs->is_array()) return;
  for (const auto& f : fs->as_array()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string name = text_arg(f, "name");
    gtk_file_filter_set_name(filter, name.c_str());
    if (const json::Value* ex = f.get("extensions"); ex && ex->is_array())
      for (const auto& e : ex->as_array())
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.as_string()).c_str());
    // The chooser takes over the new filter's floating reference, so nothing is freed here.
    gtk_file_chooser_add_filter(fc, filter);
  }
}

// Carries a call from dialog to the response handler, which owns and deletes it. `multiple`
// matters to the file dialogs only.
struct Pending {
  Call call;
  bool multiple = false;
};

// Takes the record back, so it is freed on every path. The answer is null on cancel, a list of
// paths when several files were allowed (even if one was picked), and otherwise a single path.
void file_response(GtkNativeDialog* d, gint response, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  if (response != GTK_RESPONSE_ACCEPT) {
    p->call.answer->null();
  } else if (p->multiple) {
    json::Array paths;
    // The list and each name in it belong to the caller: the names are freed in the loop, the list
    // nodes after it.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
    for (GSList* f = files; f; f = f->next) {
      paths.emplace_back(std::string(static_cast<char*>(f->data)));
      g_free(f->data);
    }
    g_slist_free(files);
    p->call.answer->value(json::Value(std::move(paths)));
  } else {
    char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
    if (f) {
      p->call.answer->value(json::Value(std::string(f)));
      g_free(f);
    } else {
      p->call.answer->null();
    }
  }
  // A native dialog is a plain object and not a widget, so the reference from its creation is
  // dropped instead of a widget being destroyed.
  g_object_unref(d);
}

// A confirmation answers true for Yes or OK, and false for No or a closed dialog. Any other
// message answers null however it ends.
void message_response(GtkDialog* d, gint response, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  if (p->call.cmd == "dialog:confirm")
    p->call.answer->json(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK ? "true" : "false");
  else
    p->call.answer->null();
  gtk_widget_destroy(GTK_WIDGET(d));
}

// The window's icon at the sizes desktops ask for, drawn from the SVG among
// the page's files. GdkPixbuf's SVG loader is the package librsvg2-common,
// which GTK and librsvg only recommend, so scripts/setup names it; without it
// the window has no icon.
void set_icon(GtkWindow* w, const std::string& path) {
  const AssetTable* assets = source().assets;
  const Asset* svg = assets && !path.empty() ? assets->find(path) : nullptr;
  if (!svg) return;
  GList* icons = nullptr;
  for (int px : {32, 64, 128, 256}) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
    // A null loader means that SVG cannot be read at all, so the other sizes are not tried.
    if (!loader) break;
    // Has to come before the write, because the loader settles the size while it reads the data.
    gdk_pixbuf_loader_set_size(loader, px, px);
    bool wrote = gdk_pixbuf_loader_write(loader, svg->data, svg->size, nullptr);
    bool closed = gdk_pixbuf_loader_close(loader, nullptr);  // always closed, or GdkPixbuf warns
    GdkPixbuf* pixbuf = wrote && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The pixbuf belongs to the loader, so the list takes its own reference before the loader is
    // released.
    if (pixbuf) icons = g_list_append(icons, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  if (icons) gtk_window_set_icon_list(w, icons);
  // The window holds its own references by now; this drops the list's. A null list is an empty one
  // and does no harm.
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

// Unlike gtk_init, which ends the process without a display, this one reports the failure.
bool init() { return gtk_init_check(nullptr, nullptr); }

void serve_assets(const AssetTable* assets, const std::string& data_dir) {
  PageSource& src = source();
  // Just the pointer is kept, so the table must outlive the windows.
  src.assets = assets;
  std::filesystem::path base = std::filesystem::path(data_dir) / "webview";
  std::string data = (base / "data").string(), cache = (base / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  src.context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(src.context, "tavrik", serve_page_file, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(src.context);
  // Without these two marks WebKit would treat the custom scheme as insecure and refuse
  // cross-origin requests to it.
  webkit_security_manager_register_uri_scheme_as_secure(sec, "tavrik");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "tavrik");
}

void open(const WindowConfig& cfg, const std::string& url) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(w, cfg.label.c_str());
  gtk_window_set_title(GTK_WINDOW(w), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w), cfg.width, cfg.height);
  GdkGeometry geo{};
  geo.min_width = cfg.min_width;
  geo.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &geo, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(w), TRUE);
  set_icon(GTK_WINDOW(w), cfg.icon);
  g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), nullptr);

  // The stored context is the one that knows the page's scheme and the data directory, which is
  // why serve_assets comes before the first open.
  GtkWidget* view = source().context ? webkit_web_view_new_with_context(source().context) : webkit_web_view_new();
  WebKitSettings* s = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(s, FALSE);
  // Connected before the load below, so the first address is judged too: `url` must lie under
  // kPageOrigin to be shown.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  gtk_container_add(GTK_CONTAINER(w), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(w);
  gtk_window_present(GTK_WINDOW(w));
  // From here on show, main_window and the dialogs can find the window. For a label already in the
  // map, emplace keeps the earlier entry.
  windows().emplace(cfg.label, GTK_WINDOW(w));
}

// Brings the window back from a minimised or hidden state and raises it; an unknown label does
// nothing.
void show(std::string_view label) {
  auto it = windows().find(label);
  if (it == windows().end()) return;
  gtk_window_deiconify(it->second);
  gtk_widget_show(GTK_WIDGET(it->second));
  gtk_window_present(it->second);
}

void run() {
  gtk_main();
  // Ends the process as soon as the loop stops, without static destructors or exit handlers, so
  // anything that must be saved has to be saved before the loop is told to quit.
  _exit(0);
}

// Shows the dialog and returns at once; the answer follows from the response handler. Commands
// other than open and save end as a message box, with Yes and No for "dialog:confirm" and a single
// OK for the rest.
void dialog(Call call) {
  const json::Value& args = call.args;
  std::string title = text_arg(args, "title");
  if (call.cmd == "dialog:open" || call.cmd == "dialog:save") {
    bool save = call.cmd == "dialog:save";
    bool dir = !save && bool_arg(args, "directory");
    GtkFileChooserAction action =
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : dir ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* d =
        gtk_file_chooser_native_new(title.c_str(), main_window(), action, save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    // `args` refers into `call`, so after this move the arguments are read through p->call.
    auto* p = new Pending{std::move(call), false};
    p->multiple = !save && bool_arg(p->call.args, "multiple");
    gtk_file_chooser_set_select_multiple(fc, p->multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    std::string def = text_arg(p->call.args, "defaultPath");
    if (!def.empty()) {
      // When saving, a bare name such as "show.json" only fills in the name field, while
      // "/tmp/show.json" also picks the folder. When opening, the path is the folder to start in.
      if (save && def.find('/') == std::string::npos)
        gtk_file_chooser_set_current_name(fc, def.c_str());
      else if (save)
        gtk_file_chooser_set_filename(fc, def.c_str());
      else
        gtk_file_chooser_set_current_folder(fc, def.c_str());
    }
    add_filters(fc, p->call.args);
    g_signal_connect(d, "response", G_CALLBACK(file_response), p);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    return;
  }
  bool confirm = call.cmd == "dialog:confirm";
  std::string message = text_arg(args, "message");
  // The message goes in as an argument of "%s", so a percent sign in it is shown as it is.
  GtkWidget* d = gtk_message_dialog_new(main_window(), GTK_DIALOG_DESTROY_WITH_PARENT,
                                        confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                        confirm ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", message.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  auto* p = new Pending{std::move(call), false};
  g_signal_connect(d, "response", G_CALLBACK(message_response), p);
  gtk_widget_show(d);
}

// Both commands need the main window and its view, and answer null without them. Whatever is not
// "window:size" is handled as a zoom.
void host_call(Call call) {
  GtkWindow* w = main_window();
  WebKitWebView* view = main_view();
  if (!w || !view) {
    call.answer->null();
    return;
  }
  if (call.cmd == "window:size") {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);  // logical pixels in GTK 3
    json::Object o{{"w", width}, {"h", height}, {"scale", gtk_widget_get_scale_factor(GTK_WIDGET(w))}};
    call.answer->value(json::Value(std::move(o)));
    return;
  }
  const json::Value* z = call.args.get("zoom");
  // Written as a negated range, so that a NaN, which fails both comparisons, is refused too.
  if (!z || !z->is_number() || !(z->to_f64() > 0.05 && z->to_f64() < 10)) {
    call.answer->error("zoom must be a number from 0.05 to 10");
    return;
  }
  webkit_web_view_set_zoom_level(view, z->to_f64());
  call.answer->json("true");
}

}  // namespace tavrik::host::window
