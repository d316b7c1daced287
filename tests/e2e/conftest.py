import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import BINARY, Launcher  # noqa: E402
from policies import Policies, namespace_command  # noqa: E402


def pytest_sessionstart(session):
    if not BINARY.exists():
        pytest.exit(f"launcher binary not built: {BINARY}", returncode=2)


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
