"""The "cleanup" action: cached runtimes and launchers go, foreign files and whatever links point
to stay, and a launch URL's cleaning is reported to the site."""
import os
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import pytest

from launchers import LAUNCHER_PACKAGES as LAUNCHERS
from launchers import build_launcher, cache_folder_name, read_record
from mocksite import mock_site, site, site_ca, verify_url, wrapped  # noqa: F401

CACHE = ".zemc-webcache"
EVENTS = "/zem/api/v1/events/"


@pytest.fixture
def cache(home):
    """The default cache (runtime root and config folder in one) filled as launches leave it."""
    folder = home / CACHE
    (folder / "zemc-rt-1.zip-cache" / "lib").mkdir(parents=True)
    (folder / "zemc-rt-1.zip-cache" / "zemc").write_text("client")
    (folder / "zemc-rt-1.zip").write_text("zip")
    (folder / "ZEMC-RT-1.XML").write_text("xml")
    (folder / "zemc-rt-2.zip.downloaderror").write_text("refusal")
    (folder / "zemlauncher-12.0-linux-x64.zip-cache").mkdir()
    (folder / "notes.txt").write_text("mine")
    return folder


@pytest.fixture
def outside(tmp_path):
    folder = tmp_path / "outside"
    (folder / "inner").mkdir(parents=True)
    (folder / "inner" / "keep.txt").write_text("keep")
    (folder / "keep.zip").write_text("keep")
    return folder


def test_command_line_cleans_cache_entries_only(launcher, cache, outside):
    os.symlink(outside / "inner", cache / "zemc-linked.zip-cache")
    os.symlink(outside / "keep.zip", cache / "zemc-linked.zip")
    os.symlink(outside, cache / "zemc-rt-1.zip-cache" / "lib" / "escape")
    run = launcher.run("-action", "cleanup")
    assert run.status == 0
    assert sorted(p.name for p in cache.iterdir()) == ["notes.txt", "zemc-rt-2.zip.downloaderror", "zemlauncher.log"]
    assert (outside / "inner" / "keep.txt").read_text() == "keep"
    assert (outside / "keep.zip").read_text() == "keep"
    lines = run.log_lines()
    assert f"Deleting runtime cache directory: {cache}/zemc-rt-1.zip-cache (0)" in lines
    assert f"Deleting runtime file: {cache}/ZEMC-RT-1.XML (0)" in lines
    assert f"Deleting launcher cache directory: {cache}/zemlauncher-12.0-linux-x64.zip-cache (0)" in lines


def test_launch_url_cleaning_posts_its_events(launcher, site, cache):
    run = launcher.run(f"zem12://127.0.0.1:{site.http_port}/cleanup?protocol=H/{wrapped('alice')}/{wrapped('pw')}")
    assert run.status == 0
    types = [dict(r.form).get("type") for r in site.requests(EVENTS)]
    assert types == ["LauncherStartClearCache", "LauncherEndClearCacheSuccess"]
    assert not (cache / "zemc-rt-1.zip").exists()


def test_separate_runtime_root_is_removed_when_emptied(launcher, policies, home, tmp_path):
    root = tmp_path / "storage"
    (root / "zemc-rt-1.zip-cache").mkdir(parents=True)
    (root / "zemc-rt-1.zip").write_text("zip")
    policies.write(BinaryStorageFolder=str(root))
    run = launcher.run("-action", "cleanup", wrapper=policies.wrapper)
    assert run.status == 0
    assert not root.exists()
    assert f"Deleting root cache directory: {root}/ (0)" in run.log_lines()


def test_handed_over_cleanup_is_repeated_quietly(launcher, cache, tmp_path):
    build_launcher("13.0.0.1").install(cache)
    record = tmp_path / "record.json"
    run = launcher.run("-action", "cleanup", env={"LAUNCHER_RECORD": str(record), "LAUNCHER_STATUS": "5"})
    assert run.status == 5
    assert read_record(record)["argv"][1:] == ["--", "-action", "cleanup"]
    assert not (cache / cache_folder_name("13.0.0.1")).exists()
    assert not (cache / "zemc-rt-1.zip").exists()
    assert not [line for line in run.log_lines() if line.startswith("Deleting")]


ATTACKER = r"""
import ctypes, os, sys
folder, own, ready, target = sys.argv[1:5]
libc = ctypes.CDLL(None, use_errno=True)
IN_DELETE, RENAME_EXCHANGE, AT_FDCWD = 0x200, 2, -100
bait = os.path.join(own, "bait")
os.symlink(target, bait)
watch = libc.inotify_init()
libc.inotify_add_watch(watch, folder.encode(), IN_DELETE)
open(ready, "w").close()
# Once the cleaning is inside the folder, the folder and the link change places in one rename.
os.read(watch, 4096)
libc.renameat2(AT_FDCWD, folder.encode(), AT_FDCWD, bait.encode(), RENAME_EXCHANGE)
"""
UNPRIVILEGED_ID = 65534


@pytest.fixture
def shared_root():
    """A cache root that all users may write to, as an administrator's BinaryStorageFolder is."""
    with tempfile.TemporaryDirectory(prefix="zem-shared-") as folder:
        Path(folder).chmod(0o711)
        root = Path(folder) / "cache"
        root.mkdir()
        root.chmod(0o1777)
        yield root


def test_another_user_swapping_a_folder_for_a_link_cannot_redirect_the_cleaning(launcher, policies, shared_root,
                                                                               tmp_path):
    names = [f"file-{i}" for i in range(2000)]
    precious = tmp_path / "precious"
    precious.mkdir()
    # The victim's own files bear the names of those in the cache, as a walk by path would find them.
    for name in names:
        (precious / name).write_text("mine")
    # A cache folder that an extraction left writable by all.
    swapped = shared_root / "zemc-rt-1.zip-cache" / "data" / "sub"
    swapped.mkdir(parents=True)
    for folder in (swapped, swapped.parent):
        folder.chmod(0o777)
    for name in names:
        (swapped / name).write_text("x")
    own = shared_root / "attacker"
    own.mkdir()
    os.chown(own, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
    ready = own / "ready"
    attacker = subprocess.Popen(["setpriv", f"--reuid={UNPRIVILEGED_ID}", f"--regid={UNPRIVILEGED_ID}",
                                 "--clear-groups", "--", sys.executable, "-c", ATTACKER, str(swapped), str(own),
                                 str(ready), str(precious)])
    try:
        deadline = time.monotonic() + 20
        while not ready.exists() and attacker.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        assert ready.exists()
        policies.write(BinaryStorageFolder=str(shared_root))
        run = launcher.run("-action", "cleanup", wrapper=policies.wrapper)
        assert attacker.wait(timeout=20) == 0
    finally:
        if attacker.poll() is None:
            attacker.kill()
    assert run.status == 0
    assert (own / "bait").is_dir() and swapped.is_symlink()
    assert sorted(p.name for p in precious.iterdir()) == sorted(names)


def test_cleaning_leaves_the_packages_of_a_run_that_holds_their_lock(launcher, site, tmp_path):
    package = build_launcher("13.0.0.1")
    release = threading.Event()

    def held_zip():
        release.wait(30)
        yield package.zip_data

    site.stream(LAUNCHERS + package.name, held_zip)
    record = tmp_path / "record.json"
    url = verify_url(site.http_port, letter="H", extra="&version=13.0.0.1")
    updating = subprocess.Popen(launcher.command([url]), env=launcher.env({"LAUNCHER_RECORD": str(record)}),
                                cwd=launcher.home, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.monotonic() + 20
        while not site.requests(LAUNCHERS) and time.monotonic() < deadline:
            time.sleep(0.01)
        cache = launcher.home / CACHE
        (cache / "zemc-rt-1.zip").write_text("zip")
        cleaning = launcher.run("-action", "cleanup")
        release.set()
        status = updating.wait(timeout=30)
    finally:
        release.set()
        if updating.poll() is None:
            updating.kill()
    assert cleaning.status == 0
    assert (cache / "zemc-rt-1.zip").exists()
    lock = cache / (package.name + ".lock")
    assert f"Leaving {lock}: process {updating.pid} of user root (uid 0) holds it" in cleaning.log_lines()
    assert f"Leaving the cache entries of {cache}/: another launcher run holds a lock there" in cleaning.log_lines()
    # The run that held the lock finished its update and handed over.
    assert status == 0
    assert read_record(record)["argv"][0] == str(cache / cache_folder_name("13.0.0.1") / "zemlauncher")
