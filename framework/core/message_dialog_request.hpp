// What a backend is asked to show for a message dialog, and how it answers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "trellis/dialog.hpp"

namespace trellis {

struct MessageDialogRequest {
  std::string title;
  std::string message;
  MessageDialogKind kind = MessageDialogKind::Info;
  std::vector<std::string> buttons;  // in order; the first is the default
};

// The index of the pressed button, or none when the dialog was closed
// without one. Called on the main thread, at most once.
using MessageDialogResponse = std::function<void(std::optional<std::size_t> button)>;

}  // namespace trellis
