// The application actions behind the menu: the shell's commands become
// menu events, and the predefined items do on this desktop what their
// names promise. Services and hide-others have no counterpart here and
// stay greyed out.
#include "backends/gtk/gtk_menu.hpp"
#include "core/menu_events.hpp"

namespace trellis::gtk {
namespace {

using Kind = PredefinedMenuItem;

// Handler of the "menu-command" action. Its string parameter is the command identifier. The
// activation is dropped once the application state has gone, or when no parameter came.
void on_menu_command(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto& c = *static_cast<MenuController*>(data);
  auto app = c.app.lock();
  if (!app || !parameter) return;
  std::string id = g_variant_get_string(parameter, nullptr);
  // Activations arrive from the session bus too: only an item of the
  // installed menu makes a menu event.
  if (!c.commands.count(id)) return;
  deliver_menu_event(AppHandle(std::move(app)), std::move(id));
}

// Collects the application's windows that are shown right now, in the order GTK lists them, most
// recently focused first.
std::vector<GtkWindow*> visible_windows(MenuController& c) {
  std::vector<GtkWindow*> out;
  for (GList* l = gtk_application_get_windows(c.backend->application()); l; l = l->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(l->data))) out.push_back(GTK_WINDOW(l->data));
  }
  return out;
}

// A window kept in hidden_by_hide may have been closed meanwhile. The held reference keeps the
// object alive, but the window has left the application's list, so only listed windows count as
// open.
bool still_open(MenuController& c, GtkWindow* window) {
  for (GList* l = gtk_application_get_windows(c.backend->application()); l; l = l->next) {
    if (l->data == window) return true;
  }
  return false;
}

// Runs a WebKit editing command in the active window's web view. Nothing happens when no window is
// active and shown, or when its window state is destroyed.
void edit(MenuController& c, const char* command) {
  if (WebKitWebView* view = web_view_of(c, active_window(c))) webkit_web_view_execute_editing_command(view, command);
}

// Each visible window is retained in hidden_by_hide before it is hidden, so show-all can bring it
// back. A second Hide only appends windows that have been shown again since.
void hide_application(MenuController& c) {
  for (GtkWindow* w : visible_windows(c)) {
    c.hidden_by_hide.push_back(GObjectPtr<GtkWindow>::retain(w));
    gtk_widget_set_visible(GTK_WIDGET(w), FALSE);
  }
}

void bring_all_to_front(MenuController& c) {
  GtkWindow* active = active_window(c);
  for (GtkWindow* w : visible_windows(c)) {
    if (w != active) gtk_window_present(w);
  }
  // The window the user was in stays in front and keeps the focus.
  if (active) gtk_window_present(active);
}

// Flips a window state, given its query and its two setters. A null window, as with Zoom or
// FullScreen when none is active, does nothing.
void toggle(GtkWindow* window, gboolean (*is_on)(GtkWindow*), void (*off)(GtkWindow*), void (*on)(GtkWindow*)) {
  if (!window) return;
  if (is_on(window)) {
    off(window);
  } else {
    on(window);
  }
}

// The active window is looked up once, before the switch. Services, HideOthers and Separator do
// nothing here, since their actions are disabled or absent.
void perform(MenuController& c, Kind kind) {
  GtkWindow* active = active_window(c);
  switch (kind) {
    case Kind::About: show_about_dialog(c); break;
    case Kind::Hide: hide_application(c); break;
    case Kind::ShowAll: show_windows_hidden_by_hide(c); break;
    case Kind::Quit: c.backend->quit(0); break;
    case Kind::CloseWindow:
      // A close request, so that the window's own handlers decide.
      if (active) gtk_window_close(active);
      break;
    case Kind::Undo: edit(c, WEBKIT_EDITING_COMMAND_UNDO); break;
    case Kind::Redo: edit(c, WEBKIT_EDITING_COMMAND_REDO); break;
    case Kind::Cut: edit(c, WEBKIT_EDITING_COMMAND_CUT); break;
    case Kind::Copy: edit(c, WEBKIT_EDITING_COMMAND_COPY); break;
    case Kind::Paste: edit(c, WEBKIT_EDITING_COMMAND_PASTE); break;
    case Kind::SelectAll: edit(c, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case Kind::FullScreen:
      toggle(active, gtk_window_is_fullscreen, gtk_window_unfullscreen, gtk_window_fullscreen);
      break;
    case Kind::Minimize:
      if (active) gtk_window_minimize(active);
      break;
    case Kind::Zoom:
      toggle(active, gtk_window_is_maximized, gtk_window_unmaximize, gtk_window_maximize);
      break;
    case Kind::BringAllToFront: bring_all_to_front(c); break;
    case Kind::Services:
    case Kind::HideOthers:
    case Kind::Separator: break;
  }
}

// One is heap-allocated per connected predefined action. The destroy notify passed to
// g_signal_connect_data deletes it together with the closure.
struct PredefinedBinding {
  MenuController* controller;
  Kind kind;
};

void on_predefined(GSimpleAction*, GVariant*, gpointer data) {
  auto* b = static_cast<PredefinedBinding*>(data);
  perform(*b->controller, b->kind);
}

// Takes over the new reference to `action`.
void add_action(GtkApplication* app, GSimpleAction* action) {
  // The map takes its own reference, so when `owned` drops ours at return, the application's
  // action map is left as the action's only holder.
  auto owned = GObjectPtr<GSimpleAction>::adopt(action);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(owned.get()));
}

}  // namespace

std::string predefined_action_name(Kind kind) {
  if (kind == Kind::Separator) return {};
  return "predefined-" + std::string(predefined_menu_item_name(kind));
}

// An active window that is hidden, for example by the hide item, counts as none, so no item acts
// on an invisible window.
GtkWindow* active_window(MenuController& c) {
  GtkWindow* w = gtk_application_get_active_window(c.backend->application());
  return w && gtk_widget_get_visible(GTK_WIDGET(w)) ? w : nullptr;
}

// The windows list is shared state, so it is searched under windows_mutex. The view is returned
// only for a matching window that is not destroyed.
WebKitWebView* web_view_of(MenuController& c, GtkWindow* window) {
  if (!window) return nullptr;
  std::lock_guard lock(c.backend->state()->windows_mutex);
  for (auto& w : c.backend->state()->windows) {
    if (auto* n = native(*w); n && n->window.get() == window && !w->destroyed) return n->view.get();
  }
  return nullptr;
}

// The list is moved out first, so the member is empty for the next hide. The explicit clear is
// needed because a moved-from vector's contents are unspecified.
void show_windows_hidden_by_hide(MenuController& c) {
  auto hidden = std::move(c.hidden_by_hide);
  c.hidden_by_hide.clear();
  // They were hidden most recently focused first: presented the other way
  // round, the window last used ends on top, with the focus.
  for (auto it = hidden.rbegin(); it != hidden.rend(); ++it) {
    if (still_open(c, it->get())) gtk_window_present(it->get());
  }
}

void install_menu_actions(MenuController& c) {
  // Installing twice would add the actions again and connect a second set of handlers, so later
  // calls return at once.
  if (c.actions_installed) return;
  c.actions_installed = true;
  GtkApplication* app = c.backend->application();

  GSimpleAction* command = g_simple_action_new("menu-command", G_VARIANT_TYPE_STRING);
  g_signal_connect(command, "activate", G_CALLBACK(on_menu_command), &c);
  add_action(app, command);
  // Same parameter type as "menu-command" but never enabled, so menu items bound to it appear
  // insensitive.
  GSimpleAction* disabled = g_simple_action_new("menu-command-disabled", G_VARIANT_TYPE_STRING);
  g_simple_action_set_enabled(disabled, FALSE);
  add_action(app, disabled);

  // Walks the enumerators from zero up to Separator. This assumes Separator is the last value and
  // that the values are contiguous; a kind added after it would get no action.
  for (int k = 0; k <= static_cast<int>(Kind::Separator); ++k) {
    auto kind = static_cast<Kind>(k);
    if (kind == Kind::Separator) continue;
    GSimpleAction* action = g_simple_action_new(predefined_action_name(kind).c_str(), nullptr);
    if (kind == Kind::Services || kind == Kind::HideOthers) {
      g_simple_action_set_enabled(action, FALSE);
    } else {
      g_signal_connect_data(action, "activate", G_CALLBACK(on_predefined), new PredefinedBinding{&c, kind},
                            [](gpointer data, GClosure*) { delete static_cast<PredefinedBinding*>(data); },
                            GConnectFlags{});
    }
    add_action(app, action);
  }
}

}  // namespace trellis::gtk
