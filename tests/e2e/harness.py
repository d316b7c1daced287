"""Runs the real zemlauncher binary in a fresh home folder and reads what it left behind."""
import os
import re
import signal
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

REPO = Path(__file__).resolve().parents[2]
BINARY = Path(os.environ.get("ZEMLAUNCHER_BIN", REPO / "build" / "zemlauncher"))
CONFIG_FOLDER_NAME = ".zemc-webcache"
LOG_NAME = "zemlauncher.log"
VERSION_LINE = "Vastrel Korvane Client Launcher Version 12.5.4.9877"
LOG_RULE = "=" * 31
START_HEADER = "Vastrel Korvane Client Launcher Starting pid ["
LINE_PREFIX = re.compile(r"^\[(\d{8,})::([^\]]*)\] (.*)$", re.DOTALL)


@dataclass
class LogLine:
    """One line of the log file. pid is None for text written before the run set its prefix."""
    pid: Optional[int]
    timestamp: str
    text: str
    end: str

    @classmethod
    def parse(cls, raw: str) -> "LogLine":
        end = "\r\n" if raw.endswith("\r\n") else "\n" if raw.endswith("\n") else ""
        body = raw[:len(raw) - len(end)]
        match = LINE_PREFIX.match(body)
        if not match:
            return cls(None, "", body, end)
        return cls(int(match.group(1)), match.group(2), match.group(3), end)


@dataclass
class Run:
    status: int
    stdout: str
    stderr: str
    home: Path
    pid: int
    log_offset: int = 0
    log_end: int = 0

    @property
    def config_folder(self) -> Path:
        """The default config folder, which also holds the log wherever the config folder is moved."""
        return self.home / CONFIG_FOLDER_NAME

    @property
    def log_path(self) -> Path:
        return self.config_folder / LOG_NAME

    def log_bytes(self) -> bytes:
        """What this run appended to the log file (later runs' text is not included)."""
        if not self.log_path.exists():
            return b""
        with open(self.log_path, "rb") as log:
            log.seek(self.log_offset)
            return log.read(max(self.log_end - self.log_offset, 0))

    def log_text(self) -> str:
        return self.log_bytes().decode("utf-8", errors="replace")

    def log_records(self) -> list:
        """Every line this run appended, prefixed or not, with its line end kept apart."""
        return [LogLine.parse(raw) for raw in self.log_text().splitlines(keepends=True)]

    def log_lines(self) -> list:
        """The message part of every line that this run wrote with its own prefix."""
        return [record.text for record in self.log_records() if record.pid == self.pid]

    @property
    def started(self) -> bool:
        """Whether the run got as far as writing its start header."""
        return any(line.startswith(START_HEADER) for line in self.log_lines())

    def arguments_line(self) -> str:
        return next((line for line in self.log_lines() if line.startswith("Arguments:")), "")


def file_size(path: Path) -> int:
    try:
        return path.stat().st_size
    except OSError:
        return 0


class Launcher:
    """Starts the launcher with a clean environment: only what a test names reaches it."""

    def __init__(self, home: Path):
        self.home = home
        self.base_env = {
            "HOME": str(home),
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "LANG": "C.UTF-8",
        }

    def env(self, extra=None, display=None) -> dict:
        """The base environment with extra's entries on top; an entry set to None is removed."""
        env = dict(self.base_env)
        if display:
            env["DISPLAY"] = display
        env.update(extra or {})
        return {k: v for k, v in env.items() if v is not None}

    def command(self, args, wrapper=None, program=None) -> list:
        return list(wrapper or []) + [str(program or BINARY)] + [str(a) for a in args]

    def run(self, *args, env=None, display=None, timeout=30, wrapper=None, stdin=subprocess.DEVNULL,
            cwd=None, program=None) -> Run:
        """Runs the launcher to its end. `wrapper` is an argument vector put in front of the
        launcher's (it must exec the launcher, so the run keeps the process id it started with);
        `program` replaces the binary's path, e.g. by a bare name looked up through the PATH of `env`."""
        full_env = self.env(env, display)
        home = Path(full_env.get("HOME", self.home))
        log_path = home / CONFIG_FOLDER_NAME / LOG_NAME
        log_offset = file_size(log_path)
        process = subprocess.Popen(
            self.command(args, wrapper, program), env=full_env, stdin=stdin, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, cwd=cwd or self.home, start_new_session=True)
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            raise
        # Bytes are decoded without newline translation: some outputs end their lines in "\r\n".
        return Run(process.returncode, out.decode("utf-8", errors="replace"),
                   err.decode("utf-8", errors="replace"), home, process.pid, log_offset, file_size(log_path))
