"""scripts/make-update-package as a release maker runs it: the key it
accepts, the release document it merges into, the packages and signatures
it writes, and what it leaves behind when it is refused or interrupted.
Signing is done by the real minisign, and every signature is checked by it."""

import base64
import json
import os
import select
import signal
import subprocess
import tarfile
import tempfile
import time
import unittest

from test_packaging import BUILD, PROGRAMS, SOURCE, UMASK, expected_mode, hardening_faults, perms

SCRIPT = os.path.join(SOURCE, "scripts", "make-update-package")
URL = "https://downloads.example/desktop/"
EARLIER = {"latest.json": "the release now published\n"}


def make_keys(directory, name, password=None):
    """A minisign key pair NAME.key / NAME.pub; its secret key is
    password-protected when a password is given."""
    secret, public = (os.path.join(directory, name + ext) for ext in (".key", ".pub"))
    args = ["minisign", "-G", "-f", "-p", public, "-s", secret]
    if password is None:
        args.append("-W")
    subprocess.run(args, input=f"{password}\n{password}\n" if password else None, text=True, check=True,
                   capture_output=True, timeout=120)
    return secret, public


def verifies(public, file, signature_text, directory):
    signature = os.path.join(directory, "check.minisig")
    with open(signature, "wb") as f:
        f.write(base64.b64decode(signature_text))
    return subprocess.run(["minisign", "-V", "-q", "-p", public, "-m", file, "-x", signature],
                          capture_output=True, timeout=120).returncode == 0


def snapshot(directory):
    """Every file's text and every directory (as None) under `directory`."""
    found = {}
    for d, subdirs, names in os.walk(directory):
        found.update({os.path.relpath(os.path.join(d, n), directory) + "/": None for n in subdirs})
        for n in names:
            with open(os.path.join(d, n)) as f:
                found[os.path.relpath(os.path.join(d, n), directory)] = f.read()
    return found


class MakeUpdatePackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not BUILD:
            raise unittest.SkipTest("SORRELKITE_BUILD_DIR must name a built build directory")
        with open(os.path.join(BUILD, "packaging", "packaging-settings.json")) as f:
            cls.settings = json.load(f)
        cls.version = cls.settings["version"]
        cls.top = f"{cls.settings['product_name']}-{cls.version}"

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="sk-make-update-package-")
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        self.out = os.path.join(self.dir, "out")
        os.mkdir(self.out)
        for name, text in EARLIER.items():
            with open(os.path.join(self.out, name), "w") as f:
                f.write(text)

    def build_verifying_with(self, public):
        """This build as a maker holding the key pair of `public` configures
        it: the same install rules, with that key as the one updates are
        verified with."""
        build = os.path.join(self.dir, "build")
        os.makedirs(os.path.join(build, "packaging"), exist_ok=True)
        with open(os.path.join(build, "cmake_install.cmake"), "w") as f:
            f.write(f'include("{BUILD}/cmake_install.cmake")\n')
        with open(public, "rb") as f:
            settings = dict(self.settings, update_pubkey=base64.b64encode(f.read()).decode("ascii"))
        with open(os.path.join(build, "packaging", "packaging-settings.json"), "w") as f:
            json.dump(settings, f)
        return build

    def start(self, build, key, *extra):
        """The script, its standard input an open pipe that never gives a
        password, as a maker who does not answer the prompt."""
        return subprocess.Popen([SCRIPT, "--build", build, "--key", key, "--url", URL + self.top + ".tar.gz",
                                 "--out", self.out, *extra],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                umask=UMASK)

    def finish(self, process):
        try:
            out, err = process.communicate(timeout=300)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            self.fail("the script did not end within 300 s (waiting for a password?)")
        return process.returncode, out, err

    def write_document(self, document):
        path = os.path.join(self.dir, "live.json")
        with open(path, "w") as f:
            json.dump(document, f)
        return path

    def test_a_key_the_build_does_not_verify_with_is_refused_before_any_prompt(self):
        _, build_public = make_keys(self.dir, "release")
        build = self.build_verifying_with(build_public)
        plain, _ = make_keys(self.dir, "other")
        protected, _ = make_keys(self.dir, "other-protected", password="secret")
        lone, lone_public = make_keys(self.dir, "lone", password="secret")
        os.remove(lone_public)
        cases = [
            ("a key of another pair", plain, "but the build verifies updates with"),
            ("a password-protected key of another pair", protected, "but the build verifies updates with"),
            ("a password-protected key without its public key", lone, "its key id can only be checked"),
        ]
        for what, key, message in cases:
            with self.subTest(what):
                rc, _, err = self.finish(self.start(build, key))
                self.assertNotEqual(rc, 0)
                self.assertIn(message, err)
                self.assertNotIn("Password", err)
                self.assertEqual(snapshot(self.out), EARLIER)

    def test_merging_keeps_every_other_platform_and_signs_each_package(self):
        secret, public = make_keys(self.dir, "release")
        others = {
            "darwin-x86_64-app": {"signature": "c2lnbmF0dXJl", "url": "https://downloads.example/mac.tar.gz"},
            "darwin-aarch64": {"signature": "b3RoZXI=", "url": "https://downloads.example/arm.tar.gz"},
            "windows-x86_64": {"signature": "d2lu", "url": "https://downloads.example/win.zip"},
        }
        stale = {key: {"signature": "b2xk", "url": "https://downloads.example/old"}
                 for key in self.settings["update_platforms"]}
        live = self.write_document({"version": "0.0.1", "notes": "old", "platforms": {**others, **stale}})
        packages = {}
        for kind in ("deb", "rpm"):
            packages[kind] = os.path.join(self.dir, f"sorrelkite-desktop.{kind}")
            with open(packages[kind], "w") as f:
                f.write(f"a {kind} package\n")

        rc, _, err = self.finish(self.start(
            self.build_verifying_with(public), secret, "--merge", live,
            "--deb", packages["deb"], "--deb-url", URL + "sorrelkite-desktop.deb",
            "--rpm", packages["rpm"], "--rpm-url", URL + "sorrelkite-desktop.rpm"))
        self.assertEqual(rc, 0, err)

        tarball = os.path.join(self.out, self.top + ".tar.gz")
        self.assertEqual(sorted(os.listdir(self.out)),
                         sorted(["latest.json", self.top + ".tar.gz", self.top + ".tar.gz.minisig",
                                 "sorrelkite-desktop.deb.minisig", "sorrelkite-desktop.rpm.minisig"]))
        with open(os.path.join(self.out, "latest.json")) as f:
            document = json.load(f)
        self.assertEqual(document["version"], self.version)
        self.assertNotIn("notes", document)
        platforms = document["platforms"]
        ours = {key: (tarball, URL + self.top + ".tar.gz") for key in self.settings["update_platforms"]}
        for kind in ("deb", "rpm"):
            key = self.settings["package_update_platforms"][kind]
            self.assertEqual(key, f"linux-x86_64-{kind}")
            ours[key] = (packages[kind], URL + f"sorrelkite-desktop.{kind}")
        self.assertEqual(set(self.settings["update_platforms"]), {"linux-x86_64-app", "linux-x86_64"})
        self.assertEqual(set(platforms), set(others) | set(ours))
        for key, entry in others.items():
            self.assertEqual(platforms[key], entry, key)
        for key, (file, url) in ours.items():
            self.assertEqual(platforms[key]["url"], url, key)
            self.assertTrue(verifies(public, file, platforms[key]["signature"], self.dir), key)
            with open((tarball if file == tarball else os.path.join(self.out, os.path.basename(file))) + ".minisig",
                      "rb") as f:
                self.assertEqual(base64.b64decode(platforms[key]["signature"]), f.read(), key)
        self.assertIn("kept from release 0.0.1", err)

        # What the maker's umask would have made of the package's modes, and
        # its binaries' symbols, are not in it.
        for name in os.listdir(self.out):
            self.assertEqual(perms(os.stat(os.path.join(self.out, name)).st_mode & 0o777), perms(0o644), name)
        with tarfile.open(tarball) as tar:
            members = tar.getmembers()
            for m in members:
                path = m.name[len(self.top):] or "/"
                self.assertTrue(m.isdir() or m.isfile(), m.name)
                self.assertEqual(perms(m.mode), perms(expected_mode(path, m.isdir())), m.name)
            tree = os.path.join(self.dir, "unpacked")
            tar.extractall(tree, filter="fully_trusted")
        for program in PROGRAMS:
            self.assertEqual(hardening_faults(os.path.join(tree, self.top, program)), [], program)

    def test_a_version_not_newer_than_the_documents_is_refused(self):
        secret, public = make_keys(self.dir, "release")
        build = self.build_verifying_with(public)
        entry = {"signature": "c2ln", "url": "https://downloads.example/mac.tar.gz"}
        for live_version in (self.version, self.version + "+1", "99.0.0"):
            with self.subTest(live_version):
                live = self.write_document({"version": live_version, "platforms": {"darwin-x86_64": entry}})
                rc, _, err = self.finish(self.start(build, secret, "--merge", live))
                self.assertNotEqual(rc, 0)
                self.assertIn(f"is not newer than the release document's {live_version}", err)
                self.assertEqual(snapshot(self.out), EARLIER)

    def test_a_signal_at_the_password_prompt_leaves_nothing(self):
        secret, public = make_keys(self.dir, "release", password="secret")
        build = self.build_verifying_with(public)
        for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal.Signals(signum).name):
                process = self.start(build, secret)
                err = ""
                deadline = time.monotonic() + 300
                while "Password" not in err:
                    remaining = deadline - time.monotonic()
                    if remaining <= 0 or process.poll() is not None:
                        process.kill()
                        self.fail("the script never asked for the password: " + err)
                    if select.select([process.stderr], [], [], remaining)[0]:
                        err += os.read(process.stderr.fileno(), 4096).decode()
                # The package is made and waiting for its signature.
                self.assertTrue([n for n in os.listdir(self.out) if n.startswith(".")])
                process.send_signal(signum)
                rc, _, rest = self.finish(process)
                self.assertEqual(snapshot(self.out), EARLIER)
                self.assertEqual(rc, 128 + signum, err + rest)


if __name__ == "__main__":
    unittest.main()
