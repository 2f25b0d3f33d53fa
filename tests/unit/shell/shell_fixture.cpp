/*
 * Exposes the shell's run-event handler to the fixture's start helper.
 */
#include "shell_fixture.hpp"

#include "lifecycle.hpp"

namespace sorrelkite::testing {

trellis::RunEventCallback ShellTest::run_event_handler_for_tests() { return run_event_handler; }

}  // namespace sorrelkite::testing
