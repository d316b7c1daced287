"""Who can hold what a run locks: in a root of the user's own nobody else can open it; in a root
that other users' runs share, another user's lock file that the run can read serves as a lock, and
another user who holds a lock there is named; a working folder stays while its client runs; another
user's cached files are named with the owner."""
import http.server
import os
import pwd
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import pytest

from fixtures import wait_for_json
from harness import Launcher
from launchers import build_launcher, cache_folder_name, package_name, read_record
from mocksite import mock_site, site, site_ca  # noqa: F401
from proxies import forward_to_origin
from test_cleanup import UNPRIVILEGED_ID, shared_root  # noqa: F401
from test_concurrent_launch import wait_until
from test_launch import url_for
from test_concurrent_launch import finish
from test_launcher_packages import NEWER, url_requiring
from test_shared_root import CACHE, marked_runtime, process_ended, run_leaving_client, start

USER = UNPRIVILEGED_ID
USER_OWNER = f"user {pwd.getpwuid(USER).pw_name} (uid {USER})"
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


# daemon, whose primary group is its alone: a group write bit on its folders is its own.
PRIVATE_GROUP_USER = pwd.getpwnam("daemon").pw_uid


@pytest.mark.parametrize("uid, root_mode", [(USER, None), (PRIVATE_GROUP_USER, 0o775)],
                         ids=["a root the launcher made", "a root its own group may write"])
def test_another_user_holding_all_they_can_open_in_a_users_own_root_stops_no_launch(site, base, uid, root_mode):
    runtime = marked_runtime("zemc-own-1", "own")
    runtime.serve(site)
    home = home_of(base, uid)
    root = home / CACHE
    if root_mode is not None:
        root.mkdir()
        root.chmod(root_mode)
        os.chown(root, uid, uid)
    user = Launcher(home)
    record = home / "record.json"
    first = user.run(url_for(site, runtime), wrapper=as_user(uid), env={"ZEMC_RECORD": str(record)})
    assert first.status == 0, first.stderr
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
        run = user.run(url_for(site, runtime), wrapper=as_user(uid), env={"ZEMC_RECORD": str(record)}, timeout=20)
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


def run_recorded(home: Path, wrapper: list, url: str, variable: str = "ZEMC_RECORD") -> tuple:
    """Runs `url` with `home`: the record that what it starts writes (named by `variable`), and the run."""
    record = home / "record.json"
    return record, Launcher(home).run(url, wrapper=wrapper, env={variable: str(record)})


@pytest.mark.parametrize("theirs", ["manifest", "package"])
@pytest.mark.parametrize("content", ["junk", "a good copy"])
def test_another_users_manifest_or_package_in_a_shared_root_is_never_read(site, policies, shared_root, base, theirs,
                                                                         content):
    """Another user's file under a runtime's name, junk or a copy of what passes its checks: root's signed
    manifest of 12.5.4 as 12.5.5's (it names no runtime), or 12.5.5's own package. Neither root's launch
    of 12.5.5 nor a user's reads it, and nothing is fetched that could not take its place."""
    placed, wanted = marked_runtime("zemc-12.5.4", "12.5.4"), marked_runtime("zemc-12.5.5", "12.5.5")
    placed.serve(site)
    wanted.serve(site)
    policies.write(BinaryStorageFolder=str(shared_root))
    path = shared_root / (f"{wanted.name}.xml" if theirs == "manifest" else wanted.zip_name)
    if content == "junk":
        path.write_text("not what the site serves")
    elif theirs == "manifest":
        placed_record, _ = run_recorded(base, policies.wrapper, url_for(site, placed))
        assert wait_for_json(placed_record)["mark"] == "12.5.4"
        placed_record.unlink()
        shutil.copyfile(shared_root / f"{placed.name}.xml", path)
    else:
        path.write_bytes(wanted.zip_data)
    os.chown(path, THIRD_USER, THIRD_USER)
    for who, home, user in [("root", base, []), ("a user", home_of(base, USER), as_user(USER))]:
        record, run = run_recorded(home, policies.wrapper + user, url_for(site, wanted))
        assert not record.exists(), f"{who} started {wait_for_json(record)['mark']}"
        assert f"The file {path} belongs to {THIRD_OWNER}, so no launcher run of yours can replace it." \
            in run.stderr, who
        assert run.status == (1 if theirs == "manifest" else 2), who
    assert site.requests(f"/zem/packages/{path.name}") == []


def test_another_users_link_under_a_manifests_name_in_a_shared_root_is_never_followed(site, policies, shared_root,
                                                                                     base):
    """Another user's link named as 12.5.5's manifest, to root's signed one of 12.5.4: the file read would be
    root's, but what stands under the name is theirs. Root's run replaces it with the site's manifest; a user's
    run cannot, and names the link and its owner. The root is one their group may write: in a folder all may
    write, the kernel may refuse to follow their link anyway (fs.protected_symlinks)."""
    placed, wanted = marked_runtime("zemc-12.5.4", "12.5.4"), marked_runtime("zemc-12.5.5", "12.5.5")
    placed.serve(site)
    wanted.serve(site)
    os.chown(shared_root, 0, THIRD_USER)
    shared_root.chmod(0o1775)
    policies.write(BinaryStorageFolder=str(shared_root))
    placed_record, _ = run_recorded(base, policies.wrapper, url_for(site, placed))
    assert wait_for_json(placed_record)["mark"] == "12.5.4"
    placed_record.unlink()
    link = shared_root / f"{wanted.name}.xml"
    link.symlink_to(shared_root / f"{placed.name}.xml")
    os.lchown(link, THIRD_USER, THIRD_USER)
    record, run = run_recorded(home_of(base, USER), policies.wrapper + as_user(USER), url_for(site, wanted))
    assert not record.exists(), f"the user started {wait_for_json(record)['mark']}"
    assert f"The file {link} belongs to {THIRD_OWNER}, so no launcher run of yours can replace it." in run.stderr
    record, run = run_recorded(base, policies.wrapper, url_for(site, wanted))
    assert run.status == 0, run.stderr
    assert wait_for_json(record)["mark"] == "12.5.5"
    assert not link.is_symlink()


def test_another_users_launcher_package_in_a_shared_root_is_named_with_its_owner(site, policies, shared_root, base):
    package = build_launcher(NEWER)
    package.serve(site)
    path = shared_root / package_name(NEWER)
    path.write_bytes(b"not what the site serves")
    os.chown(path, THIRD_USER, THIRD_USER)
    policies.write(BinaryStorageFolder=str(shared_root))
    record, run = run_recorded(home_of(base, USER), policies.wrapper + as_user(USER), url_requiring(site, NEWER),
                               "LAUNCHER_RECORD")
    assert "Fail to download ZEM Launcher package file!" in run.stderr
    assert f"The file {path} belongs to {THIRD_OWNER}, so no launcher run of yours can replace it." in run.stderr
    assert not record.exists()


class PackageProxy(http.server.ThreadingHTTPServer):
    """A plain HTTP proxy that asks for credentials only for packages, and takes any it is given."""

    def __init__(self):
        super().__init__(("127.0.0.1", 0), PackageProxyHandler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.shutdown()
        self.server_close()


class PackageProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def forward(self):
        if self.path.endswith(".zip") and "Proxy-Authorization" not in self.headers:
            self.send_response(407)
            self.send_header("Proxy-Authenticate", 'Basic realm="packages"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        headers = {k: v for k, v in self.headers.items() if not k.lower().startswith(("proxy-", "connection"))}
        forward_to_origin(self, body, headers, timeout=20)

    do_GET = forward
    do_POST = forward


def read_until(stream, text: bytes, timeout=20.0) -> bytes:
    shown = b""
    deadline = time.monotonic() + timeout
    while text not in shown:
        ready, _, _ = select.select([stream], [], [], max(0.0, deadline - time.monotonic()))
        assert ready, f"{text!r} not shown: {shown!r}"
        piece = os.read(stream.fileno(), 4096)
        assert piece, f"ended before {text!r}: {shown!r}"
        shown += piece
    return shown


def test_a_run_answering_a_proxy_prompt_uses_the_runtime_another_run_put_in_place_meanwhile(launcher, site,
                                                                                         tmp_path):
    """While a run waits for proxy credentials it holds nothing; once answered it looks at the cache
    and the folder in place again, and uses what the other run put there."""
    runtime = marked_runtime("zemc-prompt-1", "prompt")
    runtime.serve(site)
    cache = launcher.home / CACHE
    runtime.write_to(cache)
    (cache / runtime.zip_name).unlink()
    folder = runtime.extract_to(cache)
    (folder / "zemc").write_bytes(b"#!/bin/sh\necho stale\n")
    proxy = PackageProxy()
    records = {name: tmp_path / f"{name}.json" for name in ("waiting", "other")}
    waiting = subprocess.Popen(
        launcher.command([url_for(site, runtime)]),
        env=launcher.env({"ZEMC_RECORD": str(records["waiting"]),
                          "ZEMLAUNCHER_PROXY": f"http://127.0.0.1:{proxy.server_address[1]}"}),
        cwd=launcher.home, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
        start_new_session=True)
    try:
        read_until(waiting.stdout, b"Please enter Proxy Username: ")
        other = launcher.run(url_for(site, runtime), env={"ZEMC_RECORD": str(records["other"])})
        assert other.status == 0, other.stderr
        assert wait_for_json(records["other"])["mark"] == "prompt"
        placed = folder.stat().st_ino
        waiting.stdin.write(b"proxyuser\nproxypassword\n")
        waiting.stdin.close()
        assert waiting.wait(timeout=30) == 0
    finally:
        if waiting.poll() is None:
            os.killpg(waiting.pid, signal.SIGKILL)
        waiting.stdout.close()
        proxy.stop()
    assert wait_for_json(records["waiting"])["mark"] == "prompt"
    assert folder.stat().st_ino == placed
    assert len(site.requests(f"/zem/packages/{runtime.zip_name}")) == 1


# Holds argv[1] (a file or a folder) exclusively, says so on standard output, and holds on until its
# standard input ends.
FLOCK_HOLDER = r"""
import fcntl, os, sys
held = os.open(sys.argv[1], os.O_RDONLY)
fcntl.flock(held, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.read()
"""


def held_by(uid: int, path: Path) -> subprocess.Popen:
    """A process of user `uid` that holds `path` exclusively until its standard input is closed."""
    holder = subprocess.Popen(as_user(uid) + [sys.executable, "-c", FLOCK_HOLDER, str(path)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    assert holder.stdout.readline() == b"held\n"
    return holder


def let_go(holder: subprocess.Popen) -> None:
    holder.stdin.close()
    holder.stdout.close()
    holder.wait(timeout=20)


class TestAnotherUserHoldingALockOfRootsSharedRoot:
    """Any user who can open a lock file or a folder of a shared root can hold it: root's runs name
    that process and its user."""

    @pytest.fixture
    def placed(self, launcher, site, policies, shared_root, tmp_path):
        runtime = marked_runtime("zemc-held-2", "held")
        runtime.serve(site)
        policies.write(BinaryStorageFolder=str(shared_root))
        record = tmp_path / "record.json"
        placing = launcher.run(url_for(site, runtime), wrapper=policies.wrapper, env={"ZEMC_RECORD": str(record)})
        assert placing.status == 0, placing.stderr
        record.unlink()
        return runtime, record

    def test_a_held_runtime_folder_ends_the_launch_naming_the_holder(self, launcher, site, policies, shared_root,
                                                                     placed):
        runtime, record = placed
        folder = shared_root / f"{runtime.zip_name}-cache"
        holder = held_by(USER, folder)
        try:
            run = launcher.run(url_for(site, runtime), wrapper=policies.wrapper, env={"ZEMC_RECORD": str(record)})
        finally:
            let_go(holder)
        assert run.status == 2
        assert (f"The folder {folder} of runtime {runtime.name} is held by process {holder.pid} of {USER_OWNER}, "
                "so it cannot be used or replaced now.") in run.stderr
        assert not record.exists()

    def test_a_users_client_whose_launcher_ended_is_named_as_the_holder(self, launcher, site, policies, shared_root,
                                                                          placed, base):
        """The lock the client holds is the one its launcher took, which the table still gives to that
        launcher: root learns the client from the processes' open files."""
        runtime, _ = placed
        home = home_of(base, USER)
        record, release = home / "record.json", home / "release"
        env = {"ZEMC_RECORD": str(record), "ZEMC_RELEASE": str(release)}
        status = subprocess.run(Launcher(home).command([url_for(site, runtime)], policies.wrapper + as_user(USER)),
                                env=Launcher(home).env(env), cwd=home, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30).returncode
        assert status == 0
        client = wait_for_json(record)["pid"]
        try:
            cleaning = launcher.run("-action", "cleanup", wrapper=policies.wrapper)
        finally:
            release.touch()
        folder = shared_root / f"{runtime.zip_name}-cache"
        assert f"Leaving {folder}: process {client} of {USER_OWNER} holds it" in cleaning.log_lines()
        assert (folder / "zemc").exists()

    def test_the_cleaning_names_the_holder_of_a_lock_file(self, launcher, policies, shared_root, placed):
        runtime, _ = placed
        lock = shared_root / f"{runtime.name}.lock"
        holder = held_by(USER, lock)
        try:
            cleaning = launcher.run("-action", "cleanup", wrapper=policies.wrapper)
        finally:
            let_go(holder)
        assert f"Leaving {lock}: process {holder.pid} of {USER_OWNER} holds it" in cleaning.log_lines()
        assert lock.exists()

    def test_the_waiting_line_names_the_holder_of_the_lock_file(self, launcher, site, policies, shared_root, placed):
        runtime, record = placed
        lock = shared_root / f"{runtime.name}.lock"
        holder = held_by(USER, lock)
        waiting = start(launcher, url_for(site, runtime), {"ZEMC_RECORD": str(record)}, policies.wrapper)
        try:
            read_until(waiting.stderr, f"Waiting for process {holder.pid} of {USER_OWNER} that holds {lock}\n".encode())
        finally:
            let_go(holder)
            run = finish(launcher, waiting)
        assert run.status == 0, run.stderr
        assert wait_for_json(record)["mark"] == "held"


HELD_NOW = "so it cannot be used or replaced now. Try again once that process has ended."


def test_another_user_holding_a_cached_launcher_folder_ends_the_hand_over_naming_them(site, policies, shared_root,
                                                                                    base):
    """Root's run and a user's run of a shared root both stop before the launcher they would hand over to,
    say who holds its folder on standard error and in the log, and end with status 2."""
    build_launcher(NEWER).serve(site)
    policies.write(BinaryStorageFolder=str(shared_root))
    placed = base / "placed.json"
    placing = Launcher(base).run(url_requiring(site, NEWER), wrapper=policies.wrapper,
                                 env={"LAUNCHER_RECORD": str(placed)})
    assert placing.status == 0, placing.stderr
    assert read_record(placed) is not None
    folder = shared_root / cache_folder_name(NEWER)
    holder = held_by(THIRD_USER, folder)
    try:
        runs = {who: run_recorded(home, policies.wrapper + user, url_requiring(site, NEWER), "LAUNCHER_RECORD")
                for who, home, user in [("root", base, []), ("a user", home_of(base, USER), as_user(USER))]}
    finally:
        let_go(holder)
    said = (f"The folder {folder} of launcher version {NEWER} is held by process {holder.pid} of {THIRD_OWNER}, "
            f"{HELD_NOW}")
    for who, (record, run) in runs.items():
        assert run.status == 2, who
        assert said in run.stderr, who
        assert said in run.log_text(), who
        assert not record.exists(), who


def test_another_users_hold_on_an_installed_runtime_folder_does_not_stop_a_secure_launch(launcher, site, policies,
                                                                                        shared_root, tmp_path):
    """The installed folder is every user's to open, so any of them could hold it: a secure launch
    starts its client all the same."""
    runtime = marked_runtime("zemc-installed-2", "installed")
    runtime.serve(site)
    runtime.write_to(shared_root)
    folder = runtime.extract_to(shared_root)
    policies.write(INSTALLDIR=str(shared_root))
    record = tmp_path / "record.json"
    holder = held_by(USER, folder)
    try:
        run = launcher.run(url_for(site, runtime, scheme="zemsr12"), wrapper=policies.wrapper,
                           env={"ZEMC_RECORD": str(record)})
    finally:
        let_go(holder)
    assert run.status == 0, run.stderr
    assert wait_for_json(record)["mark"] == "installed"
