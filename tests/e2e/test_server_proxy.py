"""The launcher proxy, proved by the address each real proxy sends from."""
import base64

import pytest

from leaks import assert_no_secrets
from mocksite import mock_site, site, site_ca, verify_url, wrapped  # noqa: F401
from proxies import (PROXY_PASSWORD, PROXY_USER, SOCKS_USER, SOURCE, dante_proxy, http_proxy,  # noqa: F401
                     https_proxy, libproxy_stub, proxy_folder, socks4a_relay, socks5_auth_proxy)

EVENTS = "/zem/api/v1/events/"
SUCCESS = "Launcher Post Server event Verify was successful."
SOCKS_PASSWORD_IN_URL = "p%40ss%3Aw%2Frd"


def client_of_only_event(site) -> str:
    posted = site.requests(EVENTS)
    assert len(posted) == 1, [(r.target, r.client) for r in site.journal]
    return posted[0].client


@pytest.mark.parametrize("kind, scheme, credentials, site_host", [
    ("http", "http", f"{PROXY_USER}:{PROXY_PASSWORD}@", "127.0.0.1"),
    ("https", "https", f"{PROXY_USER}:{PROXY_PASSWORD}@", "127.0.0.1"),
    ("socks5-auth", "socks5", f"{SOCKS_USER}:{SOCKS_PASSWORD_IN_URL}@", "127.0.0.1"),
    ("socks5-auth", "socks5h", f"{SOCKS_USER}:{SOCKS_PASSWORD_IN_URL}@", "localhost"),
    ("dante", "socks4", "", "127.0.0.1"),
    ("dante", "socks5", "", "127.0.0.1"),
    ("socks4a", "socks4a", "", "localhost"),
])
def test_every_proxy_kind_carries_the_event(launcher, site, site_ca, request, kind, scheme, credentials, site_host):
    fixture = {"http": "http_proxy", "https": "https_proxy", "socks5-auth": "socks5_auth_proxy",
               "dante": "dante_proxy", "socks4a": "socks4a_relay"}[kind]
    proxy = request.getfixturevalue(fixture)
    proxy_url = f"{scheme}://{credentials}127.0.0.1:{proxy.port}"
    env = {"ZEMLAUNCHER_PROXY": proxy_url, "SSL_CERT_FILE": str(site_ca.cert)}
    run = launcher.run(verify_url(site.http_port, host=site_host), "-v", env=env)
    assert SUCCESS in run.log_lines()
    assert client_of_only_event(site) == SOURCE[kind]
    if kind == "socks4a":
        assert proxy.hosts[-1] == "localhost"
    masked = proxy_url.replace(PROXY_PASSWORD, "********").replace(SOCKS_PASSWORD_IN_URL, "********")
    assert f"ZEMLAUNCHER_PROXY specified: {masked}" in run.log_lines()
    assert_no_secrets(run, PROXY_PASSWORD, SOCKS_PASSWORD_IN_URL, "p@ss:w/rd")


def test_https_proxy_certificate_is_checked(launcher, site, https_proxy):
    env = {"ZEMLAUNCHER_PROXY": f"https://{PROXY_USER}:{PROXY_PASSWORD}@127.0.0.1:{https_proxy.port}"}
    run = launcher.run(verify_url(site.http_port), env=env)
    failed = [line for line in run.log_lines() if line.startswith("Launcher Post Server event Verify failed.")]
    assert len(failed) == 1 and failed[0].endswith("(60).")
    assert site.requests(EVENTS) == []


@pytest.mark.parametrize("value", ["none", "NONE"])
def test_none_goes_direct(launcher, site, value):
    run = launcher.run(verify_url(site.http_port), env={"ZEMLAUNCHER_PROXY": value})
    assert SUCCESS in run.log_lines()
    assert client_of_only_event(site) == "127.0.0.1"


def test_launch_url_names_the_proxy(launcher, site, http_proxy):
    proxy_url = f"http://{PROXY_USER}:{PROXY_PASSWORD}@127.0.0.1:{http_proxy.port}"
    run = launcher.run(verify_url(site.http_port, extra=f"&zemlauncher_proxy={wrapped(proxy_url)}"), "-v")
    assert SUCCESS in run.log_lines()
    assert client_of_only_event(site) == SOURCE["http"]
    assert (f"ZEMLAUNCHER_PROXY specified by Server URL: http://{PROXY_USER}:********@127.0.0.1:{http_proxy.port}"
            in run.log_lines())


class TestCredentialsPrompt:
    """A proxy that answers 407 gets one prompt at the terminal and one retry."""

    def run_with_typed(self, launcher, site, http_proxy, tmp_path, typed: str):
        answers = tmp_path / "typed"
        answers.write_text(typed)
        with open(answers) as stdin:
            return launcher.run(verify_url(site.http_port),
                                env={"ZEMLAUNCHER_PROXY": f"http://127.0.0.1:{http_proxy.port}"}, stdin=stdin)

    def test_typed_credentials_are_retried_once(self, launcher, site, http_proxy, tmp_path):
        run = self.run_with_typed(launcher, site, http_proxy, tmp_path, f"{PROXY_USER}\n{PROXY_PASSWORD}\n")
        lines = run.log_lines()
        assert lines.count("HTTP 407 - proxy in use and authentication required but no Basic Authentication provided.") == 1
        assert SUCCESS in lines
        assert client_of_only_event(site) == SOURCE["http"]
        assert run.stdout.count("Please enter Proxy Username: ") == 1

    def test_refused_again_there_is_no_second_prompt(self, launcher, site, http_proxy, tmp_path):
        run = self.run_with_typed(launcher, site, http_proxy, tmp_path, f"{PROXY_USER}\nwrong\n")
        assert run.status == 0
        assert any(line.startswith("Launcher Post Server event Verify failed.") for line in run.log_lines())
        assert run.stdout.count("Please enter Proxy Username: ") == 1
        assert site.requests(EVENTS) == []

    def test_cancelled_prompt_fails_the_event(self, launcher, site, http_proxy, tmp_path):
        run = self.run_with_typed(launcher, site, http_proxy, tmp_path, "")
        assert run.status == 0
        failed = [line for line in run.log_lines() if line.startswith("Launcher Post Server event Verify failed.")]
        assert len(failed) == 1 and failed[0].endswith("(22).")


class TestEnvironmentCredentials:
    CREDENTIALS = f"{PROXY_USER}:{PROXY_PASSWORD}"

    def test_given_to_a_proxy_of_the_environment(self, launcher, site, http_proxy):
        env = {"ZEMLAUNCHER_PROXY": f"http://127.0.0.1:{http_proxy.port}", "ZEMLAUNCHER_PROXY_CRED": self.CREDENTIALS}
        run = launcher.run(verify_url(site.http_port), "-v", env=env)
        assert SUCCESS in run.log_lines()
        assert client_of_only_event(site) == SOURCE["http"]
        assert f"ZEMLAUNCHER_PROXY_CRED specified: {PROXY_USER}:********" in run.log_lines()
        assert "Using proxy authentication from env" in run.log_lines()
        assert_no_secrets(run, PROXY_PASSWORD)

    def test_never_given_to_a_proxy_that_a_launch_url_names(self, launcher, site, http_proxy):
        proxy_url = f"http://127.0.0.1:{http_proxy.port}"
        run = launcher.run(verify_url(site.http_port, extra=f"&zemlauncher_proxy={wrapped(proxy_url)}"),
                           env={"ZEMLAUNCHER_PROXY_CRED": self.CREDENTIALS})
        assert run.status == 0
        assert "Using proxy authentication from env" not in run.log_lines()
        assert "Curl attempt result -> connect=0,http=407" in run.log_lines()
        assert "HTTP 407 - proxy in use and authentication required but no Basic Authentication provided." \
            in run.log_lines()
        assert site.requests(EVENTS) == []

    def test_given_to_the_desktop_proxy(self, launcher, site, http_proxy, libproxy_stub):
        env = {"ZEMLAUNCHER_PROXY": "system://", "LD_LIBRARY_PATH": str(libproxy_stub),
               "ZEMTEST_LIBPROXY_ANSWER": f"http://127.0.0.1:{http_proxy.port}",
               "ZEMLAUNCHER_PROXY_CRED": self.CREDENTIALS}
        run = launcher.run(verify_url(site.http_port), env=env)
        assert SUCCESS in run.log_lines()
        assert client_of_only_event(site) == SOURCE["http"]


class TestDesktopProxy:
    def test_answer_of_the_desktop_settings_is_used(self, launcher, site, http_proxy, libproxy_stub, tmp_path):
        journal = tmp_path / "asked"
        answer = f"http://{PROXY_USER}:{PROXY_PASSWORD}@127.0.0.1:{http_proxy.port}"
        env = {"ZEMLAUNCHER_PROXY": "system://", "LD_LIBRARY_PATH": str(libproxy_stub),
               "ZEMTEST_LIBPROXY_ANSWER": answer, "ZEMTEST_LIBPROXY_JOURNAL": str(journal)}
        run = launcher.run(verify_url(site.http_port, item2="item-two"), "-v", env=env)
        assert SUCCESS in run.log_lines()
        assert client_of_only_event(site) == SOURCE["http"]
        events_url = f"http://127.0.0.1:{site.http_port}{EVENTS}alice/"
        assert journal.read_text() == events_url + "item-two\n"
        assert f"Check URL {events_url}******** for proxy" in run.log_lines()
        assert f"scheme 'http://{PROXY_USER}:********@127.0.0.1:{http_proxy.port}'  => http" in run.log_lines()
        assert_no_secrets(run, "item-two", PROXY_PASSWORD)

    @pytest.mark.parametrize("scheme, kind", [
        ("https", "https"), ("socks5", "socks5"), ("socks5h", "socks5h"), ("socks4a", "socks4a"),
        ("socks4", "socks4"), ("ftp", "http"),
    ])
    def test_verbose_log_names_the_kind_of_the_desktops_proxy(self, launcher, site, libproxy_stub, scheme, kind):
        answer = f"{scheme}://127.0.0.1:9"
        env = {"ZEMLAUNCHER_PROXY": "system://", "LD_LIBRARY_PATH": str(libproxy_stub),
               "ZEMTEST_LIBPROXY_ANSWER": answer}
        run = launcher.run(verify_url(site.http_port), "-v", env=env)
        assert run.status == 0
        assert f"scheme '{answer}'  => {kind}" in run.log_lines()

    def test_launch_url_value_that_unwraps_to_nothing_asks_the_desktop(self, launcher, site, libproxy_stub):
        env = {"LD_LIBRARY_PATH": str(libproxy_stub), "ZEMTEST_LIBPROXY_ANSWER": "direct://"}
        run = launcher.run(verify_url(site.http_port, extra="&zemlauncher_proxy=enc{}"), env=env)
        assert SUCCESS in run.log_lines()
        assert "scheme 'direct://'  => direct" in run.log_lines()
        assert client_of_only_event(site) == "127.0.0.1"

    @pytest.mark.parametrize("variable", ["http_proxy", "HTTP_PROXY"])
    def test_installed_libproxy_reads_the_proxy_variables_that_start_up_moved_aside(
            self, launcher, site, http_proxy, variable):
        """A desktop whose proxy lives in the environment: the launch URL asks for the system proxy."""
        proxy_url = f"http://{PROXY_USER}:{PROXY_PASSWORD}@127.0.0.1:{http_proxy.port}"
        run = launcher.run(verify_url(site.http_port, extra="&zemlauncher_proxy=enc{}"), "-v",
                           env={variable: proxy_url})
        assert SUCCESS in run.log_lines()
        assert client_of_only_event(site) == SOURCE["http"]
        assert f"scheme 'http://{PROXY_USER}:********@127.0.0.1:{http_proxy.port}'  => http" in run.log_lines()
        assert_no_secrets(run, PROXY_PASSWORD)

    def test_installed_libproxy_answers_direct_without_settings(self, launcher, site):
        run = launcher.run(verify_url(site.http_port), env={"ZEMLAUNCHER_PROXY": "system://"})
        assert SUCCESS in run.log_lines()
        assert "scheme 'direct://'  => direct" in run.log_lines()
        assert client_of_only_event(site) == "127.0.0.1"


class TestCommandLine:
    """"-action verify" with the launcher proxy and its header lines on the command line."""

    def run_verify(self, launcher, site, *options, env=None):
        return launcher.run("-action", "verify", "-url", f"http://127.0.0.1:{site.http_port}",
                            "-username", "u", "-password", "p", *options, "-nogui", env=env)

    def test_proxy_header_lines_authenticate(self, launcher, site, http_proxy):
        token = base64.b64encode(f"{PROXY_USER}:{PROXY_PASSWORD}".encode()).decode()
        run = self.run_verify(launcher, site, "-launcherproxyurl", f"http://127.0.0.1:{http_proxy.port}",
                              "-proxyheaderauth", f"[Proxy-Authorization: Basic {token}]", "-v")
        assert SUCCESS in run.log_lines()
        assert client_of_only_event(site) == SOURCE["http"]
        assert_no_secrets(run, token, PROXY_PASSWORD)

    def test_environment_credentials_reach_a_command_line_proxy(self, launcher, site, http_proxy):
        run = self.run_verify(launcher, site, "-launcherproxyurl", f"http://127.0.0.1:{http_proxy.port}",
                              env={"ZEMLAUNCHER_PROXY_CRED": f"{PROXY_USER}:{PROXY_PASSWORD}"})
        assert SUCCESS in run.log_lines()
        assert client_of_only_event(site) == SOURCE["http"]

    def test_percent_encoded_credentials_of_a_command_line_proxy(self, launcher, site, socks5_auth_proxy):
        proxy_url = f"socks5://{SOCKS_USER}:{SOCKS_PASSWORD_IN_URL}@127.0.0.1:{socks5_auth_proxy.port}"
        run = self.run_verify(launcher, site, "-launcherproxyurl", proxy_url)
        assert SUCCESS in run.log_lines()
        assert client_of_only_event(site) == SOURCE["socks5-auth"]
