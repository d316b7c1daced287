"""Real proxies from Debian, started and stopped by the tests, plus a SOCKS4a relay of our own.

Each proxy sends from its own loopback address, so the site journal's client address shows
which proxy a request went through.
"""
import http.client
import os
import socket
import subprocess
import threading
import time
import urllib.parse
from dataclasses import dataclass
from pathlib import Path

PROXY_USER = "puser"
PROXY_PASSWORD = "pa55word"
# Characters that a proxy URL must percent-encode.
SOCKS_USER = "muser"
SOCKS_PASSWORD = "p@ss:w/rd"

SOURCE = {
    "http": "127.0.0.2",
    "https": "127.0.0.3",
    "socks5-auth": "127.0.0.4",
    "dante": "127.0.0.5",
    "socks4a": "127.0.0.6",
}


def forward_to_origin(handler, body: bytes, headers: dict, timeout: float):
    """Sends a proxied plain-HTTP request on to the origin server its URL names and writes the
    origin's reply back as one body of known length."""
    target = urllib.parse.urlsplit(handler.path)
    upstream = http.client.HTTPConnection(target.hostname, target.port, timeout=timeout)
    upstream.request(handler.command, target.path + (f"?{target.query}" if target.query else ""), body, headers)
    reply = upstream.getresponse()
    data = reply.read()
    handler.send_response(reply.status)
    for name, value in reply.getheaders():
        if name.lower() not in ("connection", "content-length", "transfer-encoding"):
            handler.send_header(name, value)
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data)
    upstream.close()


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port: int, process=None, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"{process.args[0]} ended with status {process.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError(f"nothing answers on port {port}")


@dataclass
class Proxy:
    port: int
    source: str
    process: object = None

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def _start(command, port, source, folder: Path, name: str) -> Proxy:
    with open(folder / f"{name}.out", "wb") as log:
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    proxy = Proxy(port, source, process)
    try:
        wait_for_port(port, process)
    except RuntimeError:
        proxy.stop()
        raise
    return proxy


def start_tinyproxy(folder: Path, source: str, name="tinyproxy") -> Proxy:
    """An HTTP proxy that asks for Basic credentials (407 without them)."""
    port = free_port()
    config = folder / f"{name}.conf"
    config.write_text(
        f"Port {port}\nListen 127.0.0.1\nBind {source}\nTimeout 30\nMaxClients 50\n"
        f"BasicAuth {PROXY_USER} {PROXY_PASSWORD}\nDisableViaHeader Yes\nLogLevel Warning\n"
        f'LogFile "{folder / (name + ".log")}"\nPidFile "{folder / (name + ".pid")}"\n')
    return _start(["tinyproxy", "-d", "-c", str(config)], port, source, folder, name)


def start_stunnel(folder: Path, certificate, target_port: int, source: str) -> Proxy:
    """TLS in front of an HTTP proxy: an HTTPS proxy."""
    port = free_port()
    config = folder / "stunnel.conf"
    config.write_text(
        f"foreground = yes\npid =\noutput = {folder / 'stunnel.log'}\n"
        f"[https-proxy]\naccept = 127.0.0.1:{port}\nconnect = 127.0.0.1:{target_port}\n"
        f"cert = {certificate[0]}\nkey = {certificate[1]}\n")
    return _start(["stunnel4", str(config)], port, source, folder, "stunnel")


def start_microsocks(folder: Path) -> Proxy:
    """SOCKS5 with user and password."""
    port = free_port()
    source = SOURCE["socks5-auth"]
    command = ["microsocks", "-i", "127.0.0.1", "-p", str(port), "-u", SOCKS_USER, "-P", SOCKS_PASSWORD, "-b", source]
    return _start(command, port, source, folder, "microsocks")


def start_dante(folder: Path) -> Proxy:
    """SOCKS4 and SOCKS5 without authentication."""
    port = free_port()
    source = SOURCE["dante"]
    config = folder / "danted.conf"
    # Only root can switch users; an ordinary user's server runs as that user.
    users = "user.privileged: root\nuser.unprivileged: nobody\n" if os.geteuid() == 0 else ""
    config.write_text(
        f"logoutput: {folder / 'danted.log'}\ninternal: 127.0.0.1 port = {port}\nexternal: {source}\n"
        "clientmethod: none\nsocksmethod: none\n" + users +
        "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
        "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n")
    return _start(["danted", "-f", str(config), "-p", str(folder / "danted.pid")], port, source, folder, "danted")


class Socks4aRelay:
    """A SOCKS4a relay: resolves the host name the client sends, and records it."""

    def __init__(self):
        self.source = SOURCE["socks4a"]
        self.hosts = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.running = True
        threading.Thread(target=self._accept, daemon=True).start()

    def stop(self):
        self.running = False
        # Closing alone leaves a blocked accept() waiting, and the port taking connections.
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()

    def _accept(self):
        while self.running:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    @staticmethod
    def _read_until_zero(client) -> bytes:
        data = b""
        while not data.endswith(b"\0"):
            piece = client.recv(1)
            if not piece:
                raise OSError("short request")
            data += piece
        return data[:-1]

    def _serve(self, client):
        with client:
            try:
                head = client.recv(8, socket.MSG_WAITALL)
                self._read_until_zero(client)  # user id
                port = int.from_bytes(head[2:4], "big")
                address = socket.inet_ntoa(head[4:8])
                if head[4:7] == b"\0\0\0" and head[7] != 0:
                    host = self._read_until_zero(client).decode()
                    self.hosts.append(host)
                    address = socket.getaddrinfo(host, port, socket.AF_INET, socket.SOCK_STREAM)[0][4][0]
                upstream = socket.create_connection((address, port), source_address=(self.source, 0))
            except OSError:
                client.sendall(b"\0\x5b" + b"\0" * 6)
                return
            client.sendall(b"\0\x5a" + b"\0" * 6)
            with upstream:
                self._pipe(client, upstream)

    @staticmethod
    def _pipe(a, b):
        def copy(source, target):
            try:
                while data := source.recv(65536):
                    target.sendall(data)
            except OSError:
                pass
            finally:
                try:
                    target.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
        other = threading.Thread(target=copy, args=(b, a), daemon=True)
        other.start()
        copy(a, b)
        other.join(timeout=10)


# Session fixtures: each proxy starts once, when a test first asks for it.
import pytest  # noqa: E402

LIBPROXY_STUB = r"""
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
void* px_proxy_factory_new(void) { return malloc(1); }
void px_proxy_factory_free(void* factory) { free(factory); }
char** px_proxy_factory_get_proxies(void* factory, const char* url)
{
    const char* answer = getenv("ZEMTEST_LIBPROXY_ANSWER");
    const char* journal = getenv("ZEMTEST_LIBPROXY_JOURNAL");
    if (journal != NULL) {
        FILE* file = fopen(journal, "a");
        if (file != NULL) { fprintf(file, "%s\n", url); fclose(file); }
    }
    char** proxies = calloc(2, sizeof(char*));
    proxies[0] = strdup(answer != NULL ? answer : "direct://");
    return proxies;
}
"""


@pytest.fixture(scope="session")
def proxy_folder(tmp_path_factory) -> Path:
    return tmp_path_factory.mktemp("proxies")


def _session_proxy(start):
    proxy = start()
    yield proxy
    proxy.stop()


@pytest.fixture(scope="session")
def http_proxy(proxy_folder):
    yield from _session_proxy(lambda: start_tinyproxy(proxy_folder, SOURCE["http"]))


@pytest.fixture(scope="session")
def https_proxy(proxy_folder, site_ca):
    inner = start_tinyproxy(proxy_folder, SOURCE["https"], name="tinyproxy-tls")
    try:
        outer = start_stunnel(proxy_folder, site_ca.issue("proxy", ["127.0.0.1"]), inner.port, SOURCE["https"])
    except RuntimeError:
        inner.stop()
        raise
    yield outer
    outer.stop()
    inner.stop()


@pytest.fixture(scope="session")
def socks5_auth_proxy(proxy_folder):
    yield from _session_proxy(lambda: start_microsocks(proxy_folder))


@pytest.fixture(scope="session")
def dante_proxy(proxy_folder):
    yield from _session_proxy(lambda: start_dante(proxy_folder))


@pytest.fixture(scope="session")
def socks4a_relay():
    yield from _session_proxy(Socks4aRelay)


@pytest.fixture(scope="session")
def libproxy_stub(proxy_folder) -> Path:
    """A folder holding a "libproxy.so" that answers ZEMTEST_LIBPROXY_ANSWER."""
    folder = proxy_folder / "libproxy-stub"
    folder.mkdir()
    source = folder / "stub.c"
    source.write_text(LIBPROXY_STUB)
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(folder / "libproxy.so"), str(source)], check=True)
    return folder
