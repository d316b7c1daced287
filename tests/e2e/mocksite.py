"""A scripted stand-in for the site: HTTP and HTTPS listeners on 127.0.0.1 that answer from
routes a test sets up and keep a journal of every request they receive.

Certificates come from a CA made at test time with the openssl tool; Negotiate is answered
with python3-gssapi from a keytab.
"""
import http.server
import ssl
import subprocess
import threading
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


class CertificateAuthority:
    """A test CA and the certificates it signs, all in one folder."""

    def __init__(self, folder: Path):
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        self.cert = folder / "ca.pem"
        self.key = folder / "ca.key"
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                 "-subj", "/CN=Zem Test CA", "-keyout", str(self.key), "-out", str(self.cert), cwd=folder)

    def issue(self, name: str, hosts, self_signed=False):
        """A certificate for the host names and addresses `hosts`: (cert path, key path)."""
        key = self.folder / f"{name}.key"
        cert = self.folder / f"{name}.pem"
        alt = ",".join(("IP:" if h.replace(".", "").isdigit() else "DNS:") + h for h in hosts)
        extensions = self.folder / f"{name}.ext"
        extensions.write_text(f"subjectAltName={alt}\n")
        if self_signed:
            _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={hosts[0]}",
                     "-addext", f"subjectAltName={alt}", "-keyout", str(key), "-out", str(cert), cwd=self.folder)
            return cert, key
        request = self.folder / f"{name}.csr"
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={hosts[0]}",
                 "-keyout", str(key), "-out", str(request), cwd=self.folder)
        _openssl("x509", "-req", "-in", str(request), "-CA", str(self.cert), "-CAkey", str(self.key),
                 "-CAcreateserial", "-days", "2", "-extfile", str(extensions), "-out", str(cert), cwd=self.folder)
        return cert, key


@dataclass
class Route:
    status: int = 200
    headers: list = field(default_factory=list)
    body: bytes = b""
    negotiate: bool = False
    # A callable that yields the body piece by piece, for answers without end or that drip.
    stream: object = None
    # Takes the request and never answers, until the site is reset or stopped.
    hold: bool = False
    # The status line's reason phrase, when not the usual one.
    reason: str = None


@dataclass
class Request:
    method: str
    target: str
    headers: list
    body: bytes
    client: str
    listener: str
    negotiate_user: str = ""
    delegated: bool = False

    @property
    def path(self) -> str:
        return urllib.parse.urlsplit(self.target).path

    @property
    def form(self) -> list:
        return urllib.parse.parse_qsl(self.body.decode("latin-1"), keep_blank_values=True)

    def header_values(self, name: str) -> list:
        return [v for k, v in self.headers if k.lower() == name.lower()]

    def header(self, name: str):
        values = self.header_values(name)
        return values[0] if values else None


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave in separate writes: without this each small reply waits for the
    # client's delayed acknowledgement, which the benchmark would count as launcher time.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def _body(self) -> bytes:
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _handle(self):
        site = self.server.site
        entry = Request(self.command, self.path, list(self.headers.items()), self._body(),
                        self.client_address[0], self.server.name)
        route = site.answer_for(self.command, entry)
        extra = []
        if route.negotiate:
            accepted, extra = site.negotiate(entry)
            if not accepted:
                site.record(entry)
                self._answer(Route(401, [("WWW-Authenticate", "Negotiate")], b"negotiate first"), extra)
                return
        site.record(entry)
        if route.hold:
            site.released.wait()
            self.close_connection = True
            return
        self._answer(route, extra)

    def _stream(self, route: Route):
        """Sends the headers, then the pieces until they end or the client goes; the connection
        closes after it, which ends a body that has no declared length."""
        self.send_response(route.status)
        for name, value in route.headers:
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            for piece in route.stream():
                self.wfile.write(piece)
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def _answer(self, route: Route, extra):
        if route.stream is not None:
            self._stream(route)
            return
        self.send_response(route.status, route.reason)
        for name, value in list(route.headers) + list(extra):
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(route.body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(route.body)

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = _handle


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class MockSite:
    """Listeners that share one route table and one journal."""

    def __init__(self, ca: CertificateAuthority):
        self.ca = ca
        self.routes = {}
        self.journal = []
        self.sequences = {}
        self.target_routes = {}
        self.lock = threading.Lock()
        self.listeners = {}
        self.acceptor = None
        self.released = threading.Event()
        self.server_cert = ca.issue("site", ["127.0.0.1", "localhost"])
        self.http_port = self._listen("http", None)
        self.https_port = self._listen("https", self.server_cert)

    def _listen(self, name, certificate) -> int:
        server = _Server(("127.0.0.1", 0), _Handler)
        server.site = self
        server.name = name
        if certificate:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(str(certificate[0]), str(certificate[1]))
            server.socket = context.wrap_socket(server.socket, server_side=True)
        thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        thread.start()
        self.listeners[name] = server
        return server.server_address[1]

    def https_listener(self, name: str, hosts, self_signed=False) -> int:
        """An extra HTTPS listener with a certificate of its own (a wrong host, self-signed)."""
        if name not in self.listeners:
            self._listen(name, self.ca.issue(name, hosts, self_signed=self_signed))
        return self.listeners[name].server_address[1]

    def stop(self):
        self.released.set()
        for server in self.listeners.values():
            server.shutdown()
            server.server_close()

    def reset(self):
        with self.lock:
            self.routes.clear()
            self.journal.clear()
            self.sequences.clear()
            self.target_routes.clear()
        self.acceptor = None
        # Held requests of the last test end; the next test holds with a fresh event.
        self.released.set()
        self.released = threading.Event()

    def route(self, path_prefix: str, status=200, headers=None, body=b"", method=None, negotiate=False, reason=None):
        if isinstance(body, str):
            body = body.encode()
        with self.lock:
            self.routes[(method, path_prefix)] = Route(status, list(headers or []), body, negotiate, reason=reason)

    def stream(self, path_prefix: str, pieces, status=200, headers=None):
        """Answers with the bytes that the callable `pieces` yields, sent as they come."""
        with self.lock:
            self.routes[(None, path_prefix)] = Route(status, list(headers or []), stream=pieces)

    def hold(self, path_prefix: str, method=None):
        """Takes the requests of the route and never answers them, as a site that hangs does."""
        with self.lock:
            self.routes[(method, path_prefix)] = Route(hold=True)

    def redirect(self, path_prefix: str, location: str, status=302):
        self.route(path_prefix, status, [("Location", location)])

    def route_for(self, method: str, path: str) -> Route:
        with self.lock:
            # The longest prefix wins; between equal prefixes, the route that names the method.
            candidates = [((len(p), m is not None), r) for (m, p), r in self.routes.items()
                          if path.startswith(p) and m in (None, method)]
        return max(candidates, key=lambda c: c[0])[1] if candidates else Route(404, [], b"no route")

    def sequence(self, path_prefix: str, replies, method=None, headers=None):
        """Answers the requests on the route in turn with `replies`, a list of (status, body); the
        last reply answers every later request."""
        routes = [Route(status, list(headers or [("Content-Type", "application/json")]),
                        body.encode() if isinstance(body, str) else body) for status, body in replies]
        with self.lock:
            self.sequences[(method, path_prefix)] = routes

    def route_target(self, target_prefix: str, status=200, body=b"", method=None, headers=None, stream=None):
        """A route that also matches the query: the whole request target must start with
        `target_prefix`. It wins over the routes that match the path alone. `stream` as for
        `stream`."""
        if isinstance(body, str):
            body = body.encode()
        with self.lock:
            self.target_routes[(method, target_prefix)] = Route(
                status, list(headers or [("Content-Type", "application/json")]), body, stream=stream)

    def answer_for(self, method: str, entry: Request) -> Route:
        """The reply to a request: a query-aware route, then the next reply of a sequence, then
        the plain route."""
        with self.lock:
            targets = [((len(p), m is not None), r) for (m, p), r in self.target_routes.items()
                       if entry.target.startswith(p) and m in (None, method)]
            if targets:
                return max(targets, key=lambda c: c[0])[1]
            sequences = [((len(p), m is not None), k) for k in self.sequences for (m, p) in [k]
                         if entry.path.startswith(p) and m in (None, method)]
            if sequences:
                replies = self.sequences[max(sequences, key=lambda c: c[0])[1]]
                return replies.pop(0) if len(replies) > 1 else replies[0]
        return self.route_for(method, entry.path)

    def record(self, entry: Request):
        with self.lock:
            self.journal.append(entry)

    def requests(self, path_prefix: str = "") -> list:
        with self.lock:
            return [r for r in self.journal if r.path.startswith(path_prefix)]

    def accept_negotiate(self, keytab: Path):
        """Answers Negotiate routes with the service keys of `keytab`."""
        import gssapi
        self.acceptor = gssapi.Credentials(usage="accept", store={"keytab": str(keytab)})

    def negotiate(self, entry: Request):
        import base64
        import gssapi
        value = entry.header("Authorization") or ""
        if not value.startswith("Negotiate ") or self.acceptor is None:
            return False, []
        context = gssapi.SecurityContext(creds=self.acceptor, usage="accept")
        answer = context.step(base64.b64decode(value.split(" ", 1)[1]))
        if not context.complete:
            return False, []
        entry.negotiate_user = str(context.initiator_name)
        entry.delegated = context.delegated_creds is not None
        extra = [("WWW-Authenticate", "Negotiate " + base64.b64encode(answer).decode())] if answer else []
        return True, extra


# Fixtures and launch URLs for the tests that talk to the mock site.
import base64  # noqa: E402
import re  # noqa: E402

import pytest  # noqa: E402

from harness import BINARY  # noqa: E402

DEFAULT_DIGEST_KEY = "zemdigestkey"


def wrapped(text: str) -> str:
    """A launch-URL value written as "enc" with base64 text in braces."""
    return "enc{" + base64.b64encode(text.encode()).decode() + "}"


def verify_url(port: int, user="alice", item2="s3cret", item3="", letter="D", host="127.0.0.1", extra="") -> str:
    """A "verify" launch URL; the credential items are wrapped so any character survives."""
    items = [letter, wrapped(user), wrapped(item2)] + ([wrapped(item3)] if item3 else [])
    return f"zem12://{host}:{port}/verify?protocol={'/'.join(items)}{extra}"


def digest_key() -> str:
    """The key the binary under test was built with (its generated build-input header)."""
    header = BINARY.parent / "generated" / "buildinputs.h"
    if header.exists():
        match = re.search(r'kDigestKey\[\] = "([^"]*)"', header.read_text())
        if match:
            return match.group(1)
    return DEFAULT_DIGEST_KEY


@pytest.fixture(scope="session")
def site_ca(tmp_path_factory) -> CertificateAuthority:
    return CertificateAuthority(tmp_path_factory.mktemp("site-ca"))


@pytest.fixture(scope="session")
def mock_site(site_ca):
    site = MockSite(site_ca)
    yield site
    site.stop()


@pytest.fixture
def site(mock_site) -> MockSite:
    """The session's mock site with no routes and an empty journal."""
    mock_site.reset()
    mock_site.route("/zem/api/v1/events/", 200, body="{}")
    return mock_site


LAUNCH_PATH = "/zem/api/v2/sessions/launch/"


def run_launch_request(launcher, site, host, *options, env=None) -> list:
    """Runs "-action launch" for profile p1 against the mock site and returns the launch
    requests it received."""
    launcher.run("-action", "launch", "-url", f"http://{host}:{site.http_port}", "-profileid", "p1",
                       *options, "-nogui", env=env)
    return site.requests(LAUNCH_PATH)
