// Application-level events with string payloads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "trellis/app.hpp"

namespace trellis {

struct Event {
  std::string name;
  std::string payload;
};

using EventListener = std::function<void(const Event&)>;
using EventId = std::uint64_t;

// Letters, digits, '-', '/', ':' and '_' only.
bool is_valid_event_name(std::string_view name);

// Subscribes a listener; it runs on the emitting thread. An invalid name is
// a fatal error.
EventId listen_event(const AppHandle& app, std::string_view name, EventListener listener);
void unlisten_event(const AppHandle& app, EventId id);
// Calls every listener of `name` on the calling thread.
void emit_event(const AppHandle& app, std::string_view name, std::string payload);

}  // namespace trellis
