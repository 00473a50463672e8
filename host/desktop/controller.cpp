// libtarovelo_controller.so: the engine controller window. It opens the
// engine URL in the default browser and shows a short notice with two
// buttons: open the browser again, or end the run. Loaded on demand so a
// headless engine never maps the desktop libraries.
#include <gtk/gtk.h>

#include <atomic>
#include <string>

#include "platform/launch.h"

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 190;

std::string g_url;  // the engine URL, for the first button; main thread only
std::atomic<GtkWidget*> g_window{nullptr};

void OnOpen(GtkButton*, gpointer) { platform::OpenInBrowser(g_url); }

void OnQuit(GtkButton*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

gboolean CloseWindow(gpointer) {
  if (GtkWidget* w = g_window.load()) gtk_widget_destroy(w);
  return G_SOURCE_REMOVE;
}

}  // namespace

// Returns 1 after the window was shown and closed, 0 when there is no display.
extern "C" __attribute__((visibility("default"))) int tarovelo_run_controller(const char* title,
                                                                                const char* url,
                                                                                const char* icon_path) {
  if (!gtk_init_check(nullptr, nullptr)) return 0;
  g_url = url ? url : "";
  const std::string name = title ? title : "";

  platform::OpenInBrowser(g_url);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), (name + " \xE2\x80\x94 Engine Running").c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);  // no maximise
  gtk_window_move(GTK_WINDOW(window), 180, 180);
  if (icon_path && *icon_path) gtk_window_set_icon_from_file(GTK_WINDOW(window), icon_path, nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
  gtk_container_set_border_width(GTK_CONTAINER(box), 18);
  gtk_container_add(GTK_CONTAINER(window), box);

  // The single-window mode needs WebKitGTK here; a line break is one LF in
  // a GTK label.
  const std::string notice = name + " local database engine is active at " + g_url +
                             "\nKeep this window open while working, or install WebKitGTK "
                             "(libwebkit2gtk-4.1) for native single-window mode.";
  GtkWidget* label = gtk_label_new(notice.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
  GtkWidget* open = gtk_button_new_with_label("Open Application Window");
  GtkWidget* quit = gtk_button_new_with_label("Save & Quit");
  gtk_widget_set_size_request(open, 210, 36);
  gtk_widget_set_size_request(quit, 200, 36);
  gtk_box_pack_start(GTK_BOX(row), open, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), quit, FALSE, FALSE, 0);
  g_signal_connect(open, "clicked", G_CALLBACK(OnOpen), nullptr);
  g_signal_connect(quit, "clicked", G_CALLBACK(OnQuit), window);
  gtk_widget_set_can_default(open, TRUE);
  gtk_window_set_default(GTK_WINDOW(window), open);
  gtk_widget_grab_focus(open);

  g_window.store(window);
  gtk_widget_show_all(window);
  gtk_main();
  g_window.store(nullptr);
  return 1;
}

extern "C" __attribute__((visibility("default"))) void tarovelo_close_controller(void) {
  g_idle_add(CloseWindow, nullptr);
}
