// libvelkan_webview.so: the native window that hosts the browser interface
// in WebKitGTK. Only its entry point is fixed: show `url` in a window of the
// given title, size and icon, block until it is closed, and return 1; return
// 0 when no window can be shown (no display).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>

namespace {

std::atomic<GtkWidget*> g_window{nullptr};

gboolean CloseWindow(gpointer) {
  if (GtkWidget* w = g_window.load()) gtk_widget_destroy(w);
  return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int velkan_run_webview2(
    const char* title, const char* url, int width, int height, const char* app_folder,
    const char* icon_path) {
  (void)app_folder;
  if (!gtk_init_check(nullptr, nullptr)) return 0;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title ? title : "");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  if (icon_path && *icon_path) gtk_window_set_icon_from_file(GTK_WINDOW(window), icon_path, nullptr);

  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url ? url : "about:blank");

  g_window.store(window);
  gtk_widget_show_all(window);
  gtk_main();
  g_window.store(nullptr);
  return 1;
}

// Asks the open window to close, from any thread (the engine's shutdown
// signal watcher). Harmless when no window is open.
extern "C" __attribute__((visibility("default"))) void velkan_close_webview2(void) {
  g_idle_add(CloseWindow, nullptr);
}
