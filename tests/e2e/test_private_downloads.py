"""Downloads into files of the run's own: an interrupted run leaves only its own unlocked file
behind, and a compressed answer is kept as the site sent it, never unfolded past its cap."""
import fcntl
import gzip
import os
import re
import signal
import stat
import subprocess
import threading
import time

import pytest

from fixtures import build_runtime, wait_for_record
from harness import Launcher
from mocksite import mock_site, site, site_ca  # noqa: F401
from test_cleanup import UNPRIVILEGED_ID, shared_root  # noqa: F401
from test_launch import PACKAGES, assert_started, launch, url_for  # noqa: F401

MANIFEST_LIMIT = 16 * 1024 * 1024


@pytest.fixture(scope="module")
def runtime():
    return build_runtime("zemc-private-1")


def private_files(folder, target: str) -> list:
    pattern = re.compile(re.escape(target) + r"\.part-[A-Za-z0-9]{6}")
    return sorted(p for p in folder.glob(f"{target}.part-*") if pattern.fullmatch(p.name))


def lock_is_free(path) -> bool:
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(fd)


def wait_until(ready, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not ready():
        assert time.monotonic() < deadline, "the condition never came"
        time.sleep(0.01)


def test_an_interrupted_download_leaves_only_its_own_unlocked_file_that_the_next_cleaning_removes(
        launch, site, runtime):
    site.route(f"{PACKAGES}{runtime.name}.xml", body=runtime.xml_data)
    half = len(runtime.zip_data) // 2
    seen = threading.Event()

    def held_package():
        yield runtime.zip_data[:half]
        # The rest only once the test has looked at the file; by then nobody reads it.
        seen.wait(30)
        yield runtime.zip_data[half:]

    site.stream(f"{PACKAGES}{runtime.zip_name}", held_package,
                headers=[("Content-Length", str(len(runtime.zip_data)))])
    launcher = launch.launcher
    process = subprocess.Popen(launcher.command([url_for(site, runtime)]),
                               env=launcher.env({"ZEMC_RECORD": str(launch.record)}), cwd=launcher.home,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        wait_until(lambda: any(p.stat().st_size >= half for p in private_files(launch.cache, runtime.zip_name)))
        [held] = private_files(launch.cache, runtime.zip_name)
        assert stat.S_IMODE(held.stat().st_mode) == 0o600
        assert not lock_is_free(held)
        assert not (launch.cache / runtime.zip_name).exists()
        process.send_signal(signal.SIGTERM)
        assert process.wait(10) == -signal.SIGTERM
    finally:
        seen.set()
        if process.poll() is None:
            process.kill()
            process.wait()

    assert private_files(launch.cache, runtime.zip_name) == [held]
    assert lock_is_free(held)
    assert not (launch.cache / runtime.zip_name).exists()

    runtime.serve(site)
    assert_started(launch, launch.run(url_for(site, runtime)), runtime)
    # The ended run's file is the cleaning's business; the new run neither used it nor left one.
    assert private_files(launch.cache, runtime.zip_name) == [held]
    assert held.stat().st_size == half

    cleaning = launch.launcher.run("-action", "cleanup")
    assert cleaning.status == 0
    assert not held.exists()
    assert f"Deleting runtime temporary file: {held} (0)" in cleaning.log_text()


ENCODED = {
    # A manifest that unfolds past the manifest cap.
    "manifest": lambda runtime: (f"{runtime.name}.xml", gzip.compress(b" " * (MANIFEST_LIMIT + 1))),
    # A package that unfolds far past the length it declares.
    "package": lambda runtime: (runtime.zip_name, gzip.compress(runtime.zip_data + b"\0" * (64 << 20))),
}


@pytest.mark.parametrize("kind", ENCODED.keys())
def test_a_compressed_answer_is_kept_as_sent_and_fails_its_checks(launch, site, runtime, kind):
    runtime.serve(site)
    name, encoded = ENCODED[kind](runtime)
    site.route(f"{PACKAGES}{name}", headers=[("Content-Encoding", "gzip")], body=encoded)

    run = launch.run(url_for(site, runtime))

    assert run.status != 0
    assert launch.client(timeout=0.2) is None
    downloads = site.requests(PACKAGES)
    assert downloads and all(request.header("Accept-Encoding") is None for request in downloads)
    # What was written is what arrived: the declared length, never the unfolded bytes.
    assert (launch.cache / name).read_bytes() == encoded
    assert private_files(launch.cache, name) == []
    assert not (launch.cache / f"{runtime.zip_name}-cache").exists()


def test_what_one_user_cached_in_a_shared_root_serves_the_next_user(launcher, site, policies, shared_root, runtime):
    """A download's private file is made for this run alone; what is renamed into place is the
    cache's, readable as any file the user makes, so another user's run checks and uses it."""
    runtime.serve(site)
    policies.write(BinaryStorageFolder=str(shared_root))
    first = launcher.run(url_for(site, runtime), wrapper=policies.wrapper)
    assert first.status == 0, first.stderr
    other_home = shared_root.parent / "other"
    other_home.mkdir()
    os.chown(other_home, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
    record = other_home / "client.json"
    as_other_user = ["setpriv", f"--reuid={UNPRIVILEGED_ID}", f"--regid={UNPRIVILEGED_ID}", "--clear-groups", "--"]

    second = Launcher(other_home).run(url_for(site, runtime), wrapper=policies.wrapper + as_other_user,
                                      env={"ZEMC_RECORD": str(record)})

    assert second.status == 0, second.stderr
    assert wait_for_record(record).argv[0] == f"{shared_root}/{runtime.zip_name}-cache/{runtime.launch_name}"
    assert len(site.requests(f"{PACKAGES}{runtime.zip_name}")) == 1


def test_a_link_another_user_put_in_a_refusals_place_is_never_written_through(site, policies, shared_root,
                                                                             runtime):
    """The body of a refusal is kept beside the target; in a shared root another user may have put a
    link of theirs there, which the run cannot remove. The run never writes what the site sent
    through it into the file it points to."""
    site.route(f"{PACKAGES}{runtime.name}.xml", status=404, body=b"what the site wrote")
    policies.write(BinaryStorageFolder=str(shared_root))
    home = shared_root.parent / "victim"
    home.mkdir()
    precious = home / "precious"
    precious.write_text("mine")
    for path in (home, precious):
        os.chown(path, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
    (shared_root / f"{runtime.name}.xml.downloaderror").symlink_to(precious)
    as_victim = ["setpriv", f"--reuid={UNPRIVILEGED_ID}", f"--regid={UNPRIVILEGED_ID}", "--clear-groups", "--"]

    run = Launcher(home).run(url_for(site, runtime), wrapper=policies.wrapper + as_victim)

    assert run.status != 0
    assert precious.read_text() == "mine"
