"""What "-register" tells the user: each Firefox profile it updated or skipped and the desktop entry
it registered for both schemes on standard output; why the desktop refused on standard error,
with status 1. Everything happens in private XDG folders."""
import fcntl
import os
from pathlib import Path

import pytest

from test_registration import firefox_folder, prefix, register, xdg  # noqa: F401  (prefix, xdg are fixtures)

ENTRY = "zemlauncher12.desktop"
REGISTERED = [f"Registered {ENTRY} for zem12:// links.", f"Registered {ENTRY} for zemsr12:// links."]
NOT_UPDATED = ("skipped: its handlers.json cannot be read, has no list of schemes or cannot be written (the log says "
               "which).")
HINT = (f"The desktop finds {ENTRY} only in the applications folder of XDG_DATA_HOME or of a folder of XDG_DATA_DIRS: "
        "install the launcher into such a prefix (for example ~/.local or /usr/local), or add the prefix's share "
        "folder to XDG_DATA_DIRS.")


def test_success_names_every_profile_and_both_schemes(launcher, prefix, xdg):
    folders = firefox_folder(launcher.home / ".mozilla" / "firefox",
                             {"a1.default": "default", "b2.busy": "busy", "c3.bare": "bare"}, "a1.default")
    (folders["c3.bare"] / "handlers.json").write_text('{"mimeTypes":{}}')
    with open(folders["b2.busy"] / ".parentlock", "w") as lock:
        fcntl.lockf(lock, fcntl.LOCK_EX)
        run = register(launcher, prefix, xdg)
    assert run.status == 0, run.stderr
    assert run.stdout.splitlines() == [
        f"Firefox profile default ({folders['a1.default']}): updated.",
        f"Firefox profile busy ({folders['b2.busy']}): skipped: a running Firefox holds it; close Firefox and "
        "register again.",
        f"Firefox profile bare ({folders['c3.bare']}): {NOT_UPDATED}",
    ] + REGISTERED
    assert run.stderr == ""


def test_profile_on_a_read_only_file_system_is_named_as_not_written(launcher, prefix, xdg, mount_namespace):
    folder = firefox_folder(launcher.home / ".mozilla" / "firefox", {"a1.default": "default"}, "a1.default")
    profile = folder["a1.default"]
    read_only = list(mount_namespace) + [
        "sh", "-c", 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@"', "sh", str(profile)]
    run = launcher.run("-register", env=xdg, program=prefix / "bin" / "zemlauncher", wrapper=read_only)
    assert run.status == 0, run.stderr
    assert run.stdout.splitlines() == [f"Firefox profile default ({profile}): {NOT_UPDATED}"] + REGISTERED
    assert f"Unable to write Mozilla/Firefox handlers.json {profile}/handlers.json (30)." in run.log_lines()


@pytest.mark.parametrize("case, env, reason", [
    ("prefix the desktop does not search", {"XDG_DATA_DIRS": "{home}/nothing"},
     "(gio mime status 1): gio: Failed to load info for handler \u201c" + ENTRY + "\u201d"),
    ("no gio", {"PATH": "{home}/empty"}, "(gio mime status 127): gio could not be run"),
])
def test_failure_says_why_on_standard_error(launcher, prefix, xdg, case, env, reason):
    env = {name: value.format(home=launcher.home) for name, value in env.items()}
    run = register(launcher, prefix, {**xdg, **env})
    assert run.status == 1
    assert run.stdout.splitlines() == ["No Firefox profile found."]
    assert run.stderr.splitlines() == [f"Could not register {ENTRY} for {scheme}:// links {reason}"
                                       for scheme in ("zem12", "zemsr12")] + [HINT]


@pytest.mark.parametrize("make", [Path.mkdir, os.mkfifo], ids=["folder", "fifo"])
def test_a_handler_file_that_is_no_regular_file_skips_its_profile_only(launcher, prefix, xdg, make):
    folders = firefox_folder(launcher.home / ".mozilla" / "firefox", {"a1.odd": "odd", "b2.plain": "plain"}, "a1.odd")
    handlers = folders["a1.odd"] / "handlers.json"
    handlers.unlink()
    make(handlers)
    # A blocking read of the FIFO would wait for ever: the timeout is what fails then.
    run = launcher.run("-register", env=xdg, program=prefix / "bin" / "zemlauncher", timeout=10)
    assert run.status == 0, run.stderr
    assert run.stdout.splitlines() == [
        f"Firefox profile odd ({folders['a1.odd']}): skipped: handlers.json is not a regular file.",
        f"Firefox profile plain ({folders['b2.plain']}): updated.",
    ] + REGISTERED
