"""The installed launcher and "-register": the desktop hands both launch-URL schemes to the
installed entry, and every Firefox profile learns the "zem12" scheme. Everything happens in
private XDG folders; the machine's own user configuration is never written."""
import fcntl
import json
import os
import stat
import subprocess
from pathlib import Path

import pytest

from fixtures import wait_for_json
from harness import BINARY
from shortcuts import RECORDER, validate_desktop_file

BUILD = BINARY.parent
BOM = "\ufeff"
FIREFOX_RDF = (BOM + '<?xml version="1.0"?>\n'
               '<RDF:RDF xmlns:NC="http://home.netscape.com/NC-rdf#"\n'
               '         xmlns:RDF="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
               '  <RDF:Seq RDF:about="urn:schemes:root">\n'
               '    <RDF:li RDF:resource="urn:scheme:mailto"/>\n'
               '  </RDF:Seq>\n'
               '  <RDF:Description RDF:about="urn:scheme:mailto" NC:value="mailto"/>\n'
               '</RDF:RDF>\n')
FIREFOX_HANDLERS = {"defaultHandlersVersion": {}, "mimeTypes": {"application/pdf": {"action": 3}},
                    "schemes": {"mailto": {"action": 4, "handlers": [None]}}, "isDownloadsImprovementsAlreadyMigrated": True}


@pytest.fixture
def prefix(tmp_path) -> Path:
    """The launcher installed into a fresh prefix (with a blank in its path, as any prefix may have)."""
    target = tmp_path / "pre fix"
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(target)], check=True, capture_output=True)
    return target


@pytest.fixture
def xdg(launcher, prefix) -> dict:
    home = launcher.home
    return {"XDG_DATA_HOME": str(home / ".local" / "share"), "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_DIRS": str(prefix / "share"), "XDG_RUNTIME_DIR": str(home)}


def gio(xdg, launcher, *args):
    return subprocess.run(["gio", *args], env=launcher.env(xdg), capture_output=True, text=True, timeout=20)


def register(launcher, prefix, xdg):
    return launcher.run("-register", env=xdg, program=prefix / "bin" / "zemlauncher")


def test_the_install_holds_launcher_icon_and_a_valid_entry(prefix):
    entry = prefix / "share" / "applications" / "zemlauncher12.desktop"
    validate_desktop_file(entry)
    text = entry.read_text()
    assert f'\nExec="{prefix}/bin/zemlauncher" %u\n' in text
    assert "\nMimeType=x-scheme-handler/zem12;x-scheme-handler/zemsr12;\n" in text
    assert (prefix / "icons" / "zemlauncher.128.png").read_bytes()[:4] == b"\x89PNG"
    assert os.access(prefix / "bin" / "zemlauncher", os.X_OK)


def test_after_register_a_launch_url_opened_by_the_desktop_starts_the_installed_launcher(launcher, prefix, xdg):
    run = register(launcher, prefix, xdg)
    assert run.status == 0, run.log_text()
    for scheme in ("zem12", "zemsr12"):
        answer = gio(xdg, launcher, "mime", f"x-scheme-handler/{scheme}")
        assert "zemlauncher12.desktop" in answer.stdout.splitlines()[0], answer.stdout
        assert f"gio mime x-scheme-handler/{scheme} zemlauncher12.desktop: status 0" in run.log_text()
    assert "x-scheme-handler/zemsr12=zemlauncher12.desktop" in (launcher.home / ".config" / "mimeapps.list").read_text()

    program = prefix / "bin" / "zemlauncher"
    program.write_text(RECORDER)
    record = launcher.home / "record.json"
    for url in ["zem12://site.example/launch?param1=a b&protocol=S", "zemsr12://h:8443/launch?x='$(id)'"]:
        record.unlink(missing_ok=True)
        opened = subprocess.run(["gio", "open", url], env=launcher.env({**xdg, "ZEM_RECORD": str(record)}),
                                capture_output=True, text=True, timeout=20)
        assert opened.returncode == 0, opened.stderr
        assert wait_for_json(record) == [url]


def test_without_the_installed_entry_registration_fails(launcher, prefix, xdg):
    # An empty first argument in front of the switch is dropped.
    run = launcher.run("", "-register", env={**xdg, "XDG_DATA_DIRS": str(launcher.home / "nothing")},
                       program=prefix / "bin" / "zemlauncher")
    assert run.status == 1
    log = run.log_text()
    assert "Fail to register Mozilla/Firefox mime type." in log
    assert "gio mime x-scheme-handler/zem12 zemlauncher12.desktop: status 1" in log
    assert "gio mime x-scheme-handler/zemsr12 zemlauncher12.desktop: status 1" in log


def firefox_folder(folder: Path, profiles: dict, default: str) -> dict:
    """A Firefox folder as Firefox ESR leaves it: profiles.ini with an Install section, and for
    each profile (relative path: name) its handlers.json and mimeTypes.rdf."""
    folder.mkdir(parents=True)
    lines = [f"[Install4F96D1932A9F858E]\nDefault={default}\nLocked=1\n"]
    for number, (path, name) in enumerate(profiles.items()):
        lines.append(f"[Profile{number}]\nName={name}\nIsRelative=1\nPath={path}\n")
        (folder / path).mkdir()
        (folder / path / "handlers.json").write_text(json.dumps(FIREFOX_HANDLERS, separators=(",", ":")))
        (folder / path / "mimeTypes.rdf").write_text(FIREFOX_RDF, encoding="utf-8")
    lines.append("[General]\nStartWithLastProfile=1\nVersion=2\n")
    (folder / "profiles.ini").write_text("\n".join(lines))
    return {path: folder / path for path in profiles}


def test_every_firefox_profile_of_both_folders_learns_the_scheme(launcher, prefix, xdg):
    home = launcher.home
    old = firefox_folder(home / ".mozilla" / "firefox", {"a1.default-esr": "default-esr", "b2.other": "other"},
                         "a1.default-esr")
    new = firefox_folder(home / ".config" / "mozilla" / "firefox", {"c3.default-release": "new"}, "c3.default-release")
    (old["b2.other"] / "handlers.json").write_text('{"schemes":{}}')
    (old["b2.other"] / ".parentlock").touch()

    locked = firefox_folder(home / "elsewhere", {"d4.locked": "locked"}, "x")["d4.locked"]
    with open(home / ".mozilla" / "firefox" / "profiles.ini", "a") as ini:
        ini.write(f"[Profile2]\nName=locked\nIsRelative=0\nPath={locked}\n")
    lock = open(locked / ".parentlock", "w")
    fcntl.lockf(lock, fcntl.LOCK_EX)
    try:
        run = register(launcher, prefix, xdg)
    finally:
        lock.close()
    assert run.status == 0
    log = run.log_text()
    for folder in [*old.values(), *new.values()]:
        handlers = json.loads((folder / "handlers.json").read_text())
        assert handlers["schemes"]["zem12"] == {"action": 4}
        rdf = (folder / "mimeTypes.rdf").read_text(encoding="utf-8")
        assert rdf.startswith(BOM) and rdf.count("<RDF:RDF") == 1
        assert rdf.count('RDF:resource="urn:scheme:zem12"') == 1
        assert f"({folder})" in log
    assert handlers["mimeTypes"] == {"application/pdf": {"action": 3}}
    assert "Profile locked is in use by a running Firefox; skipped." in log
    assert (locked / "mimeTypes.rdf").read_text(encoding="utf-8") == FIREFOX_RDF
    assert "zem12" not in (locked / "handlers.json").read_text()
    assert "Firefox default profile a1.default-esr." in log

    before = {path: path.read_bytes() for folder in [*old.values(), *new.values()] for path in folder.iterdir()}
    again = register(launcher, prefix, xdg)
    assert again.status == 0
    assert {path: path.read_bytes() for path in before} == before
    assert 'Found "zem12:" scheme in Mozilla/Firefox handlers.json' in again.log_text()


def test_a_profile_without_schemes_or_handler_files_is_reported(launcher, prefix, xdg):
    folders = firefox_folder(launcher.home / ".mozilla" / "firefox", {"a": "plain", "b": "empty"}, "a")
    (folders["a"] / "handlers.json").write_text('{"mimeTypes":{}}')
    (folders["b"] / "handlers.json").unlink()
    (folders["b"] / "mimeTypes.rdf").unlink()
    run = register(launcher, prefix, xdg)
    assert run.status == 0
    log = run.log_text()
    assert "Fail to register zem12 scheme in Mozilla/Firefox handlers.json for profile plain." in log
    assert "Fail to register zem12 scheme in Mozilla/Firefox handlers.json for profile empty." in log
    assert (folders["a"] / "handlers.json").read_text() == '{"mimeTypes":{}}'
    assert not (folders["b"] / "mimeTypes.rdf").exists()


def test_handler_files_behind_links_and_repeated_schemes(launcher, prefix, xdg, tmp_path):
    """A handlers.json that is a link to a set-user-id file is replaced by a private regular file,
    the target untouched; with two "schemes" members the last, the one Firefox reads, is edited."""
    folders = firefox_folder(launcher.home / ".mozilla" / "firefox", {"a": "linked", "b": "repeated"}, "a")
    target = tmp_path / "setuid-program"
    target.write_text('{"schemes":{}}')
    target.chmod(0o4755)
    (folders["a"] / "handlers.json").unlink()
    (folders["a"] / "handlers.json").symlink_to(target)
    (folders["a"] / "mimeTypes.rdf").unlink()
    (folders["a"] / "mimeTypes.rdf").symlink_to(target)
    (folders["b"] / "handlers.json").write_text('{"schemes":{"irc":{"action":4}},"x":1,"schemes":{"mailto":{}}}')
    run = register(launcher, prefix, xdg)
    assert run.status == 0
    assert target.read_text() == '{"schemes":{}}' and stat.S_IMODE(target.stat().st_mode) == 0o4755
    handlers = folders["a"] / "handlers.json"
    assert not handlers.is_symlink() and stat.S_IMODE(handlers.stat().st_mode) == 0o600
    assert json.loads(handlers.read_text())["schemes"]["zem12"] == {"action": 4}
    assert (folders["a"] / "mimeTypes.rdf").is_symlink()  # not XML: left alone
    repeated = (folders["b"] / "handlers.json").read_text()
    assert repeated.count('"zem12"') == 1 and repeated.index('"zem12"') > repeated.index('"mailto"')
    assert json.loads(repeated)["schemes"] == {"mailto": {}, "zem12": {"action": 4}}
