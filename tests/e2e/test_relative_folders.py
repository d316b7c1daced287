"""Folders given as relative paths, and the folders of a user without any home folder, are taken in
the folder the run started in: the client is started by its full path whatever folder the run
changes to, and a launcher the run hands over to takes them where the run did."""
from pathlib import Path

import pytest

from fixtures import build_runtime, wait_for_record
from harness import CONFIG_FOLDER_NAME, LOG_RULE, START_HEADER, LogLine
from launchers import build_launcher, cache_folder_name, patched_binary
from mocksite import mock_site, site, site_ca  # noqa: F401
from test_launch import url_for
from test_log import UNKNOWN_ID

# A copy of the launcher under test with a higher version: its marker keeps its length.
NEWER = "12.9.9.9999"
# A user with no password entry and no HOME: the run has no home folder at all.
WITHOUT_HOME = ["unshare", "--user", f"--map-user={UNKNOWN_ID}", f"--map-group={UNKNOWN_ID}"]


@pytest.fixture(scope="module")
def runtime():
    return build_runtime("zemc-rel-1")


@pytest.fixture
def start(tmp_path) -> Path:
    """The folder the run is started in."""
    folder = tmp_path / "start"
    folder.mkdir()
    return folder


def homeless_env(tmp_path) -> dict:
    private_tmp = tmp_path / "tmp"
    private_tmp.mkdir(exist_ok=True)
    return {"HOME": None, "TMPDIR": str(private_tmp)}


def assert_client_started(record_path: Path, root: Path, config: Path, runtime) -> None:
    record = wait_for_record(record_path)
    assert record is not None
    assert record.argv[0] == str(root / f"{runtime.zip_name}-cache" / runtime.launch_name)
    assert record.cwd == str(config / f"{runtime.zip_name}-cache")


FOLDERS = {
    "relative runtime root": ({"BinaryStorageFolder": "runtimes"}, "start/runtimes", f"home/{CONFIG_FOLDER_NAME}"),
    "relative config folder": ({"ConfigStorageFolder": "config"}, f"home/{CONFIG_FOLDER_NAME}",
                               f"start/config/{CONFIG_FOLDER_NAME}"),
    "both, one above": ({"BinaryStorageFolder": "runtimes", "ConfigStorageFolder": "../cfg"}, "start/runtimes",
                        f"cfg/{CONFIG_FOLDER_NAME}"),
}


@pytest.mark.parametrize("values, root, config", FOLDERS.values(), ids=FOLDERS.keys())
def test_relative_folders_are_taken_in_the_folder_the_run_started_in(launcher, site, runtime, policies, tmp_path,
                                                                      start, values, root, config):
    runtime.serve(site)
    (tmp_path / "cfg").mkdir()
    (start / "config").mkdir()
    policies.write(**values)
    record = tmp_path / "client.json"
    for attempt in ("downloaded", "cached"):
        run = launcher.run(url_for(site, runtime), wrapper=policies.wrapper, cwd=start,
                           env={"ZEMC_RECORD": str(record)})
        assert run.status == 0, (attempt, run.stderr)
        assert_client_started(record, (tmp_path / root).resolve(), (tmp_path / config).resolve(), runtime)
        record.unlink()


def test_a_relative_folder_that_cannot_be_made_is_named_in_full(launcher, site, runtime, policies, start):
    runtime.serve(site)
    policies.write(BinaryStorageFolder="missing/runtimes")
    run = launcher.run(url_for(site, runtime), wrapper=policies.wrapper, cwd=start)
    assert run.status == 2
    assert (f"Unable to access Binary Storage directory {start}/missing/runtimes/: No such file or directory\n"
            in run.stderr)


def test_a_user_without_any_home_launches_from_the_current_folder(launcher, site, runtime, tmp_path, start):
    runtime.serve(site)
    record = tmp_path / "client.json"
    cache = start / CONFIG_FOLDER_NAME
    # The second launch finds the runtime in place.
    for attempt in ("downloaded", "cached"):
        run = launcher.run(url_for(site, runtime), wrapper=WITHOUT_HOME, cwd=start,
                           env={**homeless_env(tmp_path), "ZEMC_RECORD": str(record)})
        assert run.status == 0, (attempt, run.stderr)
        assert_client_started(record, cache, cache, runtime)
        record.unlink()


def test_a_relative_temporary_folder_keeps_the_log_where_the_run_started(launcher, site, runtime, tmp_path, start):
    """The run changes into the client's working folder: a log path left relative would name another file
    there, or none."""
    runtime.serve(site)
    (start / "tmp").mkdir()
    record = tmp_path / "client.json"
    run = launcher.run(url_for(site, runtime), wrapper=WITHOUT_HOME, cwd=start,
                       env={"HOME": None, "TMPDIR": "tmp", "ZEMC_RECORD": str(record)})
    assert run.status == 0, run.stderr
    assert wait_for_record(record) is not None
    log = (start / "tmp" / f"zemlauncher-{UNKNOWN_ID}.log").read_text()
    lines = [LogLine.parse(raw).text for raw in log.splitlines(keepends=True)]
    assert any(line.startswith(START_HEADER) for line in lines)
    assert lines[-2:] == ["Complete", LOG_RULE]


def test_a_run_folder_named_to_a_run_that_is_no_hand_over_is_neither_used_nor_passed_on(launcher, site, runtime,
                                                                                       policies, tmp_path, start):
    runtime.serve(site)
    elsewhere = tmp_path / "elsewhere"
    (elsewhere / "runtimes").mkdir(parents=True)
    policies.write(BinaryStorageFolder="runtimes")
    record = tmp_path / "client.json"
    run = launcher.run(url_for(site, runtime), wrapper=policies.wrapper, cwd=start,
                       env={"ZEMLAUNCHER_RUNFOLDER": str(elsewhere), "ZEMC_RECORD": str(record)})
    assert run.status == 0, run.stderr
    assert_client_started(record, start / "runtimes", launcher.home / CONFIG_FOLDER_NAME, runtime)
    assert "ZEMLAUNCHER_RUNFOLDER" not in wait_for_record(record).env
    assert list((elsewhere / "runtimes").iterdir()) == []


def test_a_relative_run_folder_is_never_taken(launcher, start):
    """Only a launcher the run handed over to is named the run's folder, always in full."""
    (start / "elsewhere").mkdir()
    run = launcher.run("--", "-action", "createshortcut", "-url", "http://h", "-profileid", "p", "-destination", "link",
                       "-script", cwd=start, env={"ZEMLAUNCHER_RUNFOLDER": "elsewhere"})
    assert run.status == 0, run.stderr
    assert (start / "link.sh").is_file()
    assert list((start / "elsewhere").iterdir()) == []


def test_what_stands_at_the_clients_relative_path_in_its_working_folder_never_runs(launcher, site, runtime,
                                                                                    policies, tmp_path, start):
    """Whoever can write the working folder could put a program at the client's path taken there."""
    runtime.serve(site)
    root = start / "runtimes"
    runtime.write_to(root)
    runtime.extract_to(root)
    policies.write(BinaryStorageFolder="runtimes")
    planted_record = tmp_path / "planted.json"
    working = launcher.home / CONFIG_FOLDER_NAME / f"{runtime.zip_name}-cache"
    planted = working / "runtimes" / f"{runtime.zip_name}-cache" / runtime.launch_name
    planted.parent.mkdir(parents=True)
    planted.write_text(f"#!/bin/sh\ntouch '{planted_record}'\n")
    planted.chmod(0o755)
    record = tmp_path / "client.json"
    run = launcher.run(url_for(site, runtime), wrapper=policies.wrapper, cwd=start, env={"ZEMC_RECORD": str(record)})
    assert run.status == 0, run.stderr
    assert_client_started(record, root, launcher.home / CONFIG_FOLDER_NAME, runtime)
    assert not planted_record.exists()


class TestHandedOver:
    """The launcher the run hands over to starts in its working folder, yet takes the run's relative
    paths where the run was started."""

    @pytest.fixture
    def newer(self):
        return build_launcher(NEWER, patched_binary(NEWER))

    def test_a_user_without_any_home_launches_through_a_cached_launcher(self, launcher, site, runtime, newer,
                                                                         tmp_path, start):
        runtime.serve(site)
        cache = start / CONFIG_FOLDER_NAME
        newer.install(cache)
        record = tmp_path / "client.json"
        url = url_for(site, runtime) + f"&version={NEWER}"
        run = launcher.run(url, wrapper=WITHOUT_HOME, cwd=start,
                           env={**homeless_env(tmp_path), "ZEMC_RECORD": str(record)})
        assert run.status == 0, run.stderr
        assert_client_started(record, cache, cache, runtime)
        # The launcher that took over logged its own run, started in its own working folder.
        log = (tmp_path / "tmp" / f"zemlauncher-{UNKNOWN_ID}.log").read_text()
        assert log.count("Starting pid") == 2
        assert not (cache / cache_folder_name(NEWER) / CONFIG_FOLDER_NAME).exists()

    def test_a_relative_shortcut_destination_lies_in_the_folder_the_run_started_in(self, launcher, newer, start):
        newer.install(launcher.home / CONFIG_FOLDER_NAME)
        run = launcher.run("-action", "createshortcut", "-url", "http://h", "-profileid", "p", "-destination",
                           "link", "-script", cwd=start)
        assert run.status == 0, run.stderr
        assert run.log_text().count("Starting pid") == 2
        assert (start / "link.sh").is_file()
        assert not list((launcher.home / CONFIG_FOLDER_NAME).rglob("link.sh"))
