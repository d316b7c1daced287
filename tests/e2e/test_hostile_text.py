"""Text the site or a launch URL writes, turned against the user: secrets echoed back in every
form must stay out of the log, escape sequences must not reach the terminal, and a huge text full
of URL markers must not hold the run."""
import base64
import binascii
import json
import random
import re
import socket
import time
import urllib.parse
from dataclasses import replace

import pytest

from fixtures import build_runtime
from harness import CONFIG_FOLDER_NAME, LOG_NAME, LogLine
from leaks import assert_no_secrets
from mocksite import mock_site, site, site_ca, wrapped  # noqa: F401
from test_autoregistration import REUSED, UNKNOWN_USER, registering_arguments, registration, run_registering
from test_launch import traced_bytes
from test_launch_request import API, LAUNCH_PATH, UTIL, answer
from test_security import UNTRUSTED, launch_url, run_launch

USER = "alice"
PASSWORD = "P\u00e455w?rd>~!"  # "ä": outside ASCII, as JSON encoders that write ASCII only escape it
ITEM2 = "It3m-two/secret"
ITEM3 = "C00kie+third"
ITEM4 = "Sess ion&Id/42"
JSON_TYPE = [("Content-Type", "application/json")]
ROW = 16


def base64_forms(data: bytes) -> set:
    standard = base64.b64encode(data).decode()
    safe = base64.urlsafe_b64encode(data).decode()
    return {standard, standard.rstrip("="), safe, safe.rstrip("=")}


def every_form(secret: str) -> set:
    """The secret as a site or a proxy may echo it: plain, percent-encoded (either case of the hex
    digits, or form-encoded with "+" for a blank), JSON-escaped, base64 (standard and URL-safe,
    padded or not) and hex."""
    data = secret.encode()
    encoded = urllib.parse.quote(secret, safe="")
    forms = {secret, encoded, encoded.lower(), urllib.parse.quote_plus(secret, safe=""), json.dumps(secret)[1:-1],
             json.dumps(secret, ensure_ascii=True)[1:-1],
             "".join(f"\\u{ord(c):04x}" for c in secret), binascii.hexlify(data).decode(),
             binascii.hexlify(data).decode().upper()}
    for form in base64_forms(data):
        forms |= {form, urllib.parse.quote(form, safe=""), json.dumps(form).replace("/", "\\/")[1:-1]}
    return forms


def echo_body(secrets) -> str:
    """A text that quotes every form of every secret, each form starting 4 bytes before a 16-byte
    row of the trace ends, so each one is split across two rows."""
    body = "echo:"
    for secret in secrets:
        for form in sorted(every_form(secret)):
            body += " " * ((ROW - 4 - len(body)) % ROW) + form
    return body


def verbose(launcher, level):
    """Switches the level on for every run through its marker file, which a launch URL needs:
    arguments after the URL would join it."""
    config = launcher.home / ".zemc-webcache"
    config.mkdir(exist_ok=True)
    (config / (".zemlauncher-verbose" if level == "-v" else ".zemlauncher-debugverbose")).touch()


def assert_text_holds_none(text, *secrets):
    for secret in secrets:
        for form in every_form(secret):
            assert form not in text, f"{secret!r} shows as {form!r}"


def assert_log_holds_none(run, *secrets):
    log = run.log_text()
    assert "Vastrel Korvane Client Launcher Starting" in log
    assert_text_holds_none(log, *secrets)


def node_chooser_url(site) -> str:
    items = ["D", wrapped(USER), wrapped(ITEM2), wrapped(ITEM3), wrapped(ITEM4)]
    return f"zem12://127.0.0.1:{site.http_port}/selectnode?profileid=P&sessionid=S&protocol={'/'.join(items)}"


def run_action(launcher, site, action, *options):
    return launcher.run("-action", action, "-url", f"http://127.0.0.1:{site.http_port}", "-username", USER,
                        "-password", PASSWORD, *options, "-nogui")


@pytest.mark.parametrize("level", ["-v", "-dv"])
class TestEchoedSecrets:
    """The site echoes the run's secrets back; the log at -v and -dv (with the data dumps of the
    trace) holds them in no form."""

    def test_in_a_printed_node_list(self, launcher, site, level):
        secrets = [ITEM2, ITEM3, ITEM4]
        body = json.dumps([{"id": "n1", "hostname": "h1", "port": 22, "platform": "linux", "total": 1, "mem": 5,
                            "cpu": 7, "friendlyName": echo_body(secrets)}])
        site.route(UTIL, 200, JSON_TYPE, body, method="GET")
        verbose(launcher, level)
        run = launcher.run(node_chooser_url(site))
        # Standard output is the list as the site sent it, its secrets masked as the log's copy.
        assert run.status == 0
        assert json.loads(run.stdout.splitlines()[-1])[0]["hostname"] == "h1"
        assert_log_holds_none(run, *secrets)
        assert_text_holds_none(run.stdout, *secrets)

    def test_in_a_printed_session_list(self, launcher, site, level):
        pair = f"{USER}:{PASSWORD}"
        sessions = [{"id": "s1", "status": 3, "suspendDescription": echo_body([PASSWORD, pair])}]
        site.route(API[:-1], 200, JSON_TYPE, json.dumps(sessions), method="GET")
        verbose(launcher, level)
        run = run_action(launcher, site, "resume")
        assert run.status == 0
        assert [session["id"] for session in json.loads(run.stdout)] == ["s1"]
        assert_log_holds_none(run, PASSWORD, pair)
        assert_text_holds_none(run.stdout, PASSWORD, pair)

    def test_in_an_error_reply(self, launcher, site, level):
        pair = f"{USER}:{PASSWORD}"
        body = json.dumps({"code": 9, "message": echo_body([PASSWORD, pair])})
        site.route(LAUNCH_PATH, 500, JSON_TYPE, body, method="POST")
        verbose(launcher, level)
        run = run_action(launcher, site, "launch", "-profileid", "p1")
        assert "Error code 9 (500)" in run.stderr
        assert_log_holds_none(run, PASSWORD, pair)
        # The Basic header itself went out and is masked by its name.
        assert b"Authorization: ********" in traced_bytes(run)


SITE_PASSWORD = "SuriSecret99x"


def site_url_forms(site) -> dict:
    url = f"http://suser:{SITE_PASSWORD}@127.0.0.1:{site.http_port}/zem"
    encoded = base64.b64encode(url.encode()).decode()
    return {"plain": url, "enc": f"enc{{{encoded}}}", "enc with encoded braces": f"enc%7B{encoded}%7D"}


@pytest.mark.parametrize("level", [None, "-v", "-dv"])
@pytest.mark.parametrize("form", ["plain", "enc", "enc with encoded braces"])
def test_the_site_urls_password_is_hidden_in_every_output(launcher, site, tmp_path, level, form):
    written = site_url_forms(site)[form]
    if level:
        verbose(launcher, level)
    run, _ = run_launch(launcher, tmp_path, launch_url(site, "zem-missing", extra="&zem_suri=" + written))
    assert "Fail to download XML file!" in run.stderr
    shown = "http://********@127.0.0.1:" if form == "plain" else "enc{********}"
    assert f"SITE URL: {shown}" in run.stdout
    assert_no_secrets(run, SITE_PASSWORD, f"suser:{SITE_PASSWORD}")
    for text in (run.stdout, run.stderr, run.log_text()):
        assert SITE_PASSWORD not in text
        assert base64.b64encode(site_url_forms(site)["plain"].encode()).decode()[:20] not in text


CLIENT_PROXY_PASSWORD = "PrOxyPassZq881"


# The client's proxy is only handed on, yet its password is a secret of the run: a site that
# quotes it in every form, in a refusal shown on standard error and traced at -v, shows it nowhere.
@pytest.mark.parametrize("level", [None, "-v"])
@pytest.mark.parametrize("form", ["plain", "braces", "enc", "enc with encoded braces"])
def test_the_client_proxys_password_is_hidden_in_every_output(launcher, site, level, form):
    proxy = f"http://puser:{CLIENT_PROXY_PASSWORD}@127.0.0.1:9/"
    encoded = base64.b64encode(proxy.encode()).decode()
    written = {"plain": proxy, "braces": f"{{{proxy}}}", "enc": f"enc{{{encoded}}}",
               "enc with encoded braces": f"enc%7B{encoded}%7D"}[form]
    pair = f"puser:{CLIENT_PROXY_PASSWORD}"
    site.route(UTIL, 500, JSON_TYPE, json.dumps({"code": 5, "message": echo_body([CLIENT_PROXY_PASSWORD, pair])}),
               method="GET")
    if level:
        verbose(launcher, level)
    run = launcher.run(node_chooser_url(site) + "&zem_proxy=" + written)
    assert "Launcher's server request failed.  Error code " in run.stderr
    if level:
        assert "<= Recv data" in run.stderr
    for where, text in (("standard output", run.stdout), ("standard error", run.stderr), ("log", run.log_text())):
        for secret in (CLIENT_PROXY_PASSWORD, pair):
            for shown in every_form(secret):
                assert shown not in text, f"the {where} shows {secret!r} as {shown!r}"


def test_a_printed_site_list_quoting_the_client_proxys_password_hides_it(launcher, site):
    """Without a display the node list goes to standard output as the site sent it, its secrets masked."""
    pair = f"puser:{CLIENT_PROXY_PASSWORD}"
    nodes = [{"id": "n1", "hostname": f"host-{CLIENT_PROXY_PASSWORD}", "friendlyName": pair}]
    site.route(UTIL, 200, JSON_TYPE, json.dumps(nodes), method="GET")
    run = launcher.run(node_chooser_url(site) + f"&zem_proxy=http://{pair}@127.0.0.1:9/")
    assert run.status == 0
    assert '"hostname": "host-********"' in run.stdout
    assert CLIENT_PROXY_PASSWORD not in run.stdout


# A user part may hold "&", and any other sub-delimiter: the authority runs to the first "/".
AMPERSAND_PASSWORD = "s3cr&etPassw0rd"


@pytest.mark.parametrize("level", [None, "-v", "-dv"])
def test_a_url_password_holding_an_ampersand_is_hidden_in_a_reply_and_a_redirect(launcher, site, level):
    elsewhere = f"http://bob:{AMPERSAND_PASSWORD}@127.0.0.1:{site.http_port}/elsewhere/p1"
    site.route(LAUNCH_PATH, 302, [("Location", elsewhere)], method="POST")
    site.route("/elsewhere/", 500, JSON_TYPE, json.dumps({"code": 9, "message": f"moved to {elsewhere}"}))
    run = run_action(launcher, site, "launch", "-profileid", "p1", *([level] if level else []))
    assert "Error code 9 (500)" in run.stderr
    assert f"moved to http://bob:********@127.0.0.1:{site.http_port}/elsewhere/p1" in run.log_text()
    if level:
        assert b"Location: http://bob:********@" in traced_bytes(run)
        assert "Issue another request to this URL: 'http://bob:********@" in run.stderr
    assert_no_secrets(run, AMPERSAND_PASSWORD)
    for text in (run.stdout, run.stderr, run.log_text(), traced_bytes(run).decode(errors="replace")):
        assert "etPassw0rd" not in text and "s3cr" not in text


# ESC c (reset), CSI clear screen and cursor home, OSC 52 (write the clipboard) ended by BEL,
# the 8-bit CSI in UTF-8, a carriage return that rewrites the line, and DEL.
HOSTILE = "\x1bc\x1b[2J\x1b[H\x1b]52;c;cm0gLXJmIH4=\x07\u009b31mFake prompt$ \rover\x7f"
# The bidirectional controls, which reorder what the user reads: the right-to-left override makes
# "gpj.exe" show as "exe.jpg"; then the other embeddings and overrides, the isolates and the marks.
BIDI_CONTROLS = "\u202e\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069\u200e\u200f\u061c"
BIDI = "photo\u202egpj.exe " + BIDI_CONTROLS[1:] + " end"
BIDI_SHOWN = "photo?gpj.exe " + "?" * (len(BIDI_CONTROLS) - 1) + " end"


def assert_terminal_safe(run):
    for name, text in (("standard output", run.stdout), ("standard error", run.stderr)):
        bad = [c for c in text if (ord(c) < 32 and c not in "\t\n") or 0x7f <= ord(c) <= 0x9f or c == "\ufffd"
               or c in BIDI_CONTROLS]
        assert not bad, f"{name} holds {bad!r}: {text[-300:]!r}"


@pytest.mark.parametrize("level", [None, "-v", "-dv"])
class TestEscapeSequences:
    """Whatever the site or a launch URL writes reaches the terminal without its control
    characters: every one becomes "?", the rest of the text stays."""

    def test_error_message_of_the_site(self, launcher, site, level):
        site.route(LAUNCH_PATH, 500, JSON_TYPE, json.dumps({"code": 9, "message": HOSTILE}), method="POST")
        run = run_action(launcher, site, "launch", "-profileid", "p1", *([level] if level else []))
        assert "Server reply: ?c?[2J?[H?]52;c;cm0gLXJmIH4=??31mFake prompt$ ?over?\n" in run.stderr
        assert_terminal_safe(run)

    def test_bidirectional_controls_of_the_site_and_a_launch_url(self, launcher, site, level):
        site.route(LAUNCH_PATH, 500, JSON_TYPE, json.dumps({"code": 9, "message": BIDI}), method="POST")
        if level:
            verbose(launcher, level)
        run = run_action(launcher, site, "launch", "-profileid", "p1")
        assert f"Server reply: {BIDI_SHOWN}\n" in run.stderr
        assert_terminal_safe(run)
        run = launcher.run(node_chooser_url(site) + "&param1=" + BIDI)
        # The summary shows the URL start-up joined, its blanks written "%20".
        assert f"Param1: {BIDI_SHOWN.replace(' ', '%20')}\n" in run.stdout
        assert_terminal_safe(run)

    def test_printed_list_and_launch_url(self, launcher, site, level):
        body = json.dumps([{"id": "n1", "hostname": "h1", "port": 22, "platform": "linux", "total": 1, "mem": 5,
                            "cpu": 7, "friendlyName": HOSTILE}], ensure_ascii=False)
        site.route(UTIL, 200, JSON_TYPE, body, method="GET")
        if level:
            verbose(launcher, level)
        run = launcher.run(node_chooser_url(site) + "&param1=" + HOSTILE)
        assert run.status == 0
        assert "Param1: ?c?[2J?[H?]52;c;cm0gLXJmIH4=??31mFake%20prompt$%20?over?\n" in run.stdout
        assert '"friendlyName": "\\u001bc\\u001b[2J' in run.stdout  # JSON's own escapes stay
        assert_terminal_safe(run)


MARKERS = "x://u:p@h/%3A%2F%2Fa%3Ab%40c%20"
MASKED = "x://u:********@h/%3A%2F%2Fa%3A********%40c%20"


@pytest.mark.parametrize("level", [None, "-v", "-dv"])
def test_a_mebibyte_of_url_markers_from_the_site_is_logged_at_every_level(launcher, site, level):
    text = (MARKERS * 40000)[:1 << 20]
    site.route(LAUNCH_PATH, 500, [("Content-Type", "text/plain")], text, method="POST")
    run = run_action(launcher, site, "launch", "-profileid", "p1", *([level] if level else []))
    assert "Server reply: " + MASKED * 10 in run.log_text()
    if level:
        # The trace dumps the whole reply, masked.
        assert traced_bytes(run).count(MASKED.encode()) >= 30000
    assert "u:p@h" not in run.log_text()


@pytest.mark.parametrize("level", [None, "-v", "-dv"])
def test_a_mebibyte_launch_url_of_url_markers_is_logged_at_every_level(launcher, level):
    # One argument holds at most 128 KiB; start-up joins the arguments into one launch URL.
    pieces = [MARKERS * 3500 for _ in range(10)]
    pieces[0] = "zem12://127.0.0.1:9/launch?param1=" + pieces[0]
    run = launcher.run(*pieces, *([level] if level else []), "-nogui")
    assert run.status == 87
    log = run.log_text()
    assert log.count(MASKED) >= 2 * 35000  # the arguments line and the launch URL
    assert "u:p@h" not in log and "%3Ab%40" not in log


# A step that redoes the rest of the text at each of these line ends takes minutes; a linear one,
# about a second even on a loaded machine.
QUICK = 10


def test_a_signature_padded_with_four_mebibytes_of_line_feeds_is_refused_quickly(launcher, site, tmp_path):
    runtime = build_runtime("zem-padded")
    forged = base64.b64encode(bytes(range(128))).decode()
    padded = "<signature>" + "\n" * (4 << 20) + forged + "</signature>"
    text = re.sub(r"<signature>.*?</signature>", lambda _: padded, runtime.xml_text, count=1, flags=re.S)
    assert padded in text
    replace(runtime, xml_text=text).serve(site)
    run, client = run_launch(launcher, tmp_path, launch_url(site, runtime.name), timeout=QUICK)
    assert run.status == UNTRUSTED, run.stderr
    assert client is None


def test_a_reply_of_four_mebibytes_of_line_ends_is_logged_quickly(launcher, site):
    # The registration reply is logged whole when it is no JSON.
    site.sequence(LAUNCH_PATH, [UNKNOWN_USER, REUSED], method="POST")
    registration(site, 200, "\r\n" * (2 << 20))
    run = run_registering(launcher, site, timeout=QUICK)
    assert "Unable to convert response to JSON." in run.log_lines()
    assert run.log_bytes().count(b"] \r\n") >= 2 << 20


def run_with_peak_memory(launcher, tmp_path, *args):
    """Runs the launcher to its end; (the run, its peak resident memory in bytes). GNU time forks
    the launcher from its own small process and reads its peak when it is reaped: a process forked
    from the test itself would count the test's memory before its exec as its own."""
    report = tmp_path / "peak"
    run = launcher.run(*args, wrapper=["/usr/bin/time", "-f", "%M", "-o", str(report)], timeout=120)
    # From the start header: the log of a long reply runs to hundreds of megabytes.
    with open(run.log_path, "rb") as log:
        log.seek(run.log_offset)
        head = log.read(4096).decode(errors="replace")
    pid = next(record.pid for record in map(LogLine.parse, head.splitlines(keepends=True)) if record.pid is not None)
    return replace(run, pid=pid), int(report.read_text().split()[-1]) * 1024


def messages_after_reply(logged: bytes) -> list:
    """The messages the run logged after the end of the quoted reply, without their prefixes."""
    tail = logged[logged.rindex(b"] >>"):].decode(errors="replace")
    return [LogLine.parse(raw).text for raw in tail.splitlines(keepends=True)]


@pytest.mark.parametrize("level", [(), ("-v",)], ids=["default", "verbose"])
def test_a_reply_of_sixteen_mebibytes_of_line_ends_costs_a_few_times_its_size(launcher, site, tmp_path, level):
    # The registration reply is logged whole when it is no JSON, one prefixed line per "\r\n": the
    # log grows to twenty times the reply, the run's memory only by a few times.
    size = 16 << 20
    runs = {}
    for reply in ("\r\n", "\r\n" * (size // 2)):
        site.sequence(LAUNCH_PATH, [UNKNOWN_USER, REUSED], method="POST")
        registration(site, 200, reply)
        runs[len(reply)] = run_with_peak_memory(launcher, tmp_path, *registering_arguments(site, *level))
    (small, small_peak), (large, large_peak) = runs[2], runs[size]
    assert large.status == small.status, large.stderr
    logged = large.log_bytes()
    assert b"Unable to convert response to JSON." in logged and logged.count(b"] \r\n") >= size // 2
    assert messages_after_reply(logged) == messages_after_reply(small.log_bytes())
    assert large_peak - small_peak < 4 * size, f"{(large_peak - small_peak) >> 20} MiB above a reply of 2 bytes"


def test_a_credential_item_of_four_mebibytes_is_hidden_within_bounded_memory(launcher, site, tmp_path):
    item = base64.urlsafe_b64encode(random.Random(4).randbytes(3 << 20)).decode()
    url = f"zem12://127.0.0.1:{site.http_port}/launch?param1=-x&requires=rt1&protocol=D/{wrapped(USER)}/{wrapped(item)}"
    answer(site, {"uriZemLauncher": url, "launchCmdLine": "zemc -x"})
    run, peak = run_with_peak_memory(launcher, tmp_path, "-action", "launch", "-url",
                                     f"http://127.0.0.1:{site.http_port}", "-username", USER, "-password", PASSWORD,
                                     "-profileid", "p1", "-nogui")
    assert run.status >= 0 and "Launcher launch call to Server was successful." in run.log_lines(), run.stderr
    assert_no_secrets(run, item)
    assert peak < 256 << 20, f"peak resident memory {peak >> 20} MiB"


@pytest.mark.parametrize("separator", ["%26", "/"])
def test_a_launch_url_of_fifteen_mebibytes_of_item_separators_costs_a_few_times_its_size(launcher, site, tmp_path,
                                                                                          separator):
    # "%26" parts query items as "&" does, "/" the credential items: neither may become a list of
    # millions of empty texts.
    size = 15 << 20
    runs = []
    for items in ("", separator * (size // len(separator))):
        url = f"zem12://127.0.0.1:{site.http_port}/launch?param1=-x&requires=rt1&protocol=D/{USER}/{items}"
        answer(site, {"uriZemLauncher": url, "launchCmdLine": "zemc -x"})
        runs.append(run_with_peak_memory(launcher, tmp_path, "-action", "launch", "-url",
                                         f"http://127.0.0.1:{site.http_port}", "-username", USER, "-password",
                                         PASSWORD, "-profileid", "p1", "-nogui"))
    (small, small_peak), (large, large_peak) = runs
    assert large.status == small.status, large.stderr
    assert "Launcher launch call to Server was successful." in large.log_lines()
    # A launch URL is kept, parsed and masked in several copies; ten times is far below a list.
    assert large_peak - small_peak < 10 * size, f"{(large_peak - small_peak) >> 20} MiB above a short launch URL"


def test_a_password_at_the_cut_of_an_error_reply_shows_in_no_part(launcher, site):
    password = "Qz7#Wm2!Kp9$L"
    # The cut falls after the password's ninth character.
    body = json.dumps({"code": 9, "message": "." * (1024 - 9) + password + "." * 100})
    site.route(LAUNCH_PATH, 500, JSON_TYPE, body, method="POST")
    run = launcher.run("-action", "launch", "-url", f"http://127.0.0.1:{site.http_port}", "-username", USER,
                       "-password", password, "-profileid", "p1", "-nogui")
    assert "Error code 9 (500)" in run.stderr and "Server reply: ....." in run.log_text()
    for where, text in (("log", run.log_text()), ("message box", run.stderr)):
        for start in range(len(password) - 3):
            assert password[start:start + 4] not in text, f"the {where} shows {password[start:start + 4]!r}"


PROTOCOL_ITEMS = ["D", "alice", "It3mTwoSecretValue", "C00kieThirdValue", "Sess1onFourthValue"]


def traced_data_bytes(log_path) -> int:
    """How many received data bytes the trace in the log has headed so far."""
    text = log_path.read_text(errors="replace") if log_path.exists() else ""
    return sum(int(count) for count in re.findall(r"<= Recv data, (\d+) bytes", text))


def in_two_parts(launcher, body: bytes, cut: int):
    """A reply sent as its bytes before `cut` and then the rest, the rest only once the trace holds
    the whole first part: a block border falls at the cut."""
    log_path = launcher.home / CONFIG_FOLDER_NAME / LOG_NAME

    def two_parts():
        before = traced_data_bytes(log_path)
        yield body[:cut]
        for _ in range(1000):
            if traced_data_bytes(log_path) >= before + cut:
                break
            time.sleep(0.01)
        yield body[cut:]

    return two_parts


@pytest.mark.parametrize("level", ["-v", "-dv"])
@pytest.mark.parametrize("cut_after", ["proto", "protocol=D/ali", "protocol=D/alice/It3mTwoSec"])
def test_launch_reply_cut_in_two_shows_no_credential_item_in_the_trace(launcher, site, level, cut_after):
    url = f"zem12://127.0.0.1:{site.http_port}/launch?param1=-x&requires=rt1&protocol={'/'.join(PROTOCOL_ITEMS)}"
    body = json.dumps({"uriZemLauncher": url, "launchCmdLine": "zemc -x"}).encode()
    cut = body.index(cut_after.encode()) + len(cut_after)
    site.stream(LAUNCH_PATH, in_two_parts(launcher, body, cut), headers=JSON_TYPE)
    run = run_action(launcher, site, "launch", "-profileid", "p1", level)
    assert "Launcher launch call to Server was successful." in run.log_lines(), run.log_text()[-2000:]
    assert f"<= Recv data, {cut:010d} bytes" in run.log_text()
    assert_no_secrets(run, *PROTOCOL_ITEMS[2:])
    for item in PROTOCOL_ITEMS[2:]:
        assert item.encode() not in traced_bytes(run)


def assert_no_four_characters(run, *texts):
    """No four characters in a row of any of `texts` stand in the log or on standard error."""
    for where, shown in (("log", run.log_text()), ("standard error", run.stderr)):
        for text in texts:
            for start in range(len(text) - 3):
                assert text[start:start + 4] not in shown, f"the {where} shows {text[start:start + 4]!r} of {text!r}"


def echo_cut_into(launcher, form: str, into: int):
    """The site's echo of `form`, sent in two parts cut `into` characters into it; and the cut."""
    body = json.dumps({"echo": f"MARK {form} END"}).encode()
    cut = body.index(b"MARK ") + 5 + into
    return in_two_parts(launcher, body, cut), cut


# A secret holding ":" and "@" reads as a URL's user part from wherever a block starts inside it.
SPLIT_PASSWORD = "Qw:er@Ty7890uiop"


@pytest.mark.parametrize("level", ["-v", "-dv"])
@pytest.mark.parametrize("into", [1, 2, 3])
def test_a_password_with_url_separators_echoed_across_a_block_border_shows_in_no_part(launcher, site, level, into):
    stream, cut = echo_cut_into(launcher, SPLIT_PASSWORD, into)
    site.stream(LAUNCH_PATH, stream, headers=JSON_TYPE)
    run = launcher.run("-action", "launch", "-url", f"http://127.0.0.1:{site.http_port}", "-username", USER,
                       "-password", SPLIT_PASSWORD, "-profileid", "p1", "-nogui", level)
    assert f"<= Recv data, {cut:010d} bytes" in run.log_text()
    assert b"******** END" in traced_bytes(run)
    assert_no_four_characters(run, SPLIT_PASSWORD)


# No word that a path of the checkout may hold: the log names the binary.
SPLIT_ITEM = "It:em@Tw/0s3cr3t"
SPLIT_COOKIE = "Ck:ie@Va/1ue99"


@pytest.mark.parametrize("level", ["-v", "-dv"])
@pytest.mark.parametrize("into", [1, 2, 3])
@pytest.mark.parametrize("secret", [SPLIT_ITEM, SPLIT_COOKIE])
@pytest.mark.parametrize("encoding", ["percent", "json"])
def test_a_launch_item_or_cookie_echoed_across_a_block_border_shows_in_no_part(launcher, site, level, into, secret,
                                                                               encoding):
    form = urllib.parse.quote(secret, safe="") if encoding == "percent" else secret.replace("/", "\\/")
    stream, cut = echo_cut_into(launcher, form, into)
    site.stream(UTIL, stream, headers=JSON_TYPE)
    items = ["D", wrapped(USER), wrapped(SPLIT_ITEM), wrapped("sid=" + SPLIT_COOKIE), wrapped(ITEM4)]
    verbose(launcher, level)
    run = launcher.run(f"zem12://127.0.0.1:{site.http_port}/selectnode?profileid=P&sessionid=S&protocol={'/'.join(items)}")
    assert f"<= Recv data, {cut:010d} bytes" in run.log_text()
    assert_no_four_characters(run, secret, form)


# Past what the secret search may hold, any text may be a secret: the values are hidden whole,
# while the launcher's own words and the line ends stay.
@pytest.mark.parametrize("level", [None, "-v"])
def test_past_the_masking_bounds_a_refused_manifest_is_still_readable_in_the_log(launcher, site, tmp_path, level):
    runtime = build_runtime("zem-forged")
    forged = base64.b64encode(bytes(range(128))).decode()
    text = re.sub(r"<signature>.*?</signature>", f"<signature>{forged}</signature>", runtime.xml_text, count=1,
                  flags=re.S)
    replace(runtime, xml_text=text).serve(site)
    cookies = ";".join(f"c{i}=" + random.Random(i).randbytes(1000).hex() for i in range(60))
    # In braces as it stands, the list fits the 128 KiB of one argument.
    items = "/".join(["H", wrapped(USER), wrapped("It3m2"), "{" + cookies + "}"])
    url = f"zem12://127.0.0.1:{site.http_port}/launch?param1=-x&protocol={items}&requires={runtime.name}"
    if level:
        verbose(launcher, level)
    run, client = run_launch(launcher, tmp_path, url)
    assert run.status == UNTRUSTED, run.stderr
    assert client is None
    lines = run.log_lines()
    refusal = next(line for line in lines if "failed the Kestrow signature check" in line)
    assert refusal.startswith("This Vastrel Korvane Session will not launch. The runtime manifest from site ********")
    assert "Fail to load a valid manifest ******** for runtime ********" in lines
    assert "Launcher Post Server event LauncherStartLaunch was successful." in lines
    assert "Complete" in lines
    assert_no_secrets(run, *cookies.split(";"))


def test_past_the_masking_bounds_a_manifest_not_downloaded_is_still_readable_in_the_log(launcher, tmp_path):
    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
    cookies = [f"c{i}=" + random.Random(i).randbytes(1000).hex() for i in range(60)]
    items = "/".join(["H", wrapped(USER), wrapped("It3m2"), "{" + ";".join(cookies) + "}"])
    run, client = run_launch(launcher, tmp_path, f"zem12://127.0.0.1:{port}/launch?param1=-x&protocol={items}&requires=rt")
    assert client is None
    assert "Fail to download XML file! [********, ********] Error code: 7" in run.log_lines(), run.log_text()[-2000:]
    assert_no_secrets(run, *cookies)
