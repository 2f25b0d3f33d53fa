// Application-level events: listeners run on the emitting thread.
#include "core/app_state.hpp"
#include "trellis/events.hpp"

namespace trellis {

bool is_valid_event_name(std::string_view name) {
  // Names must be non-empty and use only ASCII letters, digits and "-/:_".
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

EventId listen_event(const AppHandle& app, std::string_view name, EventListener listener) {
  // An invalid name is not returned as an error; it goes to fatal.
  if (!is_valid_event_name(name)) fatal("invalid event name", name);
  auto& s = app.state();
  std::lock_guard lock(s.listeners_mutex);
  // Ids are taken from a per-application counter under the lock.
  EventId id = s.next_listener++;
  s.listeners.emplace(id, std::make_pair(std::string(name), std::make_shared<EventListener>(std::move(listener))));
  return id;
}

void unlisten_event(const AppHandle& app, EventId id) {
  auto& s = app.state();
  std::lock_guard lock(s.listeners_mutex);
  // Erasing an id that is not registered does nothing.
  s.listeners.erase(id);
}

void emit_event(const AppHandle& app, std::string_view name, std::string payload) {
  // Matching listeners are copied under the lock and called after it is released, so a listener
  // may listen, unlisten or emit without deadlock. The shared_ptr keeps a listener alive even if
  // it is removed mid-emit.
  std::vector<std::shared_ptr<EventListener>> targets;
  {
    auto& s = app.state();
    std::lock_guard lock(s.listeners_mutex);
    for (auto& [id, entry] : s.listeners) {
      if (entry.first == name) targets.push_back(entry.second);
    }
  }
  Event event{std::string(name), std::move(payload)};
  for (auto& t : targets) (*t)(event);
}

}  // namespace trellis
