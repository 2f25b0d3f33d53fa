// Accelerators in GTK's notation: modifiers in angle brackets, then the
// key's keyval name.
#include "backends/gtk/gtk_menu_accelerator.hpp"

#include <cctype>
#include <map>

namespace trellis::gtk {
namespace {

std::string keyval_name(const std::string& key) {
  static const std::map<std::string, std::string> named = {
      {"Enter", "Return"},     {"Space", "space"},         {"Tab", "Tab"},   {"Escape", "Escape"},
      {"Backspace", "BackSpace"}, {"Delete", "Delete"},    {"Insert", "Insert"}, {"Home", "Home"},
      {"End", "End"},           {"PageUp", "Page_Up"},     {"PageDown", "Page_Down"}, {"Up", "Up"},
      {"Down", "Down"},         {"Left", "Left"},          {"Right", "Right"}, {"Plus", "plus"},
      {"Minus", "minus"},       {"Comma", "comma"},        {"Period", "period"}, {"Slash", "slash"},
      {"Equal", "equal"}};
  if (auto it = named.find(key); it != named.end()) return it->second;
  // A letter is named by its lower-case keyval; GTK adds Shift itself
  // only when asked to.
  if (key.size() == 1) return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  return key;  // F1..F24
}

}  // namespace

std::string gtk_accelerator_text(const Accelerator& a) {
  std::string out;
  if (a.command_or_control || a.control) out += "<Control>";
  if (a.shift) out += "<Shift>";
  if (a.alt) out += "<Alt>";
  if (a.super) out += "<Super>";
  return out + keyval_name(a.key);
}

}  // namespace trellis::gtk
