"""A launch URL from the browser to a running client: the runtime downloaded from the mock site,
checked, extracted into the cache and started, or the run ended with its message, event and
status."""
import os
import re
import stat
from dataclasses import dataclass, replace

import pytest

from leaks import assert_no_secrets
from fixtures import (EXECUTABLE, STORED, Runtime, ZipEntry, build_runtime, hostile_runtime, md5_hex, plant_hard_link,
                      run_beside_an_unanswered_prompt, typed_ahead, wait_for_record)
from gui import PRODUCT_TITLE, display  # noqa: F401
from mocksite import mock_site, site, site_ca, wrapped  # noqa: F401
from proxies import PROXY_PASSWORD, PROXY_USER, SOURCE, http_proxy, proxy_folder  # noqa: F401

EVENTS = "/zem/api/v1/events/"
PACKAGES = "/zem/packages/"
CACHE = ".zemc-webcache"
# "-x", then the text a b in its double quotes, then "--flag".
PARAM1 = "-x%20%22a%20b%22%20--flag"
CLIENT_ARGUMENTS = ["-x", '"a b"', "--flag"]
CLIENT_PROXY = "http://proxy.example:3128"


@pytest.fixture(scope="module")
def signed():
    return build_runtime("zem-runtime-1")


@pytest.fixture(scope="module")
def old_format():
    return build_runtime("zem-old-1", signed=False)


def launch_url(site, runtime_name, md5="", letter="H", port=None, item4="", extra="", scheme="zem12") -> str:
    port = port or (site.https_port if letter == "S" else site.http_port)
    items = [letter, wrapped("alice"), wrapped("s3cret")] + ([wrapped("k=v"), wrapped(item4)] if item4 else [])
    query = f"param1={PARAM1}&protocol={'/'.join(items)}"
    if runtime_name is not None:
        query += f"&requires={runtime_name}"
    if md5:
        query += f"&param2={md5}"
    return f"{scheme}://127.0.0.1:{port}/launch?{query}{extra}"


def manifest_md5(runtime: Runtime) -> str:
    """The "param2" value of a launch URL: only an old-format manifest needs it."""
    return "" if "<zemmanifest version=" in runtime.xml_text else runtime.manifest_md5


def url_for(site, runtime: Runtime, **options) -> str:
    return launch_url(site, runtime.name, md5=manifest_md5(runtime), **options)


def with_manifest(runtime: Runtime, text: str, name=None) -> Runtime:
    return replace(runtime, name=name or runtime.name, xml_text=text)


def old_runtime(name: str, **options) -> Runtime:
    return build_runtime(name, signed=False, **options)


class Launch:
    """Runs launch URLs in one home folder; the fake client records how it was started."""

    def __init__(self, launcher, site, tmp_path):
        self.launcher = launcher
        self.site = site
        self.record = tmp_path / "client-record.json"
        self.cache = launcher.home / CACHE

    def run(self, url, *args, env=None, trust=False, **options):
        """`trust` runs the launcher on a terminal where "y" is typed ahead, the answer to the
        question that an unsigned manifest asks."""
        env = {"ZEMC_RECORD": str(self.record), **(env or {})}
        if not trust:
            return self.launcher.run(url, *args, env=env, **options)
        with typed_ahead(b"y\n") as terminal:
            return self.launcher.run(url, *args, env=env, stdin=terminal, **options)

    def client(self, timeout=10.0):
        return wait_for_record(self.record, timeout)

    def downloads(self) -> list:
        return [request.path for request in self.site.requests(PACKAGES)]

    def events(self) -> list:
        """(type, error code) of every event the site received, in order."""
        forms = [dict(request.form) for request in self.site.requests(EVENTS)]
        return [(form.get("type"), form.get("errorcode")) for form in forms]


@pytest.fixture
def launch(launcher, site, tmp_path) -> Launch:
    return Launch(launcher, site, tmp_path)


def assert_started(launch: Launch, run, runtime: Runtime):
    assert run.status == 0, run.stderr
    record = launch.client()
    assert record is not None, run.log_text()
    package_dir = launch.cache / f"{runtime.zip_name}-cache"
    assert record.argv == [f"{package_dir}/{runtime.launch_name}"] + CLIENT_ARGUMENTS
    assert record.cwd == str(package_dir)
    assert launch.events()[-1] == ("LauncherEndLaunchSuccess", None)
    launch.record.unlink()
    return record


class TestFirstAndSecondLaunch:
    def test_first_launch_downloads_extracts_and_starts_the_client(self, launch, site, signed):
        signed.serve(site)
        run = launch.run(url_for(site, signed))
        record = assert_started(launch, run, signed)

        assert launch.downloads() == [f"{PACKAGES}{signed.name}.xml", f"{PACKAGES}{signed.zip_name}"]
        assert launch.events() == [("LauncherStartLaunch", None), ("LauncherEndLaunchSuccess", None)]
        package_dir = launch.cache / f"{signed.zip_name}-cache"
        for entry in signed.files:
            path = package_dir / entry.name
            assert path.is_dir() if entry.name.endswith("/") else path.read_bytes() == entry.data
        assert stat.S_IMODE((package_dir / "zemc").stat().st_mode) == 0o755
        assert (package_dir / "lib" / "libzem.so").stat().st_mode & 0o111 == 0
        assert (launch.cache / f"{signed.name}.xml").read_bytes() == signed.xml_data
        assert not list(launch.cache.glob("*.part*")) and not list(launch.cache.glob("*.downloaderror"))
        # The client runs in a session of its own, with nothing of the launcher's open but the standard
        # three and the lock that keeps its runtime folder in place (the lowest number above 2 is the
        # client's own listing of its descriptors).
        assert record.sid == record.pid
        assert len(record.fds) == 5
        assert "ZEM_PROXY" not in record.env and record.env["ZEMC_RECORD"] == str(launch.record)
        assert "Package deployed successfully: " + str(launch.cache / signed.zip_name) in run.log_lines()

    @pytest.mark.parametrize("archiver", ["zip", "bsdtar", "python"])
    def test_packages_from_real_archivers_launch(self, launch, site, archiver):
        runtime = build_runtime(f"zem-{archiver}-1", archiver=archiver)
        runtime.serve(site)
        assert_started(launch, launch.run(url_for(site, runtime)), runtime)
        package_dir = launch.cache / f"{runtime.zip_name}-cache"
        assert (package_dir / "share/zem/fonts.txt").read_bytes() == b"font list\n" * 500

    def test_second_launch_runs_from_the_cache_without_downloads(self, launch, site, signed):
        signed.serve(site)
        assert_started(launch, launch.run(url_for(site, signed)), signed)
        site.journal.clear()

        run = launch.run(url_for(site, signed), "-dv")
        assert_started(launch, run, signed)
        assert launch.downloads() == []
        skipped = [line for line in run.log_lines() if line.startswith("(skipping file) ")]
        assert len(skipped) == len([e for e in signed.files if not e.name.endswith("/")])

    def test_old_format_runtime_checked_by_the_launch_urls_digest(self, launch, site, old_format):
        old_format.serve(site)
        url = launch_url(site, old_format.name, md5=old_format.manifest_md5.upper())
        run = launch.run(url, trust=True)
        assert_started(launch, run, old_format)
        # The digest comes with the same launch URL as the site: it vouches for nothing by itself.
        assert "has an old manifest format that is not secure" in run.stderr
        assert f"User decided to launch by trusting site http://127.0.0.1:{site.http_port}" in run.log_lines()

    def test_client_proxy_and_launcher_proxy_reach_the_client(self, launch, site, signed, http_proxy):
        signed.serve(site)
        proxy = f"http://{PROXY_USER}:{PROXY_PASSWORD}@127.0.0.1:{http_proxy.port}"
        url = url_for(site, signed, extra=f"&zem_proxy={wrapped(CLIENT_PROXY)}")
        run = launch.run(url, env={"ZEMLAUNCHER_PROXY": proxy})
        record = assert_started(launch, run, signed)
        # Every request went through the proxy, which sends from its own address.
        assert {request.client for request in site.journal} == {SOURCE["http"]}
        assert len(launch.downloads()) == 2
        assert record.env["ZEM_PROXY"] == CLIENT_PROXY
        assert record.env["LAUNCHER_PROXY"] == f"http://{PROXY_USER}:{PROXY_PASSWORD}@127.0.0.1:{http_proxy.port}"
        assert_no_secrets(run, PROXY_PASSWORD)


class TestRepairs:
    """What the cache holds is checked on every launch; whatever fails is fetched or extracted again."""

    def damage(self, launch, runtime, what):
        if what == "manifest":
            path = launch.cache / f"{runtime.name}.xml"
            path.write_text(path.read_text().replace('id="0"', 'id="9"'))
        elif what == "zip":
            with open(launch.cache / runtime.zip_name, "r+b") as package:
                package.seek(40)
                package.write(b"\0\0\0\0")
        else:
            (launch.cache / f"{runtime.zip_name}-cache" / "lib" / "libzem.so").write_bytes(b"damaged")

    @pytest.mark.parametrize("what, fetched", [
        ("manifest", ["xml"]),
        ("zip", ["zip"]),
        ("extracted file", []),
    ])
    def test_damaged_cache_is_repaired(self, launch, site, signed, what, fetched):
        signed.serve(site)
        assert_started(launch, launch.run(url_for(site, signed)), signed)
        self.damage(launch, signed, what)
        site.journal.clear()

        run = launch.run(url_for(site, signed))
        assert_started(launch, run, signed)
        names = {"xml": f"{PACKAGES}{signed.name}.xml", "zip": f"{PACKAGES}{signed.zip_name}"}
        assert launch.downloads() == [names[kind] for kind in fetched]
        package_dir = launch.cache / f"{signed.zip_name}-cache"
        assert (package_dir / "lib" / "libzem.so").read_bytes() == signed.files[2].data


class TestHostilePackages:
    """Entries that would write outside the package folder are refused; the listed files still start."""

    @pytest.mark.parametrize("kind, result", [("dotdot", -103), ("absolute", -103), ("symlink", -118),
                                              ("badcrc", -105)])
    def test_hostile_entry_is_not_written(self, launch, site, kind, result):
        outside = launch.launcher.home / "outside.txt"
        runtime = hostile_runtime(kind, outside)
        runtime.serve(site)
        run = launch.run(url_for(site, runtime))
        assert_started(launch, run, runtime)
        zip_path = launch.cache / runtime.zip_name
        assert f"Package deployed with error ({result}): {zip_path}" in run.log_lines()
        assert not outside.exists()
        hostile = runtime.files[-1].name
        assert not os.path.lexists(launch.cache / f"{runtime.zip_name}-cache" / hostile.lstrip("/"))

    def test_hard_link_in_the_package_folder_is_never_written_through(self, launch, site, signed):
        outside = launch.launcher.home / "outside.txt"
        outside.write_bytes(b"not the package's\n")
        package_dir = launch.cache / f"{signed.zip_name}-cache"
        plant_hard_link(package_dir, "lib/libzem.so", outside)
        signed.serve(site)
        assert_started(launch, launch.run(url_for(site, signed)), signed)
        assert outside.read_bytes() == b"not the package's\n"
        assert (package_dir / "lib" / "libzem.so").read_bytes() == signed.files[2].data


def test_trusting_the_site_lets_an_old_manifest_launch(launch, site, old_format, display):
    old_format.serve(site)
    process = display.start(launch.launcher, launch_url(site, old_format.name, md5="0" * 32),
                            env={"ZEMC_RECORD": str(launch.record)})
    question = display.wait_window(PRODUCT_TITLE, process=process)
    display.press(question, "alt+y")
    status, _, err = display.finish(process)
    assert status == 0, err
    record = launch.client()
    assert record.argv == [f"{launch.cache}/{old_format.zip_name}-cache/zemc"] + CLIENT_ARGUMENTS
    log = (launch.cache / "zemlauncher.log").read_text()
    assert f"User decided to launch by trusting site http://127.0.0.1:{site.http_port}" in log


def tampered_signed(runtime: Runtime) -> Runtime:
    return with_manifest(runtime, runtime.xml_text.replace('id="0"', 'id="9"'))


def not_a_zip() -> Runtime:
    runtime = old_runtime("zem-notzip")
    data = b"this is no ZIP archive\n" * 10
    return replace(runtime, zip_data=data, xml_text=runtime.xml_text.replace(md5_hex(runtime.zip_data), md5_hex(data)))


def listed_file_differs() -> Runtime:
    runtime = old_runtime("zem-mismatch")
    real = md5_hex(runtime.files[2].data)
    return with_manifest(runtime, runtime.xml_text.replace(real, md5_hex(b"something else")))


def client_that_cannot_run() -> Runtime:
    return old_runtime("zem-noexec", files=[ZipEntry("zemc", b"no program at all\n", STORED, EXECUTABLE)])


@dataclass
class Failure:
    """A runtime as the site serves it, and how the launch must end."""
    runtime: object
    status: int
    message: str
    event: object = None
    logged: object = None
    md5: object = None
    serve: bool = True
    zip_body: object = None
    xml_body: object = None
    target_folder: str = ""


FAILURES = {
    "manifest missing on the site": Failure(
        lambda s, o: s, 2, "Fail to download XML file! [{url}/zem/packages/{name}.xml, {url}/packages/{name}.xml] "
        "Error code: 22", "22", serve=False),
    "manifest answered with a redirect": Failure(
        lambda s, o: s, 2, "Error code: 22", "22", xml_body=(302, b"")),
    # A folder where the downloaded file goes: putting the file in its place fails with EISDIR (21).
    "manifest target cannot be written": Failure(
        lambda s, o: s, 21, "Fail to download XML file! [{url}/zem/packages/{name}.xml", "23", target_folder="xml"),
    "signed manifest fails its signature": Failure(
        lambda s, o: tampered_signed(s), 5,
        "This Vastrel Korvane Session will not launch. The runtime manifest from site {url} failed the Kestrow "
        "signature check and it is not safe for this launch to continue."),
    "old manifest not trusted": Failure(
        lambda s, o: o, 5, "This Vastrel Korvane Session has an old manifest format that is not secure.\n\n"
        "If you trust the site {url}, then you can continue", "1223", md5="0" * 32,
        logged="There is neither a terminal nor a window to ask whether to trust the site {url}, so the launch "
        "was refused."),
    "manifest is no manifest": Failure(
        lambda s, o: with_manifest(s, "<notamanifest/>\n", "zem-garbled"), 13,
        "Fail to load a valid manifest {cache}/zem-garbled.xml for runtime zem-garbled", "13"),
    "ZIP missing on the site": Failure(
        lambda s, o: s, 2, "Fail to download a valid ZIP {cache}/{zip} for runtime {name}", "13",
        zip_body=(404, b"gone")),
    "ZIP differs from its digest": Failure(
        lambda s, o: s, 2, "Fail to download a valid ZIP {cache}/{zip} for runtime {name}", "13",
        zip_body=(200, b"PK\3\4 tampered")),
    "ZIP target cannot be written": Failure(
        lambda s, o: s, 2, "Fail to download ZIP file! [{url}/zem/packages/{zip}, {url}/packages/{zip}] "
        "Error code: 23", "23", target_folder="zip"),
    "ZIP cannot be opened": Failure(lambda s, o: not_a_zip(), 2, "Could not open {cache}/{zip}."),
    "client missing from the package": Failure(
        lambda s, o: old_runtime("zem-noclient", launch_name="bin/zemc"), 2,
        "Failed to update file permissions:({cache}/{zip}-cache/bin/zemc, 493) (No such file or directory)"),
    "extracted files fail their checks": Failure(
        lambda s, o: listed_file_differs(), 13, "Fail to verify runtime files for runtime {name}", "13"),
    "client cannot be executed": Failure(
        lambda s, o: client_that_cannot_run(), 255, "", "8", logged="Error zemc did not start. status = -1"),
}


@pytest.mark.parametrize("case", FAILURES.values(), ids=FAILURES.keys())
def test_failed_launch_ends_with_message_event_and_status(launch, site, signed, old_format, case):
    runtime = case.runtime(signed, old_format)
    if case.serve:
        runtime.serve(site)
    for body, path in ((case.xml_body, f"{runtime.name}.xml"), (case.zip_body, runtime.zip_name)):
        if body is not None:
            site.route(f"{PACKAGES}{path}", status=body[0], body=body[1])
    if case.target_folder:
        launch.cache.mkdir(exist_ok=True)
        target = f"{runtime.name}.xml" if case.target_folder == "xml" else runtime.zip_name
        (launch.cache / target).mkdir()
    md5 = case.md5 or manifest_md5(runtime)

    # An unsigned manifest that its digest vouches for still needs the user's yes.
    vouched_for = case.md5 is None and "<zemmanifest version=" not in runtime.xml_text
    run = launch.run(launch_url(site, runtime.name, md5=md5), trust=vouched_for)
    names = {"url": f"http://127.0.0.1:{site.http_port}", "name": runtime.name, "zip": runtime.zip_name,
             "cache": launch.cache}
    assert run.status == case.status, run.stderr
    assert case.message.format(**names) in run.stderr
    assert (case.logged or case.message).format(**names) in run.log_text()
    ends = [event for event in launch.events() if event[0] != "LauncherStartLaunch"]
    assert ends == ([("LauncherEndLaunchError", case.event)] if case.event else [])
    assert launch.client(timeout=0.2) is None


def test_runtime_files_that_fail_their_checks_never_stay_in_the_cache(launch, site):
    runtime = listed_file_differs()
    runtime.serve(site)
    run = launch.run(url_for(site, runtime), trust=True)
    assert run.status == 13, run.stderr
    assert [path.name for path in launch.cache.iterdir() if path.name.startswith(f"{runtime.zip_name}-cache")] == []


def test_failed_manifest_download_keeps_the_error_body_and_no_target(launch, site, signed):
    site.route(f"{PACKAGES}{signed.name}.xml", status=404, body=b"not published")
    run = launch.run(url_for(site, signed))
    assert run.status == 2
    assert not (launch.cache / f"{signed.name}.xml").exists()
    assert not list(launch.cache.glob(f"{signed.name}.xml.part*"))
    assert (launch.cache / f"{signed.name}.xml.downloaderror").read_bytes() == b"not published"
    assert "Curl attempt result -> connect=0,http=404" in run.log_lines()


def test_unreachable_site_is_a_failed_manifest_download(launch, signed):
    run = launch.run(launch_url(None, signed.name, port=9))
    assert run.status == 2
    assert "Error code: 7" in run.stderr
    assert not list(launch.cache.glob(f"{signed.name}.xml*"))


@pytest.mark.parametrize("name", ["..", "../outside", "a/b", "zem%2Fruntime", None])
def test_launch_url_with_an_unacceptable_runtime_name_downloads_nothing(launch, site, name):
    run = launch.run(launch_url(site, name))
    assert run.status == 87
    assert f'The launch URL names the runtime "{name or ""}", which is not accepted' in run.stderr
    assert launch.downloads() == []
    assert launch.events() == [("LauncherStartLaunch", None), ("LauncherEndLaunchError", "87")]


def traced_bytes(run) -> bytes:
    """The bytes of every hexadecimal dump row of the verbose trace, joined."""
    rows = (re.match(r"[0-9a-f]{4}: ((?:[0-9a-f]{2} )+)", line) for line in run.log_lines())
    return b"".join(bytes.fromhex(row.group(1)) for row in rows if row)


def test_session_id_is_encoded_on_the_wire_and_hidden_in_the_log(launch, site, signed):
    signed.serve(site)
    secret = "Sess ion&Id/42"
    run = launch.run(url_for(site, signed, item4=secret), "-dv")
    assert_started(launch, run, signed)
    targets = [request.target for request in site.requests(PACKAGES)]
    assert targets == [f"{PACKAGES}{signed.name}.xml?xsessionid=Sess%20ion%26Id%2F42",
                       f"{PACKAGES}{signed.zip_name}?xsessionid=Sess%20ion%26Id%2F42"]
    traced = traced_bytes(run)
    assert traced.count(b"?xsessionid=******** HTTP/1.1") == 2
    assert_no_secrets(run, secret)
    for form in (secret, "Sess%20ion%26Id%2F42", "Sess%20ion"):
        assert form.encode() not in traced


def test_verbose_trace_dumps_only_the_request_of_each_download(launch, site, signed):
    signed.serve(site)
    run = launch.run(url_for(site, signed), "-v")
    assert_started(launch, run, signed)
    traced = traced_bytes(run)
    assert traced.count(b"GET /zem/packages/") == 2
    # Packages are never copied into the log: their blocks are only headed.
    assert b"<zemmanifest" not in traced and b"PK\x03\x04" not in traced
    assert any(line.startswith("<= Recv data, ") and line.endswith("[skipping print]") for line in run.log_lines())


class TestHttps:
    def test_launch_over_https_with_the_test_ca(self, launch, site, site_ca, signed):
        signed.serve(site)
        run = launch.run(url_for(site, signed, letter="S"), env={"SSL_CERT_FILE": str(site_ca.cert)})
        assert_started(launch, run, signed)
        assert {request.listener for request in site.requests(PACKAGES)} == {"https"}

    def test_certificate_of_an_unknown_ca_stops_the_download(self, launch, site, signed):
        signed.serve(site)
        run = launch.run(url_for(site, signed, letter="S"))
        assert run.status == 2
        assert "Fail to download XML file! [https://127.0.0.1:" in run.stderr
        assert "Error code: 60" in run.stderr
        assert launch.downloads() == []


class TestProxyCredentials:
    """A proxy that asks for credentials: the download asks once and tries once more."""

    def run_with_typed(self, launch, site, signed, http_proxy, tmp_path, typed):
        signed.serve(site)
        answers = tmp_path / "typed"
        answers.write_text(typed)
        with open(answers) as stdin:
            return launch.run(url_for(site, signed), env={"ZEMLAUNCHER_PROXY": f"http://127.0.0.1:{http_proxy.port}"},
                              stdin=stdin)

    def test_typed_credentials_carry_the_download(self, launch, site, signed, http_proxy, tmp_path):
        # The start event's prompt is left empty; the manifest download's prompt gets the credentials.
        run = self.run_with_typed(launch, site, signed, http_proxy, tmp_path, f"\n{PROXY_USER}\n{PROXY_PASSWORD}\n")
        assert_started(launch, run, signed)
        assert run.stdout.count("Please enter Proxy Username: ") == 2
        assert len(launch.downloads()) == 2
        assert not (launch.cache / f"{signed.name}.xml.downloaderror").exists()

    def test_cancelled_prompt_fails_the_manifest_download(self, launch, site, signed, http_proxy, tmp_path):
        run = self.run_with_typed(launch, site, signed, http_proxy, tmp_path, "")
        assert run.status == 2
        assert "Error code: 22" in run.stderr
        assert not (launch.cache / f"{signed.name}.xml").exists()
        assert launch.downloads() == []

    def test_pending_prompt_holds_no_other_launch(self, launch, site, signed, http_proxy):
        """The first run sits at the manifest download's prompt, unanswered: a second launch of the
        same runtime is not held by that run's lock; without a terminal its own prompts are
        cancelled at once and it ends."""
        signed.serve(site)
        url = url_for(site, signed, extra=f"&zemlauncher_proxy={wrapped(f'http://127.0.0.1:{http_proxy.port}')}")
        # The start event's prompt is left empty; the manifest download's is not answered.
        second = run_beside_an_unanswered_prompt(launch.launcher, url, b"Please enter Proxy Username: ",
                                                 lambda: launch.run(url, timeout=60), left_empty=1)
        assert second.status == 2, second.stderr
        assert "Error code: 22" in second.stderr
        assert "Waiting for " not in second.stderr + "".join(second.log_lines())


class TestWithPolicies:
    """Folders moved by the policies file."""

    def test_runtime_root_that_cannot_be_made(self, launch, site, signed, policies, tmp_path):
        root = tmp_path / "missing" / "runtimes"
        policies.write(BinaryStorageFolder=str(root))
        signed.serve(site)
        run = launch.run(url_for(site, signed), wrapper=policies.wrapper)
        assert run.status == 2
        assert (f"Unable to access Binary Storage directory {root}/: No such file or directory\nUnable to start "
                "session without Binary Storage folder.  Missing local ZEM Client runtime.") in run.stderr
        assert launch.downloads() == []

    def test_working_folder_that_cannot_be_made(self, launch, site, signed, policies, tmp_path):
        policies.write(BinaryStorageFolder=str(tmp_path / "runtimes"))
        signed.serve(site)
        launch.cache.mkdir()
        (launch.cache / f"{signed.zip_name}-cache").write_text("a file in the way")
        run = launch.run(url_for(site, signed), wrapper=policies.wrapper)
        assert run.status == 2
        assert f"Unable to create zemc Config working directory {launch.cache}/{signed.zip_name}-cache/" in run.stderr
        assert (tmp_path / "runtimes" / f"{signed.zip_name}-cache" / "zemc").exists()

    SECURE = {
        "installed and intact": (None, 0, ""),
        "manifest missing": ("no manifest", 2, "Secure Launch failure.  Missing runtime XML {root}/{name}.xml."),
        "manifest tampered": ("tampered", 13, "Secure Launch failure.  Runtime XML {root}/{name}.xml could not be "
                              "validated."),
        "extracted file damaged": ("damaged", 13, "Secure Launch failure.  Runtime files could not be validated."),
    }

    @pytest.mark.parametrize("damage, status, message", SECURE.values(), ids=SECURE.keys())
    def test_secure_launch_uses_only_the_installed_runtime(self, launch, site, signed, policies, tmp_path,
                                                           damage, status, message):
        root = tmp_path / "installed"
        policies.write(INSTALLDIR=str(root))
        signed.write_to(root)
        package_dir = signed.extract_to(root, mode=0o755)
        if damage == "no manifest":
            (root / f"{signed.name}.xml").unlink()
        elif damage == "tampered":
            (root / f"{signed.name}.xml").write_text(tampered_signed(signed).xml_text)
        elif damage == "damaged":
            (package_dir / "lib" / "libzem.so").write_bytes(b"damaged")
        signed.serve(site)

        run = launch.run(url_for(site, signed, scheme="zemsr12"), wrapper=policies.wrapper)
        assert launch.downloads() == []
        assert run.status == status, run.stderr
        if status == 0:
            record = launch.client()
            assert record.argv == [f"{package_dir}/zemc"] + CLIENT_ARGUMENTS
        else:
            assert message.format(root=root, name=signed.name) in run.stderr
            assert launch.events()[-1] == ("LauncherEndLaunchError", str(status))
