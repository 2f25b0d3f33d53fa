"""The bundle as `cmake --install` lays it out, and the DEB and RPM packages
that cpack makes of the same build: their files, links, modes, version and
release, what the package tools read from them, and how their binaries are
built. Everything is made under the umask 077, which must not reach what
users install."""

import json
import os
import platform
import re
import struct
import subprocess
import tarfile
import tempfile
import unittest

BUILD = os.environ.get("SORRELKITE_BUILD_DIR", "")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The configuration's PNG icons and the sizes they have.
ICONS = {"32x32": "32x32.png", "128x128": "128x128.png", "256x256": "128x128@2x.png"}


# A maker's umask that would leave users unable to read or start the app.
UMASK = 0o077
PROGRAMS = ("bin/sorrelkite-desktop", "libexec/trellis-update-swap")


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=600, umask=UMASK,
                          **kwargs).stdout


def expected_mode(path, is_dir):
    """Directories and programs rwxr-xr-x, every other file rw-r--r--."""
    return 0o755 if is_dir or path.endswith(PROGRAMS) else 0o644


def perms(mode):
    return "".join(c if mode & (1 << (8 - i)) else "-" for i, c in enumerate("rwxrwxrwx"))


def hardening_faults(binary):
    """What the distribution's hardening flags should have left in an ELF
    file and did not, as readelf shows it; and whether its symbols are
    still there."""
    dynamic = run(["readelf", "-d", "-W", binary])
    faults = []
    if "BIND_NOW" not in dynamic and not re.search(r"FLAGS_1.*\bNOW\b", dynamic):
        faults.append("no BIND_NOW (-z now)")
    if not re.search(r"FLAGS_1.*\bPIE\b", dynamic) or "DYN" not in run(["readelf", "-h", binary]):
        faults.append("not a position-independent executable")
    if "GNU_RELRO" not in run(["readelf", "-l", "-W", binary]):
        faults.append("no RELRO segment (-z relro)")
    if "__stack_chk_fail" not in run(["readelf", "--dyn-syms", "-W", binary]):
        faults.append("no stack protector")
    if ".symtab" in run(["readelf", "-S", "-W", binary]):
        faults.append("not stripped")
    return faults


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path + " is not a PNG file"
    return "%dx%d" % struct.unpack(">II", head[16:24])


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


class Packaging(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not BUILD:
            raise unittest.SkipTest("SORRELKITE_BUILD_DIR must name a built build directory")
        cls.settings = json.loads(read(os.path.join(BUILD, "packaging", "packaging-settings.json")))
        cls.id = cls.settings["identifier"]
        cls.version = cls.settings["version"]

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="sk-packaging-")
        self.addCleanup(self.tmp.cleanup)

    def entry(self, executable):
        return ("[Desktop Entry]\nType=Application\nName=Sorrelkite\n"
                f'Exec="{executable}" %u\n'
                f"Icon={self.id}\n"
                "MimeType=x-scheme-handler/sorrelkite-desktop;\n"
                f"StartupWMClass={self.id}\n"
                "Terminal=false\n")

    def bundle_files(self):
        files = {"bin/sorrelkite-desktop", "libexec/trellis-update-swap", ".trellis-bundle",
                 f"share/applications/{self.id}.desktop"}
        files |= {f"share/icons/hicolor/{size}/apps/{self.id}.png" for size in ICONS}
        return files

    def marker(self, kind):
        """The bundle marker: identifier, installer kind, version, then every file but itself."""
        entries = sorted(self.bundle_files() - {".trellis-bundle"})
        return (f"identifier={self.id}\nkind={kind}\nversion={self.version}\n" +
                "".join(f"entry={e}\n" for e in entries))

    def test_install_tree(self):
        # A prefix with a space: the desktop entry must quote it.
        prefix = os.path.join(self.tmp.name, "my apps", "sorrelkite")
        run(["cmake", "--install", BUILD, "--prefix", prefix])
        found = {os.path.relpath(os.path.join(d, f), prefix)
                 for d, _, names in os.walk(prefix) for f in names}
        self.assertEqual(found, self.bundle_files())
        modes = {os.path.relpath(os.path.join(d, n), prefix): (os.lstat(os.path.join(d, n)).st_mode & 0o7777,
                                                              n in subdirs)
                 for d, subdirs, names in os.walk(prefix) for n in subdirs + names}
        # With the directories the install made above the prefix.
        modes["."] = (os.stat(prefix).st_mode & 0o7777, True)
        modes[".."] = (os.stat(os.path.dirname(prefix)).st_mode & 0o7777, True)
        for path, (mode, is_dir) in sorted(modes.items()):
            self.assertEqual(perms(mode), perms(expected_mode(path, is_dir)), path)
        for program in ("bin/sorrelkite-desktop", "libexec/trellis-update-swap"):
            self.assertTrue(os.access(os.path.join(prefix, program), os.X_OK), program)
        self.assertEqual(read(os.path.join(prefix, ".trellis-bundle")), self.marker("app"))
        entry = os.path.join(prefix, "share/applications", self.id + ".desktop")
        self.assertEqual(read(entry), self.entry(os.path.join(prefix, "bin/sorrelkite-desktop")))
        run(["desktop-file-validate", entry])
        for size, name in ICONS.items():
            icon = os.path.join(prefix, f"share/icons/hicolor/{size}/apps/{self.id}.png")
            self.assertEqual(png_size(icon), size)
            self.assertEqual(read(icon, "rb"), read(os.path.join(SOURCE, "icons", name), "rb"))

    def test_a_shared_prefix_keeps_the_modes_of_what_it_already_held(self):
        # A home-like prefix, private to its owner, whose folders hold other
        # software's files: only what the install made gets the usual modes.
        prefix = os.path.join(self.tmp.name, "home")
        own = {".": 0o700, "share": 0o700, "share/applications": 0o750}
        for path in own:
            os.makedirs(os.path.join(prefix, path), exist_ok=True)
        with open(os.path.join(prefix, "share/applications/other.desktop"), "w") as f:
            f.write("[Desktop Entry]\n")
        for path, mode in own.items():
            os.chmod(os.path.join(prefix, path), mode)
        run(["cmake", "--install", BUILD, "--prefix", prefix])
        for path, mode in own.items():
            self.assertEqual(perms(os.stat(os.path.join(prefix, path)).st_mode & 0o7777), perms(mode), path)
        for made in ("bin", "share/icons/hicolor/32x32/apps", f"share/applications/{self.id}.desktop"):
            mode = os.stat(os.path.join(prefix, made)).st_mode
            self.assertEqual(perms(mode & 0o7777), perms(expected_mode(made, os.path.isdir(os.path.join(prefix, made)))), made)

    def test_a_relative_prefix_is_refused_before_anything_is_written(self):
        r = subprocess.run(["cmake", "--install", BUILD, "--prefix", "bundle"], cwd=self.tmp.name,
                           capture_output=True, text=True, timeout=600)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("must be an absolute path", r.stderr)
        self.assertEqual(os.listdir(self.tmp.name), [])

    def test_deb_and_rpm(self):
        out = os.path.join(self.tmp.name, "out")
        run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-G", "DEB;RPM", "-B", out])
        opt = {"/opt/sorrelkite/" + f: None for f in self.bundle_files()}
        links = {f"/usr/share/applications/{self.id}.desktop": f"/opt/sorrelkite/share/applications/{self.id}.desktop"}
        for size in ICONS:
            path = f"share/icons/hicolor/{size}/apps/{self.id}.png"
            links["/usr/" + path] = "/opt/sorrelkite/" + path
        expected = {**opt, **links}

        deb = os.path.join(out, f"sorrelkite-desktop_{self.version}_{run(['dpkg', '--print-architecture']).strip()}.deb")
        fields = dict(line.split(": ", 1) for line in run(["dpkg-deb", "-f", deb]).splitlines() if ": " in line)
        self.assertEqual(fields["Package"], "sorrelkite-desktop")
        # The Chinese menu needs a font with its glyphs.
        self.assertIn("fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei",
                      [d.strip() for d in fields["Depends"].split(",")])
        self.assertEqual(fields["Version"], self.version)
        self.assertEqual(fields["Description"], "Sorrelkite for Mac and Windows")
        # Found by dpkg-shlibdeps in the binaries.
        self.assertIn("libgtk-4-1", fields["Depends"])
        self.assertIn("libwebkitgtk-6.0-4", fields["Depends"])
        contents = {}
        for line in run(["dpkg-deb", "-c", deb]).splitlines():
            mode, owner, _, _, _, name = line.split(None, 5)
            path, _, target = name.partition(" -> ")
            self.assertEqual(owner, "root/root", path)
            if mode.startswith("l"):
                self.assertTrue(target, path)
            else:
                self.assertEqual(mode, mode[0] + perms(expected_mode(path, mode.startswith("d"))), path)
            if not mode.startswith("d"):
                contents[path[1:]] = target or None
        self.assertEqual(contents, expected)
        for line in run(["sh", "-c", 'dpkg-deb --ctrl-tarfile "$1" | tar -tv', "sh", deb]).splitlines():
            mode, name = line.split()[0], line.split()[-1]
            self.assertEqual(mode, mode[0] + perms(0o755 if mode.startswith("d") else 0o644), "control: " + name)
        tree = os.path.join(self.tmp.name, "deb-tree")
        run(["dpkg-deb", "-x", deb, tree])
        self.assertEqual(read(os.path.join(tree, f"opt/sorrelkite/share/applications/{self.id}.desktop")),
                         self.entry("/opt/sorrelkite/bin/sorrelkite-desktop"))
        # Hardened and stripped, the root-run helper above all.
        for program in PROGRAMS:
            self.assertEqual(hardening_faults(os.path.join(tree, "opt/sorrelkite", program)), [], program)
        self.assertEqual(read(os.path.join(tree, "opt/sorrelkite/.trellis-bundle")), self.marker("deb"))

        rpm = os.path.join(out, f"sorrelkite-desktop-{self.version}-1.{platform.machine()}.rpm")
        self.assertEqual(run(["rpm", "-qp", "--qf", "%{NAME}\n%{VERSION}\n%{RELEASE}\n", rpm]).splitlines(),
                         ["sorrelkite-desktop", self.version, "1"])
        listed, directories = {}, []
        for line in run(["rpm", "-qp", "--qf", "[%{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME} %{FILENAMES} "
                         "%{FILELINKTOS}\n]", rpm]).splitlines():
            mode, owner, path, *target = line.split(" ")
            self.assertEqual(owner, "root:root", path)
            if not mode.startswith("l"):
                self.assertEqual(mode, mode[0] + perms(expected_mode(path, mode.startswith("d"))), path)
            if mode.startswith("d"):
                directories.append(path)
            else:
                listed[path] = target[0] if target and target[0] else None
        self.assertEqual(listed, expected)
        # Directories such as /opt and /usr/share/icons/hicolor/32x32 belong to other packages.
        self.assertEqual([d for d in directories if not d.startswith("/opt/sorrelkite")], [])
        requires = run(["rpm", "-qpR", rpm]).splitlines()
        # rpm's automatic requirements, from the binaries.
        self.assertIn("libgtk-4.so.1()(64bit)", requires)
        self.assertIn("libwebkitgtk-6.0.so.4()(64bit)", requires)
        self.assertIn("(google-noto-sans-cjk-fonts or wqy-microhei-fonts or wqy-zenhei-fonts or font(:lang=zh-cn))",
                      requires)
        rpm_tree = os.path.join(self.tmp.name, "rpm-tree")
        archive = os.path.join(self.tmp.name, "rpm.tgz")
        run(["sh", "-c", 'rpm2archive - < "$1" > "$2"', "sh", rpm, archive])
        with tarfile.open(archive) as tar:
            self.assertEqual(tar.extractfile("./opt/sorrelkite/.trellis-bundle").read().decode(), self.marker("rpm"))
            tar.extractall(rpm_tree, members=[m for m in tar if m.name.endswith(PROGRAMS)], filter="fully_trusted")
        for program in PROGRAMS:
            self.assertEqual(hardening_faults(os.path.join(rpm_tree, "opt/sorrelkite", program)), [], program)


if __name__ == "__main__":
    unittest.main()
