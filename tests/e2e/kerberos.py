"""A MIT Kerberos realm made for one test run: a KDC on loopback, a user with a forwardable
ticket, and HTTP service keys for the mock site.

HTTP/localhost is an ordinary service; HTTP/127.0.0.1 is marked ok-as-delegate, so a client
that delegates by policy hands its credentials only to the second.
"""
import os
import subprocess
from pathlib import Path

from proxies import free_port, wait_for_port

REALM = "ZEMTEST.LOCAL"
USER = "alice"
USER_PASSWORD = "alice-secret"
PLAIN_SERVICE_HOST = "localhost"
DELEGATE_SERVICE_HOST = "127.0.0.1"


class KerberosRealm:
    def __init__(self, folder: Path):
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        self.config = folder / "krb5.conf"
        self.kdc_profile = folder / "kdc.conf"
        self.keytab = folder / "http.keytab"
        self.ccache = folder / "ccache"
        self.process = None
        self._write_configuration()
        self._create_database()

    @property
    def env(self) -> dict:
        """What the launcher needs to find the realm and the user's tickets."""
        return {"KRB5_CONFIG": str(self.config), "KRB5CCNAME": f"FILE:{self.ccache}"}

    def _admin_env(self) -> dict:
        return dict(os.environ, KRB5_CONFIG=str(self.config), KRB5_KDC_PROFILE=str(self.kdc_profile),
                    KRB5CCNAME=f"FILE:{self.ccache}", KRB5_KTNAME=str(self.keytab))

    def _write_configuration(self):
        self.config.write_text(
            "[libdefaults]\n"
            f"  default_realm = {REALM}\n  dns_lookup_kdc = false\n  dns_lookup_realm = false\n"
            "  rdns = false\n  dns_canonicalize_hostname = false\n  forwardable = true\n"
            "  udp_preference_limit = 1\n"
            f"[realms]\n  {REALM} = {{\n    kdc = 127.0.0.1:{self.port}\n  }}\n"
            f"[domain_realm]\n  localhost = {REALM}\n  127.0.0.1 = {REALM}\n")
        self.kdc_profile.write_text(
            f"[kdcdefaults]\n  kdc_ports = {self.port}\n  kdc_tcp_ports = {self.port}\n"
            f"[realms]\n  {REALM} = {{\n    database_name = {self.folder / 'principal'}\n"
            f"    key_stash_file = {self.folder / 'stash'}\n    acl_file = {self.folder / 'kadm5.acl'}\n"
            "    supported_enctypes = aes256-cts-hmac-sha1-96:normal\n  }\n"
            f"[logging]\n  kdc = FILE:{self.folder / 'kdc.log'}\n")

    def _run(self, *command, stdin=None):
        subprocess.run(command, env=self._admin_env(), input=stdin, check=True, capture_output=True, text=True)

    def _admin(self, query: str):
        self._run("kadmin.local", "-r", REALM, "-q", query)

    def _create_database(self):
        self._run("kdb5_util", "create", "-s", "-P", "master-secret", "-r", REALM)
        self._admin(f"addprinc -pw {USER_PASSWORD} {USER}")
        self._admin(f"addprinc -randkey HTTP/{PLAIN_SERVICE_HOST}")
        self._admin(f"addprinc -randkey +ok_as_delegate HTTP/{DELEGATE_SERVICE_HOST}")
        self._admin(f"ktadd -k {self.keytab} HTTP/{PLAIN_SERVICE_HOST} HTTP/{DELEGATE_SERVICE_HOST}")

    def start(self):
        self.process = subprocess.Popen(["krb5kdc", "-n", "-P", str(self.folder / "kdc.pid")], env=self._admin_env(),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port, self.process)
        self._run("kinit", "-f", USER, stdin=USER_PASSWORD + "\n")

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=5)


import pytest  # noqa: E402


@pytest.fixture(scope="session")
def kerberos_realm(tmp_path_factory, mock_site):
    """The realm, with the mock site answering Negotiate from the realm's service keys."""
    realm = KerberosRealm(tmp_path_factory.mktemp("kerberos"))
    saved = {name: os.environ.get(name) for name in ("KRB5_CONFIG", "KRB5_KTNAME")}
    os.environ.update(KRB5_CONFIG=str(realm.config), KRB5_KTNAME=str(realm.keytab))
    realm.start()
    yield realm
    realm.stop()
    for name, value in saved.items():
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value
