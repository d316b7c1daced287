"""Runtime packages made at test time: ZIP files (stored, deflate and zstd entries, and hostile
ones), runtime manifests in the old MD5 form and in the signed form (signed with the test
build's private key by the openssl tool), and a fake native client that records how it was
started."""
import base64
import contextlib
import hashlib
import json
import os
import select
import signal
import struct
import subprocess
import tempfile
import termios
import time
import zlib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Optional

from harness import BINARY

STORED = 0
DEFLATE = 8
ZSTD = 93

PRIVATE_KEY = BINARY.parent / "test-keys" / "manifest-private.pem"
PLATFORM = "linux-x64"

REGULAR = 0o100644
EXECUTABLE = 0o100755
FOLDER = 0o040755
SYMLINK = 0o120777


@dataclass
class ZipEntry:
    """One entry; `mode` is the Unix type and permission bits a Unix packer would store."""
    name: str
    data: bytes = b""
    method: int = DEFLATE
    mode: int = REGULAR
    bad_crc: bool = False


def _compress(data: bytes, method: int) -> bytes:
    if method == STORED:
        return data
    if method == DEFLATE:
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        return packer.compress(data) + packer.flush()
    if method == ZSTD:
        return subprocess.run(["zstd", "-q", "-c", "-3"], input=data, capture_output=True, check=True).stdout
    raise ValueError(f"unknown compression method {method}")


def zip_bytes(entries, disk_number: int = 0) -> bytes:
    """A ZIP archive of `entries`, written field by field so that any name, type, method or CRC
    can be made. A non-zero `disk_number` makes it look like the last segment of a split set."""
    body = bytearray()
    directory = bytearray()
    for entry in entries:
        name = entry.name.encode()
        data = entry.data
        compressed = _compress(data, entry.method)
        crc = zlib.crc32(data) ^ (1 if entry.bad_crc else 0)
        version = 63 if entry.method == ZSTD else 20
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, version, 0x0800, entry.method, 0, 0x21,
                            crc, len(compressed), len(data), len(name), 0)
        body += name + compressed
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | version, version, 0x0800,
                                 entry.method, 0, 0x21, crc, len(compressed), len(data), len(name),
                                 0, 0, 0, 0, entry.mode << 16, offset)
        directory += name
    end = struct.pack("<IHHHHIIH", 0x06054B50, disk_number, disk_number, len(entries), len(entries),
                      len(directory), len(body), 0)
    return bytes(body + directory + end)


def write_zip(path: Path, entries, disk_number: int = 0) -> bytes:
    data = zip_bytes(entries, disk_number)
    Path(path).write_bytes(data)
    return data


def hostile_entries(outside: Path) -> dict:
    """One entry per way out of the package folder, by kind. `outside` names a file that must
    never be written; "dotdot" reaches it when it lies in the folder above the runtime root."""
    return {
        "dotdot": ZipEntry("../../" + outside.name, b"escaped\n", STORED),
        "absolute": ZipEntry(str(outside), b"escaped\n", STORED),
        "symlink": ZipEntry("lib/outside-link", str(outside).encode(), STORED, SYMLINK),
        "badcrc": ZipEntry("lib/corrupt.so", b"\x7fELF corrupt", STORED, bad_crc=True),
    }


def plant_hard_link(package_dir: Path, name: str, outside: Path) -> None:
    """ZIP entries cannot carry hard links; the way one reaches the extraction is a link already
    in the package folder. Extracting an entry of that name must leave `outside` as it was."""
    target = package_dir / name
    target.parent.mkdir(parents=True, exist_ok=True)
    os.link(outside, target)


def md5_hex(data: bytes) -> str:
    return hashlib.md5(data).hexdigest()


def sign(data: bytes, key: Path = PRIVATE_KEY) -> str:
    """Base64 RSA-SHA256 signature of `data`, made by the openssl tool."""
    signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", str(key)], input=data,
                               capture_output=True, check=True).stdout
    return base64.b64encode(signature).decode()


def wrap(text: str, width: int = 64, line_end: str = "\n") -> str:
    return line_end.join(text[i:i + width] for i in range(0, len(text), width))


FAKE_CLIENT = """#!/usr/bin/python3
# Records how it was started into the file that ZEMC_RECORD names, then ends.
import json, os, sys
record = {"argv": sys.argv, "cwd": os.getcwd(), "env": dict(os.environ), "pid": os.getpid(),
          "sid": os.getsid(0), "fds": sorted(int(fd) for fd in os.listdir("/proc/self/fd"))}
target = os.environ.get("ZEMC_RECORD")
if target:
    with open(target + ".part", "w") as out:
        json.dump(record, out)
    os.rename(target + ".part", target)
"""


@dataclass
class ClientRecord:
    argv: list
    cwd: str
    env: dict
    pid: int
    sid: int
    fds: list


class Terminal:
    """A pseudo-terminal whose far end types for the user."""

    def __init__(self, launcher, args, env=None, stdout=None, typed_before=b"", sigint=signal.SIG_DFL):
        """`stdout`: a descriptor for standard output instead of the terminal. `typed_before`:
        keys waiting in the terminal before the run starts, its echo off (as `stty -echo`).
        `sigint`: the disposition of SIGINT the run starts with."""
        self.master, self.slave = os.openpty()
        if typed_before:
            attributes = termios.tcgetattr(self.slave)
            attributes[3] &= ~termios.ECHO
            termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
            os.write(self.master, typed_before)
        # As at a user's terminal unless told otherwise: the suite itself may run with SIGINT
        # ignored (started in the background), which the launcher rightly keeps.
        self.process = subprocess.Popen(
            launcher.command(args), env=launcher.env(env), cwd=launcher.home, stdin=self.slave,
            stdout=self.slave if stdout is None else stdout, stderr=self.slave, start_new_session=True,
            preexec_fn=lambda: signal.signal(signal.SIGINT, sigint))
        self.shown = b""

    def read_until(self, expected: bytes = None, timeout=10.0, count=1) -> bytes:
        """What the terminal showed until `expected` appeared `count` times (None: until the time-out)."""
        end = time.monotonic() + timeout
        while (expected is None or self.shown.count(expected) < count) and time.monotonic() < end:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                try:
                    self.shown += os.read(self.master, 4096)
                except OSError:
                    break
        return self.shown

    def local_modes(self) -> int:
        return termios.tcgetattr(self.slave)[3]

    def wait_for_echo_off(self, timeout=10.0) -> bool:
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if not self.local_modes() & termios.ECHO:
                return True
            time.sleep(0.01)
        return False

    def type(self, keys: bytes):
        os.write(self.master, keys)

    def finish(self, timeout=30) -> int:
        status = self.process.wait(timeout=timeout)
        self.read_until(timeout=0.2)
        return status

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        os.close(self.master)
        os.close(self.slave)


def run_beside_an_unanswered_prompt(launcher, url: str, prompt: bytes, second_run, left_empty: int = 0):
    """Starts `url` at a terminal, answers its first `left_empty` `prompt`s with an empty line and
    leaves the next one unanswered; returns what `second_run` gives while that run still waits there."""
    asking = Terminal(launcher, [url])
    try:
        for empty in range(left_empty):
            assert asking.read_until(prompt, count=empty + 1).count(prompt) == empty + 1, asking.shown
            asking.type(b"\n")
        assert asking.read_until(prompt, count=left_empty + 1).count(prompt) == left_empty + 1, asking.shown
        result = second_run()
        assert asking.process.poll() is None
        return result
    finally:
        asking.close()


@contextlib.contextmanager
def typed_ahead(keys: bytes):
    """The far end of a new pseudo-terminal, with `keys` already typed into it."""
    master, slave = os.openpty()
    try:
        os.write(master, keys)
        yield slave
    finally:
        os.close(slave)
        os.close(master)


def wait_for_json(path: Path, timeout: float = 10.0):
    """What a started program wrote to `path` as JSON, once it is there; None when it never was."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists():
            return json.loads(path.read_text())
        time.sleep(0.02)
    return None


def wait_for_record(path: Path, timeout: float = 10.0) -> Optional[ClientRecord]:
    """The fake client's record once it has been written; None when it never was."""
    fields = wait_for_json(path, timeout)
    return ClientRecord(**fields) if fields is not None else None


@dataclass
class Runtime:
    """A runtime as the site publishes it: "<name>.xml" and the package ZIP it names."""
    name: str
    zip_name: str
    zip_data: bytes
    xml_text: str
    files: list = field(default_factory=list)
    launch_name: str = "zemc"

    @property
    def xml_data(self) -> bytes:
        return self.xml_text.encode()

    @property
    def manifest_md5(self) -> str:
        """The "param2" value that vouches for an old-format manifest."""
        return md5_hex(self.xml_data)

    def write_to(self, folder: Path) -> None:
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"{self.name}.xml").write_bytes(self.xml_data)
        (folder / self.zip_name).write_bytes(self.zip_data)

    def extract_to(self, root: Path, mode: int = 0o755) -> Path:
        """The package's files in "<root>/<zippackage>-cache", each with `mode`, as a run leaves them."""
        folder = root / f"{self.zip_name}-cache"
        for entry in self.files:
            path = folder / entry.name
            if entry.name.endswith("/"):
                path.mkdir(parents=True, exist_ok=True)
                continue
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(entry.data)
            path.chmod(mode)
        return folder

    def serve(self, site, base: str = "/zem") -> None:
        """Routes the site's "/packages/" paths for this runtime."""
        site.route(f"{base}/packages/{self.name}.xml", body=self.xml_data)
        site.route(f"{base}/packages/{self.zip_name}", body=self.zip_data)


def hostile_runtime(kind: str, outside: Path, **options) -> Runtime:
    """A runtime whose ZIP holds the fake client and, unlisted, one hostile entry of `kind`."""
    return build_runtime(f"hostile-{kind}", unlisted=(hostile_entries(outside)[kind],), **options)


def default_files() -> list:
    """A small runtime: the fake client and a file of each compression method."""
    return [
        ZipEntry("zemc", FAKE_CLIENT.encode(), DEFLATE, EXECUTABLE),
        ZipEntry("lib/", mode=FOLDER, method=STORED),
        ZipEntry("lib/libzem.so", os.urandom(4096), STORED),
        ZipEntry("share/zem/fonts.txt", b"font list\n" * 500, ZSTD),
    ]


# Real archivers, run in the folder of the files: Info-ZIP and bsdtar write to a pipe (data
# descriptors; zeros after the end record), Python's zipfile with Zip64 records forced.
PYTHON_ZIP = """import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for folder, _, names in sorted(os.walk(".")):
        for name in sorted(names):
            path = os.path.join(folder, name)[2:]
            with open(path, "rb") as data, z.open(path, "w", force_zip64=True) as entry:
                entry.write(data.read())
"""
ARCHIVERS = {
    "zip": ["zip", "-q", "-r", "-", "."],
    "bsdtar": ["bsdtar", "--format", "zip", "-cf", "-", "."],
    "python": ["/usr/bin/python3", "-c", PYTHON_ZIP, "/dev/stdout"],
}


def archived_by(archiver: str, entries) -> bytes:
    """The regular files and folders of `entries`, with their modes, as `archiver` packs them."""
    with tempfile.TemporaryDirectory() as folder:
        for entry in entries:
            path = Path(folder) / entry.name
            if entry.name.endswith("/"):
                path.mkdir(parents=True, exist_ok=True)
                continue
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(entry.data)
            path.chmod(entry.mode & 0o777)
        return subprocess.run(ARCHIVERS[archiver], cwd=folder, capture_output=True, check=True).stdout


def build_runtime(name: str = "zem-runtime-1", *, signed: bool = True, files: Optional[list] = None,
                  unlisted: tuple = (), zip_name: Optional[str] = None, package: str = "zemclient",
                  launch_name: str = "zemc", line_end: str = "\n", key: Path = PRIVATE_KEY,
                  archiver: Optional[str] = None) -> Runtime:
    """A runtime whose manifest lists every file of its ZIP but the `unlisted` entries, which
    the ZIP holds after the others. Signed: a root "version", RSA signatures of the ZIP, of every
    listed file and of the manifest itself. Old format: MD5 digests, the manifest's own being
    `Runtime.manifest_md5`. The suite's own writer makes the ZIP unless an `archiver` of
    ARCHIVERS is named."""
    listed = default_files() if files is None else files
    files = list(listed) + list(unlisted)
    zip_name = zip_name or f"{name}.zip"
    data = archived_by(archiver, files) if archiver else zip_bytes(files)
    lines = ["<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
             "<zemmanifest version=\"1\">" if signed else "<zemmanifest>",
             "  <platformpackagemap>",
             f"    <plat platstring=\"{PLATFORM}\" package=\"{package}\"/>",
             "  </platformpackagemap>",
             "  <packagelist>"]
    package_attributes = f"name=\"{package}\" zippackage=\"{zip_name}\" filehash=\"{md5_hex(data)}\""
    if signed:
        package_attributes += f" rsafilehash=\"{sign(data, key)}\""
    lines.append(f"    <package {package_attributes}>")
    lines.append(f"      <launchinfo name=\"{launch_name}\"/>")
    for number, entry in enumerate(e for e in listed if not e.name.endswith("/")):
        digest = f"rsafilehash=\"{sign(entry.data, key)}\"" if signed else f"filehash=\"{md5_hex(entry.data)}\""
        lines.append(f"      <file id=\"{number}\" file=\"{entry.name}\" {digest}/>")
    lines += ["    </package>", "  </packagelist>"]
    if signed:
        lines.append("  <signature/>")
    lines += ["</zemmanifest>", ""]
    text = line_end.join(lines)
    if signed:
        signature = wrap(sign(text.encode(), key), line_end=line_end)
        text = text.replace("<signature/>", f"<signature>{signature}</signature>", 1)
    return Runtime(name, zip_name, data, text, files, launch_name)
