"""Prints the launcher's speed figures for a runtime of about 35 MB: warm and cold launches
against starting the client directly, the package check against `openssl dgst`, and the
extraction against `bsdtar -x` and `unzip`. Figures only; nothing here passes or fails."""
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

from fixtures import (DEFLATE, EXECUTABLE, FAKE_CLIENT, STORED, ZipEntry, build_runtime,  # noqa: E402
                      wait_for_record)
from harness import BINARY  # noqa: E402
from mocksite import CertificateAuthority, MockSite  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "7"))
PACKAGE_BENCH = BINARY.parent / "bench" / "packagebench"


def runtime_files() -> list:
    """About 35 MB: incompressible libraries stored and deflated, and compressible data."""
    files = [ZipEntry("zemc", FAKE_CLIENT.encode(), DEFLATE, EXECUTABLE)]
    for number in range(8):
        files.append(ZipEntry(f"lib/libzem{number}.so", os.urandom(17 << 18), STORED if number % 2 else DEFLATE))
    text = b"".join(b"line %d of the font and locale tables\n" % i for i in range(300000))
    files.append(ZipEntry("share/zem/tables.txt", text, DEFLATE))
    return files


def median_seconds(action, prepare=lambda: None) -> float:
    times = []
    for _ in range(ROUNDS):
        prepare()
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def timed_launch(url: str, home: Path, record: Path):
    env = {"HOME": str(home), "PATH": "/usr/bin:/bin", "ZEMC_RECORD": str(record)}

    def launch():
        record.unlink(missing_ok=True)
        subprocess.run([str(BINARY), url], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True, timeout=120)
        if wait_for_record(record, 30) is None:
            raise RuntimeError("the client did not start")
    return launch


def direct_start(client: Path, record: Path):
    def start():
        record.unlink(missing_ok=True)
        subprocess.run([str(client), "-session", "bench"], env={"ZEMC_RECORD": str(record)}, check=True)
        wait_for_record(record, 30)
    return start


def tool_seconds(command, prepare=lambda: None) -> float:
    return median_seconds(lambda: subprocess.run(command, check=True, stdout=subprocess.DEVNULL), prepare)


def fresh(folder: Path):
    def prepare():
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
    return prepare


def main() -> int:
    with tempfile.TemporaryDirectory(prefix="zembench-") as scratch:
        scratch = Path(scratch)
        runtime = build_runtime("zem-bench-runtime", files=runtime_files())
        zip_path = scratch / runtime.zip_name
        zip_path.write_bytes(runtime.zip_data)
        size_mb = len(runtime.zip_data) / (1 << 20)
        site = MockSite(CertificateAuthority(scratch / "ca"))
        try:
            runtime.serve(site)
            site.route("/zem/api/v1/events/", 200, body="{}")
            url = f"zem12://127.0.0.1:{site.http_port}/launch?protocol=H/bench&requires={runtime.name}&param1=-session%20bench"
            record = scratch / "record.json"
            warm_home = scratch / "warm"
            warm_home.mkdir()
            timed_launch(url, warm_home, record)()  # fills the cache
            warm = median_seconds(timed_launch(url, warm_home, record))
            cold_home = scratch / "cold"
            cold = median_seconds(timed_launch(url, cold_home, record), fresh(cold_home))
            client = next((warm_home / ".zemc-webcache").glob("*-cache")) / "zemc"
            direct = median_seconds(direct_start(client, record))
        finally:
            site.stop()

        print(f"runtime package: {size_mb:.1f} MB, median of {ROUNDS} rounds")
        print(f"warm launch (verified cache):  {warm * 1000:8.1f} ms")
        print(f"client started directly:       {direct * 1000:8.1f} ms")
        print(f"cold launch (download, check, extract): {cold * 1000:8.1f} ms")

        figures = dict(line.split() for line in subprocess.run(
            [str(PACKAGE_BENCH), str(zip_path), str(scratch), str(ROUNDS)], check=True,
            capture_output=True, text=True).stdout.splitlines())
        md5_tool = tool_seconds(["openssl", "dgst", "-md5", str(zip_path)])
        sha_tool = tool_seconds(["openssl", "dgst", "-sha256", str(zip_path)])
        print(f"package check MD5:     launcher {size_mb / float(figures['md5']):7.0f} MB/s, "
              f"openssl dgst {size_mb / md5_tool:7.0f} MB/s")
        print(f"package check SHA-256: launcher {size_mb / float(figures['sha256']):7.0f} MB/s, "
              f"openssl dgst {size_mb / sha_tool:7.0f} MB/s")
        out = scratch / "tool-extract"
        line = f"extraction:            launcher {size_mb / float(figures['extract']):7.0f} MB/s"
        for name, command in (("bsdtar -x", ["bsdtar", "-xf", str(zip_path), "-C", str(out)]),
                              ("unzip", ["unzip", "-q", "-o", str(zip_path), "-d", str(out)])):
            if shutil.which(command[0]):
                line += f", {name} {size_mb / tool_seconds(command, fresh(out)):7.0f} MB/s"
            else:
                line += f", {name} not installed"
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
