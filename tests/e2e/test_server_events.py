"""The verify event of a "zem12://…/verify" launch URL, posted to the mock site."""
import hashlib
import re
import subprocess

import pytest

from leaks import assert_no_secrets
from mocksite import digest_key, mock_site, site, site_ca, verify_url, wrapped  # noqa: F401
from test_launch import launch_url

EVENTS = "/zem/api/v1/events/"


def only_event(site, prefix=EVENTS):
    posted = site.requests(prefix)
    assert len(posted) == 1, [r.target for r in site.journal]
    return posted[0]


def expected_authorization(user: str, item2: str) -> str:
    return "ZEM " + hashlib.sha1(f"{digest_key()}{user}/{item2}".encode()).hexdigest()


def test_verify_event_on_the_wire(launcher, site):
    run = launcher.run(verify_url(site.http_port, user="a b", item2="x/y", item3="sid=abc; theme=dark"))
    assert run.status == 0
    event = only_event(site)
    assert event.method == "POST"
    assert event.target == EVENTS + "a%20b/x%2Fy"
    assert event.body == b"data=12.5.4.9877"
    assert event.header_values("Content-Type") == ["application/x-www-form-urlencoded"]
    assert event.header_values("Authorization") == [expected_authorization("a b", "x/y")]
    assert sorted(event.header("Cookie").split("; ")) == ["sid=abc", "theme=dark"]
    assert event.header("User-Agent") == "curl-zemlauncher"
    assert event.header("X-Requested-By") is None
    lines = run.log_lines()
    for line in ("Launcher Post Server event Verify initiated", "Contacting server",
                 "Curl attempt result -> connect=0,http=200", "Launcher Post Server event Verify was successful."):
        assert line in lines


@pytest.mark.parametrize("version, encoded", [
    ("12.0.3.6798", False), ("12.0.3.100", False), ("12.0.2.7000", True), ("12.0.3.6799", True), ("12.5.4.9877", True),
])
def test_user_part_plain_or_encoded_by_required_version(launcher, site, version, encoded):
    run = launcher.run(verify_url(site.http_port, user="alice", item2="~~~?", extra=f"&version={version}"))
    assert run.status == 0
    expected = "enc%7BYWxpY2U%3D%7D/enc%7Bfn5%2BPw%3D%3D%7D" if encoded else "alice/~~~%3F"
    assert only_event(site).target == EVENTS + expected


def test_missing_item_two_posts_to_the_bare_events_path(launcher, site):
    run = launcher.run(f"zem12://127.0.0.1:{site.http_port}/verify?protocol=D/{wrapped('alice')}")
    assert run.status == 0
    event = only_event(site)
    assert event.target == EVENTS
    assert event.header("Authorization") == expected_authorization("alice", "")
    assert event.header("Cookie") is None


def test_site_url_of_the_launch_url(launcher, site):
    site.route("/portal/api/v1/events/", 200)
    site_url = f"http://127.0.0.1:{site.http_port}/portal/"
    run = launcher.run(verify_url(1, extra=f"&zem_suri={wrapped(site_url)}"))
    assert run.status == 0
    assert only_event(site, "/portal/").target == "/portal/api/v1/events/alice/s3cret"


@pytest.mark.parametrize("status", [204, 403, 500])
def test_status_outside_2xx_is_logged_as_failed(launcher, site, status):
    site.route(EVENTS, status, body="refused")
    run = launcher.run(verify_url(site.http_port))
    assert run.status == 0
    lines = run.log_lines()
    if status == 204:
        assert "Launcher Post Server event Verify was successful." in lines
    else:
        assert f"Launcher Post Server event Verify failed. HTTP status {status}." in lines


def test_unreachable_site_is_logged_and_the_run_goes_on(launcher):
    run = launcher.run(verify_url(9))
    assert run.status == 0
    failed = [line for line in run.log_lines() if line.startswith("Launcher Post Server event Verify failed.")]
    assert len(failed) == 1 and failed[0].endswith("(7).")


# Without the events' own limit a held post would last the 60 s stall window of every transfer.
EVENT_LIMIT = 10


def test_site_that_never_answers_an_event_is_given_up_after_the_events_limit(launcher, site):
    site.hold(EVENTS)
    run = launcher.run(verify_url(site.http_port), timeout=EVENT_LIMIT + 15)
    assert run.status == 0
    failed = [line for line in run.log_lines() if line.startswith("Launcher Post Server event Verify failed.")]
    assert len(failed) == 1 and failed[0].endswith("(28).")
    assert len(site.requests(EVENTS)) == 1


def test_failed_launch_shows_its_message_soon_when_the_site_holds_its_events(launcher, site):
    """The start event and the error event are each given up after the limit; the message, shown
    after the error event, reaches the user well before the stall window of a transfer ends."""
    site.hold(EVENTS)
    run = launcher.run(launch_url(site, "zem-unpublished"), timeout=2 * EVENT_LIMIT + 15)
    assert run.status == 2
    assert "Error code: 22" in run.stderr
    assert [dict(request.form).get("type") for request in site.requests(EVENTS)] == \
        ["LauncherStartLaunch", "LauncherEndLaunchError"]


def test_reply_over_sixteen_mebibytes_fails_the_transfer(launcher, site):
    site.route(EVENTS, 200, body=b"x" * (16 * 1024 * 1024 + 1))
    run = launcher.run(verify_url(site.http_port))
    assert run.status == 0
    failed = [line for line in run.log_lines() if "Launcher Post Server event Verify failed." in line]
    assert len(failed) == 1 and failed[0].endswith("(23).")


class TestTls:
    """Certificates are always checked, against libcurl's store or the CAs the environment names."""

    def run_https(self, launcher, site, port, letter="S", env=None):
        return launcher.run(verify_url(port, letter=letter), env=env)

    def outcome(self, run) -> str:
        return next(line for line in run.log_lines()
                    if line.startswith("Launcher Post Server event Verify ") and not line.endswith("initiated"))

    @pytest.mark.parametrize("letter", ["S", "s"])
    def test_test_ca_is_trusted_only_through_ssl_cert_file(self, launcher, site, site_ca, letter):
        refused = self.run_https(launcher, site, site.https_port, letter)
        assert self.outcome(refused) == ("Launcher Post Server event Verify failed. "
                                         "SSL certificate problem: unable to get local issuer certificate. (60).")
        assert site.requests(EVENTS) == []
        accepted = self.run_https(launcher, site, site.https_port, letter, env={"SSL_CERT_FILE": str(site_ca.cert)})
        assert self.outcome(accepted) == "Launcher Post Server event Verify was successful."
        assert only_event(site).listener == "https"

    def test_ssl_cert_dir_names_a_folder_of_cas(self, launcher, site, site_ca, tmp_path):
        folder = tmp_path / "cas"
        folder.mkdir()
        (folder / "test-ca.pem").write_bytes(site_ca.cert.read_bytes())
        subprocess.run(["openssl", "rehash", str(folder)], check=True, capture_output=True)
        run = self.run_https(launcher, site, site.https_port, env={"SSL_CERT_DIR": str(folder)})
        assert self.outcome(run) == "Launcher Post Server event Verify was successful."

    @pytest.mark.parametrize("name, hosts, self_signed, reason", [
        ("wronghost", ["wrong.example"], False, "no alternative certificate subject name matches"),
        ("selfsigned", ["127.0.0.1"], True, "self-signed certificate"),
    ])
    def test_bad_certificates_are_refused(self, launcher, site, site_ca, name, hosts, self_signed, reason):
        port = site.https_listener(name, hosts, self_signed=self_signed)
        run = self.run_https(launcher, site, port, env={"SSL_CERT_FILE": str(site_ca.cert)})
        outcome = self.outcome(run)
        assert outcome.startswith("Launcher Post Server event Verify failed.") and reason in outcome
        assert outcome.endswith("(60).")
        assert site.requests(EVENTS) == []


DUMP_ROW = re.compile(r"^[0-9a-f]{4}: ((?:[0-9a-f]{2} |   ){16})")


def dumped_bytes(lines) -> bytes:
    """The bytes of every hexadecimal row of the trace, joined in order."""
    data = b""
    for line in lines:
        match = DUMP_ROW.match(line)
        if match:
            data += bytes.fromhex(match.group(1).replace(" ", ""))
    return data


@pytest.mark.parametrize("switch", ["-v", "-dv"])
def test_verbose_trace_hides_credentials(launcher, site, switch):
    item2 = "~~~?"
    run = launcher.run(verify_url(site.http_port, item2=item2, item3="sid=cookie-secret"), switch)
    assert run.status == 0
    logged = dumped_bytes(run.log_lines())
    traced = dumped_bytes(run.stderr.splitlines())
    assert b"POST /zem/api/v1/events/alice/" in logged and logged == traced
    assert "== Info: " in run.log_text() and "== Info: " in run.stderr
    digest = expected_authorization("alice", item2).split()[1]
    for secret in (digest, "cookie-secret", "~~~%3F", item2):
        assert secret.encode() not in logged
    assert_no_secrets(run, digest, "cookie-secret", item2)
    assert b"Authorization: ********" in logged and b"Cookie: ********" in logged
