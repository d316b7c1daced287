"""Prints the launcher's speed figures beside their yardsticks, with the ratios, for a runtime of
about 35 MB and one ten times as large:
  1-2. warm launch (verified cache) less a direct start of the client, against `openssl dgst -md5`
       of the package;
  3.   cold launch (download, checks, extraction) less a direct start of the client, against
       `curl -o` of the package from the same site plus `bsdtar -x` of it;
  4.   `zemlauncher -version` without a display, against `curl --version`;
  5.   peak memory of a warm and a cold launch, against `curl -o` of the same package.
Each figure is the median of runs taken in turn with its yardstick's. Figures only: nothing here
passes or fails. BENCH_ROUNDS sets the rounds of the small runtime (the large one gets a third)."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from fixtures import DEFLATE, EXECUTABLE, STORED, ZipEntry, build_runtime  # noqa: E402
from harness import BINARY  # noqa: E402
from mocksite import CertificateAuthority, MockSite  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "7"))
PACKAGE_BENCH = BINARY.parent / "bench" / "packagebench"
# The launcher's own cost is what is measured: a client that only says it started.
QUICK_CLIENT = b'#!/bin/sh\n: > "$ZEMC_RECORD"\n'


def runtime_files(scale: int) -> list:
    """About 35 MB per unit of `scale`: incompressible libraries stored and deflated, and
    compressible data."""
    files = [ZipEntry("zemc", QUICK_CLIENT, DEFLATE, EXECUTABLE)]
    for number in range(8 * scale):
        files.append(ZipEntry(f"lib/libzem{number}.so", os.urandom(17 << 18), STORED if number % 2 else DEFLATE))
    text = b"".join(b"line %d of the font and locale tables\n" % i for i in range(300000 * scale))
    files.append(ZipEntry("share/zem/tables.txt", text, DEFLATE))
    return files


class Run:
    """One finished process: its wall time and its peak resident memory, as /usr/bin/time tells
    it (the rusage of a child forked from here would count this interpreter's own pages). Any
    other exit status than `expected_status` fails it, unless that is None."""

    def __init__(self, command, env=None, after=lambda: None, expected_status=0):
        with tempfile.NamedTemporaryFile("r") as peak:
            start = time.perf_counter()
            self.status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + command, env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
            after()
            self.seconds = time.perf_counter() - start
            self.peak_kb = int(peak.read().split()[-1])
        if expected_status is not None and self.status != expected_status:
            raise RuntimeError(f"{command[0]} ended with status {self.status}")


def wait_for(path: Path, timeout: float = 30.0) -> None:
    deadline = time.monotonic() + timeout
    while not path.exists():
        if time.monotonic() > deadline:
            raise RuntimeError("the client did not start")
        time.sleep(0.0005)


def fresh(folder: Path) -> None:
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)


def in_turn(rounds: int, **actions) -> dict:
    """Runs the actions one after the other, `rounds` times; each one's list of Runs."""
    runs = {name: [] for name in actions}
    for _ in range(rounds):
        for name, action in actions.items():
            runs[name].append(action())
    return runs


def median_ms(runs) -> float:
    return statistics.median(run.seconds for run in runs) * 1000


def peak_mb(runs) -> float:
    return max(run.peak_kb for run in runs) / 1024


class Bench:
    def __init__(self, scratch: Path, site: MockSite, scale: int):
        self.scratch = scratch / f"x{scale}"
        self.scratch.mkdir()
        runtime = build_runtime(f"zem-bench-{scale}", files=runtime_files(scale))
        runtime.serve(site)
        self.size_mb = len(runtime.zip_data) / (1 << 20)
        self.zip_path = self.scratch / runtime.zip_name
        self.zip_path.write_bytes(runtime.zip_data)
        self.zip_url = f"http://127.0.0.1:{site.http_port}/zem/packages/{runtime.zip_name}"
        self.url = (f"zem12://127.0.0.1:{site.http_port}/launch?protocol=H/bench&requires={runtime.name}"
                    "&param1=-session%20bench")
        self.record = self.scratch / "record"

    def launch(self, home: Path, prepare=lambda: None):
        def run():
            prepare()
            self.record.unlink(missing_ok=True)
            env = {"HOME": str(home), "PATH": "/usr/bin:/bin", "ZEMC_RECORD": str(self.record)}
            return Run([str(BINARY), self.url], env, lambda: wait_for(self.record))
        return run

    def direct(self, client: Path):
        def run():
            self.record.unlink(missing_ok=True)
            return Run([str(client), "-session", "bench"], {"ZEMC_RECORD": str(self.record)})
        return run

    def download_and_extract(self):
        out = self.scratch / "tool-extract"
        download = self.scratch / "download.zip"

        def run():
            fresh(out)
            curl = Run(["curl", "-s", "-o", str(download), self.zip_url])
            bsdtar = Run(["bsdtar", "-xf", str(download), "-C", str(out)])
            curl.seconds += bsdtar.seconds
            return curl
        return run

    def measure(self, rounds: int) -> dict:
        warm_home, cold_home = self.scratch / "warm", self.scratch / "cold"
        warm_home.mkdir()
        self.launch(warm_home)()  # fills the cache
        client = next((warm_home / ".zemc-webcache").glob("*-cache")) / "zemc"
        md5 = ["openssl", "dgst", "-md5", str(self.zip_path)]
        runs = in_turn(rounds, warm=self.launch(warm_home), direct=self.direct(client), md5=lambda: Run(md5))
        runs.update(in_turn(rounds, cold=self.launch(cold_home, lambda: fresh(cold_home)),
                            tools=self.download_and_extract()))
        return runs

    def details(self, rounds: int) -> dict:
        """The launcher's package digests and extraction alone, in process."""
        lines = subprocess.run([str(PACKAGE_BENCH), str(self.zip_path), str(self.scratch), str(rounds)],
                               check=True, capture_output=True, text=True).stdout.splitlines()
        return {name: float(seconds) * 1000 for name, seconds in (line.split() for line in lines)}


def ratio_line(label: str, value: float, yardstick_label: str, yardstick: float) -> str:
    return f"  {label:<44} {value:8.1f} ms   {yardstick_label:<30} {yardstick:8.1f} ms   ratio {value / yardstick:5.2f}"


def report(bench: Bench, runs: dict, rounds: int) -> None:
    direct = median_ms(runs["direct"])
    print(f"runtime package {bench.size_mb:.0f} MB, medians of {rounds} rounds "
          f"(client started directly: {direct:.1f} ms)")
    print(ratio_line("warm launch - direct client start", median_ms(runs["warm"]) - direct,
                     "openssl dgst -md5", median_ms(runs["md5"])))
    print(ratio_line("cold launch - direct client start", median_ms(runs["cold"]) - direct,
                     "curl -o + bsdtar -x", median_ms(runs["tools"])))
    print(f"  peak memory: warm launch {peak_mb(runs['warm']):.1f} MB, cold launch {peak_mb(runs['cold']):.1f} MB, "
          f"curl -o {peak_mb(runs['tools']):.1f} MB")
    details = bench.details(rounds)
    print(f"  in process: package digests {details['digests']:.1f} ms (MD5 alone {details['md5']:.1f} ms, "
          f"SHA-256 alone {details['sha256']:.1f} ms), extraction {details['extract']:.1f} ms")


def startup(rounds: int) -> None:
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    runs = in_turn(rounds, launcher=lambda: Run([str(BINARY), "-version"], env),
                   curl=lambda: Run(["curl", "--version"], env))
    print(f"start-up without a display, medians of {rounds} rounds")
    print(ratio_line("zemlauncher -version", median_ms(runs["launcher"]), "curl --version", median_ms(runs["curl"])))
    print(f"  peak memory: zemlauncher {peak_mb(runs['launcher']):.1f} MB, curl {peak_mb(runs['curl']):.1f} MB")


def main() -> int:
    with tempfile.TemporaryDirectory(prefix="zembench-") as scratch:
        scratch = Path(scratch)
        site = MockSite(CertificateAuthority(scratch / "ca"))
        try:
            site.route("/zem/api/v1/events/", 200, body="{}")
            startup(ROUNDS * 3)
            for scale, rounds in ((1, ROUNDS), (10, max(1, ROUNDS // 3))):
                bench = Bench(scratch, site, scale)
                report(bench, bench.measure(rounds), rounds)
                shutil.rmtree(bench.scratch, ignore_errors=True)
        finally:
            site.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
