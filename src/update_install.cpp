// Accepting the update offer, installing the release and restarting into it.
#include "update_install.hpp"

#include <utility>

#include "trellis/runtime.hpp"
#include "update_check.hpp"

namespace sorrelkite {

bool answer_accepts(const trellis::DialogAnswer& answer, const std::optional<std::string>& confirm_label) {
  // Yes and OK accept without any label check.
  switch (answer.kind) {
    case trellis::DialogAnswerKind::Yes:
    case trellis::DialogAnswerKind::Ok:
      return true;
    case trellis::DialogAnswerKind::Custom:
      // With the confirm label set, a custom answer labelled "更新并重新启动" returns true and one
      // labelled "稍后" returns false. Without a confirm label, only the exact label "Ok" accepts.
      return confirm_label ? answer.label == *confirm_label : answer.label == "Ok";
    case trellis::DialogAnswerKind::No:
    case trellis::DialogAnswerKind::Cancel:
      return false;
  }
  // Reached only for an answer kind outside the listed cases, which counts as a refusal.
  return false;
}

void update_confirm_dialog_thread(trellis::DialogAnswer answer, trellis::UpdateDescriptor descriptor,
                                  trellis::AppHandle app, std::optional<std::string> confirm_label) {
  if (!answer_accepts(answer, confirm_label)) return;
  // The installation runs on the async runtime rather than on the dialog's thread.
  trellis::spawn_async([descriptor = std::move(descriptor), app = std::move(app)] {
    install_update_task(descriptor, app);
  });
}

void install_update_task(const trellis::UpdateDescriptor& descriptor, const trellis::AppHandle& app) {
  // The progress and completion callbacks do nothing, so no progress is shown.
  auto installed = trellis::download_and_install_update(
      app, descriptor, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  if (!installed) {
    show_update_message(app, "更新未能完成，请稍后重试。");
    return;
  }
  // Another accepted offer is being installed and will restart the app.
  if (*installed == trellis::InstallOutcome::AlreadyRunning) return;
  // The app restarts only after an install that did not report AlreadyRunning.
  trellis::restart_app(app);
}

}  // namespace sorrelkite
