"""A client, or a newer launcher the site requires, that cannot be executed: the run shows why, as
it shows its other failures, and on a file system mounted noexec it says how the administrator can
move the runtime."""
import errno
import os
import subprocess
from pathlib import Path

import pytest

from fixtures import DEFLATE, EXECUTABLE, ZipEntry, build_runtime
from gui import PRODUCT_TITLE, display  # noqa: F401  (display is a fixture)
from launchers import build_launcher
from mocksite import mock_site, site, site_ca, verify_url  # noqa: F401  (fixtures)
from test_launch import launch, signed, url_for  # noqa: F401  (fixtures)

NOEXEC_HINT = ("Its folder lies on a file system mounted with noexec, where no program may run. Your administrator "
               "can move the runtime to another folder with the BinaryStorageFolder policy.")
# In the run's private mount namespace: the policies' own /etc/opt, and a noexec tmpfs over the
# folder that the policy names. The script execs the launcher, which keeps the process id.
MOUNT_SCRIPT = ('mount --bind "$1" /etc/opt && mount -t tmpfs -o noexec,size=64m tmpfs "$2" && shift 2 '
                '&& exec "$@"')


@pytest.fixture
def noexec_root(policies, mount_namespace, tmp_path) -> tuple:
    """The runtime root on a noexec tmpfs: (folder, wrapper that runs the launcher with it)."""
    root = tmp_path / "noexec-runtimes"
    root.mkdir()
    policies.write(BinaryStorageFolder=str(root))
    return root, list(mount_namespace) + ["sh", "-c", MOUNT_SCRIPT, "sh", str(policies.root), str(root)]


def cannot_execute(client: Path, reason: int) -> str:
    return f"The client {client} cannot be executed: {os.strerror(reason)}."


def test_noexec_runtime_root_is_named_with_the_way_out(launch, site, signed, noexec_root):
    root, wrapper = noexec_root
    signed.serve(site)
    run = launch.run(url_for(site, signed), wrapper=wrapper)
    client = root / f"{signed.zip_name}-cache" / "zemc"
    assert run.status == 255
    assert f"{cannot_execute(client, errno.EACCES)}\n{NOEXEC_HINT}" in run.stderr
    assert "Error zemc did not start. status = -1" in run.log_lines()
    assert launch.events() == [("LauncherStartLaunch", None), ("LauncherEndLaunchError", str(errno.EACCES))]
    assert launch.client(timeout=0.2) is None


def test_newer_launcher_on_a_noexec_runtime_root_is_named_with_the_way_out(launcher, site, noexec_root):
    """The launcher version the site requires is fetched into the same root, and cannot run either."""
    root, wrapper = noexec_root
    build_launcher("13.0.0.1").serve(site)
    run = launcher.run(verify_url(site.http_port, letter="H", extra="&version=13.0.0.1"), wrapper=wrapper)
    newer = root / "zemlauncher-13.0.0.1-linux-x64.zip-cache" / "zemlauncher"
    assert run.status == 1
    assert f"The launcher {newer} cannot be executed: {os.strerror(errno.EACCES)}.\n{NOEXEC_HINT}" in run.stderr
    assert "Error zemlauncher did not start. status = -1" in run.log_lines()


def test_noexec_runtime_root_is_shown_in_a_box(display, launch, site, signed, noexec_root):
    _, wrapper = noexec_root
    signed.serve(site)
    process = subprocess.Popen(launch.launcher.command([url_for(site, signed)], wrapper),
                               env=launch.launcher.env({"ZEMC_RECORD": str(launch.record), **display.env()}),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               cwd=launch.launcher.home)
    display.processes.append(process)
    box = display.dialog_of(process, PRODUCT_TITLE)
    assert process.poll() is None, "the run ended without waiting for the box"
    # The event is posted before the box is shown.
    assert launch.events()[-1] == ("LauncherEndLaunchError", str(errno.EACCES))
    display.press(box, "Return")
    status, out, err = display.finish(process)
    assert status == 255
    assert "cannot be executed" not in out + err
    assert NOEXEC_HINT in launch.launcher.home.joinpath(".zemc-webcache", "zemlauncher.log").read_text()


def test_a_client_that_is_no_program_gets_no_noexec_hint(launch, site):
    runtime = build_runtime("zem-noprogram", files=[ZipEntry("zemc", b"\x00\x01 not a program", DEFLATE, EXECUTABLE)])
    runtime.serve(site)
    run = launch.run(url_for(site, runtime))
    client = launch.cache / f"{runtime.zip_name}-cache" / "zemc"
    assert run.status == 255
    assert cannot_execute(client, errno.ENOEXEC) in run.stderr
    assert NOEXEC_HINT not in run.stderr
