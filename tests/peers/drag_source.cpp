// A small window at a given place that drags one file (as a text/uri-list)
// when pressed and moved, for the window test's file drop.
// usage: drag_source X Y FILE
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace {

std::string g_uri;

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gchar* uris[] = {g_uri.data(), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 4) return 2;
  gchar* uri = g_filename_to_uri(argv[3], nullptr, nullptr);
  if (!uri) return 2;
  g_uri = uri;
  g_free(uri);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "drag-source");
  gtk_window_set_default_size(GTK_WINDOW(w), 100, 100);
  gtk_window_move(GTK_WINDOW(w), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(w), area);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(w);
  gtk_main();
  return 0;
}
