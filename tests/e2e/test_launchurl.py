"""Launch URLs through the real binary: start-up tries the joined arguments as a launch URL,
so the summary on standard output and the log lines show how the URL was read."""
import base64

import pytest

from fixtures import build_runtime, wait_for_record
from leaks import assert_no_secrets
from mocksite import mock_site, site, site_ca, wrapped  # noqa: F401

HOST = "127.0.0.1"  # nothing listens on port 9: a request that a later step makes fails at once
REFUSED = "Failed to initialize launch parameters."


def enc(text: str) -> str:
    return "enc{" + base64.b64encode(text.encode()).decode() + "}"


def summary(webport="443", action="launch", version="", param1="x", param2="", unknown="",
            protocol="zem12", host=HOST, site=None) -> str:
    where = f"SITE URL: {site}\n" if site is not None else f"Protocol: {protocol}\nHost: {host}\nWebPort: {webport}\n"
    return (f"\n{where}Action: {action}\nLauncherVersion: {version}\nParam1: {param1}\nParam2: {param2}\n"
            f"ParamUnknown: {unknown}\n\n")


ACCEPTED = {
    "every key": (
        f"zem12://{HOST}:8443/launch?param1=-a%20b&param2=0123abcd&version=12.5.4&requires=rt-1"
        "&protocol=S/user/i2/i3/i4&profileid=P&sessionid=S&zem_proxy=none&zemlauncher_proxy=none"
        "&dashlang=en&subaction=s&free1&free2",
        summary(webport="8443", version="12.5.4", param1="-a%20b", param2="0123abcd", unknown="free1&free2")),
    "encoded ampersand": (
        f"zem12://{HOST}/launch?param1=-a%26-b&protocol=S",
        summary(param1="-a", unknown="-b")),
    "letter S gives 443": (f"zem12://{HOST}/launch?param1=x&protocol=S", summary(webport="443")),
    "letter s gives 443": (f"zem12://{HOST}/launch?param1=x&protocol=s/u", summary(webport="443")),
    "letter D gives 80": (f"zem12://{HOST}/launch?param1=x&protocol=D", summary(webport="80")),
    "other letter gives 80": (f"zem12://{HOST}:0/launch?param1=x&protocol=Q", summary(webport="80")),
    "written port stays": (f"zem12://{HOST}:8443/launch?param1=x&protocol=D", summary(webport="8443")),
    "path after a doubled slash": (
        f"zem12://{HOST}//launch?param1=x&protocol=S", summary(action="/launch")),
    "secure scheme in capitals": (
        f"ZEMSR12://{HOST}/launch?param1=x&protocol=S", summary(protocol="ZEMSR12")),
    "site URL": (
        f"zem12://{HOST}/launch?param1=x&protocol=D&zem_suri={enc('http://' + HOST + ':9/zem//')}",
        summary(site=enc("http://" + HOST + ":9/zem//"))),
    "verify with the shortcut subaction": (
        f"zem12://{HOST}/verify?subaction=shortcut&profileid=P",
        summary(webport="80", action="verify", param1="")),
    "node chooser": (
        f"zem12://{HOST}/selectnode?profileid=P&sessionid=S&protocol=S",
        summary(action="selectnode", param1="")),
    "node-group chooser": (
        f"zem12://{HOST}/selectnodegroup?profileid=P",
        summary(webport="80", action="selectnodegroup", param1="")),
}


@pytest.mark.parametrize("url,expected", ACCEPTED.values(), ids=ACCEPTED.keys())
def test_accepted_launch_url_prints_its_summary(launcher, url, expected):
    run = launcher.run(url)
    assert run.stdout.count(expected) == 1
    assert REFUSED not in run.stdout + run.stderr


def test_blank_in_an_argument_is_joined_as_percent_20(launcher):
    run = launcher.run(f"zem12://{HOST}/launch?protocol=S&param1=a b", "second")
    assert summary(param1="a%20b%20second") in run.stdout


REFUSED_URLS = {
    "launch without param1": f"zem12://{HOST}/launch?protocol=S",
    "launch without protocol": f"zem12://{HOST}/launch?param1=x",
    "verify without protocol": f"zem12://{HOST}/verify?param1=x",
    "verify with another subaction": f"zem12://{HOST}/verify?subaction=other&protocol=S",
    "cleanup without protocol": f"zem12://{HOST}/cleanup?param1=x",
    "node chooser without profile": f"zem12://{HOST}/selectnode?protocol=S",
    "unknown path": f"zem12://{HOST}/elsewhere?param1=x&protocol=S",
    "no query": f"zem12://{HOST}/launch",
}


@pytest.mark.parametrize("url", REFUSED_URLS.values(), ids=REFUSED_URLS.keys())
def test_refused_launch_url(launcher, url):
    run = launcher.run(url)
    assert "Action: " not in run.stdout
    assert run.status == 87
    assert REFUSED in run.stderr


def test_unknown_verify_subaction_is_logged(launcher):
    run = launcher.run(f"zem12://{HOST}/verify?subaction=other&protocol=S")
    assert "Unknown verify subaction other" in run.log_text()


@pytest.mark.parametrize("url,logged", [
    (f"zem12://{HOST}/launch?param1=x&protocol=S", True),
    (f"zem12://{HOST}/verify?protocol=S", True),
    (f"zem12://{HOST}/selectnode?profileid=P", True),
    (f"zem12://{HOST}/cleanup?protocol=S", False),
    (f"zem12://{HOST}/shortcut?profileid=P", False),
])
def test_https_settings_are_logged_for_paths_that_reach_the_site(launcher, url, logged):
    lines = launcher.run(url).log_lines()
    assert ("https coercion disabled." in lines) == logged
    assert ("ZEMAllowLegacyRenegotiation => 0" in lines) == logged


def test_https_settings_come_from_the_policies(launcher, policies):
    policies.write(ZEMLAUNCHER_HTTPSDEFAULT="0", ZEMAllowLegacyRenegotiation="2")
    run = launcher.run(f"zem12://{HOST}/launch?param1=x&protocol=S", "-v", wrapper=policies.wrapper)
    lines = run.log_lines()
    assert "ZEMLAUNCHER_HTTPSDEFAULT specified: 0" in lines
    assert "https coercion enabled." in lines
    assert "ZEMAllowLegacyRenegotiation => 1" in lines


SECRETS = ["Item2Secret", "Item3Secret", "Item4Secret", "ProxyPass1", "ProxyPass2"]


@pytest.mark.parametrize("switch", [[], ["-v"], ["-dv"]], ids=["normal", "verbose", "debug-verbose"])
def test_launch_url_secrets_never_reach_the_log(launcher, switch):
    url = (f"zem12://{HOST}/launch?param1=x&protocol=S/user/Item2Secret/Item3Secret/Item4Secret"
           f"&zemlauncher_proxy=socks5h://pu:ProxyPass1@{HOST}:1&zem_proxy={enc('http://cu:ProxyPass2@' + HOST + ':2')}")
    run = launcher.run(url, *switch)
    assert summary() in run.stdout
    log = run.log_text()
    assert "Arguments:" in log
    assert_no_secrets(run, *SECRETS)


def test_refused_launch_url_hides_its_secrets(launcher):
    run = launcher.run(f"zem12://{HOST}/launch?protocol=S/user/Item2Secret/Item3Secret/Item4Secret", "-dv")
    assert run.status == 87
    assert_no_secrets(run, *SECRETS[:3])


PASSWORD_HALVES = ("SplitPwFront", "SplitPwBack")


@pytest.mark.parametrize("switch", [[], ["-v"]], ids=["normal", "verbose"])
def test_launch_url_split_inside_the_site_password_is_read_joined(launcher, site, tmp_path, switch):
    # The browser hands the URL over in two arguments, cut inside the site URL's password: the
    # run reads the one URL start-up joins, whose password is both halves with "%20" between.
    runtime = build_runtime("zem-split-1")
    runtime.serve(site)
    record = tmp_path / "client-record.json"
    front, back = PASSWORD_HALVES
    first = (f"zem12://{HOST}:{site.http_port}/launch?param1=-x&protocol=H/{wrapped('alice')}/{wrapped('s3cret')}"
             f"&requires={runtime.name}&zem_suri=http://suser:{front}")
    run = launcher.run(first, f"{back}@{HOST}:{site.http_port}/zem", *switch, env={"ZEMC_RECORD": str(record)})
    assert run.status == 0, run.stderr
    assert wait_for_record(record) is not None
    downloads = site.requests("/zem/packages/")
    assert [request.path for request in downloads] == [f"/zem/packages/{runtime.name}.xml",
                                                        f"/zem/packages/{runtime.zip_name}"]
    basic = "Basic " + base64.b64encode(f"suser:{front} {back}".encode()).decode()
    assert {request.header("Authorization") for request in downloads} == {basic}
    assert run.stdout.count("SITE URL: ") == 1
    assert f"@{HOST}:{site.http_port}/zem\n" in run.stdout
    logged = [line for line in run.log_lines() if line.startswith("Launch this: ")]
    assert len(logged) == 1 and logged[0].endswith(f"@{HOST}:{site.http_port}/zem")
    assert not [half for half in PASSWORD_HALVES if half in run.stdout]
    assert_no_secrets(run, *PASSWORD_HALVES)
