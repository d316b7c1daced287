import os
import re
import shutil
import tempfile
from pathlib import Path

import pytest

from harness import BINARY, VERSION_LINE, Launcher
from launchers import cache  # noqa: F401
from launchers import build_launcher, patched_binary
from mocksite import mock_site, site, site_ca, verify_url  # noqa: F401

USAGE_FIRST_LINE = "Usage:  zemlauncher  -version | -action <COMMAND> [-v]"
USAGE_ENTRIES = [
    "-version", "-action <COMMAND>", "<AUTH>", "<URL>", "<PROXYURLS>", "<PROFILEID>", "<COMMANDMACRO>",
    "<LID>", "<NODEID>", "<NODEGROUPID>", "<REUSEID>", "<SESSIONID>", "<DEST>", "<SARGS>",
    "[-web]", "[-nogui]", "[-gui]", "[-register]", "[-v]",
]
USAGE_COMMANDS = [
    "-action launch  <AUTH> <URL> <PROFILEID> [<COMMANDMACRO>] [<LID>]",
    "-action resume  <AUTH> <URL> <SESSIONID>",
    "-action join  <AUTH> <URL> [<SESSIONID>]",
    "-action cachedversion  [<URL>]",
    "-action createshortcut [<AUTH>] [<URL>] [<PROFILEID>] [<DEST>] [<SARGS>]",
]


def test_no_arguments_prints_version_and_usage(launcher, home):
    run = launcher.run()
    assert run.status == 1
    lines = run.stdout.split("\n")
    assert lines[:2] == [VERSION_LINE, USAGE_FIRST_LINE]
    entries = [m.group(1) for m in re.finditer(r"^  (\S.*?)\s+::", run.stdout, re.MULTILINE)]
    assert entries == USAGE_ENTRIES
    commands = [line.strip() for line in lines if line.lstrip().startswith("-action ") and "::" not in line]
    assert commands == USAGE_COMMANDS
    assert list(home.iterdir()) == []


@pytest.mark.parametrize("args", [
    ["-version"],
    ["--version"],
    ["x-versionx"],
    ["-version", "alpha", "-v"],
    ["-version", "zem12://127.0.0.1:9/launch"],
])
def test_version_query(launcher, home, args):
    run = launcher.run(*args)
    assert (run.status, run.stdout) == (0, VERSION_LINE + "\n")
    assert list(home.iterdir()) == []


@pytest.mark.parametrize("args", [
    ["-VERSION"],
    ["alpha", "-version"],
    ["zem12://127.0.0.1:9/launch?x=-version"],
    ["ZemSR12://127.0.0.1:9/launch?x=-version"],
])
def test_version_word_elsewhere_starts_a_run(launcher, args):
    run = launcher.run(*args)
    assert run.status != 0
    assert run.started
    assert run.config_folder.is_dir()


@pytest.mark.parametrize("args, logged", [
    (["alpha", "-V", "beta", "-v"], "alpha beta -v"),
    (["-dV", "alpha", "-v"], "alpha -v"),
    (["alpha", "-verbose", "-vv"], "alpha -verbose -vv"),
    (["--", "alpha"], "alpha"),
    (["--alpha", "beta"], "alpha beta"),
    (["alpha", "--", "--beta"], "alpha -- --beta"),
    (["--", "-v", "alpha"], "alpha"),
    (["alpha", "two words"], "alpha two words"),
])
def test_arguments_line_without_switches(launcher, args, logged):
    run = launcher.run(*args)
    assert run.arguments_line() == f"Arguments:  {BINARY} {logged}"


# Root makes folders whatever the permissions say, so as root the run drops to this user.
UNPRIVILEGED_ID = 65534


@pytest.fixture
def unprivileged_run():
    """(launcher, wrapper): a launcher whose home only its runner owns, and the wrapper that runs
    it as an unprivileged user when the tests run as root."""
    if os.geteuid() != 0:
        with tempfile.TemporaryDirectory() as folder:
            home = Path(folder) / "home"
            home.mkdir()
            yield Launcher(home), None
        return
    with tempfile.TemporaryDirectory(prefix="zem-unprivileged-") as folder:
        Path(folder).chmod(0o711)
        home = Path(folder) / "home"
        home.mkdir()
        os.chown(home, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
        yield Launcher(home), ["setpriv", f"--reuid={UNPRIVILEGED_ID}", f"--regid={UNPRIVILEGED_ID}",
                               "--clear-groups", "--"]


def test_unwritable_home_ends_with_status_2(unprivileged_run):
    launcher, wrapper = unprivileged_run
    home = launcher.home
    home.chmod(0o555)
    try:
        run = launcher.run("alpha", wrapper=wrapper)
    finally:
        home.chmod(0o755)
    assert run.status == 2
    assert f"Unable to create Config/Log directory {home}/.zemc-webcache/: Permission denied\n" in run.stderr


@pytest.mark.parametrize("case, reason", [
    ("missing parent", "No such file or directory"),
    ("file in the way", "Not a directory"),
])
def test_config_folder_that_cannot_be_made_ends_with_status_2(launcher, tmp_path, case, reason):
    home = tmp_path / "missing" / "home"
    if case == "file in the way":
        home = tmp_path / "home"
        (home / ".zemc-webcache").write_text("not a folder")
    run = launcher.run("alpha", env={"HOME": str(home)})
    assert run.status == 2
    assert f"Unable to create Config/Log directory {home}/.zemc-webcache/: {reason}\n" in run.stderr
    assert not run.started


def test_started_by_bare_name_through_path(launcher, home, tmp_path):
    folder = tmp_path / "bin"
    folder.mkdir()
    shutil.copy2(BINARY, folder / "zemlauncher")
    # A file of the same name in the current folder is not the running launcher.
    (home / "zemlauncher").write_text("not the launcher\n")
    env = {"PATH": f"{folder}:/usr/bin:/bin"}

    version = launcher.run("-version", env=env, program="zemlauncher")
    assert (version.status, version.stdout) == (0, VERSION_LINE + "\n")
    run = launcher.run("alpha", env=env, program="zemlauncher")
    assert run.started
    assert run.arguments_line() == "Arguments:  zemlauncher alpha"
    assert run.log_lines()[-2:] == ["Complete", "=" * 31]


def test_launch_url_handed_over_is_run_and_summarised_once(launcher, site, cache):
    # The copy that takes over finds the joined URL behind the forward marker: a query word such
    # as -version is still no version query there, and the run shows its summary once in all.
    build_launcher("12.9.9.9999", patched_binary("12.9.9.9999")).install(cache)
    run = launcher.run(verify_url(site.http_port, letter="H", extra="&x=-version"), "tail")
    assert run.status == 0, run.log_text()
    log = run.log_text()
    assert log.count("Starting pid") == 2
    assert "Launcher Post Server event Verify was successful." in log
    assert run.stdout.count("Action: ") == 1
    assert "ParamUnknown: x=-version%20tail\n" in run.stdout


def test_launch_url_run_going_on_here_keeps_the_version_its_url_requires(launcher, site, cache):
    # The decision takes the broken newer copy's version for the required one, then fails to
    # fetch it: the run goes on with none required, so the event's user part stays plain.
    build_launcher("13.0.0.1", tamper=True).install(cache)
    run = launcher.run(verify_url(site.http_port, user="alice", item2="~~~?"))
    assert run.status == 0, run.log_text()
    assert "Cached version of XML is invalid - schedule for fresh download." in run.log_lines()
    assert [event.target for event in site.requests("/zem/api/v1/events/")] == ["/zem/api/v1/events/alice/~~~%3F"]


# Removes the folder it starts in, then runs the command that follows there.
IN_A_REMOVED_FOLDER = ["sh", "-c", 'rmdir "$PWD" && exec "$0" "$@"']


def test_a_relative_folder_without_a_current_folder_ends_the_run(unprivileged_run, policies):
    """Taken from "/" the relative root would be another folder (root could make it there)."""
    launcher, wrapper = unprivileged_run
    start = launcher.home / "start"
    start.mkdir()
    policies.write(BinaryStorageFolder="runtimes")
    run = launcher.run("alpha", wrapper=policies.wrapper + (wrapper or []) + IN_A_REMOVED_FOLDER, cwd=start)
    assert run.status == 2
    assert ("The current folder is gone (No such file or directory), so the relative folder runtimes/ cannot be "
            "found: start the launcher in a folder that exists.\n") in run.stderr
    assert not start.exists()
    assert list(launcher.home.iterdir()) == []
