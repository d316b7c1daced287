"""Opening addresses in a browser: the web client that the site's launch reply names, and a help
page through the help button of a chooser. Fake browsers on the run's PATH record how they were
started."""
import json
import time
from pathlib import Path

import pytest

from gui import display, site  # noqa: F401  (display and site are fixtures)

LAUNCH_PATH = "/zem/api/v2/sessions/launch/p"
NODE_CHOOSER_TITLE = "Vastrel Korvane Client Launcher - Select a node for the session"
# Records its name and arguments in a file named by the time of its start (file times are too
# coarse to order starts in quick succession).
RECORD_START = """#!/bin/sh
PATH=/usr/bin:/bin
printf '%s\\n' "${0##*/}" "$@" > "$BROWSER_RECORD/$$.part"
mv "$BROWSER_RECORD/$$.part" "$BROWSER_RECORD/$(date +%s%N).start"
"""
# Stays running until the test lets it go, then notes its end.
STAY_RUNNING = """n=0
while [ ! -e "$BROWSER_RECORD/done" ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done
touch "$BROWSER_RECORD/$$.end"
"""
FAKE_BROWSER = RECORD_START + STAY_RUNNING
# A command without a handler for the page, as xdg-open is on a minimal desktop.
NO_HANDLER = RECORD_START + """echo "${0##*/}: no method available for opening '$1'" >&2
exit 3
"""


class Browsers:
    def __init__(self, folder: Path):
        self.folder = folder / "bin"
        self.folder.mkdir()
        self.record = folder / "browsers"
        self.record.mkdir()

    def install(self, *names, body=FAKE_BROWSER):
        for name in names:
            program = self.folder / name
            program.write_text(body)
            program.chmod(0o755)

    def env(self) -> dict:
        # Only the fake browsers can be found: the real ones of the machine never start.
        return {"PATH": str(self.folder), "BROWSER_RECORD": str(self.record)}

    def started(self) -> list:
        """One (program, arguments) pair per start, in the order of the starts."""
        starts = sorted(self.record.glob("*.start"))
        return [(lines[0], lines[1:]) for lines in (f.read_text().split("\n")[:-1] for f in starts)]

    def wait_started(self, timeout=20):
        deadline = time.monotonic() + timeout
        while not self.started() and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.started()

    def ended(self) -> bool:
        return any(self.record.glob("*.end"))

    def release(self):
        (self.record / "done").touch()


@pytest.fixture
def browsers(tmp_path):
    fakes = Browsers(tmp_path)
    yield fakes
    fakes.release()


def web_client_reply(site, url):
    site.route(LAUNCH_PATH, body=json.dumps({"uriZemWebClient": url}), method="POST")


def run_launch(launcher, site, browsers):
    return launcher.run("-action", "launch", "-url", f"http://127.0.0.1:{site.http_port}", "-profileid", "p",
                        "-username", "u", "-password", "pw", "-nogui", env=browsers.env())


# A web-client address that a shell would have cut up or run.
WEB_CLIENT = "https://127.0.0.1/web?a=1&b=$(touch hacked);c d"


@pytest.mark.parametrize("installed, expected", [
    (["xdg-open", "chromium", "firefox"], "xdg-open"),
    (["chromium", "firefox"], "chromium"),
    (["firefox"], "firefox"),
])
def test_web_client_opens_in_the_first_browser_that_starts(launcher, site, browsers, installed, expected):
    browsers.install(*installed)
    web_client_reply(site, WEB_CLIENT)
    run = run_launch(launcher, site, browsers)
    assert run.status == 0
    assert browsers.wait_started() == [(expected, [WEB_CLIENT])]
    assert not (launcher.home / "hacked").exists()
    assert not list(launcher.home.glob(".zemc-webcache/.browsercheck*"))
    # Still running after the wait: counted as started, and the run did not wait for its end.
    assert not browsers.ended()


@pytest.mark.parametrize("failure", [
    NO_HANDLER,
    # Ends well at once, and the opener it left behind finds no handler a moment later.
    RECORD_START + """( sleep 0.3; echo "${0##*/}: no method available for opening '$1'" >&2 ) &\n""",
], ids=["fails", "hands over to an opener that fails"])
def test_a_command_that_fails_is_followed_by_the_next(launcher, site, browsers, failure):
    browsers.install("xdg-open", body=failure)
    browsers.install("chrome", "firefox")
    web_client_reply(site, WEB_CLIENT)
    run = run_launch(launcher, site, browsers)
    assert run.status == 0
    assert browsers.started() == [("xdg-open", [WEB_CLIENT]), ("chrome", [WEB_CLIENT])]
    assert f"xdg-open did not open the page: xdg-open: no method available for opening '{WEB_CLIENT}'" \
        in run.log_lines()


def test_a_browsers_error_output_reaches_the_log_without_its_control_characters(launcher, site, browsers):
    # A title change, a screen wipe, a lone carriage return over the line and a C1 introducer.
    browsers.install("xdg-open", body=RECORD_START + r"""printf '\033]0;pwned\007\033[2J\rforged \302\233c\n' >&2
exit 3
""")
    browsers.install("chrome")
    web_client_reply(site, WEB_CLIENT)
    run = run_launch(launcher, site, browsers)
    assert run.status == 0
    assert "xdg-open did not open the page: ?]0;pwned??[2J?forged ?c" in run.log_lines()
    assert b"\x1b" not in run.log_bytes() and b"\xc2\x9b" not in run.log_bytes()


def assert_no_browser_said_once(run, url: str, reason: str):
    """Why the web client did not open, once on standard error and in the log, its first line
    naming the address and the next one the reason and the way out."""
    first = f"Unable to determine browser to open {url}."
    lines = run.stderr.splitlines()
    assert lines.count(first) == 1, run.stderr
    assert reason in lines[lines.index(first) + 1], run.stderr
    assert run.log_lines().count(first) == 1, run.log_text()
    assert first not in run.stdout


OPEN_IT_YOURSELF = "Open the address in a browser yourself."


@pytest.mark.parametrize("failure", [
    NO_HANDLER,
    # Complains but goes on running: its error output alone fails it.
    RECORD_START + "echo 'cannot open display' >&2\n" + STAY_RUNNING,
])
def test_when_every_command_fails_the_run_ends_with_status_2(launcher, site, browsers, failure):
    browsers.install("xdg-open", "chrome", "chromium", "firefox", body=failure)
    web_client_reply(site, WEB_CLIENT)
    run = run_launch(launcher, site, browsers)
    assert run.status == 2
    assert [program for program, _ in browsers.started()] == ["xdg-open", "chrome", "chromium", "firefox"]
    assert_no_browser_said_once(run, WEB_CLIENT, OPEN_IT_YOURSELF)


def test_the_address_shown_without_a_browser_hides_passwords(launcher, site, browsers):
    # A URL password, and the run's own password ("pw") quoted by the site.
    web_client_reply(site, "https://bob:s3cr&etPassw0rd@127.0.0.1/web?pw")
    run = run_launch(launcher, site, browsers)
    assert run.status == 2
    assert_no_browser_said_once(run, "https://bob:********@127.0.0.1/web?********", OPEN_IT_YOURSELF)
    assert "s3cr" not in run.stderr + run.log_text()


@pytest.mark.parametrize("url, installed, reason", [
    (WEB_CLIENT, [], OPEN_IT_YOURSELF),
    ("file:///etc/passwd", ["xdg-open"], "is no http or https address"),
    ("javascript:alert(1)//https://127.0.0.1/", ["xdg-open"], "is no http or https address"),
])
def test_web_client_without_a_browser_ends_with_status_2(launcher, site, browsers, url, installed, reason):
    browsers.install(*installed)
    web_client_reply(site, url)
    run = run_launch(launcher, site, browsers)
    assert run.status == 2
    assert_no_browser_said_once(run, url, reason)
    assert browsers.started() == []


def test_without_a_browser_a_reply_that_offers_the_native_client_too_names_it(launcher, site, browsers):
    site.route(LAUNCH_PATH, method="POST", body=json.dumps(
        {"uriZemWebClient": WEB_CLIENT, "uriZemLauncher": "zem12://127.0.0.1/launch"}))
    run = launcher.run("-action", "launch", "-url", f"http://127.0.0.1:{site.http_port}", "-profileid", "p",
                       "-username", "u", "-password", "pw", "-nogui", "-web", env=browsers.env())
    assert run.status == 2
    assert_no_browser_said_once(run, WEB_CLIENT, "or launch without -web to start the native client.")


def test_help_button_opens_the_help_page_and_the_chooser_stays_usable(display, launcher, site, browsers):
    site.route(LAUNCH_PATH, method="POST", body=json.dumps(
        {"launchType": 3, "uriZemLauncher": "zem12://127.0.0.1/selectnode", "profileId": "p", "Id": "s1"}))
    site.route("/zem/api/v2/site/util/chooser/p", body=json.dumps(
        [{"id": "n1", "hostname": "node1", "port": 22, "platform": "linux", "total": 0, "mem": 0, "cpu": 0}]))
    browsers.install("xdg-open")
    process = display.start(launcher, "-action", "launch", "-url", f"http://127.0.0.1:{site.http_port}",
                            "-profileid", "p", "-username", "u", "-password", "pw", "-gui", env=browsers.env())
    chooser = display.dialog_of(process, NODE_CHOOSER_TITLE)

    display.press(chooser, "F1")
    help_page = f"http://127.0.0.1:{site.http_port}/zem/help/dashboard/jsframe.htm?session-select-node"
    assert browsers.wait_started() == [("xdg-open", [help_page])]
    # The browser is still running: the chooser did not wait for it.
    display.press(chooser, "Escape")
    status, out, _ = display.finish(process)
    assert status == 87
    assert "Did not select Node to launch." in out

