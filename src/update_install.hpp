// The answer to the update offer and the installation that follows an
// accepted one.
#pragma once

#include <optional>
#include <string>

#include "trellis/app.hpp"
#include "trellis/dialog.hpp"
#include "trellis/updater.hpp"

namespace sorrelkite {

inline constexpr const char* kConfirmUpdateLabel = "更新并重新启动";

// Whether `answer` accepts the offer: yes and OK do; a custom answer does
// when its label is the confirm label byte for byte, or, without a confirm
// label, exactly "Ok"; no and cancel do not.
bool answer_accepts(const trellis::DialogAnswer& answer, const std::optional<std::string>& confirm_label);

// The confirmation dialog's answer handler, on the dialog's own thread:
// starts install_update_task when accepted, forgets the offer otherwise.
void update_confirm_dialog_thread(trellis::DialogAnswer answer, trellis::UpdateDescriptor descriptor,
                                  trellis::AppHandle app, std::optional<std::string> confirm_label);

// Downloads, verifies and installs, then restarts; a failure shows the
// error dialog and leaves the installed version running.
void install_update_task(const trellis::UpdateDescriptor& descriptor, const trellis::AppHandle& app);

}  // namespace sorrelkite
