"""The self-update at the end of start-up: which launcher runs the run (this one, a cached one or
a downloaded one), that only a signed and verified launcher ever does, and that the one that takes
over gets the run's exact arguments and decides its status."""
import os
import stat

import pytest

from fixtures import Terminal, build_runtime, md5_hex, wait_for_record
from launchers import cache  # noqa: F401
from launchers import (LAUNCHER_PACKAGES, RUNNING_VERSION, build_launcher, cache_folder_name, is_executable,
                       package_name, patched_binary, read_record, wrong_key)
from mocksite import mock_site, site, site_ca, verify_url, wrapped  # noqa: F401
from proxies import PROXY_PASSWORD, PROXY_USER, http_proxy, proxy_folder  # noqa: F401

EVENTS = "/zem/api/v1/events/"
NEWER = "13.0.0.1"


@pytest.fixture
def record(tmp_path):
    return tmp_path / "launcher-record.json"


def run_with(launcher, record, *args, status=None, signal=None, **options):
    env = {"LAUNCHER_RECORD": str(record)}
    if status is not None:
        env["LAUNCHER_STATUS"] = str(status)
    if signal is not None:
        env["LAUNCHER_SIGNAL"] = str(signal)
    return launcher.run(*args, env=env, **options)


def url_requiring(site, version="", scheme="zem12"):
    """A verify launch URL (a run that goes on in-process posts its event) requiring `version`. The
    "&" after it keeps arguments that follow the URL, which start-up joins to it, out of the version."""
    extra = f"&version={version}&" if version else ""
    return verify_url(site.http_port, letter="H", extra=extra).replace("zem12://", f"{scheme}://")


def went_on_in_process(run, site, record):
    """The run stayed in this launcher: it posted its own verify event and nothing was handed over."""
    return (run.status == 0 and read_record(record) is None and
            "Launcher Post Server event Verify was successful." in run.log_lines())


class TestDecision:
    def test_no_required_version_and_nothing_newer_cached_goes_on_silently(self, launcher, site, record, cache):
        build_launcher("12.0.0.1").install(cache)
        run = run_with(launcher, record, url_requiring(site))
        assert went_on_in_process(run, site, record)
        assert not [line for line in run.log_lines() if line.startswith("Running zemlauncher version")]

    def test_never_a_downgrade(self, launcher, site, record, cache):
        build_launcher("12.0.0.1").install(cache)
        run = run_with(launcher, record, url_requiring(site, "12.0.0.1"))
        assert went_on_in_process(run, site, record)
        assert (f"Running zemlauncher version = {RUNNING_VERSION} vs required version = 12.0.0.1, "
                "(no update required) ") in run.log_lines()

    def test_required_version_above_the_newest_cached_is_downloaded(self, launcher, site, record, cache):
        build_launcher("12.7.0.2").install(cache)
        build_launcher(NEWER).serve(site)
        run = run_with(launcher, record, url_requiring(site, NEWER))
        assert read_record(record)["argv"][0] == str(cache / cache_folder_name(NEWER) / "zemlauncher")
        assert (f"Running zemlauncher version = {RUNNING_VERSION} vs required version = {NEWER} vs Latest cache "
                "version = 12.7.0.2. (required version will be used) ") in run.log_lines()

    def test_required_version_equal_to_the_running_one(self, launcher, site, record):
        run = run_with(launcher, record, url_requiring(site, RUNNING_VERSION))
        assert went_on_in_process(run, site, record)
        assert (f"Running zemlauncher version = {RUNNING_VERSION} vs required version = {RUNNING_VERSION}, "
                "(no update required) ") in run.log_lines()

    def test_newer_cached_launcher_takes_over_a_launch_url(self, launcher, site, record, cache):
        build_launcher("12.7.0.2").install(cache)
        url = url_requiring(site, "12.6.0.1")
        run = run_with(launcher, record, url, status=7)
        assert run.status == 7
        taken = read_record(record)
        assert taken["argv"] == [str(cache / cache_folder_name("12.7.0.2") / "zemlauncher"), "--" + url]
        assert taken["sid"] == taken["pid"]
        # With the config folder and the runtime root in one, the working folder is the launcher's own.
        assert taken["cwd"] == str(cache / cache_folder_name("12.7.0.2"))
        lines = run.log_lines()
        assert (f"Running zemlauncher version = {RUNNING_VERSION} vs required version = 12.7.0.2 vs Latest cache "
                "version = 12.7.0.2. (cache version will be used) ") in lines
        assert "Zemlauncher finished. exit status = 7 (700)" in lines
        assert not site.requests(LAUNCHER_PACKAGES) and not site.requests(EVENTS)

    def test_newer_cached_launcher_takes_over_a_command_line_with_its_exact_arguments(self, launcher, record,
                                                                                      cache):
        build_launcher(NEWER).install(cache)
        args = ["-action", "launch", "-url", "http://127.0.0.1:9", "-profileid", 'a "quoted" name', "two  blanks",
                "-V", "last"]
        run = run_with(launcher, record, *args, status=3)
        assert run.status == 3
        # The verbose switch stays with the run that took it out.
        assert read_record(record)["argv"][1:] == ["--"] + [a for a in args if a != "-V"]

    def test_a_killed_launcher_gives_its_signal_number(self, launcher, record, cache):
        build_launcher(NEWER).install(cache)
        run = run_with(launcher, record, "-action", "cachedversion", signal=15)
        assert run.status == 15

    def test_command_line_never_downloads(self, launcher, site, record, cache):
        build_launcher(NEWER, tamper=True).install(cache)
        run = run_with(launcher, record, "-action", "cachedversion")
        assert run.status == 0 and run.stdout == f"{NEWER}\n"
        assert read_record(record) is None
        lines = run.log_lines()
        assert "Cached version of XML is invalid - schedule for fresh download." in lines
        assert "SKIPPING DOWNLOAD but need it." in lines

    def test_required_launcher_is_downloaded_verified_and_run(self, launcher, site, record, cache):
        package = build_launcher(NEWER)
        package.serve(site)
        url = url_requiring(site, NEWER)
        run = run_with(launcher, record, url, status=4)
        assert run.status == 4, run.log_text()
        folder = cache / cache_folder_name(NEWER)
        assert read_record(record)["argv"] == [str(folder / "zemlauncher"), "--" + url]
        assert [r.path for r in site.requests(LAUNCHER_PACKAGES)] == [LAUNCHER_PACKAGES + package.name]
        assert stat.S_IMODE((folder / "zemlauncher").stat().st_mode) == 0o755
        umask = os.umask(0)
        os.umask(umask)
        assert stat.S_IMODE(folder.stat().st_mode) == 0o755 & ~umask
        assert not list(cache.glob("*.part-*"))
        assert f"Zemlauncher needs an update to required version = {NEWER}" in run.log_lines()

    def test_failed_download_ends_the_run(self, launcher, site, record, cache):
        run = run_with(launcher, record, url_requiring(site, NEWER), "-v")
        assert run.status == 2
        assert read_record(record) is None
        assert any(line.startswith("Fail to download ZEM Launcher package file! [http://127.0.0.1:") and
                   line.endswith("Error code: 22") for line in run.log_lines())

    def test_a_version_fetched_while_a_run_sat_at_its_proxy_prompt_is_taken_not_fetched_again(
            self, launcher, site, record, cache, http_proxy, tmp_path):
        """The first run sits at the launcher download's proxy prompt, its lock let go; a second
        run, without the proxy, fetches the version meanwhile. Once answered, the first run finds
        the version ready under the lock and hands over to it."""
        package = build_launcher(NEWER)
        package.serve(site)
        url = url_requiring(site, NEWER)
        first_record = tmp_path / "first-record.json"
        prompt = b"Please enter Proxy Username: "
        asking = Terminal(launcher, [f"{url}&zemlauncher_proxy={wrapped(f'http://127.0.0.1:{http_proxy.port}')}"],
                          env={"LAUNCHER_RECORD": str(first_record)})
        try:
            assert prompt in asking.read_until(prompt)
            second = run_with(launcher, record, url, timeout=60)
            asking.type(f"{PROXY_USER}\n".encode())
            assert asking.wait_for_echo_off()
            asking.type(f"{PROXY_PASSWORD}\n".encode())
            status = asking.finish()
        finally:
            asking.close()
        assert second.status == 0, second.stderr
        assert status == 0, asking.shown
        launcher_path = str(cache / cache_folder_name(NEWER) / "zemlauncher")
        assert read_record(record)["argv"][0] == launcher_path
        assert read_record(first_record)["argv"][0] == launcher_path
        assert [r.path for r in site.requests(LAUNCHER_PACKAGES)] == [LAUNCHER_PACKAGES + package.name]

    def test_secure_run_requiring_a_newer_launcher_is_refused(self, launcher, site, record, cache):
        build_launcher(NEWER).install(cache)
        run = run_with(launcher, record, url_requiring(site, NEWER, scheme="zemsr12"), "-nogui")
        assert run.status == 2
        assert f"Vastrel Korvane Launcher version {NEWER} is required." in run.stderr
        assert read_record(record) is None and not site.requests()

    def test_secure_run_never_hands_over_to_a_cached_launcher(self, launcher, site, record, cache):
        build_launcher(NEWER).install(cache)
        run = run_with(launcher, record, url_requiring(site, scheme="zemsr12"), "-nogui")
        assert read_record(record) is None
        assert run.status == 0


class TestOnlyVerifiedLaunchersRun:
    @pytest.mark.parametrize("variant", ["tampered", "old", "unsigned", "wrong key", "other package",
                                         "zip digest"])
    def test_untrusted_download_is_never_run_nor_kept(self, launcher, site, record, cache, tmp_path, variant):
        options = {"tampered": {"tamper": True}, "old": {"form": "old"}, "unsigned": {"form": "unsigned"},
                   "wrong key": {"key": wrong_key(tmp_path) if variant == "wrong key" else None},
                   "other package": {"zip_package": package_name("13.0.0.2")},
                   "zip digest": {"package_digests": f" filehash=\"{'0' * 32}\""}}[variant]
        package = build_launcher(NEWER, **{k: v for k, v in options.items() if v is not None})
        package.serve(site)
        # An MD5 of the launch URL must not vouch for an old-format launcher XML either.
        url = url_requiring(site, NEWER) + "&param2=" + md5_hex(package.xml_text.encode())
        run = run_with(launcher, record, url)
        assert read_record(record) is None
        assert went_on_in_process(run, site, record)
        assert "DOWNLOAD failed - during extract." in run.log_lines()
        assert not (cache / cache_folder_name(NEWER)).exists()
        assert not list(cache.glob("*.part-*"))

    def test_cached_launcher_changed_after_its_check_is_not_run(self, launcher, site, record, cache):
        folder = build_launcher(NEWER).install(cache)
        (folder / "zemlauncher").write_text("#!/bin/sh\necho evil\n")
        run = run_with(launcher, record, url_requiring(site, NEWER))
        assert read_record(record) is None
        assert "Cached version of XML is invalid - schedule for fresh download." in run.log_lines()

    def test_cached_launcher_that_cannot_be_executed_ends_the_child_at_once(self, launcher, record, cache):
        build_launcher(NEWER, program=b"#!/nonexistent/interpreter\n").install(cache)
        run = run_with(launcher, record, "-action", "cachedversion")
        assert run.status == 1
        text = run.log_text()
        assert "Error zemlauncher did not start. status = -1" in text
        # Only the waiting launcher ends the run: one footer.
        assert text.count("Complete") == 1
        assert "Zemlauncher finished. exit status = 1 (100)" in run.log_lines()


class TestRealHandOver:
    VERSION = "12.9.9.9999"

    @pytest.fixture
    def newer(self):
        return build_launcher(self.VERSION, patched_binary(self.VERSION))

    def test_downloaded_copy_of_the_launcher_runs_the_launch(self, launcher, site, cache, tmp_path, newer):
        newer.serve(site)
        runtime = build_runtime("zemc-rt-1")
        runtime.serve(site)
        client_record = tmp_path / "client.json"
        url = (f"zem12://127.0.0.1:{site.http_port}/launch?param1=-x%20%22a%20b%22&protocol=H/"
               f"{wrapped('alice')}/{wrapped('s3cret')}&requires={runtime.name}&version={self.VERSION}")
        run = launcher.run(url, env={"ZEMC_RECORD": str(client_record)})
        assert run.status == 0, run.log_text()
        client = wait_for_record(client_record)
        assert client is not None and client.argv[1:] == ["-x", '"a b"']
        # The launch was done by the handed-over launcher, which logged its own run.
        text = run.log_text()
        assert text.count("Starting pid") == 2
        program = cache / cache_folder_name(self.VERSION) / "zemlauncher"
        assert f"Arguments:  {program} {url.split('&protocol=')[0]}&protocol=H/" in text
        assert "Zemlauncher finished. exit status = 0 (0)" in run.log_lines()

    def test_cached_copy_receives_arguments_with_blanks_and_quotes(self, launcher, cache, newer):
        newer.install(cache)
        run = launcher.run("-action", "locallauncherversion", 'x y"z', "-nogui")
        # The cached launcher answered: its run saw the arguments one by one, the blank kept.
        assert run.status == 0, run.log_text()
        assert run.stdout == f"{self.VERSION}\n"
        program = cache / cache_folder_name(self.VERSION) / "zemlauncher"
        assert f'Arguments:  {program} -action locallauncherversion x y"z -nogui' in run.log_text()
        assert is_executable(program)
