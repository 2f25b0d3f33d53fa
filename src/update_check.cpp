// The update check and its dialogs. A silent check reports only an
// available update; a user-requested one reports every outcome.
#include "update_check.hpp"

#include <utility>

#include "trellis/dialog.hpp"
#include "trellis/runtime.hpp"
#include "trellis/updater.hpp"
#include "update_install.hpp"

namespace sorrelkite {
namespace {

// The version passed in comes from package_info, as show_up_to_date calls it.
std::string up_to_date_text(const std::string& version) { return "Sorrelkite " + version + " 是最新版本。"; }

std::string update_available_text(const std::string& new_version, const std::string& current_version) {
  // The text warns that installing restarts the app and asks the user to end any recording in
  // progress first.
  return "Sorrelkite " + new_version + " 已发布（当前版本 " + current_version +
         "）。安装更新时应用将重新启动，请先结束正在进行的录音。";
}

void show_up_to_date(const trellis::AppHandle& app) {
  auto dialog = trellis::message_dialog_new(app, up_to_date_text(trellis::package_info(app).version.to_string()));
  trellis::set_dialog_title(dialog, "已是最新版本");
  (void)trellis::show_dialog_with_callback(std::move(dialog), [](trellis::DialogAnswer) {});
}

void offer_update(const trellis::AppHandle& app, trellis::UpdateDescriptor descriptor) {
  auto dialog = trellis::message_dialog_new(app, update_available_text(descriptor.version, descriptor.current_version));
  trellis::set_dialog_title(dialog, "有可用的更新");
  // The buttons are the confirm label and a "later" label; only the confirm label can count as
  // acceptance for a custom answer.
  trellis::set_dialog_buttons(dialog, kConfirmUpdateLabel, "稍后");
  // The same label goes to the answer callback, so answer_accepts can match a custom answer
  // against it byte for byte.
  std::optional<std::string> confirm_label = kConfirmUpdateLabel;
  (void)trellis::show_dialog_with_callback(
      std::move(dialog), [descriptor = std::move(descriptor), app = trellis::clone_app_handle(app),
                          confirm_label = std::move(confirm_label)](trellis::DialogAnswer answer) mutable {
        // The callback only passes everything on; update_confirm_dialog_thread decides whether to
        // install.
        update_confirm_dialog_thread(std::move(answer), std::move(descriptor), std::move(app),
                                     std::move(confirm_label));
      });
}

}  // namespace

void spawn_update_check(const trellis::AppHandle& app, UpdateCheckMode mode) {
  // The handle is cloned and the mode copied, because the spawned task outlives this call.
  trellis::spawn_async([app = trellis::clone_app_handle(app), mode] { check_for_updates_task(app, mode); });
}

void check_for_updates_task(const trellis::AppHandle& app, UpdateCheckMode mode) {
  auto updater = trellis::updater_builder(app);
  // Failing to build an updater is reported only when the user asked for the check.
  if (!updater) {
    if (mode != UpdateCheckMode::Silent) show_update_message(app, "无法检查更新，请稍后重试。");
    return;
  }
  auto result = trellis::check_update(*updater);
  // A failed check, such as a network error, is likewise silent at start-up.
  if (!result) {
    if (mode != UpdateCheckMode::Silent) show_update_message(app, "无法检查更新，请检查网络后重试。");
    return;
  }
  // An empty result means no newer version exists; only a user-requested check says so.
  if (!*result) {
    if (mode == UpdateCheckMode::UserRequested) show_up_to_date(app);
    return;
  }
  // An available update is offered in both modes.
  offer_update(app, std::move(**result));
}

void show_update_message(const trellis::AppHandle& app, const std::string& text) {
  auto dialog = trellis::message_dialog_new(app, text);
  trellis::set_dialog_title(dialog, "检查更新");
  // The dialog uses the error kind, the same one for every message sent here.
  trellis::set_dialog_kind(dialog, trellis::MessageDialogKind::Error);
  (void)trellis::show_dialog_with_callback(std::move(dialog), [](trellis::DialogAnswer) {});
}

}  // namespace sorrelkite
