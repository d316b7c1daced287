import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import BINARY, Launcher  # noqa: E402
from policies import Policies, namespace_command  # noqa: E402


# The daemons some tests start (danted, krb5kdc, kdb5_util) live in /usr/sbin, which is not on an
# ordinary user's PATH.
for _folder in ("/usr/sbin", "/sbin"):
    if _folder not in os.environ.get("PATH", "").split(":"):
        os.environ["PATH"] = os.environ.get("PATH", "") + ":" + _folder

ALLOWED_SKIPS = Path(__file__).resolve().parent / "allowed_skips.txt"
_unlisted_skips = []


def allowed_skips() -> list:
    lines = (line.split("#", 1)[0].strip() for line in ALLOWED_SKIPS.read_text().splitlines())
    return [line for line in lines if line]


def pytest_sessionstart(session):
    if not BINARY.exists():
        pytest.exit(f"launcher binary not built: {BINARY}", returncode=2)


def pytest_runtest_logreport(report):
    """Keeps every skip (not an expected failure) that is not on the allow-list."""
    if report.skipped and not hasattr(report, "wasxfail"):
        if not any(report.nodeid.startswith(allowed) for allowed in allowed_skips()):
            _unlisted_skips.append(report.nodeid)


def pytest_sessionfinish(session, exitstatus):
    # In CI a skip hides a fault: the run fails unless the allow-list explains it.
    if os.environ.get("CI") and _unlisted_skips and session.exitstatus == 0:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_terminal_summary(terminalreporter):
    if os.environ.get("CI") and _unlisted_skips:
        terminalreporter.section("skips not on tests/e2e/allowed_skips.txt (CI fails on them)")
        for nodeid in _unlisted_skips:
            terminalreporter.line(nodeid)


@pytest.fixture
def home(tmp_path) -> Path:
    folder = tmp_path / "home"
    folder.mkdir()
    return folder


@pytest.fixture
def launcher(home) -> Launcher:
    return Launcher(home)


@pytest.fixture(scope="session")
def mount_namespace() -> tuple:
    namespace = namespace_command()
    if isinstance(namespace, str):
        pytest.skip(namespace)
    return namespace


@pytest.fixture
def policies(tmp_path, mount_namespace) -> Policies:
    """Policies files for this test; pass `policies.wrapper` to launcher.run. With nothing
    written, the run sees no policies file at all."""
    root = tmp_path / "etc-opt"
    root.mkdir()
    return Policies(root, mount_namespace)
