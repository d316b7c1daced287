"""Credentials asked for at the terminal by the command-line parse, through a pseudo-terminal."""
import signal
import subprocess
import termios

import pytest

from fixtures import Terminal
from harness import CONFIG_FOLDER_NAME, LOG_NAME

LAUNCH = ["-action", "launch", "-url", "http://127.0.0.1:9", "-profileid", "p"]
ECHO_AND_LINES = termios.ECHO | termios.ICANON


@pytest.fixture
def terminal(launcher):
    opened = []

    def start(*args):
        opened.append(Terminal(launcher, args))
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


def test_piped_credentials_are_read_as_typed(launcher):
    process = subprocess.run(launcher.command(LAUNCH), env=launcher.env(), cwd=launcher.home,
                             input=b"alice\ns3cret\n", capture_output=True, timeout=30)
    stdout = process.stdout.decode()
    assert stdout.startswith("Please enter Username: Please enter Password: \n")
    assert stdout.count("Please enter Username: ") == 1
    assert process.returncode != 2
