"""Start-up without a display: the build of the application fails, which
is a fatal stop with status 101, before GTK could end the process itself."""

import os
import subprocess
import tempfile
import unittest

from harness import APP, DEFAULT_TIMEOUT


def missing_display():
    number = 900
    while os.path.exists(f"/tmp/.X11-unix/X{number}"):
        number += 1
    return f":{number}"


class StartupFailureTest(unittest.TestCase):
    def run_app(self, display_env):
        with tempfile.TemporaryDirectory(prefix="sk-nodisplay-") as home:
            env = {k: v for k, v in os.environ.items()
                   if not k.startswith(("DBUS_", "XDG_", "WAYLAND", "DISPLAY"))}
            env.update({"HOME": home, "XDG_RUNTIME_DIR": home, "GTK_A11Y": "none",
                        "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0"})
            env.update(display_env)
            return subprocess.run([APP], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=DEFAULT_TIMEOUT)

    def test_without_a_display_the_build_fails_with_status_101(self):
        if not APP or not os.path.exists(APP):
            self.fail("SORRELKITE_TEST_APP must name the GUI test build of the app")
        display = missing_display()
        cases = [
            ({}, "no display to open: neither DISPLAY nor WAYLAND_DISPLAY is set"),
            ({"DISPLAY": display, "GDK_BACKEND": "x11"}, f"cannot open the display (DISPLAY={display})"),
        ]
        for env, reason in cases:
            with self.subTest(env=env):
                done = self.run_app(env)
                self.assertEqual(done.returncode, 101, done.stderr)
                self.assertEqual(done.stderr, f"error while building Sorrelkite: {reason}\n")


if __name__ == "__main__":
    unittest.main()
