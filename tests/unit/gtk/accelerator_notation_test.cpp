// Accelerators as the GTK backend hands them to GTK.
#include <gtest/gtest.h>

#include "backends/gtk/gtk_menu_accelerator.hpp"

namespace {

// Each case pairs accelerator text with what GTK receives: CmdOrCtrl becomes <Control>, letters
// are lowercased, and keys take GTK keyval names, so PageDown gives Page_Down and Enter gives
// Return.
TEST(GtkAccelerator, CommandModifierIsControlAndKeysUseKeyvalNames) {
  // The last case gives Control twice, as CmdOrCtrl and Ctrl, and expects a single <Control>.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CmdOrCtrl+P", "<Control>p"},
      {"CmdOrCtrl+R", "<Control>r"},
      {"CmdOrCtrl+Shift+Z", "<Control><Shift>z"},
      {"Ctrl+Alt+Delete", "<Control><Alt>Delete"},
      {"Super+F11", "<Super>F11"},
      {"Shift+PageDown", "<Shift>Page_Down"},
      {"CmdOrCtrl+Enter", "<Control>Return"},
      {"CmdOrCtrl+Plus", "<Control>plus"},
      {"Space", "space"},
      {"CmdOrCtrl+Ctrl+1", "<Control>1"},
  };
  for (const auto& [text, gtk] : cases) {
    SCOPED_TRACE(text);
    auto a = trellis::parse_accelerator(text);
    // A text that fails to parse ends the test here, with the parser's message, before *a is read.
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(trellis::gtk::gtk_accelerator_text(*a), gtk);
  }
}

}  // namespace
