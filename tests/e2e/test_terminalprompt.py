"""Credentials asked for at the terminal by the command-line parse, through a pseudo-terminal."""
import base64
import os
import signal
import subprocess
import termios
import threading

import pytest

from fixtures import Terminal
from harness import CONFIG_FOLDER_NAME, LOG_NAME
from mocksite import mock_site, site, site_ca  # noqa: F401
from test_launch_request import LAUNCH_PATH

LAUNCH = ["-action", "launch", "-url", "http://127.0.0.1:9", "-profileid", "p"]
ECHO_AND_LINES = termios.ECHO | termios.ICANON


@pytest.fixture
def terminal(launcher):
    opened = []

    def start(*args, **options):
        opened.append(Terminal(launcher, args, **options))
        return opened[-1]

    yield start
    for each in opened:
        each.close()


def test_credentials_at_a_terminal_hide_the_password(terminal, launcher):
    term = terminal(*LAUNCH)
    assert b"Please enter Username: " in term.read_until(b"Please enter Username: ")
    term.type(b"alice\n")
    assert b"Please enter Password: " in term.read_until(b"Please enter Password: ")
    assert term.wait_for_echo_off()
    term.type(b"s3cret\n")
    status = term.finish()
    # Credentials taken: neither asked for again nor reported missing.
    assert term.shown.count(b"Please enter Username: ") == 1
    assert status != 2
    assert b"alice" in term.shown  # the user name is echoed as typed
    assert b"s3cret" not in term.shown
    assert term.local_modes() & ECHO_AND_LINES == ECHO_AND_LINES
    assert "s3cret" not in (launcher.home / CONFIG_FOLDER_NAME / LOG_NAME).read_text()


@pytest.mark.parametrize("signal_number", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_interrupted_password_prompt_restores_the_terminal(terminal, signal_number):
    term = terminal(*LAUNCH, "-username", "alice")
    term.read_until(b"Please enter Password: ")
    assert term.wait_for_echo_off()
    term.process.send_signal(signal_number)
    assert term.finish() == -signal_number
    assert term.local_modes() & ECHO_AND_LINES == ECHO_AND_LINES


def test_password_prompt_of_a_run_that_ignores_sigint_keeps_echo_off_through_one(terminal, site):
    """A background job of a non-interactive shell starts with SIGINT ignored: a SIGINT at the
    prompt stays ignored, and the password typed after it is neither echoed nor cut short."""
    site.route(LAUNCH_PATH, 401, body=b"{}", method="POST")
    term = terminal("-action", "launch", "-url", f"http://127.0.0.1:{site.http_port}", "-profileid", "p",
                    "-username", "alice", sigint=signal.SIG_IGN)
    term.read_until(b"Please enter Password: ")
    assert term.wait_for_echo_off()
    term.process.send_signal(signal.SIGINT)
    term.type(b"s3cret\n")
    assert term.finish() != 2
    assert b"s3cret" not in term.shown
    [request] = site.requests(LAUNCH_PATH)
    assert request.header("Authorization") == "Basic " + base64.b64encode(b"alice:s3cret").decode()


def test_piped_credentials_are_read_as_typed(launcher):
    process = subprocess.run(launcher.command(LAUNCH), env=launcher.env(), cwd=launcher.home,
                             input=b"alice\ns3cret\n", capture_output=True, timeout=30)
    stdout = process.stdout.decode()
    assert stdout.startswith("Please enter Username: Please enter Password: \n")
    assert stdout.count("Please enter Username: ") == 1
    assert process.returncode != 2


NO_WAY_TO_ASK = ("No user name or password was given, and there is neither a terminal nor a window to ask "
                 "for them.")


@pytest.mark.parametrize("stdin, extra", [
    (subprocess.DEVNULL, []),
    (subprocess.PIPE, []),          # a pipe that ends at once
    (subprocess.DEVNULL, ["-gui"]),  # no display: no window either
], ids=["devnull", "ended-pipe", "gui-without-display"])
def test_no_password_and_no_way_to_ask_is_said_once(launcher, stdin, extra):
    run = launcher.run(*LAUNCH, *extra, stdin=stdin, env={"DISPLAY": None})
    assert run.status == 2
    assert "Please enter" not in run.stdout
    assert run.stderr.count(NO_WAY_TO_ASK) == 1
    assert "-username and -password" in run.stderr
    assert run.log_lines().count(NO_WAY_TO_ASK) == 1


def full_pipe():
    """A pipe whose buffer is already full: a write into it waits until the far end reads."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b"." * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    return read_end, write_end


def read_to_end(descriptor, into: list):
    while chunk := os.read(descriptor, 1 << 16):
        into.append(chunk)


@pytest.mark.parametrize("typed_ahead", [False, True], ids=["as-the-prompt-shows", "before-the-run"])
def test_password_typed_early_is_used_and_never_echoed(launcher, site, typed_ahead):
    """As the prompt shows: standard output is a full pipe, so the run stands still in the
    prompt's write until the test reads, and the echo must be off by then. Before the run: the
    keys wait in the terminal (its echo off, as `stty -echo` leaves it) and must be kept when the
    prompt switches echo off, not thrown away."""
    site.route(LAUNCH_PATH, 401, body=b"{}", method="POST")
    args = ["-action", "launch", "-url", f"http://127.0.0.1:{site.http_port}", "-profileid", "p",
            "-username", "alice"]
    read_end, write_end = full_pipe()
    terminal = Terminal(launcher, args, stdout=write_end, typed_before=b"s3cret\n" if typed_ahead else b"")
    os.close(write_end)
    printed = []
    try:
        if not typed_ahead:
            assert terminal.wait_for_echo_off(), "echo still on while the prompt is being written"
            terminal.type(b"s3cret\n")
        reader = threading.Thread(target=read_to_end, args=(read_end, printed))
        reader.start()
        assert terminal.finish() != 2
        reader.join(timeout=10)
    finally:
        terminal.close()
        os.close(read_end)
    assert b"Please enter Password: " in b"".join(printed)
    assert b"s3cret" not in terminal.shown
    [request] = site.requests(LAUNCH_PATH)
    assert request.header("Authorization") == "Basic " + base64.b64encode(b"alice:s3cret").decode()
