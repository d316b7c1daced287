"""What the shortcut tests share: a stand-in launcher that records the argument vector it was
started with, and running a written desktop file or script as the desktop or a shell would."""
import os
import subprocess
from pathlib import Path

from fixtures import wait_for_json

# Written aside and renamed, so that a reader never sees a half-written record.
RECORDER = """#!/usr/bin/python3
import json, os, sys
target = os.environ["ZEM_RECORD"]
with open(target + ".part", "w") as record:
    json.dump(sys.argv[1:], record)
os.rename(target + ".part", target)
"""


class Recorder:
    """An executable named zemlauncher (as an installed launcher is) that records its arguments."""

    def __init__(self, folder: Path):
        folder.mkdir(parents=True, exist_ok=True)
        self.program = folder / "zemlauncher"
        self.program.write_text(RECORDER)
        self.program.chmod(0o755)
        self.record = folder / "record.json"

    def env(self) -> dict:
        """Makes the launcher write shortcuts that start this stand-in."""
        return {"ZEMLAUNCHER_BASE": str(self.program)}

    def arguments(self, timeout=10.0) -> list:
        return wait_for_json(self.record, timeout)

    def run_desktop_file(self, path: Path) -> list:
        """Started the way the desktop starts it (GIO reads the Exec line)."""
        self.record.unlink(missing_ok=True)
        subprocess.run(["gio", "launch", str(path)], env={**os.environ, "ZEM_RECORD": str(self.record)},
                       check=True, timeout=20)
        return self.arguments()

    def run_script(self, path: Path) -> list:
        self.record.unlink(missing_ok=True)
        subprocess.run([str(path)], env={**os.environ, "ZEM_RECORD": str(self.record)}, check=True, timeout=20)
        return self.arguments()


def validate_desktop_file(path: Path):
    checked = subprocess.run(["desktop-file-validate", str(path)], capture_output=True, text=True)
    assert checked.returncode == 0 and "error:" not in checked.stdout, checked.stdout + checked.stderr
