"""A runtime root that several users share: what another user owns is never started from, replaced
or cleaned; a runtime folder stays while a run that checked it, or the client it started, uses it;
lock files that cannot serve stop the run by name."""
import fcntl
import os
import pwd
import subprocess
import threading
from pathlib import Path

import pytest

from fixtures import DEFLATE, EXECUTABLE, ZipEntry, build_runtime, default_files, wait_for_json
from harness import Launcher
from launchers import LAUNCHER_PACKAGES, VERSION_PATH, build_launcher, package_name
from mocksite import mock_site, site, site_ca  # noqa: F401
from test_cleanup import UNPRIVILEGED_ID, shared_root  # noqa: F401
from test_concurrent_launch import finish, wait_until
from test_launch import url_for
from test_launcher_packages import NEWER, url_requiring
from test_launcher_versions import server

CACHE = ".zemc-webcache"
EVENTS = "/zem/api/v1/events/"
HELD = "is held by "
OTHER_OWNER = f"user {pwd.getpwuid(UNPRIVILEGED_ID).pw_name} (uid {UNPRIVILEGED_ID})"


def client_program(mark: str) -> bytes:
    """A client that records which runtime it is and its process id, then runs until the file that
    ZEMC_RELEASE names exists (at once without it)."""
    return f"""#!/usr/bin/python3
import json, os, time
target = os.environ["ZEMC_RECORD"]
with open(target + ".part", "w") as out:
    json.dump({{"mark": "{mark}", "pid": os.getpid()}}, out)
os.rename(target + ".part", target)
release = os.environ.get("ZEMC_RELEASE")
while release and not os.path.exists(release):
    time.sleep(0.01)
""".encode()


def marked_runtime(name: str, mark: str, zip_name=None):
    files = [ZipEntry("zemc", client_program(mark), DEFLATE, EXECUTABLE)] + default_files()[1:]
    return build_runtime(name, files=files, zip_name=zip_name)


def give_to_other_user(path: Path) -> None:
    for folder, names, files in os.walk(path):
        for name in [folder] + [os.path.join(folder, n) for n in names + files]:
            os.lchown(name, UNPRIVILEGED_ID, UNPRIVILEGED_ID)


def process_ended(pid: int) -> bool:
    """Gone, or a zombie that its launcher has not waited for yet: either holds nothing open."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def start(launcher, url, env, wrapper=None) -> subprocess.Popen:
    return subprocess.Popen(launcher.command([url], wrapper), env=launcher.env(env), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=launcher.home,
                            start_new_session=True)


def run_leaving_client(launcher, url, env) -> int:
    """The status of a run whose client runs on after it: the client keeps no pipe of the test's."""
    return subprocess.run(launcher.command([url]), env=launcher.env(env), cwd=launcher.home,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=30).returncode


def last_event(site) -> tuple:
    form = dict(site.requests(EVENTS)[-1].form)
    return form.get("type"), form.get("errorcode")


class TestWhatAnotherUserOwns:
    def test_their_runtime_folder_is_never_started_from(self, launcher, site, policies, shared_root, tmp_path):
        runtime = marked_runtime("zemc-theirs-1", "theirs")
        runtime.serve(site)
        runtime.write_to(shared_root)
        folder = runtime.extract_to(shared_root)
        give_to_other_user(folder)
        policies.write(BinaryStorageFolder=str(shared_root))
        record = tmp_path / "record.json"
        run = launcher.run(url_for(site, runtime), wrapper=policies.wrapper, env={"ZEMC_RECORD": str(record)})
        assert run.status == 2
        assert f"The folder {folder} belongs to {OTHER_OWNER}" in run.stderr
        assert "BinaryStorageFolder policy with %HOME% or %USER% in it" in run.stderr
        assert not record.exists()
        assert last_event(site)[0] == "LauncherEndLaunchError"
        assert (folder / "zemc").read_bytes() == client_program("theirs")

    def test_their_cached_launcher_is_never_started(self, launcher, site, policies, shared_root, tmp_path):
        package = build_launcher(NEWER)
        package.serve(site)
        folder = package.install(shared_root)
        give_to_other_user(folder)
        policies.write(BinaryStorageFolder=str(shared_root))
        record = tmp_path / "record.json"
        run = launcher.run(url_requiring(site, NEWER), wrapper=policies.wrapper,
                           env={"LAUNCHER_RECORD": str(record)})
        assert run.status == 2
        assert f"The folder {folder} belongs to {OTHER_OWNER}" in run.stderr
        assert not record.exists()
        assert f"Passing over the cached launcher {folder}: it belongs to {OTHER_OWNER}" in run.log_lines()

    @pytest.mark.parametrize("words", [["getlauncherpath"], ["serverlauncherdownloadurl", "-get"]])
    def test_no_cached_launcher_in_their_root_is_vouched_for_or_fetched(self, launcher, site, policies,
                                                                        shared_root, words):
        """Whoever owns the root can put another folder in the launcher's place after any check: its path
        is not printed for others to run, and nothing is fetched there."""
        version = "12.1.0.1"
        package = build_launcher(version)
        package.serve(site)
        site.route(VERSION_PATH, body=version.encode())
        root = shared_root / "theirs"
        root.mkdir()
        package.install(root)
        os.chown(root, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
        policies.write(BinaryStorageFolder=str(root))
        run = launcher.run("-action", *words, "-url", server(site), wrapper=policies.wrapper)
        assert run.status == 2
        assert f"The folder {root}/ belongs to {OTHER_OWNER}" in run.stderr
        assert "zemlauncher\n" not in run.stdout
        assert site.requests(LAUNCHER_PACKAGES) == []

    @pytest.mark.parametrize("where", ["their root", "a root in their folder"])
    def test_their_runtime_root_is_neither_used_nor_cleaned(self, launcher, site, policies, shared_root, tmp_path,
                                                            where):
        """A root in their folder they could exchange for a link to any folder of the user's after any check."""
        runtime = marked_runtime("zemc-theirs-1", "theirs")
        runtime.serve(site)
        root, reason = shared_root, f"belongs to {OTHER_OWNER}"
        if where == "a root in their folder":
            root = shared_root / "theirs" / "runtimes"
            root.mkdir(parents=True)
            os.chown(root.parent, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
            reason = f"lies in {root.parent}, which belongs to {OTHER_OWNER}"
        runtime.write_to(root)
        if where == "their root":
            give_to_other_user(root)
        policies.write(BinaryStorageFolder=str(root))
        record = tmp_path / "record.json"
        run = launcher.run(url_for(site, runtime), wrapper=policies.wrapper, env={"ZEMC_RECORD": str(record)})
        assert run.status == 2
        assert f"The folder {root}/ {reason}" in run.stderr
        assert not record.exists() and site.requests("/zem/packages/") == []
        cleaning = launcher.run("-action", "cleanup", wrapper=policies.wrapper)
        assert cleaning.status == 0
        assert sorted(p.name for p in root.iterdir()) == sorted([runtime.zip_name, f"{runtime.name}.xml"])
        assert f"Leaving {root}/: it {reason}" in cleaning.log_lines()

    @pytest.mark.parametrize("policy", ["BinaryStorageFolder", "ConfigStorageFolder"])
    def test_nothing_is_made_in_their_folder_before_it_is_refused(self, launcher, site, policies, shared_root,
                                                                  policy):
        """A missing root or config folder is made only once its path passed: root's run leaves no empty
        folder of its own in theirs."""
        runtime = marked_runtime("zemc-theirs-1", "theirs")
        runtime.serve(site)
        theirs = shared_root / "theirs"
        theirs.mkdir()
        theirs.chmod(0o777)
        os.chown(theirs, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
        folder = theirs / "runtimes" if policy == "BinaryStorageFolder" else theirs
        policies.write(**{policy: str(folder)})
        run = launcher.run(url_for(site, runtime), wrapper=policies.wrapper)
        assert run.status == 2
        assert f"lies in {theirs}, which belongs to {OTHER_OWNER}" in run.stderr
        assert list(theirs.iterdir()) == []

    @pytest.mark.parametrize("path", ["a root link of root's into their folder",
                                      "a link of root's on the path into their folder", "a chain with their link"])
    def test_a_root_reached_through_their_folder_or_link_is_neither_used_nor_cleaned(
            self, launcher, site, policies, shared_root, tmp_path, path):
        """They could put any folder in the root's place after any check: the runtime there is not run."""
        runtime = marked_runtime("zemc-theirs-1", "theirs")
        runtime.serve(site)
        theirs = shared_root / "theirs"
        theirs.mkdir()
        os.chown(theirs, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
        target, root, refused = theirs / "runtimes", shared_root / "runtimes", theirs
        if path == "a root link of root's into their folder":
            root.symlink_to(target)
        elif path == "a link of root's on the path into their folder":
            (shared_root / "mine").symlink_to(theirs)
            root = shared_root / "mine" / "runtimes"
        else:
            target, refused = shared_root / "real", shared_root / "their-link"
            refused.symlink_to(target.name)
            os.lchown(refused, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
            root.symlink_to(refused.name)
        runtime.write_to(target)
        runtime.extract_to(target)
        held = sorted(p.name for p in target.iterdir())
        policies.write(BinaryStorageFolder=str(root))
        record = tmp_path / "record.json"
        run = launcher.run(url_for(site, runtime), wrapper=policies.wrapper, env={"ZEMC_RECORD": str(record)})
        assert run.status == 2
        reason = f"lies in {refused}, which belongs to {OTHER_OWNER}"
        assert f"The folder {root}/ {reason}" in run.stderr
        assert not record.exists() and site.requests("/zem/packages/") == []
        cleaning = launcher.run("-action", "cleanup", wrapper=policies.wrapper)
        assert cleaning.status == 0
        assert f"Leaving {root}/: it {reason}" in cleaning.log_lines()
        assert sorted(p.name for p in target.iterdir()) == held
        assert root.exists() and refused.exists()

    def test_their_installed_runtime_folder_is_never_started_from(self, launcher, site, policies, shared_root,
                                                                  tmp_path):
        runtime = marked_runtime("zemc-installed-1", "theirs")
        runtime.serve(site)
        runtime.write_to(shared_root)
        folder = runtime.extract_to(shared_root, mode=0o755)
        give_to_other_user(folder)
        policies.write(INSTALLDIR=str(shared_root))
        record = tmp_path / "record.json"
        run = launcher.run(url_for(site, runtime, scheme="zemsr12"), wrapper=policies.wrapper,
                           env={"ZEMC_RECORD": str(record)})
        assert run.status == 2
        assert f"The folder {folder} belongs to {OTHER_OWNER}" in run.stderr
        assert not record.exists()
        assert last_event(site)[0] == "LauncherEndLaunchError"


def test_a_runtime_folder_stays_while_its_run_or_its_client_uses_it(launcher, site, tmp_path):
    runtime = marked_runtime("zemc-held-1", "held")
    runtime.serve(site)
    release_event = threading.Event()
    posted = []

    def events_reply():
        # The start event goes through; the success event waits, with the client already started.
        posted.append(True)
        if len(posted) > 1:
            release_event.wait(30)
        yield b"{}"

    site.stream(EVENTS, events_reply)
    folder = launcher.home / CACHE / f"{runtime.zip_name}-cache"
    record = tmp_path / "record.json"
    launching = start(launcher, url_for(site, runtime), {"ZEMC_RECORD": str(record)})
    try:
        wait_until(lambda: record.exists() and len(posted) > 1, "the client started and the run posts its success")
        wait_until(lambda: process_ended(wait_for_json(record)["pid"]), "the client ended")
        cleaning = launcher.run("-action", "cleanup")
        assert folder.is_dir() and (folder / "zemc").exists(), cleaning.log_text()
        assert f"Leaving {folder}: process {launching.pid} of user root (uid 0) holds it" in cleaning.log_lines()
    finally:
        release_event.set()
    assert finish(launcher, launching).status == 0

    # Started once more, the client runs on after its launcher ended.
    record.unlink()
    release = tmp_path / "release"
    assert run_leaving_client(launcher, url_for(site, runtime),
                              {"ZEMC_RECORD": str(record), "ZEMC_RELEASE": str(release)}) == 0
    client = wait_for_json(record)["pid"]
    try:
        cleaning = launcher.run("-action", "cleanup")
        # The launcher that took the client's lock has ended: the client holds it now.
        assert f"Leaving {folder}: process {client} of user root (uid 0) holds it" in cleaning.log_lines()
        assert (folder / "zemc").exists()
    finally:
        release.touch()
    wait_until(lambda: process_ended(client), "the client ended")
    launcher.run("-action", "cleanup")
    assert not folder.exists()


def test_runtimes_sharing_one_zip_never_start_each_others_client(launcher, site, tmp_path):
    runtimes = {mark: marked_runtime(f"zemc-{mark}-1", mark, zip_name="zemc-shared.zip") for mark in ("one", "two")}
    assert runtimes["one"].zip_data != runtimes["two"].zip_data
    for runtime in runtimes.values():
        site.route(f"/zem/packages/{runtime.name}.xml", body=runtime.xml_data)
    release = tmp_path / "release"

    def launch(mark, number):
        record = tmp_path / f"{mark}-{number}.json"
        # Two sites, one cache: the ZIP of the runtime launched.
        site.route("/zem/packages/zemc-shared.zip", body=runtimes[mark].zip_data)
        return record, launcher.run(url_for(site, runtimes[mark]), env={"ZEMC_RECORD": str(record)})

    record = tmp_path / "holder.json"
    site.route("/zem/packages/zemc-shared.zip", body=runtimes["one"].zip_data)
    assert run_leaving_client(launcher, url_for(site, runtimes["one"]),
                              {"ZEMC_RECORD": str(record), "ZEMC_RELEASE": str(release)}) == 0
    holder = wait_for_json(record)
    assert holder["mark"] == "one"
    try:
        record, run = launch("two", 0)
        assert run.status == 2
        assert f"The folder {launcher.home / CACHE}/zemc-shared.zip-cache of runtime zemc-two-1 {HELD}" in run.stderr
        assert not record.exists()
        assert last_event(site)[0] == "LauncherEndLaunchError"
    finally:
        release.touch()
    wait_until(lambda: process_ended(holder["pid"]), "the first client ended")
    record, run = launch("two", 1)
    assert run.status == 0, run.stderr
    assert wait_for_json(record)["mark"] == "two"


def test_runtimes_sharing_one_zip_launched_at_once_start_only_their_own_client(launcher, site, tmp_path):
    runtimes = {mark: marked_runtime(f"zemc-{mark}-2", mark, zip_name="zemc-shared-2.zip") for mark in ("one", "two")}
    for runtime in runtimes.values():
        site.route(f"/zem/packages/{runtime.name}.xml", body=runtime.xml_data)
    # Which ZIP a download gets depends on the order: either one, as two sites serving one cache.
    answers = iter([runtimes["one"].zip_data, runtimes["two"].zip_data] * 10)
    site.stream("/zem/packages/zemc-shared-2.zip", lambda: iter([next(answers)]))
    launches = []
    for number in range(6):
        mark = ("one", "two")[number % 2]
        record = tmp_path / f"{number}.json"
        launches.append((mark, record, start(launcher, url_for(site, runtimes[mark]), {"ZEMC_RECORD": str(record)})))
    for mark, record, process in launches:
        run = finish(launcher, process)
        assert run.status in (0, 2), run.stderr
        if run.status == 0:
            assert wait_for_json(record)["mark"] == mark
        else:
            assert not record.exists()
            assert HELD in run.stderr or "Fail to download a valid ZIP" in run.stderr, run.stderr


@pytest.mark.parametrize("guarded", ["runtime", "package", "launcher"])
def test_another_users_lock_file_that_cannot_serve_stops_the_run_by_name_and_the_cleaning_goes_around_it(
        launcher, site, policies, shared_root, tmp_path, guarded):
    runtime = marked_runtime("zemc-locked-1", "locked")
    runtime.serve(site)
    build_launcher(NEWER).serve(site)
    names = {"runtime": f"{runtime.name}.lock", "package": f"{runtime.zip_name}.lock",
             "launcher": f"{package_name(NEWER)}.lock"}
    lock = shared_root / names[guarded]
    os.mkfifo(lock, 0o644)
    os.chown(lock, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
    policies.write(BinaryStorageFolder=str(shared_root))
    record = tmp_path / "record.json"
    url = url_requiring(site, NEWER) if guarded == "launcher" else url_for(site, runtime)
    run = launcher.run(url, wrapper=policies.wrapper, env={"ZEMC_RECORD": str(record)})
    assert run.status == 2
    assert f"The lock file {lock} is no regular file (owner {OTHER_OWNER})" in run.stderr
    assert "going on without the lock" not in run.log_text()
    assert not record.exists()

    (shared_root / "zemc-mine-1.zip").write_text("mine")
    cleaning = launcher.run("-action", "cleanup", wrapper=policies.wrapper)
    assert f"Leaving {lock}: it is no regular file (owner {OTHER_OWNER})" in cleaning.log_lines()
    assert "another launcher run is using it" not in cleaning.log_text()
    assert lock.exists() and not (shared_root / "zemc-mine-1.zip").exists()


def test_a_runtime_folder_that_someone_holds_exclusively_ends_the_run_at_once(launcher, site, tmp_path):
    """Any user who can read the folder can flock it: the run says so instead of waiting for ever."""
    runtime = marked_runtime("zemc-seized-1", "seized")
    runtime.serve(site)
    record = tmp_path / "record.json"
    assert launcher.run(url_for(site, runtime), env={"ZEMC_RECORD": str(record)}).status == 0
    record.unlink()
    folder = launcher.home / CACHE / f"{runtime.zip_name}-cache"
    seized = os.open(folder, os.O_RDONLY)
    try:
        fcntl.flock(seized, fcntl.LOCK_EX)
        run = launcher.run(url_for(site, runtime), env={"ZEMC_RECORD": str(record)}, timeout=10)
    finally:
        os.close(seized)
    assert run.status == 2
    assert f"The folder {folder} of runtime {runtime.name} {HELD}process {os.getpid()} of user root (uid 0)" in run.stderr
    assert not record.exists()


def test_a_lock_file_another_user_cannot_read_stops_their_run_in_a_root_they_may_write(site, policies, shared_root):
    """The root's own user made it with a strict umask: the other user is told, never let through."""
    runtime = marked_runtime("zemc-strict-1", "strict")
    runtime.serve(site)
    lock = shared_root / f"{runtime.name}.lock"
    lock.write_text("")
    lock.chmod(0o600)
    policies.write(BinaryStorageFolder=str(shared_root))
    home = shared_root.parent / "other"
    home.mkdir()
    os.chown(home, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
    as_other_user = ["setpriv", f"--reuid={UNPRIVILEGED_ID}", f"--regid={UNPRIVILEGED_ID}", "--clear-groups", "--"]
    record = home / "record.json"
    run = Launcher(home).run(url_for(site, runtime), wrapper=policies.wrapper + as_other_user,
                             env={"ZEMC_RECORD": str(record)})
    assert run.status == 2
    assert f"The lock file {lock} cannot be read (owner user root (uid 0))" in run.stderr
    assert "going on without the lock" not in run.log_text()
    assert not record.exists()
