"""Launcher packages in a cache that several runs share: one run at a time fetches a version while
the others wait for it, only the files the signed launcher XML lists reach the cache folder, a
broken cached version never blocks a run, and a download that cannot write says why."""
import os
import stat
import subprocess
import threading
import time

import pytest

from fixtures import EXECUTABLE, FOLDER, STORED, ZipEntry
from harness import Launcher
from launchers import cache  # noqa: F401
from launchers import LAUNCHER_PACKAGES, build_launcher, cache_folder_name, read_record
from mocksite import mock_site, site, site_ca, wrapped  # noqa: F401
from test_cleanup import UNPRIVILEGED_ID, shared_root  # noqa: F401
from test_selfupdate import url_requiring

NEWER = "13.0.0.1"
WAITING = "Waiting for "


def hold_until(release: threading.Event, body: bytes):
    """A reply body that the site sends only once `release` is set."""
    def pieces():
        release.wait(30)
        yield body
    return pieces


def wait_for_log(launcher, text: str, count: int, seconds: float = 20) -> None:
    """Waits until the shared log holds `text` `count` times (or the time is up)."""
    log = launcher.home / ".zemc-webcache" / "zemlauncher.log"
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if log.exists() and log.read_text(errors="replace").count(text) >= count:
            return
        time.sleep(0.05)


def run_at_once(launcher, url, records, release: threading.Event) -> list:
    """Starts one run of `url` per record file; once every run but the first waits for the lock
    (the first is held by the site until then), the site answers. Returns the exit statuses."""
    processes = [subprocess.Popen(launcher.command([url]), env=launcher.env({"LAUNCHER_RECORD": str(record)}),
                                  cwd=launcher.home, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True) for record in records]
    try:
        wait_for_log(launcher, WAITING, len(records) - 1)
        release.set()
        return [process.wait(timeout=60) for process in processes]
    finally:
        release.set()
        for process in processes:
            if process.poll() is None:
                process.kill()


@pytest.mark.parametrize("runs", [6, 24])
def test_launches_needing_one_new_version_at_once_all_succeed(launcher, site, cache, tmp_path, runs):
    package = build_launcher(NEWER)
    release = threading.Event()
    site.stream(LAUNCHER_PACKAGES + package.name, hold_until(release, package.zip_data))
    records = [tmp_path / f"record-{i}.json" for i in range(runs)]
    assert run_at_once(launcher, url_requiring(site, NEWER), records, release) == [0] * runs
    launcher_path = str(cache / cache_folder_name(NEWER) / "zemlauncher")
    assert [read_record(record)["argv"][0] for record in records] == [launcher_path] * runs
    assert len(site.requests(LAUNCHER_PACKAGES)) == 1
    assert not list(cache.glob("*.part-*"))


def test_only_listed_files_reach_the_cache_folder(launcher, site, cache, tmp_path):
    planted = b"#!/bin/sh\ntouch " + str(tmp_path / "planted-ran").encode() + b"\n"
    package = build_launcher(NEWER, extra=(ZipEntry("zemdesktophelper.sh", planted, STORED, EXECUTABLE),
                                           ZipEntry("lib/", mode=FOLDER),
                                           ZipEntry("lib/libextra.so", b"\x7fELF", STORED, EXECUTABLE)))
    package.serve(site)
    record = tmp_path / "record.json"
    run = launcher.run(url_requiring(site, NEWER), env={"LAUNCHER_RECORD": str(record)})
    assert run.status == 0, run.log_text()
    folder = cache / cache_folder_name(NEWER)
    assert read_record(record)["argv"][0] == str(folder / "zemlauncher")
    modes = {path.name: stat.S_IMODE(path.stat().st_mode) for path in folder.iterdir()}
    assert modes == {"zemlauncher": 0o755, package.name.replace(".zip", ".xml"): 0o644}
    lines = run.log_lines()
    for entry in ("zemdesktophelper.sh", "lib/libextra.so"):
        assert f"Skipping launcher package entry {entry}: the launcher XML does not list it" in lines
    assert not (tmp_path / "planted-ran").exists()


class TestBrokenCachedLauncher:
    """An empty cache folder of a newer version, as a crash leaves it, that the site cannot serve."""

    @pytest.fixture
    def broken(self, cache):
        folder = cache / "zemlauncher-13.0-linux-x64.zip-cache"
        folder.mkdir()
        (cache / "zemc-rt-1.zip").write_text("zip")
        return folder

    @pytest.mark.parametrize("served", ["nothing", "no ZIP"])
    @pytest.mark.parametrize("kind", ["launch", "cleanup"])
    def test_run_goes_on_with_the_running_launcher(self, launcher, site, cache, broken, kind, served):
        if served == "no ZIP":
            site.route(LAUNCHER_PACKAGES + "zemlauncher-13.0-linux-x64.zip", body=b"not a ZIP archive")
        url = (url_requiring(site) if kind == "launch" else
               f"zem12://127.0.0.1:{site.http_port}/cleanup?protocol=H/{wrapped('alice')}/{wrapped('pw')}")
        run = launcher.run(url)
        assert run.status == 0, run.log_text()
        assert not broken.exists()
        removed = [line for line in run.log_lines() if line.startswith("Removed the cached launcher")]
        assert removed == [f"Removed the cached launcher {broken}: it failed its check and could not be fetched "
                           "again (0)"]
        # Nothing is shown: the user asked for something else, which the run does.
        assert run.stderr == ""
        if kind == "launch":
            assert "Launcher Post Server event Verify was successful." in run.log_lines()
        else:
            assert not (cache / "zemc-rt-1.zip").exists()
            assert [dict(r.form).get("type") for r in site.requests("/zem/api/v1/events/")] == [
                "LauncherStartClearCache", "LauncherEndClearCacheSuccess"]

    def test_runs_at_once_all_go_on(self, launcher, site, cache, broken, tmp_path):
        release = threading.Event()
        site.stream(LAUNCHER_PACKAGES + "zemlauncher-13.0-linux-x64.zip", hold_until(release, b"gone"), status=404)
        records = [tmp_path / f"record-{i}.json" for i in range(4)]
        assert run_at_once(launcher, url_requiring(site), records, release) == [0] * 4
        assert not broken.exists()

    def test_next_run_starts_without_it(self, launcher, site, cache, broken):
        launcher.run(url_requiring(site))
        run = launcher.run(url_requiring(site))
        assert run.status == 0
        # Only the first run asked for the package.
        assert len(site.requests(LAUNCHER_PACKAGES)) == 1


@pytest.mark.parametrize("size, status, step, folder", [
    # Not even the package fits: the status is the system's error number.
    ("64k", 28, "Fail to download ZEM Launcher package file!", ""),
    # The package fits, its extracted files beside it do not.
    ("400k", 2, "", "zemlauncher-13.0.0.1-linux-x64.zip-cache"),
])
def test_download_or_extraction_that_cannot_write_names_the_folder(launcher, site, policies, tmp_path, size, status,
                                                                    step, folder):
    root = tmp_path / "storage"
    root.mkdir()
    left = tmp_path / "left"
    package = build_launcher(NEWER, extra=(ZipEntry("filler", os.urandom(256 * 1024), STORED),))
    package.serve(site)
    policies.write(BinaryStorageFolder=str(root))
    # Notes what the run left in the root before the mount goes away.
    small_root = ["sh", "-c", 'mount -t tmpfs -o size="$3" tmpfs "$1" && left="$2" && shift 3 && "$@"; s=$?; '
                  'ls -A "$(dirname "$left")/storage" > "$left"; exit $s', "sh", str(root), str(left), size]
    run = launcher.run(url_requiring(site, NEWER), "-nogui", wrapper=policies.wrapper + small_root)
    assert run.status == status
    assert f"Cannot write to folder {root}/{folder}: No space left on device" in run.stderr
    assert step in run.stderr
    assert "Could not open" not in run.stderr
    # Nothing half-written stays: no private download file, no private extraction folder.
    assert not [name for name in left.read_text().split() if ".part" in name]


def test_a_version_one_user_cached_in_a_shared_root_runs_for_the_next_user(launcher, site, policies, shared_root):
    """The cached launcher belongs to the user whose run extracted it: another user's run finds its
    mode right and starts it, though it could not change that mode."""
    build_launcher(NEWER).serve(site)
    policies.write(BinaryStorageFolder=str(shared_root))
    records = shared_root.parent / "records"
    records.mkdir()
    records.chmod(0o777)
    other_home = shared_root.parent / "other"
    other_home.mkdir()
    os.chown(other_home, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
    as_other_user = ["setpriv", f"--reuid={UNPRIVILEGED_ID}", f"--regid={UNPRIVILEGED_ID}", "--clear-groups", "--"]
    runs = [(launcher, policies.wrapper), (Launcher(other_home), policies.wrapper + as_other_user)]

    statuses = [runner.run(url_requiring(site, NEWER), wrapper=wrapper,
                           env={"LAUNCHER_RECORD": str(records / f"{number}.json")}).status
                for number, (runner, wrapper) in enumerate(runs)]

    assert statuses == [0, 0]
    launcher_path = str(shared_root / cache_folder_name(NEWER) / "zemlauncher")
    assert [read_record(records / f"{number}.json")["argv"][0] for number in range(2)] == [launcher_path] * 2
    assert len(site.requests(LAUNCHER_PACKAGES)) == 1
