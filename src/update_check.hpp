// The update check: a detached task that asks the updater whether a newer
// version exists and reports what it found in native dialogs.
#pragma once

#include <cstdint>
#include <string>

#include "trellis/app.hpp"

namespace sorrelkite {

enum class UpdateCheckMode : std::uint8_t {
  Silent = 0,         // start-up: only an available update is reported
  UserRequested = 1,  // menu command: every outcome is reported
};

// Starts check_for_updates_task on the async runtime and returns at once.
void spawn_update_check(const trellis::AppHandle& app, UpdateCheckMode mode);

// The task body; every outcome is a dialog or nothing.
void check_for_updates_task(const trellis::AppHandle& app, UpdateCheckMode mode);

// Queues the error dialog titled "检查更新" with `text` and a single "OK"
// button; never waits for it.
void show_update_message(const trellis::AppHandle& app, const std::string& text);

}  // namespace sorrelkite
