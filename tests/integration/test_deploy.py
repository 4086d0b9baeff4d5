"""The production service unit passes `systemd-analyze verify`, keeps its
hardening, and its stop time-out leaves the server its stop delay and its
whole drain time."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
UNIT = os.path.join(ROOT, "deploy", "systemd", "tovira-adserver.service")


def read(path):
    with open(path) as f:
        return f.read()


def unit_settings():
    settings = {}
    for line in read(UNIT).splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.strip().split("=", 1)
            settings.setdefault(key, []).append(value)
    return settings


@unittest.skipUnless(shutil.which("systemd-analyze"), "needs systemd-analyze (scripts/setup.sh installs systemd)")
class ServiceUnitTest(unittest.TestCase):
    def verify(self, text):
        """systemd-analyze's complaints about a unit file with `text`, in a
        root of its own holding the system's units and the commands the
        unit runs (the server is not installed here)."""
        with tempfile.TemporaryDirectory(prefix="tovira-unit-") as root:
            shutil.copytree("/usr/lib/systemd/system", os.path.join(root, "usr/lib/systemd/system"), symlinks=True)
            os.makedirs(os.path.join(root, "etc/systemd/system"))
            with open(os.path.join(root, "etc/systemd/system/tovira-adserver.service"), "w") as f:
                f.write(text)
            for command in re.findall(r"^Exec\w+=[-@:+!]*(/\S+)", text, re.M):
                os.makedirs(os.path.dirname(root + command), exist_ok=True)
                shutil.copy("/bin/true", root + command)
            out = subprocess.run(["systemd-analyze", "verify", f"--root={root}", "tovira-adserver.service"],
                                 capture_output=True, text=True, timeout=60)
            return out.returncode, (out.stdout + out.stderr).strip()

    def test_unit_verifies(self):
        self.assertEqual(self.verify(read(UNIT)), (0, ""))

    def test_hardening_keeps_a_low_exposure(self):
        out = subprocess.run(["systemd-analyze", "security", "--offline=true", UNIT],
                             capture_output=True, text=True, timeout=60)
        score = float(re.search(r"Overall exposure level for \S+: (\d+\.\d+)", out.stdout)[1])
        self.assertLessEqual(score, 2.0, out.stdout)

    def test_a_mistake_is_reported(self):
        # The check itself: a misspelt key and a bad value do not pass.
        text = read(UNIT).replace("KillSignal=", "KilSignal=").replace("Restart=on-failure",
                                                                                "Restart=sometimes")
        _, complaints = self.verify(text)
        self.assertIn("KilSignal", complaints)
        self.assertIn("sometimes", complaints)


class ServiceUnitSettingsTest(unittest.TestCase):
    def test_stop_waits_longer_than_the_delay_and_the_drain(self):
        settings = unit_settings()
        header = read(os.path.join(ROOT, "src", "configuration", "settings.h"))
        drain_ms = int(re.search(r"shutdown_drain_ms = (\d+);", header)[1])
        delay_ms = int(re.search(r"shutdown_delay_ms = (\d+);", header)[1])
        self.assertEqual(settings["KillSignal"], ["SIGTERM"])
        self.assertEqual(settings["Type"], ["notify"])
        self.assertGreater(int(settings["TimeoutStopSec"][0]) * 1000, delay_ms + drain_ms)


if __name__ == "__main__":
    unittest.main()
