// The dialog extension's message dialogs: free-standing alerts whose answer
// arrives once, on a thread of its own, so that nobody waits for a dialog.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "trellis/app.hpp"
#include "trellis/result.hpp"

namespace trellis {

enum class MessageDialogKind { Info, Warning, Error };

// The label of the single button of a dialog given no buttons of its own.
inline constexpr const char* kDefaultDialogButton = "OK";

struct MessageDialogButtons {
  std::string confirm;  // first and default
  std::string cancel;
};

// A message dialog's description; nothing is shown until
// show_dialog_with_callback.
struct MessageDialog {
  AppHandle app;
  std::string title;
  std::string message;
  MessageDialogKind kind = MessageDialogKind::Info;
  std::optional<MessageDialogButtons> buttons;  // none: one "OK" button
};

enum class DialogAnswerKind { Yes, No, Ok, Cancel, Custom };

struct DialogAnswer {
  DialogAnswerKind kind = DialogAnswerKind::Cancel;
  std::string label;  // Custom: the chosen button's label
};

using DialogAnswerHandler = std::function<void(DialogAnswer)>;

// Title the product name, kind information, one "OK" button, no parent.
MessageDialog message_dialog_new(const AppHandle& app, std::string message);
void set_dialog_title(MessageDialog& dialog, std::string title);
void set_dialog_kind(MessageDialog& dialog, MessageDialogKind kind);
// Two buttons of the caller's own, the confirming one first and default.
void set_dialog_buttons(MessageDialog& dialog, std::string confirm, std::string cancel);

// Queues the dialog's creation on the main thread and returns at once. The
// handler is called exactly once, on a thread started for this dialog, when
// the dialog is answered; with custom buttons an OK answer arrives as the
// confirm label and a cancel answer (closing the dialog included) as the
// cancel label. An error means the dialog could not be queued.
Status show_dialog_with_callback(MessageDialog dialog, DialogAnswerHandler handler);

}  // namespace trellis
