// Message dialogs and the restart on the headless backend: dialogs are
// records that tests read and answer; a restart is recorded, not performed.
#include "backends/headless/headless_backend.hpp"

namespace trellis::headless {

// The record and its response are appended in step, so one index names both, in the order shown.
void HeadlessBackend::show_message_dialog(const MessageDialogRequest& request,
                                          MessageDialogResponse on_response) {
  std::lock_guard lock(mutex);
  dialog_records.push_back(DialogRecord{request.title, request.message, request.kind, request.buttons, false});
  dialog_responses.push_back(std::move(on_response));
}

// No other process could take over a headless application.
void HeadlessBackend::release_primary_instance() {}

// A copy taken under the lock, so a caller may read it while other threads show dialogs.
std::vector<DialogRecord> dialogs(const AppHandle& app) {
  auto& b = backend_of(app);
  std::lock_guard lock(b.mutex);
  return b.dialog_records;
}

namespace {

// Every check happens under the lock before anything changes; only then is the dialog marked
// answered and its response moved out, so each response is called at most once.
Status respond(const AppHandle& app, std::size_t index, std::optional<std::size_t> button) {
  auto& b = backend_of(app);
  if (!b.on_main_thread()) return fail("dialogs are answered on the main thread");
  MessageDialogResponse response;
  {
    std::lock_guard lock(b.mutex);
    // An index past the recorded dialogs fails here, before the answered flag or the button is
    // looked at.
    if (index >= b.dialog_records.size()) return fail("no dialog " + std::to_string(index));
    if (b.dialog_records[index].answered) return fail("dialog " + std::to_string(index) + " was already answered");
    // A button is only range-checked when one is given; an empty button (dismissal) always passes.
    if (button && *button >= b.dialog_records[index].buttons.size()) return fail("no such button");
    b.dialog_records[index].answered = true;
    response = std::move(b.dialog_responses[index]);
  }
  // Outside the lock: the response may show another dialog.
  if (response) response(button);
  return {};
}

}  // namespace

// Finds the button by its label; with buttons {"OK", "Cancel"}, "Cancel" presses index 1, and if
// two labels match, the later one wins.
Status answer_dialog(const AppHandle& app, std::size_t index, const std::string& button) {
  std::optional<std::size_t> pressed;
  {
    auto& b = backend_of(app);
    std::lock_guard lock(b.mutex);
    if (index >= b.dialog_records.size()) return fail("no dialog " + std::to_string(index));
    const auto& buttons = b.dialog_records[index].buttons;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      if (buttons[i] == button) pressed = i;
    }
  }
  if (!pressed) return fail("dialog " + std::to_string(index) + " has no button \"" + button + "\"");
  return respond(app, index, pressed);
}

// Answers with no button pressed.
Status dismiss_dialog(const AppHandle& app, std::size_t index) { return respond(app, index, std::nullopt); }

// Only read here; the restart itself is never performed.
bool restart_requested(const AppHandle& app) { return app.state().restart_requested.load(); }

// Replaces the executable path the application recorded at start.
void set_executable_path(const AppHandle& app, std::string path) {
  app.state().executable_at_start = std::move(path);
}

}  // namespace trellis::headless
