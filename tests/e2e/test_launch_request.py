""""-action launch", "resume" and "join": the request to the mock site and what the run makes of
each kind of answer."""
import json
import random
import socket

import pytest

from leaks import assert_no_secrets
from mocksite import mock_site, site, site_ca, wrapped  # noqa: F401

API = "/zem/api/v2/sessions/"
LAUNCH_PATH = API + "launch/"
EVENTS = "/zem/api/v1/events/"
NOT_AVAILABLE = 69
FAILED = 87
CREDENTIALS = ["-username", "u", "-password", "pw"]
# An API key a site may echo where it sends a number (a JSON number that fits 32 bits).
NUMERIC_KEY = "918273645"


def run_action(launcher, site, action, *options, env=None, port=None):
    return launcher.run("-action", action, "-url", f"http://127.0.0.1:{port or site.http_port}", *CREDENTIALS,
                        *options, "-nogui", env=env)


def run_launch(launcher, site, *options, env=None):
    return run_action(launcher, site, "launch", "-profileid", "p1", *options, env=env)


def answer(site, reply, status=200, path=LAUNCH_PATH):
    body = reply if isinstance(reply, str) else json.dumps(reply)
    site.route(path, status, [("Content-Type", "application/json")], body, method="POST")


def native_uri(site, item2="item-two") -> str:
    """A launch URL as the site hands it out: back to the same site, for a runtime it does not have."""
    return (f"zem12://127.0.0.1:{site.http_port}/launch?param1=-x&requires=rt1"
            f"&protocol=D/{wrapped('u')}/{wrapped(item2)}")


def only_request(site, prefix=API):
    requests = site.requests(prefix)
    assert len(requests) == 1, [r.target for r in site.journal]
    return requests[0]


def start_events(site) -> list:
    return [r for r in site.requests(EVENTS) if ("type", "LauncherStartLaunch") in r.form]


class TestRequest:
    @pytest.mark.parametrize("options, target", [
        (["-commandmacro", "m", "-web"], LAUNCH_PATH + "p1?CommandMacro=m&clientPreference=2"),
        ([], LAUNCH_PATH + "p1"),
        (["-web", "-reuseid", "s", "-selectednodegroupid", "g", "-selectednodeid", "n", "-commandmacro", "m"],
         LAUNCH_PATH + "p1?CommandMacro=m&SelectedNodeId=n&SelectedNodeGroupId=g&ReuseSessionId=s"
         "&clientPreference=2"),
        (["-commandmacro", "a&b=%s #", "-selectednodeid", "n/1"],
         LAUNCH_PATH + "p1?CommandMacro=a%26b%3D%25s%20%23&SelectedNodeId=n%2F1"),
    ])
    def test_launch_url_and_query(self, launcher, site, options, target):
        run_launch(launcher, site, *options)
        request = only_request(site)
        assert request.method == "POST"
        assert request.target == target
        assert request.body == b""
        assert request.header("X-Requested-By") == "ZEMLauncher"

    def test_profile_id_is_one_encoded_path_segment(self, launcher, site):
        launcher.run("-action", "launch", "-url", f"http://127.0.0.1:{site.http_port}", *CREDENTIALS,
                     "-profileid", "../x y", "-nogui")
        assert only_request(site).target == LAUNCH_PATH + "..%2Fx%20y"

    @pytest.mark.parametrize("action", ["resume", "join"])
    def test_resume_and_join_name_the_session(self, launcher, site, action):
        run_action(launcher, site, action, "-sessionid", "s/1")
        request = only_request(site)
        assert request.method == "POST"
        assert request.target == f"{API}s%2F1?action={action}"


class TestRefusals:
    @pytest.mark.parametrize("status, body, text", [
        (404, '{"code":12,"message":"nope %s%n"}', "Error code 12 (404)\nServer reply: nope %s%n\n"),
        (500, "<html>down</html>", "Error code 0 (500)\nServer reply: <html>down</html>\n"),
        (403, '{"code":1,"message":"ProfileAccessDenied"}', "Error code 1 (403)\nServer reply: ProfileAccessDenied\n"),
    ])
    def test_refusal_is_a_warning_on_standard_error(self, launcher, site, status, body, text):
        answer(site, body, status)
        run = run_launch(launcher, site)
        assert run.status == FAILED
        assert f"Launcher's server request failed.  {text}" in run.stderr
        assert "Launcher's server request failed.  " + text.split("\n")[0] in run.log_text()
        assert start_events(site) == []

    @pytest.mark.parametrize("body", ["", "\r\n"])
    def test_bare_401_says_the_credentials_were_refused(self, launcher, site, body):
        answer(site, body, 401)
        run = run_launch(launcher, site)
        assert run.status == FAILED
        assert_said_once(run, "The site refused the credentials: ", "check the user name and password")
        assert "Launcher's server request failed.  Error code 0 (401)\nServer reply: " in run.stderr

    def test_401_with_the_sites_reason_gives_that_reason(self, launcher, site):
        answer(site, '{"code":3,"message":"Password expired"}', 401)
        run = run_launch(launcher, site)
        assert run.status == FAILED
        assert "Error code 3 (401)\nServer reply: Password expired\n" in run.stderr
        assert "refused the credentials" not in run.stderr

    # Past what the secret search may hold (70 API keys, 69 of 1100 characters) any text may be a
    # secret: the site's words and numbers are hidden (its error code may echo a numeric key), the
    # launcher's words and the HTTP status still say what happened.
    @pytest.mark.parametrize("status, body", [
        (401, '{"code":%s,"message":"Invalid user name or password"}' % NUMERIC_KEY),
        (500, "<html>down</html>"),
    ])
    def test_past_the_masking_bounds_a_refusal_keeps_its_words_and_status(self, launcher, site, status, body):
        keys = [random.Random(i).randbytes(550).hex() for i in range(69)] + [NUMERIC_KEY]
        answer(site, body, status)
        run = run_launch(launcher, site, "-keyauth", ",".join(keys))
        assert run.status == FAILED
        lines = run.log_lines()
        assert f"Curl attempt result -> connect=0,http={status}" in lines, run.log_text()[-2000:]
        assert f"Launcher's server request failed.  Error code ******** ({status})" in lines
        assert "Server reply: ********" in lines
        for where, text in (("log", run.log_text()), ("standard error", run.stderr), ("standard output", run.stdout)):
            # Any 64 characters of a key hold one of its 32-character pieces that begin at a multiple of 32.
            pieces = {key[start:start + 32] for key in keys for start in range(0, len(key) - 31, 32)}
            assert not [piece for piece in pieces if piece in text], f"the {where} shows part of a key"
            assert NUMERIC_KEY not in text, f"the {where} shows the numeric key"

    def test_denied_profile_is_not_registered(self, launcher, site):
        answer(site, '{"code":1,"message":"profileaccessdenied"}', 403)
        run = run_launch(launcher, site, "-autoregister", "-fullname", "Ann", "-email", "a@example.com")
        assert run.status == FAILED
        assert "Server reply: profileaccessdenied" in run.stderr
        assert site.requests("/zem/api/v2/users/") == []

    def test_transfer_failure_is_shown_with_the_librarys_words(self, launcher, site):
        with socket.socket() as closed:
            closed.bind(("127.0.0.1", 0))
            port = closed.getsockname()[1]
        run = run_action(launcher, site, "launch", "-profileid", "p1", port=port)
        assert run.status == FAILED
        assert_said_once(run, "Unable to obtain launch parameters from server: ", "Couldn't connect to server (error 7).")
        assert "Launcher's server request failed.  Error code 7" in run.log_lines()

    # What the HTTP library itself refuses: too many header bytes in all, or one header line too long
    # (which it reports as a lack of memory).
    @pytest.mark.parametrize("headers, words", [
        ([(f"X-Pad-{i}", "v") for i in range(30000)], "Too large response headers"),
        ([("X-Long", "a" * 200_000)], "a reply header line longer than 100 KiB (error 27)."),
        ([("X-Before", "b"), ("X-Long", "a" * (100 * 1024 + 1))],
         "a reply header line longer than 100 KiB (error 27)."),
    ], ids=["30000-headers", "200k-header-line", "just-past-100k-after-another"])
    def test_reply_headers_the_library_refuses_are_a_transfer_failure(self, launcher, site, headers, words):
        site.route(LAUNCH_PATH, 200, headers, b"{}", method="POST")
        run = run_launch(launcher, site)
        assert run.status == FAILED
        assert_said_once(run, "Unable to obtain launch parameters from server: ", words)

    # A status line that is itself too long, first or in the reply that a redirect led to: no header
    # block has opened, or the last one has closed, yet a reply was awaited.
    @pytest.mark.parametrize("redirected", [False, True], ids=["first-reply", "after-a-redirect"])
    def test_status_line_longer_than_the_library_takes(self, launcher, site, redirected):
        path = "/elsewhere/" if redirected else LAUNCH_PATH
        if redirected:
            site.redirect(LAUNCH_PATH, path)
        site.route(path, 200, [], b"{}", reason="O" * 200_000)
        run = run_launch(launcher, site)
        assert run.status == FAILED
        assert_said_once(run, "Unable to obtain launch parameters from server: ",
                         "a reply header line longer than 100 KiB (error 27).")

    # Past what the secret search may hold (many long API keys) any text may be a secret: what
    # the site or the library says is hidden whole, the launcher's own words still say what failed.
    @pytest.mark.parametrize("failure, start", [
        ("closed port", "Unable to obtain launch parameters from server: "),
        ("web page", "The site's answer to the launch request could not be read: "),
    ])
    def test_past_the_masking_bounds_a_failure_still_says_what_went_wrong(self, launcher, site, failure, start):
        keys = [random.Random(i).randbytes(550).hex() for i in range(70)]
        port = None
        if failure == "closed port":
            with socket.socket() as closed:
                closed.bind(("127.0.0.1", 0))
                port = closed.getsockname()[1]
        else:
            site.route(LAUNCH_PATH, 200, [("Content-Type", "text/html")], b"<html>Sign in</html>", method="POST")
        run = run_action(launcher, site, "launch", "-profileid", "p1", "-keyauth", ",".join(keys), port=port)
        assert run.status == FAILED
        assert [line for line in run.log_lines() if line.startswith(start)], run.log_text()[-2000:]
        assert_no_secrets(run, *keys)

    def test_web_page_for_a_launch_reply_is_said_to_be_unreadable(self, launcher, site):
        site.route(LAUNCH_PATH, 200, [("Content-Type", "text/html")],
                   b"<!DOCTYPE html><html><body>Sign in</body></html>", method="POST")
        run = run_launch(launcher, site)
        assert run.status == FAILED
        assert_said_once(run, "The site's answer to the launch request could not be read: "
                              f"http://127.0.0.1:{site.http_port} answered with something other than", "")
        assert "runtime" not in run.stderr
        assert start_events(site) == []
        assert "Launcher launch call to Server was successful." not in run.log_lines()


def assert_said_once(run, start: str, words: str):
    """A failure given in the run's usual channel: once on standard error and once in the log,
    nothing of it on standard output."""
    shown = [line for line in run.stderr.splitlines() if line.startswith(start)]
    logged = [line for line in run.log_lines() if line.startswith(start)]
    assert len(shown) == 1 and words in shown[0], run.stderr
    assert logged == shown, run.log_text()
    assert start not in run.stdout


class TestReplies:
    def test_native_uri_goes_on_into_the_launch(self, launcher, site):
        answer(site, {"uriZemLauncher": native_uri(site), "launchCmdLine": "zemc -x"})
        run = run_launch(launcher, site)
        assert run.status not in (FAILED, NOT_AVAILABLE)
        log = run.log_text()
        assert "\turiZemLauncher: zem12://" in log and "\tlaunchCmdLine: zemc -x" in log
        assert_no_secrets(run, "item-two")
        assert "Launcher launch call to Server was successful." in run.log_lines()
        assert "Action: launch\n" in run.stdout
        assert len(start_events(site)) == 1

    def test_resume_reports_the_session_state(self, launcher, site):
        answer(site, {"uriZemLauncher": native_uri(site), "launchCmdLine": "zemc -resume", "state": 3},
               path=API + "s1")
        run = run_action(launcher, site, "resume", "-sessionid", "s1")
        assert "XSession state is: 3.\n" in run.stdout
        assert "XSession state is: 3, resuming session id=s1." in run.log_lines()
        assert len(start_events(site)) == 1

    def test_join_of_a_session_that_stopped_sharing(self, launcher, site):
        answer(site, {"uriZemLauncher": native_uri(site), "launchCmdLine": "zemc -join", "state": 3,
                      "sharingState": 0}, path=API + "s1")
        run = run_action(launcher, site, "join", "-sessionid", "s1")
        assert run.status == FAILED
        assert "Remote session is not able to be joined. Session state 0-3 is no longer joinable.\n" in run.stderr
        assert "XSession state is: 3, no zemc launch required.\n" in run.stdout
        assert start_events(site) == []

    def test_profile_started_in_an_existing_session(self, launcher, site):
        answer(site, {"uriZemLauncher": native_uri(site), "ip": "10.0.0.1", "created": "now", "profileId": "p1",
                      "Id": "s9"})
        run = run_launch(launcher, site)
        assert run.status == FAILED
        assert "No local client launch required.  ProfileId p1 started in existing session s9.\n" in run.stdout
        assert start_events(site) == []

    @pytest.mark.parametrize("reply, options, text, stream", [
        ({"launchType": 1, "Id": "s1", "uriZemLauncher": "zem12://x/launch"}, [],
         "Reusing compatible session s1.  No new session will be launched.\n", "stdout"),
        ({"Id": "s1"}, [],
         "Launch is not possible because Server did not reply with either a Native Client or Web Client URI "
         "value.\n", "stderr"),
        ({"uriZemLauncher": "zem12://x/launch"}, ["-web"],
         "Web Client launch is not possible because session requires Native Client.\n", "stderr"),
        ({"uriZemLauncher": "zem12://127.0.0.1/launch?protocol=D"}, [],
         "Failed to initialize Launch Parameters with zem12://127.0.0.1/launch?protocol=D\nLaunch not possible.\n",
         "stderr"),
    ])
    def test_replies_that_end_the_launch(self, launcher, site, reply, options, text, stream):
        answer(site, reply)
        run = run_launch(launcher, site, *options)
        assert run.status == FAILED
        assert text in getattr(run, stream)
        assert start_events(site) == []

    @pytest.mark.parametrize("sessions", [[{"status": 3}], []], ids=["none usable", "none"])
    def test_session_choice_without_sessions_says_so(self, launcher, site, sessions):
        answer(site, {"launchType": 2, "uriZemLauncher": "zem12://x/launch", "sessions": sessions})
        run = run_launch(launcher, site)
        assert run.status == FAILED
        assert run.stdout == ""
        assert_said_once(run, "The site asked which session to reuse but sent none that can be chosen.", "")
        assert "Launch again with -reuseid new for a new session" in run.stderr


NODE_GROUPS = '[{"id":"g1","name":"Group one","membersCount":2}]'
NODES = '[ {"id":"n1", "hostname":"h1", "port":22, "platform":"linux", "total":1, "mem":5, "cpu":7} ]'
SESSIONS = [{"id": "a", "status": 3, "sharingState": 0},
            {"id": "b", "status": 2, "sharingState": 1, "userName": "bo", "display": 2},
            {"id": "c", "status": 4, "sharingState": 1, "userName": "cy", "display": 3},
            {"id": "d", "status": 3, "sharingState": 1, "userName": "di", "display": 4},
            {"id": "e", "status": "3"}, {"id": "f", "status": 1, "sharingState": 1}]
UTIL = "/zem/api/v2/site/util/"


def compact(items) -> str:
    return json.dumps(items, separators=(",", ":"))


class TestChoicesWithoutDisplay:
    """Without a display a chooser prints its list, exactly, and the run ends there."""

    @pytest.mark.parametrize("reply, list_path, body", [
        ({"launchType": 4, "uriZemLauncher": "zem12://x/launch", "profileId": "p/1", "Id": "s1"},
         UTIL + "choosergroup/p%2F1", NODE_GROUPS),
        ({"launchType": 0, "uriZemLauncher": "zem12://x/selectnodegroup", "profileId": "p2"},
         UTIL + "choosergroup/p2", NODE_GROUPS),
        ({"launchType": 0, "uriZemLauncher": "zem12://x/selectnode", "profileId": "p3"}, UTIL + "chooser/p3", NODES),
    ])
    def test_node_lists_are_printed_as_received(self, launcher, site, reply, list_path, body):
        answer(site, reply)
        site.route(UTIL, 200, [("Content-Type", "application/json")], body, method="GET")
        run = run_launch(launcher, site)
        assert (run.status, run.stdout, run.stderr) == (0, body + "\n", "")
        assert [r.target for r in site.journal] == [LAUNCH_PATH + "p1", list_path]
        assert site.requests(EVENTS) == []  # the launch request's choosers post no events

    def test_reuse_sessions_are_printed_compact(self, launcher, site):
        sessions = [{"id": "s1", "status": 2}, {"id": "s2", "status": 3, "node": {"hostname": "h"}}]
        answer(site, {"launchType": 2, "uriZemLauncher": "zem12://x/launch", "sessions": sessions})
        run = run_launch(launcher, site)
        assert (run.status, run.stdout, run.stderr) == (0, compact(sessions) + "\n", "")

    @pytest.mark.parametrize("action, query, kept", [
        ("resume", "Suspended", [SESSIONS[0], SESSIONS[3]]),
        ("join", "Invited", [SESSIONS[1], SESSIONS[2], SESSIONS[3]]),
    ])
    def test_session_lists_are_filtered_and_printed(self, launcher, site, action, query, kept):
        site.route(API[:-1], 200, [("Content-Type", "application/json")], json.dumps(SESSIONS), method="GET")
        run = run_action(launcher, site, action)
        assert (run.status, run.stdout, run.stderr) == (0, compact(kept) + "\n", "")
        assert [r.target for r in site.journal] == [f"{API[:-1]}?where_status={query}"]

    @pytest.mark.parametrize("action, status, body, out, err", [
        ("join", 200, json.dumps([SESSIONS[0], SESSIONS[5], SESSIONS[4]]), "[]\n",
         "\nNo available shared sessions to join.\n\n"),
        ("resume", 204, "", "", "\nNo available suspended sessions to resume.\n\n"),
        ("resume", 500, '{"code":7,"message":"broken %n"}', "",
         "\nLauncher's server request failed.  Error code 7 (500)\nServer reply: broken %n\n\n"),
    ])
    def test_nothing_to_offer_ends_the_run(self, launcher, site, action, status, body, out, err):
        site.route(API[:-1], status, [("Content-Type", "application/json")], body, method="GET")
        run = run_action(launcher, site, action)
        assert (run.status, run.stdout, run.stderr) == (FAILED, out, err)

    # The launch itself went well: what failed is said, not only that no node was chosen.
    def test_node_list_that_fails_in_transfer_says_why(self, launcher, site):
        answer(site, {"launchType": 3, "uriZemLauncher": "zem12://x/launch"})
        site.route(UTIL, 200, [], "[]", method="GET", reason="O" * 200_000)
        run = run_launch(launcher, site)
        assert run.status == FAILED
        assert run.stdout == "Failed to launch. Did not select Node to launch.\n"
        failure = "Launcher's Server get SelectNode chooser list failed. a reply header line longer than 100 KiB. (27)."
        assert run.stderr == f"\n{failure}\n\n"
        assert run.log_lines().count(failure) == 1

    def test_failed_node_list_ends_the_launch(self, launcher, site):
        answer(site, {"launchType": 3, "uriZemLauncher": "zem12://x/launch"})
        site.route(UTIL, 404, [], "x" * 5000, method="GET")
        run = run_launch(launcher, site)
        assert run.status == FAILED
        assert run.stdout == "Failed to launch. Did not select Node to launch.\n"
        assert run.stderr == "\nLauncher's server request failed.  Error code 0 (404)\nServer reply: " + \
            "x" * 1024 + "...\n\n"


class TestWebClient:
    """A fake xdg-open first on PATH records the address it was given."""

    @pytest.fixture
    def browser(self, tmp_path):
        folder = tmp_path / "bin"
        folder.mkdir()
        record = tmp_path / "opened"
        program = folder / "xdg-open"
        program.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{record}'\n")
        program.chmod(0o755)
        return {"PATH": f"{folder}:/usr/bin:/bin"}, record

    WEB = "https://127.0.0.1/web?a=1&b=2"

    @pytest.mark.parametrize("reply", [{"uriZemWebClient": WEB}, {"uriZemWebClient": WEB, "uriZemLauncher": "u"}])
    def test_web_client_is_opened(self, launcher, site, browser, reply):
        env, record = browser
        answer(site, reply)
        run = run_launch(launcher, site, "-web", env=env)
        assert run.status == 0
        assert record.read_text() == self.WEB + "\n"
        assert start_events(site) == []

    def test_both_uris_without_web_take_the_native_client(self, launcher, site, browser):
        env, record = browser
        answer(site, {"uriZemWebClient": self.WEB, "uriZemLauncher": native_uri(site)})
        run_launch(launcher, site, env=env)
        assert not record.exists()
        assert len(start_events(site)) == 1


# The session state in a resume reply is the site's number: echoing a key there shows it on
# standard output no more than in a text, within the masking bounds and past them.
@pytest.mark.parametrize("past_bounds", [False, True], ids=["within-bounds", "past-bounds"])
def test_a_resume_replys_state_echoing_a_key_does_not_show(launcher, site, past_bounds):
    keys = [random.Random(i).randbytes(550).hex() for i in range(69)] if past_bounds else []
    answer(site, {"uriZemLauncher": native_uri(site), "launchCmdLine": "zemc -resume", "state": int(NUMERIC_KEY)},
           path=API + "s1")
    run = run_action(launcher, site, "resume", "-sessionid", "s1", "-keyauth", ",".join(keys + [NUMERIC_KEY]))
    assert "XSession state is: ********.\n" in run.stdout, run.stdout
    assert "XSession state is: ********, resuming session id=" in run.log_text()
    for text in (run.stdout, run.stderr, run.log_text()):
        assert NUMERIC_KEY not in text


# A trailer line of a chunked reply is taken up to 4 KiB with its line end ("X-Trail: " and 4084
# bytes fill it but one); one past that is named as the too long line it is, not as the lack of
# memory the HTTP library reports. The status stays.
@pytest.mark.parametrize("length, words", [
    (4084, None),
    (4085, "a reply trailer line of 4 KiB or more (error 56)."),
    (200_000, "a reply trailer line of 4 KiB or more (error 56)."),
])
def test_trailer_line_longer_than_the_library_takes(launcher, site, length, words):
    body = b"2\r\n{}\r\n0\r\nX-Trail: " + b"a" * length + b"\r\n\r\n"
    site.stream(LAUNCH_PATH, lambda: [body], headers=[("Content-Type", "application/json"),
                                                      ("Transfer-Encoding", "chunked")])
    run = run_launch(launcher, site)
    assert run.status == FAILED
    if words is None:
        assert "Unable to obtain launch parameters" not in run.stderr, run.stderr
    else:
        assert_said_once(run, "Unable to obtain launch parameters from server: ", words)
    assert "Out of memory" not in run.stderr + run.log_text()
