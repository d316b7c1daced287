import os
import re
import stat
from datetime import datetime

import pytest

from harness import BINARY, LOG_RULE, START_HEADER, VERSION_LINE, Launcher

ASCTIME = "%a %b %d %H:%M:%S %Y"
STAMP = "%Y-%m-%d_%H:%M:%S%z"
GTK_NOTICE = "Could not initialize GTK resources.   Will attempt to continue in silent mode.\r\n"
FOOTER = f"Complete\r\n{LOG_RULE}\r\n"
NO_POLICIES_DEBUG = [
    "DEBUG: Global options cannot be opened - /etc/opt/plenwick/zem/zemlauncher/global.options - 2",
    "DEBUG: Global options cannot be opened - /etc/opt/nimbrel/zemlauncher/global.options - 2",
]


def test_run_writes_header_lines_and_footer(launcher):
    run = launcher.run("alpha", "beta gamma", env={"TZ": "XYZ-05:30"})
    records = run.log_records()
    assert records and all(record.pid == run.pid for record in records)
    assert all(re.fullmatch(r"\d{4}-\d\d-\d\d_\d\d:\d\d:\d\d\+0530", r.timestamp) for r in records)

    header = re.fullmatch(rf"Vastrel Korvane Client Launcher Starting pid \[{run.pid:08d}\] at (.*)",
                          records[0].text)
    assert header, records[0].text
    started = datetime.strptime(header.group(1), ASCTIME)
    stamped = datetime.strptime(records[0].timestamp, STAMP).replace(tzinfo=None)
    assert abs((stamped - started).total_seconds()) <= 2
    # The header is written as it stands; lines from the formatting writers end in "\r\n".
    assert [(r.text, r.end) for r in records[1:5]] == [
        (LOG_RULE, "\n"),
        (VERSION_LINE, "\r\n"),
        ("", "\r\n"),
        (f"Arguments:  {BINARY} alpha beta gamma", "\r\n"),
    ]
    assert all(r.end == "\r\n" and "\r" not in r.text for r in records[2:])
    assert [r.text for r in records[-2:]] == ["Complete", LOG_RULE]
    assert stat.S_IMODE(run.log_path.stat().st_mode) == 0o600


def test_runs_append_to_one_log(launcher):
    first = launcher.run("alpha")
    second = launcher.run("beta")
    assert second.log_offset == first.log_end > 0
    assert first.log_lines()[-2:] == ["Complete", LOG_RULE]
    # Text written before the run sets its prefix goes to the log as it stands.
    assert second.log_bytes().startswith(GTK_NOTICE.encode())
    assert f"Arguments:  {BINARY} beta" in second.log_lines()


@pytest.mark.parametrize("args, written", [
    (["-version"], GTK_NOTICE + FOOTER),
    (["-version", "-nogui"], FOOTER),
])
def test_version_query_writes_footer_without_header(launcher, args, written):
    launcher.run("alpha")
    assert launcher.run(*args).log_text() == written


SECRETS = [
    (["-password", "Pw0rd!"], "Pw0rd!", "-password ********"),
    (["-keyauth", "K3yValue"], "K3yValue", "-keyauth ********"),
    (["-headerauth", "X-Auth:HdrVal"], "HdrVal", "-headerauth ********"),
    (["-proxyheaderauth", "PxyHdrVal"], "PxyHdrVal", "-proxyheaderauth ********"),
    (["-url", "https://alice:S3cretUrl@127.0.0.1:8443"], "S3cretUrl",
     "-url https://alice:********@127.0.0.1:8443"),
    (["-launcherproxyurl", "http://bob:Pr0xyPw@127.0.0.1:3128"], "Pr0xyPw",
     "-launcherproxyurl http://bob:********@127.0.0.1:3128"),
    (["zem12://carol:LaunchPw@127.0.0.1:9/launch?x=1"], "LaunchPw",
     "zem12://carol:********@127.0.0.1:9/launch?x=1"),
]


@pytest.mark.parametrize("mode", ["normal", "-dv", "debug marker"])
@pytest.mark.parametrize("args, secret, masked", SECRETS)
def test_secrets_are_masked_in_arguments_line(launcher, args, secret, masked, mode):
    if mode == "debug marker":
        launcher.home.joinpath(".zemc-webcache").mkdir()
        launcher.home.joinpath(".zemc-webcache", ".zemlauncher-debugverbose").touch()
    switch = ["-dv"] if mode == "-dv" else []
    run = launcher.run(*args, *switch, "tail")
    assert run.arguments_line() == f"Arguments:  {BINARY} {masked} tail"
    assert secret.encode() not in run.log_path.read_bytes()


def test_persistent_verbose_logging_switches(launcher):
    marker = launcher.home / ".zemc-webcache" / ".zemlauncher-verbose"
    steps = [
        ("-startverboselogging", 0, "Logging enabled\r\n", True),
        ("-startverboselogging", 1, "Logging already enabled\r\n", True),
        ("-stopverboselogging", 0, "Logging disabled\r\n", False),
        ("-stopverboselogging", 255, "Logging disabled\r\n", False),
    ]
    for switch, status, printed, marked in steps:
        run = launcher.run(switch)
        assert (run.status, run.stdout, marker.exists()) == (status, printed, marked), switch
        assert run.log_lines()[-2:] == ["Complete", LOG_RULE]


@pytest.mark.parametrize("marker, switch, verbose", [
    (None, None, False),
    (None, "-verbose", False),
    (".zemlauncher-verbose", None, True),
    (".zemlauncher-debugverbose", None, True),
    (None, "-V", True),
    (None, "-Dv", True),
])
def test_verbose_level_writes_debug_lines(launcher, policies, marker, switch, verbose):
    # The command-line parse looks policies up after start-up has set the level.
    if marker:
        launcher.home.joinpath(".zemc-webcache").mkdir()
        launcher.home.joinpath(".zemc-webcache", marker).touch()
    args = ["-action", "launch"] + ([switch] if switch else [])
    lines = launcher.run(*args, wrapper=policies.wrapper).log_lines()
    assert lines[0].startswith(START_HEADER)
    debug = [line for line in lines if line.startswith("DEBUG:")]
    if verbose:
        assert set(NO_POLICIES_DEBUG) <= set(debug)
    else:
        assert debug == []


UNKNOWN_ID = 54321  # an id without a password entry, so the run has no home folder at all


@pytest.mark.parametrize("where", ["home", "no home"])
@pytest.mark.parametrize("kind", ["symbolic link", "hard link"])
def test_log_path_that_is_a_link_leaves_the_other_file_untouched(launcher, tmp_path, where, kind):
    """Without a home the log lies in the temporary folder, which others can write: what someone
    planted there under the log's name is never written through."""
    target = tmp_path / "target"
    target.write_text("keep\n")
    if where == "home":
        log_path = launcher.home / ".zemc-webcache" / "zemlauncher.log"
        log_path.parent.mkdir()
        env, wrapper = None, None
    else:
        shared = tmp_path / "shared-tmp"
        shared.mkdir()
        shared.chmod(0o1777)
        log_path = shared / f"zemlauncher-{UNKNOWN_ID}.log"
        env = {"HOME": None, "TMPDIR": str(shared)}
        wrapper = ["unshare", "--user", f"--map-user={UNKNOWN_ID}", f"--map-group={UNKNOWN_ID}"]
    if kind == "symbolic link":
        log_path.symlink_to(target)
    else:
        os.link(target, log_path)
    run = launcher.run("-password", "Pw0rd!", "alpha", env=env, wrapper=wrapper)
    assert run.status == 87
    assert target.read_text() == "keep\n"
    # Without its log the run goes on as before.
    assert "Arguments incorrect: ERROR_ACTION" in run.stdout


def test_log_in_the_temporary_folder_is_private(launcher, tmp_path):
    shared = tmp_path / "shared-tmp"
    shared.mkdir()
    shared.chmod(0o1777)
    run = launcher.run("alpha", env={"HOME": None, "TMPDIR": str(shared)},
                       wrapper=["unshare", "--user", f"--map-user={UNKNOWN_ID}", f"--map-group={UNKNOWN_ID}"])
    assert run.status == 87
    log_path = shared / f"zemlauncher-{UNKNOWN_ID}.log"
    assert START_HEADER in log_path.read_text()
    assert stat.S_IMODE(log_path.stat().st_mode) == 0o600


OTHER_USER = 65534


def test_a_log_folder_another_user_made_is_never_written(launcher, policies, tmp_path):
    """With the config folder elsewhere the log's folder is judged alone: whoever made it could read
    or move what the run writes there, so the run keeps no log and goes on as before."""
    folder = launcher.home / ".zemc-webcache"
    folder.mkdir()
    folder.chmod(0o777)
    os.chown(folder, OTHER_USER, OTHER_USER)
    theirs = folder / "zemlauncher.log"
    theirs.write_text("theirs\n")
    theirs.chmod(0o666)
    os.chown(theirs, OTHER_USER, OTHER_USER)
    policies.write(ConfigStorageFolder=str(tmp_path))
    assert launcher.run("alpha", wrapper=policies.wrapper).status == 87
    assert theirs.read_text() == "theirs\n"
    theirs.unlink()
    assert launcher.run("alpha", wrapper=policies.wrapper).status == 87
    assert list(folder.iterdir()) == []


@pytest.mark.parametrize("home_owner", ["the user", "root"])
def test_root_with_a_users_home_keeps_no_log_through_their_link(launcher, policies, tmp_path, home_owner):
    """Root run with a user's HOME (`su` without `-`): the user may point the home's .zemc-webcache
    at a folder of root's alone, and a log written there would be root's file in root's folder."""
    private = tmp_path / "root-only"
    private.mkdir()
    private.chmod(0o700)
    if home_owner == "the user":
        os.chown(launcher.home, OTHER_USER, OTHER_USER)
    link = launcher.home / ".zemc-webcache"
    link.symlink_to(private)
    os.lchown(link, OTHER_USER, OTHER_USER)
    (tmp_path / "config").mkdir()
    policies.write(ConfigStorageFolder=str(tmp_path / "config"), BinaryStorageFolder=str(tmp_path / "runtimes"))
    for _ in range(2):
        assert launcher.run("alpha", wrapper=policies.wrapper).status == 87
    assert list(private.iterdir()) == []
    assert (tmp_path / "config" / ".zemc-webcache").is_dir()


@pytest.mark.parametrize("name, variables", [
    ("h%PATH%x", {}),
    ("a%%b", {}),
    ("%USER%", {"USER": "someone"}),
])
def test_a_home_named_with_percent_signs_is_taken_as_it_is(tmp_path, name, variables):
    """Only a policy's own text names variables: the home's name is a path."""
    home = tmp_path / name
    home.mkdir()
    run = Launcher(home).run("-startverboselogging", env=variables)
    assert (run.status, run.stdout) == (0, "Logging enabled\r\n")
    assert (home / ".zemc-webcache" / ".zemlauncher-verbose").is_file()
    assert START_HEADER in run.log_text()
