"""The authentication dialog of a "-gui" run without credentials, and the proxy-credentials
prompt (dialog or terminal) after a proxy asked for credentials."""
import base64
import http.server
import os
import pty
import select
import subprocess
import termios
import threading
import time

import pytest

from gui import display, site  # noqa: F401  (display and site are fixtures)
from proxies import forward_to_origin

UNREACHABLE_SITE = "http://127.0.0.1:1"
LAUNCH_PATH = "/zem/api/v2/sessions/launch/p"


def launch_args(site_url, *extra):
    return ["-action", "launch", "-url", site_url, "-profileid", "p", *extra]


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


@pytest.mark.parametrize("leave", ["Escape", "window manager"])
def test_leaving_the_authentication_dialog_ends_the_run_with_status_2(display, launcher, leave):
    process = display.start(launcher, *launch_args(UNREACHABLE_SITE, "-gui"))
    dialog = display.dialog_of(process)
    if leave == "Escape":
        display.press(dialog, "Escape")
    else:
        display.close(dialog)
    status, out, err = display.finish(process)
    assert status == 2
    assert "not available" not in out + err  # the run stopped at the dialog


def test_a_refused_ok_keeps_the_dialog_and_is_no_answer(display, launcher):
    process = display.start(launcher, *launch_args(UNREACHABLE_SITE, "-username", "alice", "-gui"))
    dialog = display.dialog_of(process)
    display.press(dialog, "Return")  # no password: refused
    error_box = display.wait_window(pid=process.pid, count=2)
    assert error_box != dialog
    display.press(error_box, "Return")
    display.wait_gone(error_box)
    assert dialog in display.windows(pid=process.pid)

    display.close(dialog)
    status, _, _ = display.finish(process)
    assert status == 2  # closed after a refusal: no answer, nothing stored, the run ends


# (what the user does in the dialog, extra arguments, the Authorization header the site sees)
CHOICES = [
    pytest.param(["type:alice", "Tab", "type:s3cret"], [], basic("alice", "s3cret"), id="basic"),
    pytest.param(["alt+p", "type:s3cret"], ["-username", "bob"], basic("bob", "s3cret"), id="basic-with-name"),
    pytest.param(["alt+a", "alt+k", "type:key1,key2"], [], "ZEM key1", id="api-key"),
    pytest.param(["alt+k"], [], None, id="kerberos"),
]


@pytest.mark.parametrize("keys, extra, authorization", CHOICES)
def test_the_choice_reaches_the_site(display, launcher, site, keys, extra, authorization):
    process = display.start(launcher, *launch_args(f"http://127.0.0.1:{site.http_port}", *extra, "-gui"))
    dialog = display.dialog_of(process)
    for key in keys:
        if key.startswith("type:"):
            display.type_text(dialog, key[len("type:"):])
        else:
            display.press(dialog, key)
    display.press(dialog, "Return")
    status, out, err = display.answer_until_end(process)

    requests = site.requests(LAUNCH_PATH)
    assert requests, out + err
    sent = requests[0].header_values("Authorization")
    if authorization is None:
        assert not [value for value in sent if value.startswith(("Basic", "ZEM"))]
    else:
        assert sent == [authorization]
    assert status == 87


PROXY_USER = "puser"
PROXY_PASSWORD = "pa55word"


class RefusingProxy:
    """An HTTP proxy that serves only PROXY_USER with PROXY_PASSWORD and answers 407 to anything
    else, wrong credentials included; it keeps every Proxy-Authorization it was sent (None for none)."""

    def __init__(self):
        self.seen = []
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _handle(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                proxy.seen.append(self.headers.get("Proxy-Authorization"))
                if proxy.seen[-1] != basic(PROXY_USER, PROXY_PASSWORD):
                    self.send_response(407)
                    self.send_header("Proxy-Authenticate", 'Basic realm="zem"')
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                headers = {k: v for k, v in self.headers.items() if not k.lower().startswith("proxy-")}
                forward_to_origin(self, body, headers, timeout=10)

            do_GET = do_POST = _handle

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def proxy():
    started = RefusingProxy()
    yield started
    started.stop()


def proxied_args(site, proxy, credentials=""):
    proxy_url = f"http://{credentials}127.0.0.1:{proxy.port}"
    return launch_args(f"http://127.0.0.1:{site.http_port}", "-username", "u", "-password", "pw",
                       "-launcherproxyurl", proxy_url)


@pytest.mark.parametrize("credentials, first", [("", None), ("wrong:creds@", basic("wrong", "creds"))],
                         ids=["none", "refused"])
def test_proxy_dialog_answer_is_used_for_the_retry(display, launcher, site, proxy, credentials, first):
    process = display.start(launcher, *proxied_args(site, proxy, credentials), "-gui")
    dialog = display.dialog_of(process)
    display.press(dialog, "alt+u")
    display.type_text(dialog, PROXY_USER)
    display.press(dialog, "alt+p")
    display.type_text(dialog, PROXY_PASSWORD)
    display.press(dialog, "Return")
    status, out, err = display.answer_until_end(process)

    assert proxy.seen == [first, basic(PROXY_USER, PROXY_PASSWORD)], out + err
    assert len(site.requests(LAUNCH_PATH)) == 1
    assert status == 87


def test_cancelled_proxy_dialog_gives_up_the_request(display, launcher, site, proxy):
    process = display.start(launcher, *proxied_args(site, proxy), "-gui")
    dialog = display.dialog_of(process)
    display.press(dialog, "Escape")
    status, _, _ = display.answer_until_end(process)
    assert proxy.seen == [None]
    assert site.requests() == []
    assert status == 87


class TerminalUser:
    """Plays the user at a pseudo-terminal that is the run's standard input; the prompts arrive
    on the run's standard output."""

    def __init__(self, launcher, args, env):
        self.controller, self.terminal = pty.openpty()
        self.process = subprocess.Popen(launcher.command(args), env=launcher.env(env), stdin=self.terminal,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=launcher.home)
        self.shown = b""
        self.echoed = b""

    def wait_for(self, prompt: str):
        deadline = time.monotonic() + 20
        while prompt.encode() not in self.shown:
            assert time.monotonic() < deadline and self.process.poll() is None, self.shown
            if select.select([self.process.stdout], [], [], 0.1)[0]:
                self.shown += os.read(self.process.stdout.fileno(), 4096)

    def type_line(self, text: str, secret: bool):
        if secret:
            deadline = time.monotonic() + 20
            while self.local_modes() & termios.ECHO:
                assert time.monotonic() < deadline, "echo stayed on"
                time.sleep(0.02)
        os.write(self.controller, text.encode() + b"\n")

    def local_modes(self) -> int:
        return termios.tcgetattr(self.terminal)[3]

    def finish(self):
        out, err = self.process.communicate(timeout=20)
        self.shown += out
        while select.select([self.controller], [], [], 0.1)[0]:
            try:
                self.echoed += os.read(self.controller, 4096)
            except OSError:
                break
        return self.process.returncode, err.decode(errors="replace")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()
        os.close(self.controller)
        os.close(self.terminal)


@pytest.mark.parametrize("known, first", [
    ("", None),
    ("wrong:creds@", basic("wrong", "creds")),
    (f"{PROXY_USER}@", basic(PROXY_USER, "")),
], ids=["none", "refused", "name-known"])
def test_proxy_terminal_prompts(display, launcher, site, proxy, known, first):
    """Without "-gui" the prompts are at the terminal even with a display."""
    user = TerminalUser(launcher, proxied_args(site, proxy, known), display.env())
    try:
        if known != f"{PROXY_USER}@":
            user.wait_for("Please enter Proxy Username: ")
            user.type_line(PROXY_USER, secret=False)
        user.wait_for("Please enter Proxy password: ")
        user.type_line(PROXY_PASSWORD, secret=True)
        status, err = user.finish()

        asked_name = b"Please enter Proxy Username: " in user.shown
        assert asked_name == (known != f"{PROXY_USER}@"), user.shown
        assert PROXY_PASSWORD.encode() not in user.echoed + user.shown
        assert (PROXY_USER.encode() in user.echoed) == asked_name
        assert user.local_modes() & termios.ECHO and user.local_modes() & termios.ICANON
        assert proxy.seen == [first, basic(PROXY_USER, PROXY_PASSWORD)], err
        assert len(site.requests(LAUNCH_PATH)) == 1
        assert status == 87
    finally:
        user.close()
