"""Prints how long root's `-action cleanup` of a shared runtime root takes when another user holds
its entries, beside the same cleaning of entries nobody holds:
  - 20 runtime folders of a root of mode 1777, each held by a process of another user whose taker
    has ended (as a client holds its folder once its launcher is gone), so that every holder is
    found only among the open files of the processes;
  - 8 processes of that user keeping 10000 descriptors open each, started before the holder, so
    that a search in the order of the process ids reads all of them before it finds it.
Each figure is the median of the rounds (BENCH_ROUNDS, 5 unless set); with `--against PROGRAM`
the same is measured for another build of the launcher, with the ratio of the held cleanings.
Figures only: nothing here passes or fails. Needs root (the other user is taken with setpriv)."""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from harness import BINARY  # noqa: E402
from policies import Policies, namespace_command  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
ENTRIES = 20
BUSY_PROCESSES = 8
DESCRIPTORS = 10000
OTHER_USER = 65534
AS_OTHER_USER = ["setpriv", f"--reuid={OTHER_USER}", f"--regid={OTHER_USER}", "--clear-groups", "--"]

# Keeps argv[1] descriptors open, says so on standard output, and holds on until its standard input ends.
BUSY = r"""
import os, resource, sys
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held = [os.open("/dev/null", os.O_RDONLY) for _ in range(int(sys.argv[1]))]
print("ready", flush=True)
sys.stdin.read()
"""

# Locks every folder it is given exclusively and hands the locks to a child that keeps them; the
# taker ends at once. The child says it is ready and holds on until its standard input ends.
HOLDER = r"""
import fcntl, os, sys
held = []
for path in sys.argv[1:]:
    descriptor = os.open(path, os.O_RDONLY)
    fcntl.flock(descriptor, fcntl.LOCK_EX)
    held.append(descriptor)
if os.fork() != 0:
    os._exit(0)
print("ready", flush=True)
sys.stdin.read()
"""


def started(command: list) -> subprocess.Popen:
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    if process.stdout.readline() != b"ready\n":
        raise RuntimeError(f"{command[-1]} did not start")
    return process


def make_entries(root: Path) -> list:
    """The runtime folders a cleaning removes, as root's runs leave them."""
    folders = []
    for number in range(ENTRIES):
        folder = root / f"zemc-bench-{number}.zip-cache"
        (folder / "lib").mkdir(parents=True, exist_ok=True)
        (folder / "zemc").write_text("#!/bin/sh\n")
        (folder / "lib" / "libzem.so").write_bytes(bytes(4096))
        folders.append(folder)
    return folders


def shared_root(scratch: Path, name: str) -> Path:
    root = scratch / name
    root.mkdir()
    root.chmod(0o1777)
    return root


class Cleaning:
    """Root's cleaning of one shared root with one launcher program."""

    def __init__(self, scratch: Path, root: Path, namespace: tuple):
        etc_opt = scratch / f"etc-{root.name}"
        etc_opt.mkdir()
        self.policies = Policies(etc_opt, namespace)
        self.policies.write(BinaryStorageFolder=str(root))
        self.home = scratch / f"home-{root.name}"
        self.home.mkdir()

    def seconds(self, program: Path) -> float:
        env = {"HOME": str(self.home), "PATH": "/usr/bin:/bin"}
        self.log().unlink(missing_ok=True)
        start = time.perf_counter()
        status = subprocess.run(self.policies.wrapper + [str(program), "-action", "cleanup"], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode
        seconds = time.perf_counter() - start
        if status != 0:
            raise RuntimeError(f"{program} ended with status {status}")
        return seconds

    def log(self) -> Path:
        return self.home / ".zemc-webcache" / "zemlauncher.log"

    def holders_named(self) -> str:
        """How the last run named the holders of the entries it left."""
        left = [text for text in self.log().read_text(errors="replace").splitlines() if text.endswith(" holds it")]
        unknown = sum(text.endswith(": another process holds it") for text in left)
        return f"{len(left) - unknown} named, {unknown} as another process"


def measure(program: Path, held: Cleaning, free: Cleaning, free_root: Path, rounds: int) -> tuple:
    """Medians in ms of the held and of the free cleaning, taken in turn."""
    held_runs, free_runs = [], []
    for _ in range(rounds):
        held_runs.append(held.seconds(program))
        make_entries(free_root)
        free_runs.append(free.seconds(program))
    return statistics.median(held_runs) * 1000, statistics.median(free_runs) * 1000


def report(program: Path, held: Cleaning, figures: tuple) -> None:
    held_ms, free_ms = figures
    print(f"  {program}")
    print(f"    held {held_ms:9.1f} ms   not held {free_ms:8.1f} ms   difference {held_ms - free_ms:9.1f} ms   "
          f"holders: {held.holders_named()}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--against", type=Path, help="another build of the launcher to measure beside this one")
    arguments = parser.parse_args()
    namespace = namespace_command()
    if os.geteuid() != 0 or isinstance(namespace, str):
        print("lock holders: needs root and a private mount namespace; not measured")
        return 0
    with tempfile.TemporaryDirectory(prefix="zemlockbench-") as scratch:
        scratch = Path(scratch)
        scratch.chmod(0o711)
        held_root, free_root = shared_root(scratch, "held"), shared_root(scratch, "free")
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        descriptors = min(DESCRIPTORS, hard - 64)
        busy = [started(AS_OTHER_USER + [sys.executable, "-c", BUSY, str(descriptors)])
                for _ in range(BUSY_PROCESSES)]
        holder = started(AS_OTHER_USER + [sys.executable, "-c", HOLDER] + [str(f) for f in make_entries(held_root)])
        try:
            held, free = Cleaning(scratch, held_root, namespace), Cleaning(scratch, free_root, namespace)
            print(f"root's cleanup of a shared root, {ENTRIES} entries held by another user's process whose taker "
                  f"ended, {BUSY_PROCESSES} processes with {descriptors} descriptors open each; "
                  f"medians of {ROUNDS} rounds")
            figures = measure(BINARY, held, free, free_root, ROUNDS)
            report(BINARY, held, figures)
            if arguments.against:
                before = measure(arguments.against, held, free, free_root, max(1, ROUNDS // 2))
                report(arguments.against, held, before)
                print(f"  held cleaning, the other build / this one: ratio {before[0] / figures[0]:.1f}")
        finally:
            for process in busy + [holder]:
                process.stdin.close()
                process.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
