""""-action secureextract": an installed runtime package deployed into the install folder, only
after its signed manifest and its ZIP passed their checks, with the statuses and log lines of
each failure."""
import os
import pwd
import stat
from dataclasses import replace

import pytest

from fixtures import STORED, ZipEntry, build_runtime, default_files, md5_hex, sign, wrap, zip_bytes
from test_cleanup import UNPRIVILEGED_ID

NAME = "zemc-rt-1"


@pytest.fixture
def install(tmp_path):
    folder = tmp_path / "install"
    folder.mkdir()
    return folder


@pytest.fixture(scope="module")
def runtime():
    return build_runtime(NAME)


def extract(launcher, install, name=NAME, cwd=None):
    return launcher.run("-action", "secureextract", "-runtime", name, "-INSTALLDIR", str(install), "-nogui", cwd=cwd)


def package_dir(install, runtime):
    return install / f"{runtime.zip_name}-cache"


def with_zip(runtime, data: bytes):
    """The runtime with another ZIP, whose digests the manifest names and signs anew."""
    text = runtime.xml_text.replace(md5_hex(runtime.zip_data), md5_hex(data))
    start = text.index("rsafilehash=\"") + len("rsafilehash=\"")
    text = text[:start] + sign(data) + text[text.index("\"", start):]
    head, rest = text.split("<signature>", 1)
    unsigned = head + "<signature/>" + rest.split("</signature>", 1)[1]
    signature = wrap(sign(unsigned.encode()))
    text = unsigned.replace("<signature/>", f"<signature>{signature}</signature>", 1)
    return replace(runtime, zip_data=data, xml_text=text)


# A relative folder is the one in the current folder, also once the extraction changed folder.
@pytest.mark.parametrize("named", ["in full", "relative"])
def test_deploys_and_checks_the_installed_runtime(launcher, install, runtime, named):
    runtime.write_to(install)
    if named == "relative":
        run = extract(launcher, install.name, cwd=install.parent)
    else:
        run = extract(launcher, install)
    assert run.status == 0, run.log_text()
    folder = package_dir(install, runtime)
    for entry in runtime.files:
        path = folder / entry.name
        assert path.is_dir() if entry.name.endswith("/") else path.read_bytes() == entry.data
    assert stat.S_IMODE((folder / "zemc").stat().st_mode) == 0o755
    lines = run.log_lines()
    assert f"Secure Extract acting on {install}/{NAME}.xml" in lines
    assert f"Secure Launch extracting: {install}/{runtime.zip_name}" in lines
    assert f"Package deployed successfully: {install}/{runtime.zip_name}" in lines


def assert_said_once(run, first: str, then: str):
    """A failure shown once on standard error, its first line also in the log, the next line the way out."""
    lines = run.stderr.splitlines()
    assert lines.count(first) == 1, run.stderr
    assert lines[lines.index(first) + 1] == then
    assert first in run.log_lines()
    assert run.stdout == ""


def deploy_with(install) -> str:
    return f"then deploy the package with: zemlauncher -action secureextract -runtime {NAME} -INSTALLDIR {install}/"


def test_missing_manifest_ends_before_any_zip_work_and_names_the_files_expected(launcher, install):
    run = extract(launcher, install)
    assert run.status == 2
    assert_said_once(run, f"Secure Launch failure.  Missing runtime XML {install}/{NAME}.xml.",
                     f"Place the runtime's manifest {NAME}.xml and the ZIP package that it names in {install}/, "
                     + deploy_with(install))
    assert not [line for line in run.log_lines() if line.startswith("Secure Launch extracting")]


def test_missing_zip_is_named(launcher, install, runtime):
    runtime.write_to(install)
    (install / runtime.zip_name).unlink()
    run = extract(launcher, install)
    assert run.status == 2
    assert_said_once(run, f"Secure Launch failure.  Missing runtime ZIP {install}/{runtime.zip_name}.",
                     f"Place the ZIP package {runtime.zip_name} that the manifest {NAME}.xml names in {install}/, "
                     + deploy_with(install))


@pytest.mark.parametrize("variant", ["old format", "broken signature", "not xml"])
def test_manifest_that_is_not_signed_and_valid_is_refused(launcher, install, variant):
    runtime = build_runtime(NAME, signed=variant != "old format")
    text = runtime.xml_text
    if variant == "broken signature":
        text = text.replace("<file id=\"0\"", "<file id=\"9\"")
    if variant == "not xml":
        text = "<zemmanifest"
    replace(runtime, xml_text=text).write_to(install)
    run = extract(launcher, install)
    assert run.status == 13
    reason = "could not be initialized" if variant == "not xml" else "could not be validated"
    assert f"Secure Launch failure.  Runtime XML {install}/{NAME}.xml {reason}." in run.log_lines()
    assert run.stderr.count(f"Secure Launch failure.  Runtime XML {install}/{NAME}.xml {reason}.\n") == 1
    assert not package_dir(install, runtime).exists()


def test_zip_that_fails_its_digests_writes_nothing(launcher, install, runtime):
    runtime.write_to(install)
    (install / runtime.zip_name).write_bytes(zip_bytes(default_files()[:1]))
    run = extract(launcher, install)
    assert run.status == 13
    assert (f"Secure Launch failure.  Runtime ZIP could not be validated ({install}/{runtime.zip_name})"
            in run.log_lines())
    assert not package_dir(install, runtime).exists()


def test_package_folder_that_is_a_link_is_refused(launcher, install, runtime, tmp_path):
    runtime.write_to(install)
    target = tmp_path / "elsewhere"
    target.mkdir()
    os.symlink(target, package_dir(install, runtime))
    run = extract(launcher, install)
    assert run.status == 13
    assert list(target.iterdir()) == []


THEM = f"user {pwd.getpwuid(UNPRIVILEGED_ID).pw_name} (uid {UNPRIVILEGED_ID})"
ME = f"user {pwd.getpwuid(os.geteuid()).pw_name} (uid {os.geteuid()})"
CHANGEABLE = {
    "their install folder": ("install", UNPRIVILEGED_ID, 0o777, "belongs to " + THEM),
    "their package folder": ("package", UNPRIVILEGED_ID, 0o777, "belongs to " + THEM),
    # The sticky bit keeps each user's entries of a shared root their own; in the folder of one
    # runtime anyone could still add the files the extraction skips.
    "a package folder of mine that anyone may write": ("package", os.geteuid(), 0o1777,
                                                       "can be changed by other users (owner " + ME + ")"),
}


@pytest.mark.parametrize("which, owner, mode, reason", CHANGEABLE.values(), ids=CHANGEABLE.keys())
def test_nothing_is_deployed_into_a_folder_another_user_can_change(launcher, install, runtime, which, owner, mode,
                                                                   reason):
    """Whoever can change the folder could lead the extraction into any folder after any check."""
    runtime.write_to(install)
    folder = package_dir(install, runtime)
    refused = install
    if which == "package":
        install.chmod(0o1777)
        folder.mkdir()
        refused = folder
    refused.chmod(mode)
    os.chown(refused, owner, -1)
    run = extract(launcher, install)
    assert run.status == 2
    assert f"The folder {refused}/ {reason}, so the launcher does not use it." in run.stderr
    assert not folder.exists() or list(folder.iterdir()) == []


def test_present_files_stay_and_a_changed_one_is_caught(launcher, install, runtime):
    runtime.write_to(install)
    folder = package_dir(install, runtime)
    (folder / "lib").mkdir(parents=True)
    (folder / "lib" / "libzem.so").write_bytes(b"changed")
    run = extract(launcher, install)
    assert run.status == 13
    assert (folder / "lib" / "libzem.so").read_bytes() == b"changed"
    assert "Secure Launch failure.  Runtime files could not be validated." in run.log_lines()


@pytest.mark.parametrize("entries, status", [
    # An entry that cannot be written: the reader's result, as the system reduces it to 8 bits.
    ([ZipEntry("zemc", b"client", STORED, bad_crc=True)], -105 & 0xFF),
])
def test_reader_failure_gives_its_result(launcher, install, runtime, entries, status):
    with_zip(runtime, zip_bytes(entries)).write_to(install)
    run = extract(launcher, install)
    assert run.status == status, run.log_text()
    assert any(line.startswith(f"Package deployed with error ({status - 256}, ") for line in run.log_lines())


def test_zip_that_cannot_be_opened(launcher, install, runtime):
    with_zip(runtime, b"PK\x05\x06 not really a zip").write_to(install)
    run = extract(launcher, install)
    assert run.status != 0
    assert any(line.startswith("Package unable to be deployed with error (") for line in run.log_lines())
    assert not package_dir(install, runtime).exists()


def test_runtime_name_that_is_a_path_is_refused(launcher, install):
    run = extract(launcher, install, name="../zemc-rt-1")
    assert run.status == 87
