"""Credentials asked for at the terminal by the command-line parse, through a pseudo-terminal."""
import os
import select
import signal
import subprocess
import termios
import time

import pytest

from harness import CONFIG_FOLDER_NAME, LOG_NAME

LAUNCH = ["-action", "launch", "-url", "http://127.0.0.1:9", "-profileid", "p"]
ECHO_AND_LINES = termios.ECHO | termios.ICANON


class Terminal:
    """A pseudo-terminal whose far end types for the user."""

    def __init__(self, launcher, args):
        self.master, self.slave = os.openpty()
        # As at a user's terminal: the suite itself may run with SIGINT ignored (started in the
        # background), which the launcher rightly keeps.
        self.process = subprocess.Popen(
            launcher.command(args), env=launcher.env(), cwd=launcher.home, stdin=self.slave,
            stdout=self.slave, stderr=self.slave, start_new_session=True,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.shown = b""

    def read_until(self, expected: bytes = None, timeout=10.0) -> bytes:
        """What the terminal showed until `expected` appeared (None: until the time-out)."""
        end = time.monotonic() + timeout
        while (expected is None or expected not in self.shown) and time.monotonic() < end:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                try:
                    self.shown += os.read(self.master, 4096)
                except OSError:
                    break
        return self.shown

    def local_modes(self) -> int:
        return termios.tcgetattr(self.slave)[3]

    def wait_for_echo_off(self, timeout=10.0) -> bool:
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if not self.local_modes() & termios.ECHO:
                return True
            time.sleep(0.01)
        return False

    def type(self, keys: bytes):
        os.write(self.master, keys)

    def finish(self, timeout=30) -> int:
        status = self.process.wait(timeout=timeout)
        self.read_until(timeout=0.2)
        return status

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        os.close(self.master)
        os.close(self.slave)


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
