// Message dialogs on GTK: a free-standing GtkMessageDialog, shown without a
// nested main loop; its "response" signal delivers the pressed button.
#include "backends/gtk/gtk_backend.hpp"

namespace trellis::gtk {
namespace {

struct PendingResponse {
  MessageDialogResponse on_response;
};

GtkMessageType message_type(MessageDialogKind kind) {
  switch (kind) {
    case MessageDialogKind::Error: return GTK_MESSAGE_ERROR;
    case MessageDialogKind::Warning: return GTK_MESSAGE_WARNING;
    case MessageDialogKind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

void on_response(GtkDialog* dialog, int response_id, gpointer data) {
  auto* pending = static_cast<PendingResponse*>(data);
  // Take the callback first: destroying the dialog frees `pending`.
  auto respond = std::move(pending->on_response);
  pending->on_response = nullptr;
  std::optional<std::size_t> button;
  if (response_id >= 0) button = static_cast<std::size_t>(response_id);
  gtk_window_destroy(GTK_WINDOW(dialog));
  if (respond) respond(button);
}

}  // namespace

void GtkBackend::show_message_dialog(const MessageDialogRequest& request,
                                     MessageDialogResponse respond) {
  // GtkMessageDialog is the message dialog of GTK 4.8; its successor
  // GtkAlertDialog arrives with 4.10, which deprecates it.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(request.kind),
                                             GTK_BUTTONS_NONE, "%s", request.message.c_str());
  GtkDialog* dialog = GTK_DIALOG(widget);
  for (std::size_t i = 0; i < request.buttons.size(); ++i) {
    gtk_dialog_add_button(dialog, request.buttons[i].c_str(), static_cast<int>(i));
  }
  if (!request.buttons.empty()) gtk_dialog_set_default_response(dialog, 0);
  GtkWidget* default_button = request.buttons.empty() ? nullptr : gtk_dialog_get_widget_for_response(dialog, 0);
  G_GNUC_END_IGNORE_DEPRECATIONS

  gtk_window_set_title(GTK_WINDOW(widget), request.title.c_str());
  gtk_window_set_modal(GTK_WINDOW(widget), FALSE);
  g_signal_connect_data(widget, "response", G_CALLBACK(on_response), new PendingResponse{std::move(respond)},
                        [](gpointer data, GClosure*) { delete static_cast<PendingResponse*>(data); },
                        GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(widget));
  // Enter answers with the default (confirming) button.
  if (default_button) gtk_widget_grab_focus(default_button);
}

}  // namespace trellis::gtk
