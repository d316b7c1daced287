"""A runtime root that fills up while a launch writes into it: the launch names the folder and the
system's reason, ends with the status and event of the step that could not write, leaves nothing
half-written behind, and a launch on a roomier root then succeeds. A root the user may not write
is named the same way.

The root is a small tmpfs in a private mount namespace that a holder process keeps; each run joins
it through nsenter (which execs the launcher, so the run keeps its process id) and the test reads
the root through the holder's /proc root."""
import errno
import os
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

from fixtures import EXECUTABLE, FAKE_CLIENT, STORED, ZipEntry, build_runtime, wait_for_record
from harness import Launcher
from mocksite import mock_site, site, site_ca, wrapped  # noqa: F401
from test_cleanup import shared_root  # noqa: F401
from test_launch import url_for
from test_lock_holders import USER, as_user, base, home_of  # noqa: F401
from test_shared_root import marked_runtime

EVENTS = "/zem/api/v1/events/"
MIB = 1 << 20
# Mounts the policies folder over /etc/opt and a tmpfs of the given size at the runtime root, then
# keeps the namespace until the test ends it.
HOLDER_SCRIPT = ('mount --bind "$1" /etc/opt && mount -t tmpfs -o size="$3",mode=0755 tmpfs "$2" '
                 '&& echo ready && exec sleep 600')


class TmpfsRoot:
    """A tmpfs runtime root in a mount namespace of its own, with the test's policies file."""

    def __init__(self, namespace: tuple, etc_opt: Path, root: Path, size: int):
        self.root = root
        root.mkdir()
        self.holder = subprocess.Popen(list(namespace) + ["sh", "-c", HOLDER_SCRIPT, "sh", str(etc_opt), str(root),
                                                          str(size)],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready = self.holder.stdout.readline().strip()
        if ready != "ready":
            self.holder.kill()
            raise RuntimeError("the tmpfs namespace could not be made: " + self.holder.stderr.read())
        # A namespace made through a user namespace is joined through it too.
        users = ["-U", "--preserve-credentials"] if "-r" in namespace else []
        self.wrapper = ["nsenter", "-t", str(self.holder.pid), "-m"] + users + ["--"]

    def remount(self, options: str) -> None:
        subprocess.run(self.wrapper + ["mount", "-o", f"remount,{options}", str(self.root)], check=True)

    def resize(self, size: int) -> None:
        self.remount(f"size={size}")

    @property
    def inside(self) -> Path:
        """The root as seen inside the namespace."""
        return Path(f"/proc/{self.holder.pid}/root{self.root}")

    def names(self) -> set:
        return set(os.listdir(self.inside))

    def close(self) -> None:
        self.holder.kill()
        self.holder.wait()


@pytest.fixture
def tmpfs_root(policies, mount_namespace, tmp_path):
    root = TmpfsRoot(mount_namespace, policies.root, tmp_path / "runtimes", 16 * MIB)
    policies.write(BinaryStorageFolder=str(root.root))
    yield root
    root.close()


@pytest.fixture(scope="module")
def large_runtime():
    """A runtime of about 2 MiB that nothing compresses."""
    files = [ZipEntry("zemc", FAKE_CLIENT.encode(), STORED, EXECUTABLE),
             ZipEntry("lib/libzem.so", os.urandom(2 * MIB), STORED)]
    return build_runtime("zem-large-1", files=files)


def launch_url(site, runtime) -> str:
    items = ["H", wrapped("alice"), wrapped("s3cret")]
    return f"zem12://127.0.0.1:{site.http_port}/launch?param1=-x&protocol={'/'.join(items)}&requires={runtime.name}"


@dataclass
class Filling:
    """A root too small for one step of the first launch."""
    size: int
    status: int
    event: str
    # What the root holds after the failure, besides the runtime's lock.
    kept: tuple
    # Whether the root is full before the launch.
    filled: bool = False


FILLINGS = {
    # Not even the manifest fits: the status is the system's error number.
    "during the manifest download": Filling(1 * MIB, 28, "23", ("filler",), filled=True),
    # The package itself does not fit.
    "during the package download": Filling(1 * MIB, 2, "23", ("xml", "package lock")),
    # The package fits, its files beside it do not.
    "during the extraction": Filling(3 * MIB, 13, "13", ("xml", "package lock", "zip")),
}


def fill(folder: Path) -> None:
    with open(folder / "filler", "wb") as filler:
        try:
            while True:
                filler.write(b"\0" * 65536)
                filler.flush()
        except OSError:
            pass


@pytest.mark.parametrize("filling", FILLINGS.values(), ids=FILLINGS.keys())
def test_full_root_names_the_reason_leaves_nothing_half_written_and_a_roomier_root_launches(
        launcher, site, tmp_path, tmpfs_root, large_runtime, filling):
    large_runtime.serve(site)
    tmpfs_root.resize(filling.size)
    if filling.filled:
        fill(tmpfs_root.inside)
    record = tmp_path / "client.json"
    env = {"ZEMC_RECORD": str(record)}

    run = launcher.run(launch_url(site, large_runtime), env=env, wrapper=tmpfs_root.wrapper)
    assert run.status == filling.status, run.stderr
    assert f"Cannot write to folder {tmpfs_root.root}/" in run.stderr
    assert "No space left on device" in run.stderr
    assert "Fail to verify" not in run.stderr
    events = [(form.get("type"), form.get("errorcode")) for form in (dict(r.form) for r in site.requests(EVENTS))]
    assert events[-1] == ("LauncherEndLaunchError", filling.event)
    assert wait_for_record(record, timeout=0.2) is None
    kept = {"xml": f"{large_runtime.name}.xml", "zip": large_runtime.zip_name, "filler": "filler",
            "package lock": f"{large_runtime.zip_name}.lock"}
    assert tmpfs_root.names() == {f"{large_runtime.name}.lock"} | {kept[name] for name in filling.kept}

    tmpfs_root.resize(16 * MIB)
    run = launcher.run(launch_url(site, large_runtime), env=env, wrapper=tmpfs_root.wrapper)
    assert run.status == 0, run.stderr
    assert wait_for_record(record) is not None
    assert f"{large_runtime.zip_name}-cache" in tmpfs_root.names()


@pytest.mark.parametrize("lock_file", ["kept", "missing"])
def test_read_only_root_with_a_ready_runtime_launches(launcher, site, tmp_path, tmpfs_root, large_runtime, lock_file):
    """A root that the run cannot write (an administrator's shared one): the runtime that is ready
    there starts, with the runtime's lock or, when no lock file can be made, without it."""
    large_runtime.serve(site)
    record = tmp_path / "client.json"
    env = {"ZEMC_RECORD": str(record)}
    assert launcher.run(launch_url(site, large_runtime), env=env, wrapper=tmpfs_root.wrapper).status == 0
    record.unlink()
    lock = tmpfs_root.inside / f"{large_runtime.name}.lock"
    if lock_file == "missing":
        lock.unlink()
    tmpfs_root.remount("ro")
    site.journal.clear()

    run = launcher.run(launch_url(site, large_runtime), env=env, wrapper=tmpfs_root.wrapper)
    assert run.status == 0, run.stderr
    assert wait_for_record(record) is not None
    assert site.requests("/zem/packages/") == []
    without_lock = [line for line in run.log_lines() if line.startswith("Cannot lock ")]
    assert without_lock == ([] if lock_file == "kept" else
                            [f"Cannot lock {tmpfs_root.root}/{large_runtime.name}.lock (Read-only file system); "
                             "going on without the lock"])


SHARED_ROOT_REMEDY = "running the launch once as root puts the runtime there for every user"


@pytest.mark.parametrize("owner", ["root", "the user"])
def test_root_the_user_may_not_write_is_named_with_the_way_out(site, policies, shared_root, base, owner):
    """A shared root of root's that no run of root's has filled yet, or a root of the user's own
    made read-only: the run places nothing there and says which folder and why, once; for root's
    root also what an administrator does."""
    runtime = marked_runtime("zemc-unfilled-1", "unfilled")
    runtime.serve(site)
    shared_root.chmod(0o755 if owner == "root" else 0o555)
    if owner == "the user":
        os.chown(shared_root, USER, USER)
    policies.write(BinaryStorageFolder=str(shared_root))
    run = Launcher(home_of(base, USER)).run(url_for(site, runtime), wrapper=policies.wrapper + as_user(USER))
    assert run.status == errno.EACCES
    shown = [line for line in run.stderr.splitlines() if line.startswith("Cannot write to folder ")]
    assert shown == [f"Cannot write to folder {shared_root}/: Permission denied"], run.stderr
    assert (SHARED_ROOT_REMEDY in run.stderr) == (owner == "root")
    assert os.listdir(shared_root) == []
