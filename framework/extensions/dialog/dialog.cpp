// dialog: native message dialogs. A dialog is created on the main thread
// and never waited for; its answer is handed to a thread started for it.
// The extension puts no script into pages: a page's alert and confirm stay
// the web view's own.
#include <thread>

#include "core/app_state.hpp"
#include "core/message_dialog_request.hpp"
#include "trellis/dialog.hpp"
#include "trellis/extensions.hpp"

namespace trellis {
namespace {

class Dialog final : public Extension {
 public:
  std::string_view name() const override { return "dialog"; }
  Status initialize(App&, const nlohmann::json*) override { return {}; }
};

// With buttons of the caller's own, OK and cancel become the custom answer
// carrying the matching label.
DialogAnswer answer_for(const std::optional<MessageDialogButtons>& buttons, std::optional<std::size_t> pressed) {
  const bool ok = pressed && *pressed == 0;
  if (!buttons) return DialogAnswer{ok ? DialogAnswerKind::Ok : DialogAnswerKind::Cancel, {}};
  return DialogAnswer{DialogAnswerKind::Custom, ok ? buttons->confirm : buttons->cancel};
}

}  // namespace

std::unique_ptr<Extension> dialog_extension() { return std::make_unique<Dialog>(); }

MessageDialog message_dialog_new(const AppHandle& app, std::string message) {
  return MessageDialog{app, app.state().context.package.name, std::move(message), MessageDialogKind::Info,
                       std::nullopt};
}

void set_dialog_title(MessageDialog& dialog, std::string title) { dialog.title = std::move(title); }
void set_dialog_kind(MessageDialog& dialog, MessageDialogKind kind) { dialog.kind = kind; }
void set_dialog_buttons(MessageDialog& dialog, std::string confirm, std::string cancel) {
  dialog.buttons = MessageDialogButtons{std::move(confirm), std::move(cancel)};
}

Status show_dialog_with_callback(MessageDialog dialog, DialogAnswerHandler handler) {
  MessageDialogRequest request{dialog.title, dialog.message, dialog.kind, {}};
  if (dialog.buttons) {
    request.buttons = {dialog.buttons->confirm, dialog.buttons->cancel};
  } else {
    request.buttons = {kDefaultDialogButton};
  }
  auto state = dialog.app.shared_state();
  auto buttons = std::move(dialog.buttons);
  return dispatch_to_main_thread(dialog.app, [state, request = std::move(request), buttons = std::move(buttons),
                                              handler = std::move(handler)]() mutable {
    state->backend->show_message_dialog(
        request, [buttons = std::move(buttons), handler = std::move(handler)](std::optional<std::size_t> pressed) mutable {
          if (!handler) return;
          DialogAnswer answer = answer_for(buttons, pressed);
          try {
            std::thread([handler = std::move(handler), answer = std::move(answer)]() mutable {
              handler(std::move(answer));
            }).detach();
          } catch (const std::system_error&) {
            // No thread to deliver on: the answer is dropped, as for a
            // dialog the application ended before it was answered.
          }
          handler = nullptr;
        });
  });
}

}  // namespace trellis
