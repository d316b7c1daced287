"""Two launcher processes of one runtime at once: the second waits for the first to have the runtime
ready and starts its client from it; a hostile site's package never reaches the runtime folder.
The package download is held by the mock site until the other run is seen waiting, so the runs
always overlap the same way."""
import fcntl
import os
import signal
import subprocess
import threading
import time
from dataclasses import replace
from pathlib import Path

import pytest

from fixtures import STORED, ZipEntry, build_runtime, run_beside_an_unanswered_prompt, wait_for_record, zip_bytes
from harness import LOG_NAME, Launcher, LogLine, Run, file_size
from mocksite import mock_site, site, site_ca, wrapped  # noqa: F401

CACHE = ".zemc-webcache"
PACKAGES = "/zem/packages/"
# A credential item of the run, so hidden wherever it stands as a word: not one the paths hold.
HOSTILE_SESSION = "x7-session"
WAITING_LINE = "Waiting for "


@pytest.fixture(scope="module")
def runtime():
    return build_runtime("zem-concurrent-1")


class HeldBody:
    """A reply body sent in two halves, the second only once the test releases it."""

    def __init__(self, data: bytes):
        self.data = data
        self.started = threading.Event()
        self.released = threading.Event()

    def __call__(self):
        self.started.set()
        yield self.data[:len(self.data) // 2]
        self.released.wait(60)
        yield self.data[len(self.data) // 2:]


def launch_url(site, runtime, session="") -> str:
    """A launch URL of `runtime`; a `session` value makes the run's package requests carry it."""
    items = ["H", wrapped("alice"), wrapped("s3cret")] + ([wrapped("k=v"), wrapped(session)] if session else [])
    return (f"zem12://127.0.0.1:{site.http_port}/launch?param1=-x&protocol={'/'.join(items)}"
            f"&requires={runtime.name}")


def start(launcher: Launcher, url: str, record: Path, wrapper=None) -> subprocess.Popen:
    return subprocess.Popen(launcher.command([url], wrapper), env=launcher.env({"ZEMC_RECORD": str(record)}),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            cwd=launcher.home, start_new_session=True)


def finish(launcher: Launcher, process: subprocess.Popen) -> Run:
    try:
        out, err = process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise
    log = launcher.home / CACHE / LOG_NAME
    return Run(process.returncode, out.decode(errors="replace"), err.decode(errors="replace"), launcher.home,
               process.pid, 0, file_size(log))


def wait_until(condition, what: str, timeout: float = 30.0) -> None:
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"never happened: {what}"
        time.sleep(0.02)


def is_waiting(launcher: Launcher, process: subprocess.Popen) -> bool:
    """Whether the run has logged that it waits for another run's lock."""
    log = launcher.home / CACHE / LOG_NAME
    if not log.exists():
        return False
    lines = (LogLine.parse(raw) for raw in log.read_text(errors="replace").splitlines(keepends=True))
    return any(line.pid == process.pid and line.text.startswith(WAITING_LINE) for line in lines)


def listed_names(runtime) -> set:
    """The runtime's files and every folder above them."""
    names = set()
    for entry in runtime.files:
        parts = entry.name.rstrip("/").split("/")
        names.update("/".join(parts[:end]) for end in range(1, len(parts) + 1))
    return names


def folder_names(folder: Path) -> set:
    return {str(path.relative_to(folder)) for path in folder.rglob("*")}


def run_overlapping(launcher, site, tmp_path, holder_url, waiter_url, held: HeldBody):
    """Starts the run of `holder_url`, whose package download `held` holds, then the run of
    `waiter_url` once the first is in that download; releases it once the second waits for the
    runtime. Returns both runs and the paths their clients record to."""
    records = [tmp_path / "holder-client.json", tmp_path / "waiter-client.json"]
    holder = start(launcher, holder_url, records[0])
    wait_until(held.started.is_set, "the first run's package download")
    waiter = start(launcher, waiter_url, records[1])
    try:
        wait_until(lambda: is_waiting(launcher, waiter), "the second run waiting for the first")
    finally:
        held.released.set()
    return [finish(launcher, holder), finish(launcher, waiter)], records


def assert_runtime_folder_holds_exactly(launcher, runtime):
    cache = launcher.home / CACHE
    assert folder_names(cache / f"{runtime.zip_name}-cache") == listed_names(runtime)
    for entry in runtime.files:
        if not entry.name.endswith("/"):
            assert (cache / f"{runtime.zip_name}-cache" / entry.name).read_bytes() == entry.data
    assert not [path.name for path in cache.iterdir() if ".part" in path.name]


def test_two_launches_at_once_both_start_their_client(launcher, site, tmp_path, runtime):
    held = HeldBody(runtime.zip_data)
    site.route(f"{PACKAGES}{runtime.name}.xml", body=runtime.xml_data)
    site.stream(f"{PACKAGES}{runtime.zip_name}", held)
    url = launch_url(site, runtime)

    runs, records = run_overlapping(launcher, site, tmp_path, url, url, held)
    assert [run.status for run in runs] == [0, 0], [run.stderr for run in runs]
    for record in records:
        assert wait_for_record(record) is not None
    assert_runtime_folder_holds_exactly(launcher, runtime)
    # The second run found the runtime ready: one download of each file in all.
    assert len(site.requests(f"{PACKAGES}{runtime.zip_name}")) == 1
    assert len(site.requests(f"{PACKAGES}{runtime.name}.xml")) == 1
    assert any(line.startswith(WAITING_LINE) for line in runs[1].log_lines())
    # Without a display the wait is told where the run was started, too, naming the run waited for.
    lock = launcher.home / CACHE / f"{runtime.zip_name}.lock"
    assert f"Waiting for process {runs[0].pid} of user root (uid 0) that holds {lock}\n" in runs[1].stderr


def test_a_pending_trust_question_holds_no_other_launch(launcher, site):
    """An unsigned manifest that the launch URL's digest does not vouch for makes the run ask the
    user. While the first run's question waits at its terminal, unanswered, a second launch of the
    same URL is not held by it: without a terminal it is answered No at once and its run ends."""
    runtime = build_runtime("zem-trust-pending", signed=False)
    runtime.serve(site)
    url = f"{launch_url(site, runtime)}&param2={'0' * 32}"
    second = run_beside_an_unanswered_prompt(launcher, url, b"Continue the launch? (y/n): ",
                                             lambda: launcher.run(url, timeout=60))
    assert second.status == 5, second.stderr
    assert "has an old manifest format that is not secure" in second.stderr
    assert WAITING_LINE not in second.stderr
    assert not any(line.startswith(WAITING_LINE) for line in second.log_lines())


def hostile_zip(runtime) -> bytes:
    """The runtime's files with an unlisted library of the hostile site's own."""
    return zip_bytes(list(runtime.files) + [ZipEntry("lib/libhostile.so", b"\x7fELF not signed", STORED)])


def test_a_run_waiting_in_a_root_that_a_cleaning_empties_and_removes_makes_it_again(launcher, site, policies,
                                                                                    tmp_path, runtime):
    """A cleaning holds the lock file, removes it and then the root it emptied; the waiting run goes on."""
    root = tmp_path / "runtimes"
    root.mkdir()
    lock = root / f"{runtime.name}.lock"
    held = os.open(lock, os.O_RDONLY | os.O_CREAT, 0o644)
    fcntl.flock(held, fcntl.LOCK_EX)
    site.route(f"{PACKAGES}{runtime.name}.xml", body=runtime.xml_data)
    site.route(f"{PACKAGES}{runtime.zip_name}", body=runtime.zip_data)
    policies.write(BinaryStorageFolder=str(root))
    record = tmp_path / "client.json"
    waiter = start(launcher, launch_url(site, runtime), record, policies.wrapper)
    try:
        wait_until(lambda: is_waiting(launcher, waiter), "the run waiting for the cleaning's lock")
        lock.unlink()
        root.rmdir()
    finally:
        os.close(held)
    run = finish(launcher, waiter)
    assert run.status == 0, run.stderr
    assert wait_for_record(record) is not None


@pytest.mark.parametrize("hostile_first", [True, False], ids=["hostile run first", "genuine run first"])
def test_a_hostile_sites_package_never_reaches_the_runtime_folder(launcher, site, tmp_path, runtime, hostile_first):
    """The hostile site serves the genuine (public) manifest and a package of its own under the
    runtime's name. Holding the runtime first, it fails its checks and the genuine run replaces
    its package; coming second, it finds the genuine runtime ready and never fetches its own."""
    genuine_held = HeldBody(runtime.zip_data)
    hostile_held = HeldBody(hostile_zip(runtime))
    site.route(f"{PACKAGES}{runtime.name}.xml", body=runtime.xml_data)
    site.stream(f"{PACKAGES}{runtime.zip_name}", genuine_held)
    site.route_target(f"{PACKAGES}{runtime.zip_name}?xsessionid={HOSTILE_SESSION}", stream=hostile_held)
    genuine_url = launch_url(site, runtime)
    hostile_url = launch_url(site, runtime, HOSTILE_SESSION)

    # Only the first run's download is held.
    (genuine_held if hostile_first else hostile_held).released.set()
    if hostile_first:
        (hostile, genuine), (hostile_record, genuine_record) = run_overlapping(
            launcher, site, tmp_path, hostile_url, genuine_url, hostile_held)
    else:
        (genuine, hostile), (genuine_record, hostile_record) = run_overlapping(
            launcher, site, tmp_path, genuine_url, hostile_url, genuine_held)

    assert genuine.status == 0, genuine.stderr
    assert wait_for_record(genuine_record) is not None
    hostile_requests = [r for r in site.requests(f"{PACKAGES}{runtime.zip_name}") if HOSTILE_SESSION in r.target]
    if hostile_first:
        assert hostile.status == 2
        assert f"Fail to download a valid ZIP {launcher.home / CACHE / runtime.zip_name}" in hostile.stderr
        assert wait_for_record(hostile_record, timeout=0.2) is None
        assert len(hostile_requests) == 1
    else:
        assert hostile.status == 0, hostile.stderr
        assert hostile_requests == []
    assert_runtime_folder_holds_exactly(launcher, runtime)
    assert (launcher.home / CACHE / runtime.zip_name).read_bytes() == runtime.zip_data


# What another user of a shared root may put in the lock's place.
NOT_A_LOCK_FILE = {
    "folder": Path.mkdir,
    # Opening a pipe for reading would wait for a writer for ever.
    "pipe": os.mkfifo,
}


@pytest.mark.parametrize("kind", NOT_A_LOCK_FILE.keys())
def test_runtime_lock_that_cannot_be_taken_ends_the_run_before_any_download(launcher, site, runtime, kind):
    runtime.serve(site)
    lock = launcher.home / CACHE / f"{runtime.name}.lock"
    lock.parent.mkdir()
    NOT_A_LOCK_FILE[kind](lock)
    run = launcher.run(launch_url(site, runtime), timeout=10)
    assert run.status == 2
    assert f"The lock file {lock} is no regular file (owner user root (uid 0))" in run.stderr
    assert site.requests(PACKAGES) == []
    events = [dict(request.form) for request in site.requests("/zem/api/v1/events/")]
    assert [(form.get("type"), form.get("errorcode")) for form in events][-1] == ("LauncherEndLaunchError", "2")


def test_a_link_in_the_runtime_folders_place_is_replaced_never_run_from(launcher, site, tmp_path, runtime):
    """In a shared cache another user can put a link to a folder of theirs, holding the genuine files
    for now, where the runtime folder belongs: the run extracts a folder of its own in its place."""
    elsewhere = tmp_path / "elsewhere"
    for entry in runtime.files:
        if not entry.name.endswith("/"):
            (elsewhere / entry.name).parent.mkdir(parents=True, exist_ok=True)
            (elsewhere / entry.name).write_bytes(entry.data)
    (elsewhere / "zemc").chmod(0o775)
    cache = launcher.home / CACHE
    cache.mkdir()
    (cache / f"{runtime.zip_name}-cache").symlink_to(elsewhere)
    runtime.serve(site)
    record = tmp_path / "client.json"

    run = launcher.run(launch_url(site, runtime), env={"ZEMC_RECORD": str(record)})
    assert run.status == 0, run.stderr
    assert wait_for_record(record).argv[0] == f"{cache}/{runtime.zip_name}-cache/zemc"
    assert not (cache / f"{runtime.zip_name}-cache").is_symlink()
    assert_runtime_folder_holds_exactly(launcher, runtime)
    assert (elsewhere / "zemc").read_bytes() == runtime.files[0].data


def test_two_runtimes_of_one_package_never_replace_each_others_folder(launcher, site, tmp_path):
    """Two runtimes whose manifests name one package ZIP share its folder. A run of the second
    that starts while the first downloads that package waits for it, then finds the folder ready:
    the folder a client runs from is never removed and extracted again under it."""
    shared = build_runtime("zemc-shared-first", zip_name="zemc-shared.zip")
    other_name = "zemc-shared-second"
    held = HeldBody(shared.zip_data)
    for name in (shared.name, other_name):
        site.route(f"{PACKAGES}{name}.xml", body=shared.xml_data)
    site.route(f"{PACKAGES}{shared.zip_name}", body=shared.zip_data)
    site.route_target(f"{PACKAGES}{shared.zip_name}?xsessionid=held", stream=held)
    records = [tmp_path / "holder-client.json", tmp_path / "other-client.json"]

    holder = start(launcher, launch_url(site, shared, "held"), records[0])
    wait_until(held.started.is_set, "the first run's package download")
    other = start(launcher, launch_url(site, replace(shared, name=other_name)), records[1])
    try:
        wait_until(lambda: is_waiting(launcher, other) or other.poll() is not None, "the second run waiting or done")
    finally:
        held.released.set()
    runs = [finish(launcher, holder), finish(launcher, other)]

    assert [run.status for run in runs] == [0, 0], [run.stderr for run in runs]
    for record in records:
        assert wait_for_record(record) is not None
    deployed = [line for run in runs for line in run.log_lines() if line.startswith("Package deployed successfully")]
    assert len(deployed) == 1, deployed
    assert_runtime_folder_holds_exactly(launcher, shared)


# Cached files in whose place another user of a shared root may put a pipe, which a run that opens
# it to read would wait on for ever: the manifest, and a file of the runtime folder in place.
PIPE_PLACES = {
    "manifest": lambda runtime: f"{runtime.name}.xml",
    "runtime file": lambda runtime: f"{runtime.zip_name}-cache/lib/libzem.so",
}


@pytest.mark.parametrize("place", PIPE_PLACES.keys())
def test_a_pipe_in_a_cached_files_place_never_holds_a_run(launcher, site, tmp_path, runtime, place):
    runtime.serve(site)
    record = tmp_path / "client.json"
    first = launcher.run(launch_url(site, runtime))
    assert first.status == 0, first.stderr
    pipe = launcher.home / CACHE / PIPE_PLACES[place](runtime)
    pipe.unlink()
    os.mkfifo(pipe)

    run = launcher.run(launch_url(site, runtime), env={"ZEMC_RECORD": str(record)}, timeout=10)
    assert run.status == 0, run.stderr
    assert wait_for_record(record) is not None
    assert_runtime_folder_holds_exactly(launcher, runtime)
