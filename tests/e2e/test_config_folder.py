"""The config folder holds the client's working folders and the verbose markers: a run uses it only
when no one but the user can change it, judged as a runtime root is, and otherwise ends naming it,
its owner and the way out, before a marker there can switch anything on."""
import os
import pwd
from pathlib import Path

import pytest

from fixtures import build_runtime
from harness import CONFIG_FOLDER_NAME
from mocksite import mock_site, site, site_ca  # noqa: F401
from test_cleanup import UNPRIVILEGED_ID, shared_root  # noqa: F401
from test_launch import url_for

THEM = f"user {pwd.getpwuid(UNPRIVILEGED_ID).pw_name} (uid {UNPRIVILEGED_ID})"
ME = f"user {pwd.getpwuid(os.geteuid()).pw_name} (uid {os.geteuid()})"
ELSEWHERE = "Use a config folder of your own (a ConfigStorageFolder policy with %HOME% or %USER% in it)."


@pytest.fixture(scope="module")
def runtime():
    return build_runtime("zemc-cfg-1")


def give_to_them(path: Path) -> None:
    os.lchown(path, UNPRIVILEGED_ID, UNPRIVILEGED_ID)


def their_folder(shared: Path, elsewhere: Path) -> Path:
    folder = shared / CONFIG_FOLDER_NAME
    folder.mkdir()
    folder.chmod(0o777)
    give_to_them(folder)
    return folder


def their_link(shared: Path, elsewhere: Path) -> Path:
    link = shared / CONFIG_FOLDER_NAME
    link.symlink_to(elsewhere)
    give_to_them(link)
    return link


def own_folder_anyone_may_write(shared: Path, elsewhere: Path) -> Path:
    """Writable by all with the sticky bit, as a shared runtime root may be: the markers in it could
    still be anyone's."""
    folder = shared / CONFIG_FOLDER_NAME
    folder.mkdir()
    folder.chmod(0o1777)
    return folder


REFUSED = {
    "theirs": (their_folder, "{folder}/ belongs to " + THEM, ELSEWHERE),
    "their link to a folder of mine": (their_link, "{folder}/ lies in {folder}, which belongs to " + THEM,
                                       ELSEWHERE),
    "mine, writable by all": (own_folder_anyone_may_write, "{folder}/ can be changed by other users (owner " + ME + ")",
                              "Make it writable by you alone (chmod g-w,o-w {folder}) or remove it."),
}


@pytest.mark.parametrize("make, reason, way_out", REFUSED.values(), ids=REFUSED.keys())
def test_a_config_folder_others_can_change_is_never_used(launcher, site, runtime, policies, shared_root, tmp_path,
                                                         make, reason, way_out):
    runtime.serve(site)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    folder = make(shared_root, elsewhere)
    marker = folder / ".zemlauncher-debugverbose"
    if not folder.is_symlink():
        marker.touch()
        give_to_them(marker)
    policies.write(ConfigStorageFolder=str(shared_root))
    # The log's folder, which stays in the home folder.
    (launcher.home / CONFIG_FOLDER_NAME).mkdir()
    record = tmp_path / "client.json"
    run = launcher.run(url_for(site, runtime), wrapper=policies.wrapper, env={"ZEMC_RECORD": str(record)})
    assert run.status == 2
    message = f"The folder {reason.format(folder=folder)}, so the launcher does not use it. " + \
        way_out.format(folder=folder)
    assert message in run.stderr and message in run.log_text()
    assert not record.exists()
    # Their marker switched nothing on, and the run ended before it asked the site anything.
    assert "Argv[" not in run.log_text() and "DEBUG" not in run.log_text()
    assert site.requests("/zem/") == []
    assert sorted(p.name for p in folder.iterdir()) == ([] if folder.is_symlink() else [marker.name])
    assert list(elsewhere.iterdir()) == []


@pytest.mark.parametrize("args, status", [
    (["-version"], 0),
    ([], 1),
    (["-startverboselogging"], 2),
])
def test_only_runs_that_use_the_config_folder_end_for_it(launcher, policies, shared_root, args, status):
    folder = their_folder(shared_root, shared_root)
    policies.write(ConfigStorageFolder=str(shared_root))
    run = launcher.run(*args, wrapper=policies.wrapper)
    assert run.status == status
    assert (f"The folder {folder}/ belongs to {THEM}" in run.stderr) == (status == 2)
    assert list(folder.iterdir()) == []


def test_a_working_folder_that_is_a_link_is_neither_followed_nor_replaced(launcher, site, runtime, policies,
                                                                          tmp_path):
    """A link the user left there, which may lead anywhere: the user decides what becomes of it. (In
    the runtime root the runtime's folder is the working folder, and replaced as a runtime folder is.)"""
    runtime.serve(site)
    policies.write(BinaryStorageFolder=str(tmp_path / "runtimes"))
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    working = launcher.home / CONFIG_FOLDER_NAME / f"{runtime.zip_name}-cache"
    working.parent.mkdir()
    working.symlink_to(elsewhere)
    record = tmp_path / "client.json"
    run = launcher.run(url_for(site, runtime), wrapper=policies.wrapper, env={"ZEMC_RECORD": str(record)})
    assert run.status == 2
    assert (f"The client's working folder {working} is a link, which the launcher does not follow. Remove the link "
            f"(rm {working}) and the launcher makes the folder in its place.") in run.stderr
    assert not record.exists()
    assert working.is_symlink() and list(elsewhere.iterdir()) == []

    working.unlink()
    run = launcher.run(url_for(site, runtime), wrapper=policies.wrapper, env={"ZEMC_RECORD": str(record)})
    assert run.status == 0, run.stderr
    assert working.is_dir() and not working.is_symlink()
