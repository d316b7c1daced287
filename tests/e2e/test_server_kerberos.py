"""Negotiate against a real MIT Kerberos realm, seen from the mock site's side."""
import pytest

from kerberos import DELEGATE_SERVICE_HOST, PLAIN_SERVICE_HOST, REALM, USER, kerberos_realm  # noqa: F401
from mocksite import LAUNCH_PATH, mock_site, run_launch_request, site, site_ca  # noqa: F401

DENIED = '{"code":1,"message":"ProfileAccessDenied"}'


def launch_with_kerberos(launcher, site, realm, host, *options):
    site.accept_negotiate(realm.keytab)
    site.route(LAUNCH_PATH, 403, [("Content-Type", "application/json")], DENIED, negotiate=True)
    return run_launch_request(launcher, site, host, "-k", *options, env=realm.env)


@pytest.mark.parametrize("host, delegated", [(PLAIN_SERVICE_HOST, False), (DELEGATE_SERVICE_HOST, True)])
def test_first_request_carries_the_token_and_delegates_only_by_policy(launcher, site, kerberos_realm, host,
                                                                      delegated):
    requests = launch_with_kerberos(launcher, site, kerberos_realm, host)
    first = requests[0]
    assert first.header("Authorization").startswith("Negotiate ")
    assert first.negotiate_user == f"{USER}@{REALM}"
    assert first.delegated is delegated
    assert first.header("X-Requested-By") == "ZEMLauncher"


def test_no_auth_first_probes_before_the_token(launcher, site, kerberos_realm):
    requests = launch_with_kerberos(launcher, site, kerberos_realm, PLAIN_SERVICE_HOST, "-na")
    assert len(requests) >= 2
    assert requests[0].header("Authorization") is None
    assert requests[1].header("Authorization").startswith("Negotiate ")
    assert requests[1].negotiate_user == f"{USER}@{REALM}"
