"""Launcher packages made at test time: a launcher XML (signed with the test build's private key,
or in a broken, unsigned or wrongly signed variant) and the ZIP that holds it with the launcher,
which is either a small program that records how it was started or a copy of the launcher under
test with a higher version marker."""
import json
import os
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import pytest

from fixtures import EXECUTABLE, PLATFORM, PRIVATE_KEY, DEFLATE, STORED, ZipEntry, md5_hex, sign, wrap, zip_bytes
from harness import BINARY, CONFIG_FOLDER_NAME

RUNNING_VERSION = "12.5.4.9877"
MARKER = b"ZEM_VERSION_IDENT=" + RUNNING_VERSION.encode()
VERSION_PATH = "/zem/api/v2/site/compatibility/launcherversion/"
LAUNCHER_PACKAGES = "/zem/packages/launcher/"

RECORDER = """#!/usr/bin/python3
# Records how it was started into the file that LAUNCHER_RECORD names; ends with the status that
# LAUNCHER_STATUS names, or by the signal that LAUNCHER_SIGNAL names.
import json, os, signal, sys
record = {"argv": sys.argv, "cwd": os.getcwd(), "pid": os.getpid(), "sid": os.getsid(0), "ppid": os.getppid()}
target = os.environ.get("LAUNCHER_RECORD")
if target:
    with open(target + ".part", "w") as out:
        json.dump(record, out)
    os.rename(target + ".part", target)
if os.environ.get("LAUNCHER_SIGNAL"):
    os.kill(os.getpid(), int(os.environ["LAUNCHER_SIGNAL"]))
sys.exit(int(os.environ.get("LAUNCHER_STATUS", "0")))
"""


@pytest.fixture
def cache(home) -> Path:
    """The default cache folder of the test's home, made before the run."""
    folder = home / CONFIG_FOLDER_NAME
    folder.mkdir()
    return folder


def package_name(version: str) -> str:
    return f"zemlauncher-{version}-{PLATFORM}.zip"


def cache_folder_name(version: str) -> str:
    return f"{package_name(version)}-cache"


def patched_binary(version: str) -> bytes:
    """The launcher under test with its version marker raised to `version` (same length)."""
    data = BINARY.read_bytes()
    new_marker = b"ZEM_VERSION_IDENT=" + version.encode()
    assert len(new_marker) == len(MARKER) and data.count(MARKER) == 1
    return data.replace(MARKER, new_marker)


@dataclass
class LauncherPackage:
    version: str
    zip_data: bytes
    xml_text: str
    program: bytes

    @property
    def name(self) -> str:
        return package_name(self.version)

    def serve(self, site) -> None:
        site.route(LAUNCHER_PACKAGES + self.name, body=self.zip_data)

    def install(self, root: Path) -> Path:
        """Puts the package into `root` as an extraction leaves it: its cache folder."""
        folder = root / cache_folder_name(self.version)
        folder.mkdir(parents=True, exist_ok=True)
        (folder / self.name.replace(".zip", ".xml")).write_text(self.xml_text)
        launcher = folder / "zemlauncher"
        launcher.write_bytes(self.program)
        launcher.chmod(0o755)
        return folder


def build_launcher(version: str, program: bytes = RECORDER.encode(), *, form: str = "signed",
                   key: Path = PRIVATE_KEY, zip_package: Optional[str] = None, extra: tuple = (),
                   tamper: bool = False, package_digests: str = "") -> LauncherPackage:
    """A launcher package. `form`: "signed", "old" (MD5 digests, no signature), "unsigned"
    (signed form without its signature element). `tamper` changes the launcher after signing.
    `package_digests` are attributes of the package element, the ZIP's own digests."""
    xml_name = package_name(version).replace(".zip", ".xml")
    signed = form != "old"
    digest = f"rsafilehash=\"{sign(program, key)}\"" if signed else f"filehash=\"{md5_hex(program)}\""
    lines = ["<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
             "<zemmanifest version=\"1\">" if signed else "<zemmanifest>",
             "  <platformpackagemap>",
             f"    <plat platstring=\"{PLATFORM}\" package=\"zemlauncher\"/>",
             "  </platformpackagemap>",
             "  <packagelist>",
             f"    <package name=\"zemlauncher\" zippackage=\"{zip_package or package_name(version)}\"{package_digests}>",
             "      <launchinfo name=\"zemlauncher\"/>",
             f"      <file id=\"0\" file=\"zemlauncher\" {digest}/>",
             "    </package>",
             "  </packagelist>"]
    if form == "signed":
        lines.append("  <signature/>")
    lines += ["</zemmanifest>", ""]
    text = "\n".join(lines)
    if form == "signed":
        text = text.replace("<signature/>", f"<signature>{wrap(sign(text.encode(), key))}</signature>", 1)
    shipped = program + b"\n# changed\n" if tamper else program
    entries = [ZipEntry(xml_name, text.encode(), DEFLATE), ZipEntry("zemlauncher", shipped, STORED, EXECUTABLE),
               *extra]
    return LauncherPackage(version, zip_bytes(entries), text, shipped)


def wrong_key(folder: Path) -> Path:
    key = folder / "other-key.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", str(key)],
                   check=True, capture_output=True)
    return key


def read_record(path: Path) -> Optional[dict]:
    return json.loads(path.read_text()) if path.exists() else None


def is_executable(path: Path) -> bool:
    return os.access(path, os.X_OK)
