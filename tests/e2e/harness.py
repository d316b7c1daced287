"""Runs the real zemlauncher binary in a fresh home folder and reads what it left behind."""
import os
import re
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BINARY = Path(os.environ.get("ZEMLAUNCHER_BIN", REPO / "build" / "zemlauncher"))
LOG_NAME = "zemlauncher.log"
LINE_PREFIX = re.compile(r"^\[(\d{8})::([^\]]*)\] ?(.*)$")


@dataclass
class Run:
    status: int
    stdout: str
    stderr: str
    home: Path
    pid_lines: list = field(default_factory=list)

    @property
    def config_folder(self) -> Path:
        return self.home / ".zemc-webcache"

    @property
    def log_path(self) -> Path:
        return self.config_folder / LOG_NAME

    def log_text(self) -> str:
        return self.log_path.read_text(errors="replace") if self.log_path.exists() else ""

    def log_lines(self) -> list:
        """The message part of every prefixed line, with the "\\r" of the line end taken off."""
        lines = []
        for raw in self.log_text().split("\n"):
            match = LINE_PREFIX.match(raw)
            if match:
                lines.append(match.group(3).rstrip("\r"))
        return lines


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
        env = dict(self.base_env)
        if display:
            env["DISPLAY"] = display
        env.update(extra or {})
        return {k: v for k, v in env.items() if v is not None}

    def command(self, args, wrapper=None) -> list:
        return list(wrapper or []) + [str(BINARY)] + [str(a) for a in args]

    def run(self, *args, env=None, display=None, timeout=30, wrapper=None, stdin=subprocess.DEVNULL,
            cwd=None) -> Run:
        completed = subprocess.run(
            self.command(args, wrapper), env=self.env(env, display), stdin=stdin,
            capture_output=True, text=True, timeout=timeout, cwd=cwd or self.home)
        return Run(completed.returncode, completed.stdout, completed.stderr, self.home)
