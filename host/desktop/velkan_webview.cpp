// libvelkan_webview.so: the native window that hosts the browser interface
// in WebKitGTK. Only its entry point is fixed: show `url` in a window of the
// given title, size and icon, block until it is closed, and return 1; return
// 0 when no window can be shown (no display).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include "platform/launch.h"

namespace {

std::atomic<GtkWidget*> g_window{nullptr};

gboolean CloseWindow(gpointer) {
  if (GtkWidget* w = g_window.load()) gtk_widget_destroy(w);
  return G_SOURCE_REMOVE;
}

// The interface opens payment pages, WhatsApp chats and help links in a
// new window (window.open, target=_blank). This window has no tabs and
// hosts only the engine's own screens, so those go to the desktop's
// browser, the way the engine opens every other outside link. Only web
// addresses: a link must not start a handler for another scheme.
void OpenOutside(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri) return;
  const std::string link = uri;
  if (link.rfind("http://", 0) == 0 || link.rfind("https://", 0) == 0)
    platform::OpenInBrowser(link);
}

// A target=_blank link (and a form aimed at a new window).
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;  // WebKit's default
  OpenOutside(webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open: no web view is made (NULL), so the page's call gets null.
GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  OpenOutside(action);
  return nullptr;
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
  // The payment screens call window.open after waiting for the engine's
  // answer, when the click no longer counts as the user's; blocked, the
  // page would say "checkout opened" while nothing opened. Every window
  // request ends in OnCreate, which opens no window here anyway.
  webkit_settings_set_javascript_can_open_windows_automatically(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), nullptr);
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
// signal watcher). Called before the window exists, the request waits for
// the window's main loop. Harmless when no window is open.
extern "C" __attribute__((visibility("default"))) void velkan_close_webview2(void) {
  g_idle_add(CloseWindow, nullptr);
}
