// Messages of failed system calls name what failed, where, and the reason
// of the errno saved at the call, whatever errno holds by the time the
// message is made.
#include <gtest/gtest.h>

#include <cerrno>

#include "errno_message.hpp"

namespace {

TEST(ErrnoMessage, NamesWhatPathAndTheSavedReason) {
  struct Case {
    int saved;
    const char* expected;
  };
  const Case cases[] = {
      {ENOENT, "cannot open: /opt/x y: No such file or directory"},
      {EACCES, "cannot open: /opt/x y: Permission denied"},
      {EXDEV, "cannot open: /opt/x y: Invalid cross-device link"},
  };
  for (const auto& c : cases) {
    errno = 0;  // a later call that succeeded must not change the message
    EXPECT_EQ(trellis::errno_message("cannot open", "/opt/x y", c.saved), c.expected);
  }
}

}  // namespace
