"""Version parts are unsigned 32-bit numbers: 4294967295 is the largest, 3000000000 keeps its
digits (in package names too), and a part past 32 bits makes the text no version, never a
wrapped one (4294967309 would wrap to 13). A launch URL's required version written otherwise than
the site writes one (five parts, an empty part, a suffix) is no version either."""
import pytest

from launchers import cache  # noqa: F401
from launchers import LAUNCHER_PACKAGES, RUNNING_VERSION, build_launcher, cache_folder_name, package_name
from mocksite import mock_site, site, site_ca  # noqa: F401
from test_selfupdate import read_record, record, run_with, url_requiring, went_on_in_process  # noqa: F401


def test_the_cache_search_reads_large_parts_and_skips_those_past_32_bits(launcher, cache):
    for version in ("3000000000", "4294967296", "4294967309", "12.4294967296"):
        (cache / cache_folder_name(version)).mkdir()
    assert launcher.run("-action", "cachedversion").stdout == "3000000000\n"
    (cache / cache_folder_name("4294967295")).mkdir()
    assert launcher.run("-action", "cachedversion").stdout == "4294967295\n"


@pytest.mark.parametrize("version", ["4294967309", "13.0.0.0.5", "13..1", "13.0-x"])
def test_a_required_version_not_written_as_the_site_writes_one_is_no_version(launcher, site, record, cache, version):
    build_launcher("13").serve(site)
    run = run_with(launcher, record, url_requiring(site, version))
    assert went_on_in_process(run, site, record)
    assert site.requests(LAUNCHER_PACKAGES) == []
    assert not [line for line in run.log_lines() if "required version = 13" in line]


def test_a_required_version_of_3000000000_is_downloaded_under_its_own_name(launcher, site, record, cache):
    build_launcher("3000000000").serve(site)
    run = run_with(launcher, record, url_requiring(site, "3000000000"))
    assert f"{LAUNCHER_PACKAGES}{package_name('3000000000')}" in [r.path for r in site.requests(LAUNCHER_PACKAGES)]
    assert package_name("3000000000") == "zemlauncher-3000000000-linux-x64.zip"
    assert read_record(record)["argv"][0] == str(cache / cache_folder_name("3000000000") / "zemlauncher")
    assert (f"Running zemlauncher version = {RUNNING_VERSION} vs required version = 3000000000") in run.log_text()
