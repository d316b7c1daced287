"""The launcher version actions: what they print and their statuses, with and without a cache,
against a site that answers a version, junk, 404 or nothing."""
import stat

import pytest

from launchers import cache  # noqa: F401
from harness import CONFIG_FOLDER_NAME
from launchers import LAUNCHER_PACKAGES, VERSION_PATH, build_launcher, cache_folder_name, package_name
from mocksite import mock_site, site, site_ca  # noqa: F401

NO_CACHE = "No local cache version available.\n"


def server(site) -> str:
    return f"http://127.0.0.1:{site.http_port}"


@pytest.mark.parametrize("words", [["cachedversion"], ["launcherversion"], ["locallauncherversion"]])
def test_cached_version_without_and_with_a_cache(launcher, cache, words):
    run = launcher.run("-action", *words)
    assert (run.status, run.stdout) == (2, NO_CACHE)
    for version in ("12.6", "13.0.0.1", "12.9.9.9999"):
        (cache / cache_folder_name(version)).mkdir()
    (cache / cache_folder_name("99.0")).write_text("a file is no cached launcher")
    run = launcher.run("-action", *words)
    assert (run.status, run.stdout) == (0, "13.0.0.1\n")


class TestSiteVersion:
    @pytest.mark.parametrize("words", [["serverlauncherversion"], ["launcherversion"], ["cachedversion"]])
    def test_version_of_the_site_is_printed(self, launcher, site, words):
        site.route(VERSION_PATH, body=b"13.0.0.1\n")
        run = launcher.run("-action", *words, "-url", server(site))
        assert (run.status, run.stdout) == (0, "13.0.0.1\n")
        request, = site.requests(VERSION_PATH)
        assert request.method == "GET" and request.header("Authorization") is None

    @pytest.mark.parametrize("status, body, reason", [
        (200, b"<html>maintenance</html>", "The reply is not a version."),
        (200, b"", "The reply is not a version."),
        (404, b"13.0.0.1", "HTTP status 404."),
        (500, b"", "HTTP status 500."),
    ])
    @pytest.mark.parametrize("words", [["serverlauncherversion"], ["serverlauncherdownloadurl"],
                                       ["serverlauncherdownloadurl", "-get"]])
    def test_no_version_from_the_site_fails(self, launcher, site, cache, status, body, reason, words):
        site.route(VERSION_PATH, status=status, body=body)
        run = launcher.run("-action", *words, "-url", server(site))
        assert run.status == 1
        assert run.stdout == ""
        assert run.stderr.endswith(f"Launcher's Server get launcher version failed. {reason}\n")
        assert not site.requests(LAUNCHER_PACKAGES)
        assert list(cache.iterdir()) == [cache / "zemlauncher.log"]

    def test_unreachable_site_fails(self, launcher):
        run = launcher.run("-action", "serverlauncherversion", "-url", "http://127.0.0.1:9")
        assert run.status == 1 and run.stdout == ""
        assert "Launcher's Server get launcher version failed. " in run.stderr


def test_download_url_is_one_line(launcher, site):
    site.route(VERSION_PATH, body=b"13.0.0.1")
    run = launcher.run("-action", "serverlauncherdownloadurl", "-url", server(site))
    assert (run.status, run.stdout) == (0, f"{server(site)}/zem/packages/launcher/{package_name('13.0.0.1')}\n")


class TestGet:
    def test_downloads_extracts_and_verifies(self, launcher, site, cache):
        site.route(VERSION_PATH, body=b"13.0.0.1")
        build_launcher("13.0.0.1").serve(site)
        run = launcher.run("-action", "serverlauncherdownloadurl", "-get", "-url", server(site))
        assert run.status == 0, run.log_text()
        assert run.stdout == ("Attempting to download version launcher version 13.0.0.1 ...(Success)\n"
                              "Extracting contents... (Success)\n")
        program = cache / cache_folder_name("13.0.0.1") / "zemlauncher"
        assert stat.S_IMODE(program.stat().st_mode) == 0o755

        # A second download replaces the whole folder: nothing of the first stays.
        program.write_text("changed")
        (program.parent / "stray").write_text("left behind")
        run = launcher.run("-action", "serverlauncherdownloadurl", "-get", "-url", server(site))
        assert run.status == 0
        assert sorted(p.name for p in program.parent.iterdir()) == ["zemlauncher", "zemlauncher-13.0.0.1-linux-x64.xml"]
        assert program.read_bytes() != b"changed"

    def test_untrusted_package_is_not_kept(self, launcher, site, cache):
        site.route(VERSION_PATH, body=b"13.0.0.1")
        build_launcher("13.0.0.1", tamper=True).serve(site)
        run = launcher.run("-action", "serverlauncherdownloadurl", "-get", "-url", server(site))
        assert run.status == 3
        assert run.stdout.endswith("(Success)\nExtracting contents... (Failed)\n")
        # Why it was refused is said where the user ran it, not only in the log.
        assert run.stderr.startswith(f"The launcher package {package_name('13.0.0.1')} failed its check and was "
                                     "not kept: ")
        assert "is not valid" in run.stderr
        assert not (cache / cache_folder_name("13.0.0.1")).exists()
        assert not list(cache.glob("*.zip-extract-*"))

    def test_missing_package_fails_with_the_download_result(self, launcher, site, cache):
        site.route(VERSION_PATH, body=b"13.0.0.1")
        run = launcher.run("-action", "serverlauncherdownloadurl", "-get", "-url", server(site))
        assert run.status == 22
        assert run.stdout == "Attempting to download version launcher version 13.0.0.1 ...(Failed)\n"
        assert "Fail to download ZEM Launcher package file!" in run.stderr and "Error code: 22" in run.stderr

    def test_package_that_is_no_zip_ends_with_status_2(self, launcher, site, cache):
        site.route(VERSION_PATH, body=b"13.0.0.1")
        site.route(LAUNCHER_PACKAGES + package_name("13.0.0.1"), body=b"not a zip")
        run = launcher.run("-action", "serverlauncherdownloadurl", "-get", "-url", server(site))
        assert run.status == 2
        assert "Could not open " in run.stderr
        assert not list(cache.glob("*.zip-extract-*"))


class TestLauncherPath:
    def test_without_a_cache(self, launcher, cache):
        run = launcher.run("-action", "getlauncherpath")
        assert (run.status, run.stdout) == (2, NO_CACHE)

    def test_valid_cache_prints_the_launcher(self, launcher, cache):
        # Older than the running launcher, so that none takes the run over.
        build_launcher("12.0.0.1").install(cache)
        folder = build_launcher("12.1.0.1").install(cache)
        run = launcher.run("-action", "getlauncherpath")
        assert (run.status, run.stdout) == (0, f"{folder}/zemlauncher\n")

    def test_invalid_cache(self, launcher):
        # A home folder whose name holds a right-to-left override: the terminal shows it as "?".
        home = launcher.home / "h\u202eome"
        cache = home / CONFIG_FOLDER_NAME
        cache.mkdir(parents=True)
        folder = build_launcher("13.0.0.1").install(cache)
        (folder / "zemlauncher").write_text("changed")
        run = launcher.run("-action", "getlauncherpath", env={"HOME": str(home)})
        xml = str(folder / package_name("13.0.0.1").replace(".zip", ".xml")).replace("\u202e", "?")
        assert run.status == 87
        assert run.stdout == f"Local cache 13.0.0.1 is invalid. {xml} is not valid. Cannot perform action.\n\n"
