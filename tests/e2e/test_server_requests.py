"""The common request layer, seen through the launch request of "-action launch"."""
import socket
import threading

import pytest

from mocksite import LAUNCH_PATH, mock_site, run_launch_request, site, site_ca  # noqa: F401

DENIED = '{"code":1,"message":"ProfileAccessDenied"}'


def redirect_launch_to(site, location):
    site.redirect(LAUNCH_PATH, location)
    site.route("/elsewhere/", 403, [("Content-Type", "application/json")], DENIED)


@pytest.mark.parametrize("options, secret_headers", [
    (["-username", "u", "-password", "basic-secret"], ["Authorization"]),
    (["-keyauth", "key-one"], ["Authorization"]),
    (["-headerauth", "[Authorization: Bearer header-secret]"], ["Authorization"]),
])
def test_credentials_never_follow_a_redirect_to_another_host(launcher, site, options, secret_headers):
    redirect_launch_to(site, f"http://localhost:{site.http_port}/elsewhere/p1")
    first = run_launch_request(launcher, site, "127.0.0.1", *options)[0]
    followed = site.requests("/elsewhere/")
    assert len(followed) == 1 and followed[0].header("Host") == f"localhost:{site.http_port}"
    for name in secret_headers:
        assert first.header(name) is not None
        assert followed[0].header(name) is None
    assert first.header("X-Requested-By") == "ZEMLauncher"


def test_header_auth_line_of_another_name_is_never_redirected(launcher, site):
    # libcurl would pass such a line on to any host a redirect names: the request stops instead.
    redirect_launch_to(site, f"http://localhost:{site.http_port}/elsewhere/p1")
    first = run_launch_request(launcher, site, "127.0.0.1", "-headerauth", "[X-Token: header-secret]")[0]
    assert first.header("X-Token") == "header-secret"
    assert site.requests("/elsewhere/") == []


def test_credentials_follow_a_redirect_on_the_same_host(launcher, site):
    redirect_launch_to(site, "/elsewhere/p1")
    first = run_launch_request(launcher, site, "127.0.0.1", "-keyauth", "key-one")[0]
    followed = site.requests("/elsewhere/")
    assert followed[0].header("Authorization") == first.header("Authorization") == "ZEM key-one"


def test_redirects_only_to_http_and_https(launcher, site):
    # libcurl would follow to FTP by itself; a listener that counts and drops connections shows it does not.
    connections = []
    with socket.create_server(("127.0.0.1", 0)) as listener:
        def count():
            while True:
                try:
                    peer, _ = listener.accept()
                except OSError:
                    return
                connections.append(peer)
                peer.close()
        threading.Thread(target=count, daemon=True).start()
        redirect_launch_to(site, f"ftp://127.0.0.1:{listener.getsockname()[1]}/p1")
        run_launch_request(launcher, site, "127.0.0.1", "-keyauth", "key-one")
    assert connections == []


def test_api_key_request_carries_one_content_type(launcher, site):
    site.route(LAUNCH_PATH, 403, [("Content-Type", "application/json")], DENIED)
    first = run_launch_request(launcher, site, "127.0.0.1", "-keyauth", "key-one,key-two")[0]
    assert len(first.header_values("Content-Type")) == 1
    assert first.header("Authorization") == "ZEM key-one"
