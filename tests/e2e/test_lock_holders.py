"""Who can hold what a run locks: in a root of the user's own nobody else can open it; in a root
that other users' runs share, another user's lock file that the run can read serves as a lock; a
working folder stays while its client runs; another user's cached files are named with the owner."""
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

from fixtures import wait_for_json
from harness import Launcher
from mocksite import mock_site, site, site_ca  # noqa: F401
from test_cleanup import UNPRIVILEGED_ID, shared_root  # noqa: F401
from test_concurrent_launch import wait_until
from test_launch import url_for
from test_shared_root import CACHE, marked_runtime, process_ended, run_leaving_client

USER = UNPRIVILEGED_ID
THIRD_USER = UNPRIVILEGED_ID - 1
THIRD_OWNER = f"user {THIRD_USER} (uid {THIRD_USER})"


def as_user(uid: int) -> list:
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--"]


@pytest.fixture
def base():
    """A folder every user may pass through, for homes and roots of several users."""
    with tempfile.TemporaryDirectory(prefix="zem-users-") as folder:
        Path(folder).chmod(0o711)
        yield Path(folder)


def home_of(base: Path, uid: int) -> Path:
    home = base / f"home-{uid}"
    home.mkdir(mode=0o755)
    os.chown(home, uid, uid)
    return home


# Opens and holds exclusively every file and folder below argv[1] that this user can open, writes
# what it holds to argv[2], then holds on until argv[3] exists.
HOLDER = r"""
import fcntl, os, sys, time
held, names = [], []
for folder, dirs, files in os.walk(sys.argv[1]):
    for path in [folder] + [os.path.join(folder, n) for n in dirs + files]:
        try:
            descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW)
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            continue
        held.append(descriptor)
        names.append(path)
with open(sys.argv[2] + ".part", "w") as out:
    out.write("\n".join(names))
os.rename(sys.argv[2] + ".part", sys.argv[2])
while not os.path.exists(sys.argv[3]):
    time.sleep(0.01)
"""


def test_another_user_holding_all_they_can_open_in_a_users_own_root_stops_no_launch(site, base):
    runtime = marked_runtime("zemc-own-1", "own")
    runtime.serve(site)
    home = home_of(base, USER)
    user = Launcher(home)
    record = home / "record.json"
    first = user.run(url_for(site, runtime), wrapper=as_user(USER), env={"ZEMC_RECORD": str(record)})
    assert first.status == 0, first.stderr
    root = home / CACHE
    folder = root / f"{runtime.zip_name}-cache"
    assert {oct(p.stat().st_mode & 0o7777) for p in root.iterdir() if p.suffix in (".lock", ".inuse")} == {"0o600"}

    other = base / "other"
    other.mkdir()
    os.chown(other, THIRD_USER, THIRD_USER)
    held, release = other / "held", other / "release"
    holder = subprocess.Popen(as_user(THIRD_USER) + [sys.executable, "-c", HOLDER, str(root), str(held),
                                                     str(release)])
    try:
        wait_until(held.exists, "the other user holds what they could open")
        assert str(folder) in held.read_text().split("\n")
        record.unlink()
        run = user.run(url_for(site, runtime), wrapper=as_user(USER), env={"ZEMC_RECORD": str(record)}, timeout=20)
    finally:
        release.touch()
        holder.wait(timeout=20)
    assert run.status == 0, run.stderr
    assert wait_for_json(record)["mark"] == "own"
    assert "Waiting for" not in run.stderr


@pytest.mark.parametrize("root_mode, lock_mode", [(0o1777, 0o644), (0o755, 0o600)],
                         ids=["a shared root and a readable lock file", "a root the user cannot write"])
def test_another_users_leftover_lock_file_stops_no_launch_of_what_root_placed(site, policies, shared_root, base,
                                                                            root_mode, lock_mode):
    runtime = marked_runtime("zemc-placed-1", "placed")
    runtime.serve(site)
    policies.write(BinaryStorageFolder=str(shared_root))
    placing = Launcher(base).run(url_for(site, runtime), wrapper=policies.wrapper)
    assert placing.status == 0, placing.stderr
    shared_root.chmod(root_mode)
    for name in (f"{runtime.name}.lock", f"{runtime.zip_name}.lock"):
        lock = shared_root / name
        lock.unlink()
        lock.write_text("")
        lock.chmod(lock_mode)
        os.chown(lock, THIRD_USER, THIRD_USER)
    home = home_of(base, USER)
    record = home / "record.json"
    run = Launcher(home).run(url_for(site, runtime), wrapper=policies.wrapper + as_user(USER),
                             env={"ZEMC_RECORD": str(record)})
    assert run.status == 0, run.stderr
    assert wait_for_json(record)["mark"] == "placed"


def test_the_cleaning_leaves_the_working_folder_of_a_running_client_apart_from_its_runtime(site, policies, launcher,
                                                                                          tmp_path):
    runtime = marked_runtime("zemc-apart-1", "apart")
    runtime.serve(site)
    policies.write(BinaryStorageFolder=str(tmp_path / "runtimes"))
    record, release = tmp_path / "record.json", tmp_path / "release"
    env = {"ZEMC_RECORD": str(record), "ZEMC_RELEASE": str(release)}
    status = subprocess.run(launcher.command([url_for(site, runtime)], policies.wrapper), env=launcher.env(env),
                            cwd=launcher.home, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, timeout=30).returncode
    assert status == 0
    client = wait_for_json(record)["pid"]
    working = launcher.home / CACHE / f"{runtime.zip_name}-cache"
    (working / "session.log").write_text("the client's")
    try:
        cleaning = launcher.run("-action", "cleanup", wrapper=policies.wrapper)
        assert cleaning.status == 0
        assert (working / "session.log").read_text() == "the client's"
    finally:
        release.touch()
    wait_until(lambda: process_ended(client), "the client ended")
    assert launcher.run("-action", "cleanup", wrapper=policies.wrapper).status == 0
    assert not working.exists()


@pytest.mark.parametrize("theirs", ["manifest", "package"])
def test_another_users_manifest_or_package_in_a_shared_root_is_named_with_its_owner(site, policies, shared_root, base,
                                                                                  theirs):
    runtime = marked_runtime("zemc-theirs-2", "theirs")
    runtime.serve(site)
    path = shared_root / (f"{runtime.name}.xml" if theirs == "manifest" else runtime.zip_name)
    path.write_text("not what the site serves")
    os.chown(path, THIRD_USER, THIRD_USER)
    policies.write(BinaryStorageFolder=str(shared_root))
    home = home_of(base, USER)
    record = home / "record.json"
    run = Launcher(home).run(url_for(site, runtime), wrapper=policies.wrapper + as_user(USER),
                             env={"ZEMC_RECORD": str(record)})
    first_line = "Fail to download XML file!" if theirs == "manifest" else "Fail to download ZIP file!"
    assert first_line in run.stderr
    assert f"The file {path} belongs to {THIRD_OWNER}, so no launcher run of yours can replace it." in run.stderr
    assert run.status == (1 if theirs == "manifest" else 2)
    assert not record.exists()
