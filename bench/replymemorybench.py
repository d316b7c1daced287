"""Prints the launcher's peak memory for long texts from the site beside their size:
  1. the reply to the registration's login request, "\\r\\n" repeated to 1, 4 and 16 MiB, which the
     log quotes whole (one prefixed line per "\\r\\n", some twenty times the reply), at the default
     level, with -v and with -dv;
  2. a launch reply whose launch URL carries a value of "%26" (an encoded "&") of 1, 4 and 15 MiB.
Each figure is the median of the peak resident memory that GNU time reports over the rounds; "above
base" is the part above the same run with a text of a few bytes, and the ratio sets it against the
text's size. Figures only: nothing here passes or fails. BENCH_ROUNDS sets the rounds."""
import json
import os
import shutil
import statistics
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "bench"))

from harness import BINARY  # noqa: E402
from launchbench import Run  # noqa: E402
from mocksite import CertificateAuthority, MockSite  # noqa: E402
from test_autoregistration import LOGIN_PATH, REUSED, UNKNOWN_USER, registering_arguments  # noqa: E402
from test_launch_request import CREDENTIALS, LAUNCH_PATH  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
MIB = 1 << 20
JSON_TYPE = [("Content-Type", "application/json")]


def fresh_site(site: MockSite) -> None:
    """The site with no answers but the events', none left over from a round before."""
    site.reset()
    site.route("/zem/api/v1/events/", 200, body="{}")


def peak_mib(scratch: Path, arguments: list, prepare) -> tuple:
    """(median peak in MiB, exit status) of the launcher run with `arguments` in fresh homes, the
    site's answers set by `prepare` before each round."""
    peaks, statuses = [], set()
    for _ in range(ROUNDS):
        prepare()
        home = scratch / "home"
        shutil.rmtree(home, ignore_errors=True)
        home.mkdir()
        env = {"HOME": str(home), "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        run = Run([str(BINARY)] + arguments, env, expected_status=None)
        peaks.append(run.peak_kb / 1024)
        statuses.add(run.status)
    shutil.rmtree(scratch / "home", ignore_errors=True)
    if len(statuses) != 1:
        raise RuntimeError(f"the rounds ended with the statuses {sorted(statuses)}")
    return statistics.median(peaks), statuses.pop()


def print_figures(label: str, sizes: list, measure) -> None:
    """One line per size: the peak, the part above the base (the smallest size) and its ratio."""
    base, base_status = measure(sizes[0])
    print(f"  {label:<10} {sizes[0]:>9} B     peak {base:7.1f} MiB   (base)")
    for size in sizes[1:]:
        peak, status = measure(size)
        if status != base_status:
            raise RuntimeError(f"a text of {size} bytes ended with status {status}, the base with {base_status}")
        above = peak - base
        print(f"  {label:<10} {size / MIB:>9.0f} MiB   peak {peak:7.1f} MiB   above base {above:7.1f} MiB   "
              f"ratio {above / (size / MIB):5.2f}")


def login_replies(scratch: Path, site: MockSite) -> None:
    print(f'login reply of "\\r\\n" repeated, logged whole; medians of {ROUNDS} rounds')
    for level in ((), ("-v",), ("-dv",)):
        def measure(size, level=level):
            def prepare():
                fresh_site(site)
                site.sequence(LAUNCH_PATH, [UNKNOWN_USER, REUSED], method="POST")
                site.route(LOGIN_PATH, 200, JSON_TYPE, "\r\n" * (size // 2), method="POST")
            return peak_mib(scratch, registering_arguments(site, *level), prepare)
        print_figures(level[0] if level else "default", [2, 1 * MIB, 4 * MIB, 16 * MIB], measure)


def launch_url_values(scratch: Path, site: MockSite) -> None:
    print(f'launch URL with a value of "%26" repeated; medians of {ROUNDS} rounds')

    def measure(size):
        url = (f"zem12://127.0.0.1:{site.http_port}/launch?param1=-x&requires=rt1&protocol=D/u/i2&param2="
               + "%26" * (size // 3))
        reply = json.dumps({"uriZemLauncher": url, "launchCmdLine": "zemc -x"})

        def prepare():
            fresh_site(site)
            site.route(LAUNCH_PATH, 200, JSON_TYPE, reply, method="POST")
        return peak_mib(scratch, ["-action", "launch", "-url", f"http://127.0.0.1:{site.http_port}", *CREDENTIALS,
                                  "-profileid", "p1", "-nogui"], prepare)
    print_figures("default", [3, 1 * MIB, 4 * MIB, 15 * MIB], measure)


def main() -> int:
    with tempfile.TemporaryDirectory(prefix="zembench-") as scratch:
        scratch = Path(scratch)
        site = MockSite(CertificateAuthority(scratch / "ca"))
        try:
            login_replies(scratch, site)
            launch_url_values(scratch, site)
        finally:
            site.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
