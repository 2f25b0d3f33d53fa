/* The yardstick for the start-up and soak benchmarks: the least a GTK 4 +
 * WebKitGTK 6.0 program needs to show a page the way the app does. One
 * 1280x820 window loads the URL given as the only argument; a page's pop-up
 * (window.open) becomes a related web view in a window of its own, which
 * closes when the page or the user closes it. Nothing else: no menu, no
 * handlers, no settings. */
#include <gtk/gtk.h>
#include <webkit/webkit.h>

static void on_close(WebKitWebView *view, gpointer user_data) {
  (void)user_data;
  GtkRoot *root = gtk_widget_get_root(GTK_WIDGET(view));
  if (root != NULL) gtk_window_destroy(GTK_WINDOW(root));
}

static void on_ready_to_show(WebKitWebView *view, gpointer user_data) {
  GtkApplication *app = GTK_APPLICATION(user_data);
  GtkWidget *window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 980, 760);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  gtk_window_present(GTK_WINDOW(window));
}

static GtkWidget *on_create(WebKitWebView *view, WebKitNavigationAction *action, gpointer user_data) {
  (void)action;
  /* Floating until a window takes it; WebKit adds its own reference. */
  GtkWidget *popup = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, NULL));
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(on_ready_to_show), user_data);
  g_signal_connect(popup, "close", G_CALLBACK(on_close), NULL);
  return popup;
}

static void on_activate(GApplication *application, gpointer user_data) {
  const char *url = user_data;
  GtkApplication *app = GTK_APPLICATION(application);
  GtkWidget *window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget *view = webkit_web_view_new();
  g_signal_connect(view, "create", G_CALLBACK(on_create), app);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char **argv) {
  if (argc != 2) {
    g_printerr("usage: %s URL\n", argv[0]);
    return 2;
  }
  GtkApplication *app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), argv[1]);
  char *no_args[] = {argv[0], NULL};
  int status = g_application_run(G_APPLICATION(app), 1, no_args);
  g_object_unref(app);
  return status;
}
