"""Runs one whole launch on this machine: a local site on 127.0.0.1 serves a signed demo
runtime, and the launcher is started with a "zem12://" launch URL for it, as a browser would."""
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))

from fixtures import EXECUTABLE, PRIVATE_KEY, ZipEntry, build_runtime  # noqa: E402
from harness import BINARY  # noqa: E402
from mocksite import CertificateAuthority, MockSite  # noqa: E402

DEMO_CLIENT = b"""#!/bin/sh
# The demo's native client: shows that it was started, and with what.
echo "zemc: started in $(pwd)"
for argument in "$@"; do echo "zemc:   argument: $argument"; done
"""


def main() -> int:
    with tempfile.TemporaryDirectory(prefix="zemdemo-") as scratch:
        scratch = Path(scratch)
        home = scratch / "home"
        home.mkdir()
        signed = PRIVATE_KEY.exists()
        runtime = build_runtime("zem-demo-runtime", signed=signed,
                                files=[ZipEntry("zemc", DEMO_CLIENT, mode=EXECUTABLE)])
        site = MockSite(CertificateAuthority(scratch / "ca"))
        try:
            runtime.serve(site)
            site.route("/zem/api/v1/events/", 200, body="{}")
            param2 = "" if signed else f"&param2={runtime.manifest_md5}"
            url = (f"zem12://127.0.0.1:{site.http_port}/launch?protocol=H/demo"
                   f"&requires={runtime.name}&param1=-session%20demo%20-title%20%22Hello%20there%22{param2}")
            print(f"Launching {url}")
            status = subprocess.run([str(BINARY), url], env={"HOME": str(home), "PATH": "/usr/bin:/bin"},
                                    timeout=60).returncode
            time.sleep(0.5)  # the client runs on its own; give it a moment to speak
            print(f"zemlauncher ended with status {status}")
            for entry in site.journal:
                print(f"site: {entry.method} {entry.target}")
            print(f"cache: {sorted(p.name for p in (home / '.zemc-webcache').iterdir())}")
            return status
        finally:
            site.stop()


if __name__ == "__main__":
    sys.exit(main())
