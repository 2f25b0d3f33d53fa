// Accelerator text ("CmdOrCtrl+Shift+P") read into modifiers and one key.
// Names are matched without regard to case; the key is kept canonical.
#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "trellis/menu.hpp"

namespace trellis {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char so that bytes above 127 are valid for tolower.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// These are the canonical spellings that named keys are returned in.
constexpr std::array<std::string_view, 21> kNamedKeys = {
    "Enter", "Space", "Tab",   "Escape", "Backspace", "Delete", "Insert", "Home",  "End",   "PageUp", "PageDown",
    "Up",    "Down",  "Left",  "Right",  "Plus",      "Minus",  "Comma",  "Period", "Slash", "Equal"};

std::optional<std::string> canonical_key(std::string_view token) {
  // A single letter or digit is uppercased, so "p" gives "P".
  if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0]))) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(token[0]))));
  }
  std::string l = lower(token);
  // Accepts F1 to F24. "f0" and "f05" fail the l[1] check, "f25" fails the range check, and "f100"
  // is too long.
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' &&
      std::all_of(l.begin() + 1, l.end(), [](unsigned char c) { return std::isdigit(c); }) && l[1] != '0') {
    int n = std::stoi(l.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  // Named keys are matched in lower case and returned in canonical spelling, so "pageup" gives
  // "PageUp".
  for (auto name : kNamedKeys) {
    if (lower(name) == l) return std::string(name);
  }
  // "Return" and "Esc" are aliases for Enter and Escape.
  if (l == "return") return "Enter";
  if (l == "esc") return "Escape";
  return std::nullopt;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator acc;
  acc.text = std::string(text);
  std::vector<std::string_view> tokens;
  // Splits on every "+". For example, "Ctrl++" gives {"Ctrl", "", ""} and fails on the empty
  // modifier, which is why the key is spelled "Plus". Empty text gives {""}.
  for (std::size_t start = 0, plus = 0; plus != std::string_view::npos; start = plus + 1) {
    plus = text.find('+', start);
    tokens.push_back(text.substr(start, plus - start));  // the last one runs to the end
  }
  // Every token except the last must be a modifier.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    std::string m = lower(tokens[i]);
    bool* flag = nullptr;
    // CmdOrCtrl sets its own flag, separate from control and super, so "CmdOrCtrl+Ctrl" is
    // accepted.
    if (m == "cmdorctrl" || m == "commandorcontrol") flag = &acc.command_or_control;
    else if (m == "ctrl" || m == "control") flag = &acc.control;
    else if (m == "shift") flag = &acc.shift;
    else if (m == "alt" || m == "option") flag = &acc.alt;
    else if (m == "super" || m == "cmd" || m == "command" || m == "meta") flag = &acc.super;
    if (!flag) return fail("accelerator \"" + acc.text + "\": unknown modifier \"" + std::string(tokens[i]) + "\"");
    // A repeat is rejected even when it uses an alias, as in "Ctrl+Control".
    if (*flag) return fail("accelerator \"" + acc.text + "\": modifier \"" + std::string(tokens[i]) + "\" given twice");
    *flag = true;
  }
  // Exactly one key is taken from the final token.
  auto key = canonical_key(tokens.back());
  if (!key) return fail("accelerator \"" + acc.text + "\": no valid key at its end");
  acc.key = std::move(*key);
  return acc;
}

}  // namespace trellis
