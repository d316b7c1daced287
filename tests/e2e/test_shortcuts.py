"""Shortcut files written from the command line and the terminal prompts: what they start, with
which arguments, what is refused, and that nothing another user can change is run or acted on."""
import errno
import os
import shutil
import stat
import subprocess
import sys
from pathlib import Path

import pytest

from harness import BINARY, Launcher
from shortcuts import Recorder, validate_desktop_file
from test_lock_holders import as_user, base, home_of  # noqa: F401  (base: a fixture)
from test_log import UNKNOWN_ID
from test_terminalprompt import terminal  # noqa: F401  (a fixture)

REPO = Path(__file__).resolve().parents[2]
HELPER = REPO / "src" / "desktop" / "resources" / "zemdesktophelper.sh"
URL = "https://site.example:8443/zem?a=$(id)&b='x'"
HOSTILE_PROFILE = "p \"1\" $(touch pwned) `id` 'q' \\ %u;|&"


@pytest.fixture
def recorder(tmp_path) -> Recorder:
    return Recorder(tmp_path / "installed" / "bin")


def create(launcher, recorder, *args, env=None):
    return launcher.run("-action", "createshortcut", *args, env={**recorder.env(), **(env or {})})


AUTHENTICATIONS = [
    pytest.param(["-keyauth", "K\"e y$1"], ["-keyauth", "K\"e y$1"], id="api-key"),
    pytest.param(["-username", "o'brien $(id)", "-password", "s3cretpw"], ["-username", "o'brien $(id)"], id="basic"),
    pytest.param(["-k", "-na"], ["-k", "-na"], id="kerberos"),
    pytest.param([], [], id="prompt"),
]


@pytest.mark.parametrize("script", [False, True], ids=["desktop-file", "script"])
@pytest.mark.parametrize("given, written", AUTHENTICATIONS)
def test_a_shortcut_starts_the_launcher_with_exactly_the_arguments(launcher, recorder, script, given, written):
    macro = "macro with `blanks` and $HOME"
    (launcher.home / "Desk top").mkdir()
    run = create(launcher, recorder, "-url", URL, "-profileid", HOSTILE_PROFILE, "-destination", "~/Desk top/My link",
                 "-commandmacro", macro, "-selectednodegroupid", "g7", *given, *(["-script"] if script else []))
    assert run.status == 0, run.stdout + run.stderr
    written_file = launcher.home / "Desk top" / ("My link.sh" if script else "My link.desktop")
    assert stat.S_IMODE(written_file.stat().st_mode) == 0o700
    expected = ["-action", "launch", "-url", URL, "-profileid", HOSTILE_PROFILE, *written,
                "-commandmacro", macro, "-selectednodegroupid", "g7", "-gui"]
    if script:
        subprocess.run(["bash", "-n", str(written_file)], check=True)
        assert recorder.run_script(written_file) == expected
    else:
        validate_desktop_file(written_file)
        text = written_file.read_text()
        assert "\nName=My link\n" in text and "MimeType" not in text
        assert f"\nIcon={recorder.program.parent.parent}/icons/zemlauncher.128.png\n" in text
        assert recorder.run_desktop_file(written_file) == expected
    assert not (launcher.home / "pwned").exists()
    assert "s3cretpw" not in written_file.read_text()  # never the password


def test_the_desktop_file_is_handed_to_the_trust_helper_and_its_copy_removed(launcher, recorder):
    run = create(launcher, recorder, "-url", "http://h", "-profileid", "../p", "-destination", "s")
    assert run.status == 0
    log = run.log_text()
    assert "No zemdesktophelper.sh found." in log
    assert "Running desktop helper script " in log and "Desktop helper script ended with status" in log
    assert not list(run.config_folder.glob("zemdesktophelper-*"))


def test_a_kept_helper_copy_is_the_projects_script(launcher, recorder):
    run = create(launcher, recorder, "-url", "http://h", "-profileid", "../p/x", "-destination", "s",
                 env={"ZEMLAUNCHER_KEEPHELPERSCRIPT": ""})
    assert run.status == 0
    copies = list(run.config_folder.glob("zemdesktophelper-*"))
    assert [copy.name for copy in copies] == [f"zemdesktophelper-.._p_x_{run.pid}.sh"]
    assert copies[0].read_bytes() == HELPER.read_bytes()
    assert stat.S_IMODE(copies[0].stat().st_mode) == 0o700


def test_a_link_at_the_destination_is_replaced_not_followed(launcher, recorder, tmp_path):
    victim = tmp_path / "victim"
    victim.write_text("keep")
    (launcher.home / "s.desktop").symlink_to(victim)
    run = create(launcher, recorder, "-url", "http://h", "-profileid", "p", "-destination", "s")
    assert run.status == 0
    assert victim.read_text() == "keep"
    assert not (launcher.home / "s.desktop").is_symlink()
    validate_desktop_file(launcher.home / "s.desktop")


def test_destinations_are_resolved(launcher, recorder):
    (launcher.home / "a" / "b").mkdir(parents=True)
    for destination, written in [("~x", "x.desktop"), ("a/b/../c.DESKTOP", "a/c.DESKTOP"), ("a/./d", "a/./d.desktop")]:
        run = create(launcher, recorder, "-url", "http://h", "-profileid", "p", "-destination", destination)
        assert run.status == 0, destination
        assert (launcher.home / written).is_file(), destination
    assert "\nName=c.DESKTOP\n" in (launcher.home / "a" / "c.DESKTOP").read_text()


REFUSALS = [
    pytest.param(["-destination", "~"], 3, "Shortcut location cannot be a folder name.", id="home"),
    pytest.param(["-destination", "."], 3, "Shortcut location cannot be a folder name.", id="dot"),
    pytest.param(["-destination", "sub/"], 3, "Shortcut location cannot be a folder name.", id="trailing-slash"),
    pytest.param(["-destination", "no/../x"], 2, "Failed to determine absolute path for", id="missing-folder"),
    pytest.param(["-destination", "nofolder/x"], 2, "Unable to create file", id="cannot-create"),
    pytest.param(["-destination", "x", "-profileid", "a\nb"], 87, "a value holds a control character",
                 id="newline-in-profile"),
    pytest.param(["-destination", "x", "-url", "ftp://h"], 3, "Server URL is missing http:// or https:// protocol.",
                 id="other-scheme"),
    pytest.param(["-destination", "x", "-url", "h.example"], 3, "Server URL is missing http:// or https:// protocol.",
                 id="no-scheme"),
    pytest.param(["-destination", "x", "-url", "https://"], 3, "Server URL is missing hostname.", id="no-host"),
]


@pytest.mark.parametrize("args, status, message", REFUSALS)
def test_refusals(launcher, recorder, args, status, message):
    defaults = {"-url": "http://h", "-profileid": "p"}
    for option, value in defaults.items():
        if option not in args:
            args = [option, value, *args]
    run = create(launcher, recorder, *args)
    assert run.status == status, run.stderr
    assert message in run.stderr and message in run.log_text()
    assert not [p for p in launcher.home.iterdir() if p.name != ".zemc-webcache"]


def test_home_tilde_without_home(launcher, recorder, tmp_path):
    # A user with no password entry either, so the run falls back on no real home folder.
    private_tmp = tmp_path / "tmp"
    private_tmp.mkdir()
    run = launcher.run("-action", "createshortcut", "-url", "http://h", "-profileid", "p", "-destination", "~/x",
                       env={**recorder.env(), "HOME": None, "TMPDIR": str(private_tmp)},
                       wrapper=["unshare", "--user", f"--map-user={UNKNOWN_ID}", f"--map-group={UNKNOWN_ID}"])
    assert run.status == 2
    assert "Unable to convert ~ to path for ~/x.desktop" in run.stderr


def test_the_terminal_asks_for_what_is_missing(terminal, launcher, tmp_path):
    term = terminal("-action", "createshortcut", "-keyauth", "k")
    for prompt, answer in [(b"Please enter ProfileId: ", b"p 1\n"),
                           (b"Please enter full path to Shortcut: ", b"~/typed\n"),
                           (b"Please enter Server URL: ", b"  https://typed.example  \n")]:
        assert prompt in term.read_until(prompt)
        term.type(answer)
    assert term.finish() == 0
    text = (launcher.home / "typed.desktop").read_text()
    assert "-url https://typed.example -profileid \"p 1\" -keyauth k -gui" in text


@pytest.mark.parametrize("typed, message", [
    (b"\n", b"Missing profileid cannot create shortcut."),
    (b"p\n\n", b"Missing Shortcut location cannot create shortcut."),
    (b"p\n~\n", b"Shortcut location cannot be a folder name."),
    (b"p\nx\n\n", b"Missing Shortcut Server url cannot create shortcut."),
])
def test_an_empty_answer_at_the_terminal_fails(terminal, typed, message):
    term = terminal("-action", "createshortcut")
    term.read_until(b"ProfileId: ")
    term.type(typed)
    assert term.finish() == 3
    assert message in term.shown


NO_DIALOG = ("The create-shortcut dialog cannot be shown: no display could be opened with GTK. Give the shortcut's "
             "path with -destination and -nogui in place of -gui to create it without a dialog.")


@pytest.mark.parametrize("gtk_missing", [False, True], ids=["no-display", "no-gtk"])
def test_without_a_display_the_dialog_says_so_and_the_way_out_works(launcher, recorder, tmp_path, gtk_missing):
    env = {}
    if gtk_missing:
        # An empty library first on the path stands for GTK missing or broken.
        (tmp_path / "lib").mkdir()
        (tmp_path / "lib" / "libgtk-x11-2.0.so.0").write_bytes(b"")
        env = {"LD_LIBRARY_PATH": str(tmp_path / "lib")}
    run = create(launcher, recorder, "-url", "http://h", "-profileid", "p", "-gui", env=env)
    assert run.status == 3
    assert run.stderr.count(NO_DIALOG) == 1 and run.log_text().count(NO_DIALOG) == 1
    run = create(launcher, recorder, "-url", "http://h", "-profileid", "p", "-destination", "s", "-nogui", env=env)
    assert run.status == 0, run.stderr
    assert (launcher.home / "s.desktop").is_file()


def test_the_helper_script(tmp_path):
    subprocess.run(["shellcheck", str(HELPER)], check=True)

    def helper(*args):
        return subprocess.run([str(HELPER), *args], capture_output=True, text=True, timeout=20)

    assert helper("-printver").stdout == "12.5.1.0\n"
    for other, status in [("12.5.1.1", 5), ("12.5", 10), ("12.5.1.0", 1), ("12.5.1", 1), ("13", 5)]:
        assert helper("-checkver", other).returncode == status, other
    missing = helper("-checkver")
    assert missing.returncode == 87 and "Missing version a.b.c.d to compare against" in missing.stdout
    assert helper(str(tmp_path / "none.desktop")).returncode == 2
    assert helper("").returncode == 2
    assert not (tmp_path / "none.desktop").exists()
    target = tmp_path / "t.desktop"
    target.write_text("[Desktop Entry]\n")
    target.chmod(0o644)
    ran = helper(str(target))
    assert "gio found using to adjust trusted state" in ran.stdout
    assert stat.S_IMODE(target.stat().st_mode) == 0o700


# The user (nobody, whose group others may share) and another user without a name.
USER = 65534
OTHER = 65533
OTHER_OWNER = f"user {OTHER} (uid {OTHER})"


@pytest.fixture
def user(base) -> Launcher:
    """An ordinary user's launcher, its home in a folder every user may pass through."""
    return Launcher(home_of(base, USER))


def made(path: Path, owner: int, mode: int, text: str = None) -> Path:
    """A folder (or, with a text, a file) of `owner`'s with exactly `mode`."""
    if text is None:
        path.mkdir()
    else:
        path.write_text(text)
    os.chown(path, owner, USER)
    path.chmod(mode)
    return path


def installed_launcher(folder: Path) -> Path:
    shutil.copy(BINARY, folder / "zemlauncher")
    return folder / "zemlauncher"


def create_as_user(user, destination, *args, program=None):
    return user.run("-action", "createshortcut", "-url", "http://h", "-profileid", "p", "-destination",
                    destination, *args, wrapper=as_user(USER), program=program)


# Marks beside the desktop file that it ran.
MARKING_HELPER = '#!/bin/sh\n: > "$1.helper-ran"\n'

HELPER_PLACES = [
    pytest.param(0, 0o1777, OTHER, 0o755, f"belongs to {OTHER_OWNER}", id="another-users-in-a-1777-folder"),
    pytest.param(0, 0o775, USER, 0o755, "lies in {folder}, which can be changed by other users",
                 id="a-group-writable-install-folder"),
    pytest.param(USER, 0o755, USER, 0o757, "can be changed by other users", id="one-others-may-write"),
    pytest.param(USER, 0o755, USER, 0o755, None, id="the-users-own"),
]


@pytest.mark.parametrize("folder_owner, folder_mode, helper_owner, helper_mode, refusal", HELPER_PLACES)
def test_only_a_helper_no_other_user_can_change_is_run(user, folder_owner, folder_mode, helper_owner, helper_mode,
                                                       refusal):
    folder = made(user.home.parent / "install", folder_owner, folder_mode)
    program = installed_launcher(folder)
    helper = made(folder / "zemdesktophelper.sh", helper_owner, helper_mode, MARKING_HELPER)
    run = create_as_user(user, "~/s", program=program)
    assert run.status == 0, run.stderr
    assert (user.home / "s.desktop").is_file()
    assert (user.home / "s.desktop.helper-ran").exists() == (refusal is None)
    log = run.log_text()
    if refusal is None:
        assert f"Desktop helper script {helper} is used." in log
    else:
        assert f"Not running {helper}: it {refusal.format(folder=folder)}" in log
        assert "Running desktop helper script" in log  # the built-in one


# The user's own helper: it hands the path it was given to the other user's swapper and waits for
# the swap before it does what the built-in helper does.
SYNCING_HELPER = """#!/bin/sh
echo "$1" > {request}
read -r swapped < {answer}
chmod 700 -- "$1"
"""

# Puts a link to the user's file in place of each desktop file it is told of.
SWAPPER = r"""
import os, sys
request, answer, victim = sys.argv[1:]
while True:
    with open(request) as fifo:
        path = fifo.read().strip()
    os.symlink(victim, path + ".link")
    os.rename(path + ".link", path)
    with open(answer, "w") as fifo:
        fifo.write("swapped\n")
"""


def test_the_trust_step_never_acts_on_what_another_user_put_in_place(user):
    passage = user.home.parent
    request, answer = passage / "request", passage / "answer"
    for fifo in (request, answer):
        os.mkfifo(fifo)
        fifo.chmod(0o666)
    folder = made(passage / "install", USER, 0o755)
    program = installed_launcher(folder)
    made(folder / "zemdesktophelper.sh", USER, 0o755, SYNCING_HELPER.format(request=request, answer=answer))
    drop = made(passage / "drop", OTHER, 0o777)
    mine = made(user.home / "mine", USER, 0o644, "mine")
    swapper = subprocess.Popen(as_user(OTHER) + [sys.executable, "-c", SWAPPER, str(request), str(answer), str(mine)])
    try:
        for name in ("s1", "s2", "s3"):
            run = create_as_user(user, str(drop / name), program=program)
            assert run.status == 0, run.stderr
            assert stat.S_IMODE(mine.stat().st_mode) == 0o644
            assert (f"Not marking {drop}/{name}.desktop trusted: its folder {drop} belongs to {OTHER_OWNER}."
                    in run.log_text())
    finally:
        swapper.kill()
        swapper.wait()


@pytest.mark.parametrize("script", [False, True], ids=["desktop-file", "script"])
def test_another_users_file_in_a_1777_folder_stays_and_the_run_fails(user, script):
    shared = made(user.home.parent / "shared", 0, 0o1777)
    theirs = made(shared / ("s.sh" if script else "s.desktop"), OTHER, 0o644, "theirs")
    run = create_as_user(user, str(shared / "s"), *(["-script"] if script else []))
    assert run.status == errno.EPERM
    assert f"Error {errno.EPERM}: Unable to create file {theirs}." in run.stderr
    assert theirs.read_text() == "theirs" and theirs.stat().st_uid == OTHER
    assert list(shared.iterdir()) == [theirs]
