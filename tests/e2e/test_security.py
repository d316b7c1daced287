"""What a hostile web page or site can try through a launch URL or a reply, each tried against
the real binary and the mock site: the launcher refuses it or keeps it contained."""
import base64
import json
import re
import socket
import threading
from dataclasses import replace

import pytest

from fixtures import build_runtime, sign, typed_ahead, wait_for_record, wrap
from leaks import assert_no_secrets
from mocksite import mock_site, site, site_ca, wrapped  # noqa: F401

EVENTS = "/zem/api/v1/events/"
PACKAGES = "/zem/packages/"
LAUNCH_PATH = "/zem/api/v2/sessions/launch/"
CACHE = ".zemc-webcache"
ITEM2 = "It3m-Two?>"
REFUSED = 87
UNTRUSTED = 5
FAILED = 2


class Listener:
    """A plain TCP socket on loopback that keeps every byte it receives; with an answer, it
    sends it once a request's headers are in and closes."""

    def __init__(self, answer: bytes = b""):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.answer = answer
        self.received = bytearray()
        self.connections = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            self.connections += 1
            with client:
                self._read(client)

    def _read(self, client):
        client.settimeout(2)
        try:
            while data := client.recv(65536):
                self.received += data
                if self.answer and b"\r\n\r\n" in self.received:
                    client.sendall(self.answer)
                    return
        except OSError:
            pass

    def close(self):
        self.server.close()


@pytest.fixture
def listener():
    local = Listener()
    yield local
    local.close()


def launch_url(site, name, md5="", extra="", item2=ITEM2, item3="") -> str:
    items = "/".join(["H", wrapped("alice"), wrapped(item2)] + ([wrapped(item3)] if item3 else []))
    url = f"zem12://127.0.0.1:{site.http_port}/launch?param1=-x&protocol={items}&requires={name}"
    return url + (f"&param2={md5}" if md5 else "") + extra


def run_launch(launcher, tmp_path, url, stdin=None, env=None, timeout=30):
    record = tmp_path / "client-record.json"
    record.unlink(missing_ok=True)
    options = {"stdin": stdin} if stdin is not None else {}
    run = launcher.run(url, env={"ZEMC_RECORD": str(record), **(env or {})}, timeout=timeout, **options)
    return run, wait_for_record(record, timeout=0.5 if run.status else 10.0)


def leftovers(launcher) -> list:
    return sorted(path.name for path in (launcher.home / CACHE).glob("*.part*"))


# 1. Another protocol for the site URL: a local service would get the page's raw bytes.
SITE_URLS = {
    "gopher": "gopher://127.0.0.1:{port}/_SET%20pwned%201%0D%0AQUIT%0D%0A",
    "gopher in enc": "enc{{{encoded}}}",
    "gopher in braces": "{{gopher://127.0.0.1:{port}/_SET%20pwned%201%0D%0A}}",
    "dict": "dict://127.0.0.1:{port}/SET:pwned:1",
    "ldap": "ldap://127.0.0.1:{port}/o=x",
    "smtp": "smtp://127.0.0.1:{port}/x",
    "telnet": "telnet://127.0.0.1:{port}",
    "tftp": "tftp://127.0.0.1:{port}/x",
    "file": "file:///etc/passwd",
}


@pytest.mark.parametrize("site_url", SITE_URLS.values(), ids=SITE_URLS.keys())
def test_site_url_of_another_protocol_is_refused_before_any_request(launcher, site, listener, site_url):
    gopher = f"gopher://127.0.0.1:{listener.port}/_SET%20pwned%201%0D%0AQUIT%0D%0A"
    encoded = base64.b64encode(gopher.encode()).decode()
    url = launch_url(site, "rt1", extra="&zem_suri=" + site_url.format(port=listener.port, encoded=encoded))
    run = launcher.run(url)
    assert run.status == REFUSED, run.stderr
    assert "Failed to initialize launch parameters." in run.stderr
    assert listener.connections == 0 and not listener.received
    assert site.journal == []


def test_no_transfer_speaks_another_protocol(launcher, listener):
    # A site address from the command line reaches the request layer unchecked; libcurl itself
    # refuses every protocol but http and https.
    run = launcher.run("-action", "launch", "-url", f"gopher://127.0.0.1:{listener.port}/_SET%20pwned", "-username",
                       "u", "-password", "pw", "-profileid", "p1", "-nogui")
    assert run.status != 0
    assert listener.connections == 0 and not listener.received


# 2. An old-format manifest vouched for by the launch URL that serves it.
@pytest.mark.parametrize("typed, status", [(None, UNTRUSTED), (b"n\n", UNTRUSTED), (b"y\n", 0)],
                         ids=["no terminal", "no at the terminal", "yes at the terminal"])
def test_unsigned_runtime_runs_only_with_the_users_yes(launcher, site, tmp_path, typed, status):
    runtime = build_runtime("zem-page-own", signed=False)
    runtime.serve(site)
    url = launch_url(site, runtime.name, md5=runtime.manifest_md5)
    if typed is None:
        run, client = run_launch(launcher, tmp_path, url)
    else:
        with typed_ahead(typed) as terminal:
            run, client = run_launch(launcher, tmp_path, url, stdin=terminal)
    assert run.status == status, run.stderr
    assert "has an old manifest format that is not secure" in run.stderr
    assert (client is not None) == (status == 0)
    # Where nobody can be asked the run says so, once, rather than that a user decided.
    refusal = (f"There is neither a terminal nor a window to ask whether to trust the site "
               f"http://127.0.0.1:{site.http_port}, so the launch was refused.")
    assert run.stderr.count(refusal) == run.log_lines().count(refusal) == (1 if typed is None else 0)
    decided = f"User decided to exit launch by not trusting site http://127.0.0.1:{site.http_port}"
    assert (decided in run.log_lines()) == (typed == b"n\n")
    if status:
        errors = [dict(r.form).get("errorcode") for r in site.requests(EVENTS) if ("type", "LauncherEndLaunchError")
                  in r.form]
        assert errors == ["1223"]


# 3. Content between a signature end tag that the parser accepts and the one the check looks for.
def signature_first(name: str):
    """A runtime as a site may sign it, its signature element the root's first child."""
    runtime = build_runtime(name)
    text = re.sub(r"\s*<signature>.*?</signature>", "", runtime.xml_text, flags=re.S)
    text = text.replace('<zemmanifest version="1">', '<zemmanifest version="1">\n  <signature/>', 1)
    signature = wrap(sign(text.encode()))
    return replace(runtime, xml_text=text.replace("<signature/>", f"<signature>{signature}</signature>", 1))


@pytest.mark.parametrize("end_tag", ["</signature >", "</signature\n>"], ids=["blank", "line break"])
def test_content_smuggled_past_the_signature_is_refused(launcher, site, tmp_path, end_tag):
    runtime = signature_first("zem-signed-first")
    runtime.serve(site)
    run, client = run_launch(launcher, tmp_path, launch_url(site, runtime.name))
    assert run.status == 0 and client is not None, run.stderr

    # Another client to start, named by a package list that the readers take first.
    text = runtime.xml_text
    package_list = re.search(r"<packagelist>.*?</packagelist>", text, flags=re.S).group(0)
    hostile = package_list.replace('<launchinfo name="zemc"/>', '<launchinfo name="lib/libzem.so"/>')
    smuggled = replace(runtime, name="zem-smuggled",
                       xml_text=text.replace("</signature>", f"{end_tag}{hostile}<signature></signature>", 1))
    smuggled.serve(site)
    run, client = run_launch(launcher, tmp_path, launch_url(site, smuggled.name))
    assert run.status == UNTRUSTED, run.stderr
    assert "failed the Kestrow signature check" in run.stderr
    assert client is None
    assert "Refused - more than one" in run.log_text()


# 4. A reply that moves the transfers: the user's credentials stay with the site the user named.
def native_uri(site, extra: str) -> str:
    return (f"zem12://127.0.0.1:{site.http_port}/launch?param1=-x&requires=rt1"
            f"&protocol=D/{wrapped('u')}/{wrapped(ITEM2)}{extra}")


def answer_launch(site, uri: str):
    body = json.dumps({"uriZemLauncher": uri, "launchCmdLine": "zemc -x"})
    site.route(LAUNCH_PATH, 200, [("Content-Type", "application/json")], body, method="POST")


def test_basic_credentials_never_follow_a_reply_to_plain_http(launcher, site, site_ca):
    password = "B4sic-Passw0rd"
    answer_launch(site, native_uri(site, f"&zem_suri=http://127.0.0.1:{site.http_port}/zem"))
    run = launcher.run("-action", "launch", "-url", f"https://127.0.0.1:{site.https_port}", "-username", "u",
                       "-password", password, "-profileid", "p1", "-nogui", env={"SSL_CERT_FILE": str(site_ca.cert)})
    basic = "Basic " + base64.b64encode(f"u:{password}".encode()).decode()
    [launch] = site.requests(LAUNCH_PATH)
    assert launch.listener == "https" and launch.header("Authorization") == basic
    moved = [r for r in site.journal if r.listener == "http"]
    assert [r.path for r in moved if r.path.startswith(PACKAGES)] == [f"{PACKAGES}rt1.xml"]
    # Events carry the launch URL's own digest header, never the user's password.
    assert not [r.path for r in moved if "Basic" in (r.header("Authorization") or "")]
    assert "Credentials not sent to http://127.0.0.1:" in run.log_text()
    assert_no_secrets(run, password)


def test_proxy_header_lines_never_reach_a_proxy_that_a_reply_names(launcher, site):
    proxy = Listener(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    try:
        answer_launch(site, native_uri(site, f"&zemlauncher_proxy={wrapped(f'http://127.0.0.1:{proxy.port}')}"))
        run = launcher.run("-action", "launch", "-url", f"http://127.0.0.1:{site.http_port}", "-username", "u",
                           "-password", "pw", "-proxyheaderauth", "[X-Proxy-Token: Pr0xyHeaderSecret]",
                           "-profileid", "p1", "-nogui")
    finally:
        proxy.close()
    assert proxy.connections > 0, run.log_text()
    assert b"X-Proxy-Token" not in proxy.received and b"Pr0xyHeaderSecret" not in proxy.received
    assert_no_secrets(run, "Pr0xyHeaderSecret")


# 5. Answers without end: the download stops at its cap and leaves nothing behind.
def endless(piece: bytes):
    def pieces():
        while True:
            yield piece
    return pieces


def test_endless_manifest_stops_at_its_cap(launcher, site, tmp_path):
    site.stream(f"{PACKAGES}zem-endless.xml", endless(b"<" * 65536))
    run, client = run_launch(launcher, tmp_path, launch_url(site, "zem-endless"))
    assert run.status == FAILED, run.stderr
    assert "Fail to download XML file!" in run.stderr and "Error code: 63" in run.stderr
    assert "stopped: the answer passed 16777216 bytes" in run.log_text()
    assert client is None and leftovers(launcher) == []
    assert not (launcher.home / CACHE / "zem-endless.xml").exists()


def test_package_larger_than_the_cap_is_refused_on_its_declared_length(launcher, site, tmp_path):
    runtime = build_runtime("zem-huge")
    site.route(f"{PACKAGES}{runtime.name}.xml", body=runtime.xml_data)
    site.stream(f"{PACKAGES}{runtime.zip_name}", endless(b"\0" * 65536), headers=[("Content-Length", str(5 << 30))])
    run, client = run_launch(launcher, tmp_path, launch_url(site, runtime.name))
    assert run.status == FAILED, run.stderr
    assert f"Fail to download a valid ZIP {launcher.home / CACHE / runtime.zip_name}" in run.stderr
    assert "stopped: the answer passed 4294967296 bytes" in run.log_text()
    assert client is None and leftovers(launcher) == []
    assert not (launcher.home / CACHE / runtime.zip_name).exists()


# 6. Secrets in what the run writes, at every level.
def test_site_url_password_and_proxy_password_stay_out_of_the_log(launcher, site, tmp_path, listener):
    site_password = "S1teUrl-Pass"
    proxy_password = "Pr0xy@Pass"
    url = launch_url(site, "zem-missing", extra=f"&zem_suri=http://alice:{site_password}@127.0.0.1:{site.http_port}/zem")
    listener.close()  # a proxy that refuses every connection: libcurl's error text names it
    env = {"ZEMLAUNCHER_PROXY": f"http://puser:Pr0xy%40Pass@127.0.0.1:{listener.port}"}
    run, _ = run_launch(launcher, tmp_path, url, env=env)
    assert run.status == FAILED, run.stderr
    assert "Fail to download XML file!" in run.stderr
    assert_no_secrets(run, site_password, proxy_password, ITEM2)


def test_cookie_values_stay_out_of_the_trace(launcher, site):
    run = launcher.run(launch_url(site, "zem-missing", item3="sid=C00kieValue"), "-dv")
    assert "Added cookie" in run.stderr
    assert_no_secrets(run, ITEM2, "C00kieValue")


def test_escaped_reply_texts_stay_out_of_the_trace(launcher, site):
    # The user's password comes back in the reply as a base64 item with "/" in it, which the
    # reply's JSON writes as "\u002F", and in the command line the site hands out.
    password = "?>?~~~Secr3t"
    assert "/" in base64.b64encode(password.encode()).decode()
    body = json.dumps({"uriZemLauncher": f"zem12://127.0.0.1:{site.http_port}/launch?param1=-x&requires=rt1"
                                         f"&protocol=D/{wrapped('u')}/{wrapped(password)}",
                       "launchCmdLine": f"zemc -x -p {password}"}).replace("/", "\\u002F")
    site.route(LAUNCH_PATH, 200, [("Content-Type", "application/json")], body, method="POST")
    run = launcher.run("-action", "launch", "-url", f"http://127.0.0.1:{site.http_port}", "-username", "u",
                       "-password", password, "-profileid", "p1", "-nogui", "-dv")
    assert "<= Recv data" in run.stderr and "\tlaunchCmdLine: zemc -x -p ********" in run.log_text()
    assert_no_secrets(run, password)
