import os
import pwd
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import BINARY, CONFIG_FOLDER_NAME, Launcher  # noqa: E402
from policies import Policies, namespace_command  # noqa: E402


# The daemons some tests start (danted, krb5kdc, kdb5_util) live in /usr/sbin, which is not on an
# ordinary user's PATH.
for _folder in ("/usr/sbin", "/sbin"):
    if _folder not in os.environ.get("PATH", "").split(":"):
        os.environ["PATH"] = os.environ.get("PATH", "") + ":" + _folder

ALLOWED_SKIPS = Path(__file__).resolve().parent / "allowed_skips.txt"
_unlisted_skips = []
# The config folders of the real home: no test may make or change one.
REAL_CONFIG_FOLDERS = sorted({Path(home) / CONFIG_FOLDER_NAME
                              for home in (os.environ.get("HOME"), pwd.getpwuid(os.getuid()).pw_dir) if home})
_real_config_before = {}
_real_config_changed = []


def folder_state(folder: Path):
    """Names, sizes and times of what a folder holds, or None when there is none."""
    if not folder.is_dir():
        return None
    return sorted((entry.name, entry.stat().st_size, entry.stat().st_mtime_ns)
                  for entry in folder.iterdir() if entry.is_file())


def allowed_skips() -> list:
    lines = (line.split("#", 1)[0].strip() for line in ALLOWED_SKIPS.read_text().splitlines())
    return [line for line in lines if line]


def pytest_sessionstart(session):
    if not BINARY.exists():
        pytest.exit(f"launcher binary not built: {BINARY}", returncode=2)
    for folder in REAL_CONFIG_FOLDERS:
        _real_config_before[folder] = folder_state(folder)


def pytest_runtest_logreport(report):
    """Keeps every skip (not an expected failure) that is not on the allow-list."""
    if report.skipped and not hasattr(report, "wasxfail"):
        if not any(report.nodeid.startswith(allowed) for allowed in allowed_skips()):
            _unlisted_skips.append(report.nodeid)


def pytest_sessionfinish(session, exitstatus):
    # In CI a skip hides a fault: the run fails unless the allow-list explains it.
    if os.environ.get("CI") and _unlisted_skips and session.exitstatus == 0:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
    _real_config_changed.extend(folder for folder, before in _real_config_before.items()
                                if folder_state(folder) != before)
    if _real_config_changed and session.exitstatus == 0:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_terminal_summary(terminalreporter):
    if os.environ.get("CI") and _unlisted_skips:
        terminalreporter.section("skips not on tests/e2e/allowed_skips.txt (CI fails on them)")
        for nodeid in _unlisted_skips:
            terminalreporter.line(nodeid)
    if _real_config_changed:
        terminalreporter.section("the tests wrote into the real home (every run needs a HOME of its own)")
        for folder in _real_config_changed:
            terminalreporter.line(str(folder))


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
