"""A first-time user refused with 403: "-autoregister" registers the user once and asks again."""
import json

import pytest

from mocksite import mock_site, site, site_ca  # noqa: F401
from test_launch_request import CREDENTIALS, FAILED, LAUNCH_PATH

LOGIN_PATH = "/zem/api/v2/users/login"
UNKNOWN_USER = (403, '{"code":2,"message":"unknown user"}')
REUSED = (200, json.dumps({"launchType": 1, "Id": "s7", "uriZemLauncher": "zem12://x/launch"}))
REGISTERED = '{"LOGIN":"ann","name":"Ann A","email":"a@example.com"}'


def registering_arguments(site, *options) -> list:
    return ["-action", "launch", "-url", f"http://127.0.0.1:{site.http_port}", *CREDENTIALS, "-profileid", "p1",
            "-autoregister", *options, "-nogui"]


def run_registering(launcher, site, *options, timeout=30):
    return launcher.run(*registering_arguments(site, *options), timeout=timeout)


def registration(site, status=200, body=REGISTERED):
    site.route(LOGIN_PATH, status, [("Content-Type", "application/json")], body, method="POST")


@pytest.mark.parametrize("options, body", [
    (["-fullname", "Ann Ö", "-email", "a@example.com"], {"fullName": "Ann Ö", "email": "a@example.com"}),
    ([], {}),
])
def test_registration_then_the_request_again(launcher, site, options, body):
    site.sequence(LAUNCH_PATH, [UNKNOWN_USER, REUSED], method="POST")
    registration(site)
    run = run_registering(launcher, site, *options)
    assert [r.path for r in site.journal if not r.path.startswith("/zem/api/v1/")] == \
        [LAUNCH_PATH + "p1", LOGIN_PATH, LAUNCH_PATH + "p1"]
    sent = site.requests(LOGIN_PATH)[0]
    assert sent.method == "POST"
    assert json.loads(sent.body) == body and list(json.loads(sent.body)) == list(body)
    assert b"\n" in sent.body or body == {}  # the formatted form
    assert sent.header("Content-Type") == "application/json"
    assert sent.header("Accept") == "application/json,text/plain"
    assert sent.header("X-Requested-By") == "ZEMLauncher"
    assert sent.header("Expect") is None
    assert "User ann logged in as Ann A [a@example.com]." in run.log_lines()
    assert "Reusing compatible session s7.  No new session will be launched.\n" in run.stdout
    assert run.status == FAILED


@pytest.mark.parametrize("status, body, line", [
    (200, '{"login":"a"}', "Unable to autoregister login properly."),
    (200, "{}", "Unable to autoregister login properly."),
    (200, "not json", "Unable to convert response to JSON."),
])
def test_unusable_registration_reply_ends_the_launch(launcher, site, status, body, line):
    site.sequence(LAUNCH_PATH, [UNKNOWN_USER, REUSED], method="POST")
    registration(site, status, body)
    run = run_registering(launcher, site)
    assert run.status == FAILED
    assert line in run.log_lines()
    assert len(site.requests(LAUNCH_PATH)) == 1


def test_refused_registration_is_a_warning(launcher, site):
    site.sequence(LAUNCH_PATH, [UNKNOWN_USER, REUSED], method="POST")
    registration(site, 403, '{"code":1,"message":"no self-service %s"}')
    run = run_registering(launcher, site)
    assert run.status == FAILED
    assert run.stderr == ("\nLauncher's server request failed.  Error code 1 (403)\n"
                          "Server reply: no self-service %s\n\n")
    assert len(site.requests(LAUNCH_PATH)) == 1


def test_second_refusal_is_not_registered_again(launcher, site):
    site.sequence(LAUNCH_PATH, [UNKNOWN_USER], method="POST")
    registration(site)
    run = run_registering(launcher, site)
    assert run.status == FAILED
    assert run.stdout == "Auto Create User already attempted - will only try once.\n"
    assert len(site.requests(LOGIN_PATH)) == 1
    assert len(site.requests(LAUNCH_PATH)) == 2


def test_without_the_option_a_refusal_is_shown(launcher, site):
    site.sequence(LAUNCH_PATH, [UNKNOWN_USER], method="POST")
    run = launcher.run("-action", "launch", "-url", f"http://127.0.0.1:{site.http_port}", *CREDENTIALS,
                       "-profileid", "p1", "-nogui")
    assert run.status == FAILED
    assert "Server reply: unknown user" in run.stderr
    assert site.requests(LOGIN_PATH) == []
