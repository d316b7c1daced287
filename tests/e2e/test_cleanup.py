"""The "cleanup" action: cached runtimes and launchers go, foreign files and whatever links point
to stay, and a launch URL's cleaning is reported to the site."""
import os

import pytest

from launchers import build_launcher, cache_folder_name, read_record
from mocksite import mock_site, site, site_ca, wrapped  # noqa: F401

CACHE = ".zemc-webcache"
EVENTS = "/zem/api/v1/events/"


@pytest.fixture
def cache(home):
    """The default cache (runtime root and config folder in one) filled as launches leave it."""
    folder = home / CACHE
    (folder / "zemc-rt-1.zip-cache" / "lib").mkdir(parents=True)
    (folder / "zemc-rt-1.zip-cache" / "zemc").write_text("client")
    (folder / "zemc-rt-1.zip").write_text("zip")
    (folder / "ZEMC-RT-1.XML").write_text("xml")
    (folder / "zemc-rt-2.zip.downloaderror").write_text("refusal")
    (folder / "zemlauncher-12.0-linux-x64.zip-cache").mkdir()
    (folder / "notes.txt").write_text("mine")
    return folder


@pytest.fixture
def outside(tmp_path):
    folder = tmp_path / "outside"
    (folder / "inner").mkdir(parents=True)
    (folder / "inner" / "keep.txt").write_text("keep")
    (folder / "keep.zip").write_text("keep")
    return folder


def test_command_line_cleans_cache_entries_only(launcher, cache, outside):
    os.symlink(outside / "inner", cache / "zemc-linked.zip-cache")
    os.symlink(outside / "keep.zip", cache / "zemc-linked.zip")
    os.symlink(outside, cache / "zemc-rt-1.zip-cache" / "lib" / "escape")
    run = launcher.run("-action", "cleanup")
    assert run.status == 0
    assert sorted(p.name for p in cache.iterdir()) == ["notes.txt", "zemc-rt-2.zip.downloaderror", "zemlauncher.log"]
    assert (outside / "inner" / "keep.txt").read_text() == "keep"
    assert (outside / "keep.zip").read_text() == "keep"
    lines = run.log_lines()
    assert f"Deleting runtime cache directory: {cache}/zemc-rt-1.zip-cache (0)" in lines
    assert f"Deleting runtime file: {cache}/ZEMC-RT-1.XML (0)" in lines
    assert f"Deleting launcher cache directory: {cache}/zemlauncher-12.0-linux-x64.zip-cache (0)" in lines


def test_launch_url_cleaning_posts_its_events(launcher, site, cache):
    run = launcher.run(f"zem12://127.0.0.1:{site.http_port}/cleanup?protocol=H/{wrapped('alice')}/{wrapped('pw')}")
    assert run.status == 0
    types = [dict(r.form).get("type") for r in site.requests(EVENTS)]
    assert types == ["LauncherStartClearCache", "LauncherEndClearCacheSuccess"]
    assert not (cache / "zemc-rt-1.zip").exists()


def test_separate_runtime_root_is_removed_when_emptied(launcher, policies, home, tmp_path):
    root = tmp_path / "storage"
    (root / "zemc-rt-1.zip-cache").mkdir(parents=True)
    (root / "zemc-rt-1.zip").write_text("zip")
    policies.write(BinaryStorageFolder=str(root))
    run = launcher.run("-action", "cleanup", wrapper=policies.wrapper)
    assert run.status == 0
    assert not root.exists()
    assert f"Deleting root cache directory: {root}/ (0)" in run.log_lines()


def test_handed_over_cleanup_is_repeated_quietly(launcher, cache, tmp_path):
    build_launcher("13.0.0.1").install(cache)
    record = tmp_path / "record.json"
    run = launcher.run("-action", "cleanup", env={"LAUNCHER_RECORD": str(record), "LAUNCHER_STATUS": "5"})
    assert run.status == 5
    assert read_record(record)["argv"][1:] == ["--", "-action", "cleanup"]
    assert not (cache / cache_folder_name("13.0.0.1")).exists()
    assert not (cache / "zemc-rt-1.zip").exists()
    assert not [line for line in run.log_lines() if line.startswith("Deleting")]
