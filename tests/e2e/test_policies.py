import os

import pytest

from harness import VERSION_LINE
from mocksite import mock_site, site_ca  # noqa: F401  (fixtures)
from test_launch import launch_url
from policies import policy_text

OTHER_USER = 65534


@pytest.fixture
def site(tmp_path):
    """A folder for policy paths to point at, holding a regular file that blocks folders below it."""
    folder = tmp_path / "site"
    folder.mkdir()
    (folder / "file").write_text("not a folder")
    return folder


def folders(tmp_path) -> set:
    """Every folder below the test's scratch space except the stand-in /etc/opt."""
    return {str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*")
            if p.is_dir() and p.relative_to(tmp_path).parts[0] != "etc-opt"}


@pytest.mark.parametrize("value, usage", [
    (None, True),
    ("1", True),
    ("12abc", True),
    ("-1", True),
    ("0", False),
    ("0abc", False),
    ("abc", False),
    ("", False),
])
def test_show_usage_policy(launcher, policies, value, usage):
    if value is not None:
        policies.write(ZEMLauncherShowUsage=value)
    run = launcher.run(wrapper=policies.wrapper)
    assert run.status == 1
    if usage:
        assert run.stdout.startswith(VERSION_LINE + "\nUsage:  zemlauncher  -version")
    else:
        assert run.stdout == VERSION_LINE + "\n"


FOLDER_CASES = {
    "config folder": (
        {"ConfigStorageFolder": "{site}"}, {"site/.zemc-webcache", "home/.zemc-webcache"}),
    "config folder with slash and blanks": (
        {"ConfigStorageFolder": "  {site}/  "}, {"site/.zemc-webcache", "home/.zemc-webcache"}),
    "blank config folder is the home folder": (
        {"ConfigStorageFolder": "   ", "BinaryStorageFolder": "{site}/bin"}, {"home/.zemc-webcache", "site/bin"}),
    "runtime root": (
        {"BinaryStorageFolder": "{site}/bin"}, {"home/.zemc-webcache", "site/bin"}),
    "references expanded": (
        {"ConfigStorageFolder": "%ZEMTEST_SITE%", "BinaryStorageFolder": "%ZEMTEST_SITE%/bin/"},
        {"site/.zemc-webcache", "site/bin"}),
    "runtime root that cannot be made": (
        {"BinaryStorageFolder": "{site}/file/bin"}, {"home/.zemc-webcache"}),
    "secure mode Force uses the install folder": (
        {"SecureLaunchFolderOnly": "Force", "INSTALLDIR": " {site}/inst ", "BinaryStorageFolder": "{site}/bin"},
        {"home/.zemc-webcache", "site/inst"}),
    "secure mode defaultsecure": (
        {"SecureLaunchFolderOnly": "defaultsecure", "INSTALLDIR": "{site}/inst", "BinaryStorageFolder": "{site}/bin"},
        {"home/.zemc-webcache", "site/inst"}),
    "other secure mode words are mode 1": (
        {"SecureLaunchFolderOnly": "yes", "INSTALLDIR": "{site}/inst", "BinaryStorageFolder": "{site}/bin"},
        {"home/.zemc-webcache", "site/bin"}),
}


@pytest.mark.parametrize("values, made", FOLDER_CASES.values(), ids=FOLDER_CASES.keys())
def test_folder_policies(launcher, policies, tmp_path, site, values, made):
    policies.write(**{key: value.format(site=site) for key, value in values.items()})
    run = launcher.run("alpha", wrapper=policies.wrapper, env={"ZEMTEST_SITE": str(site)})
    assert run.status != 2, run.stderr
    assert folders(tmp_path) == {"home", "site"} | made


@pytest.mark.parametrize("config, reason", [
    ("{site}/missing", "No such file or directory"),
    ("{site}/file", "Not a directory"),
])
def test_config_folder_policy_that_cannot_be_made(launcher, policies, site, config, reason):
    policies.write(ConfigStorageFolder=config.format(site=site))
    run = launcher.run("alpha", wrapper=policies.wrapper)
    assert run.status == 2
    assert f"Unable to create Config/Log directory {config.format(site=site)}/.zemc-webcache/: {reason}\n" in run.stderr
    assert not run.started
    assert list(launcher.home.iterdir()) == []


UNSET_USER = "names %USER%, but USER is not set, so every run without USER shares this folder"


@pytest.mark.parametrize("policy, refused", [
    ("ConfigStorageFolder", "USER/.zemc-webcache"),
    ("BinaryStorageFolder", "USER"),
])
def test_a_folder_shared_for_want_of_user_says_that_user_is_not_set(launcher, policies, site, mock_site, policy,
                                                                    refused):
    """Without USER the policy's %USER% is the bare word: the folder is whoever made it first, and
    the policy that would give each user a folder of their own is already in place."""
    folder = site / refused
    folder.mkdir(parents=True)
    os.chown(folder, OTHER_USER, OTHER_USER)
    policies.write(**{policy: f"{site}/%USER%"})
    mock_site.reset()
    run = launcher.run(launch_url(mock_site, "zemc-user-1"), wrapper=policies.wrapper)
    assert run.status == 2
    assert f"The folder {folder}/ belongs to user " in run.stderr
    assert UNSET_USER in run.stderr
    assert "%USER% in it" not in run.stderr


def test_another_users_manifest_in_a_root_shared_for_want_of_user_says_that_user_is_not_set(launcher, policies, site,
                                                                                           mock_site):
    """The root is the bare word's, shared by every run without USER: the way out is USER, not the
    policy already in place."""
    root = site / "USER"
    root.mkdir()
    root.chmod(0o1777)
    manifest = root / "zemc-user-1.xml"
    manifest.write_text("<zemmanifest/>")
    os.chown(manifest, OTHER_USER, OTHER_USER)
    policies.write(BinaryStorageFolder=f"{site}/%USER%")
    mock_site.reset()
    run = launcher.run(launch_url(mock_site, "zemc-user-1"), wrapper=policies.wrapper)
    assert run.status != 0
    assert f"The file {manifest} belongs to user " in run.stderr
    assert UNSET_USER in run.stderr
    assert "%USER% in it" not in run.stderr


def config_at(name):
    return policy_text({"ConfigStorageFolder": "{site}/" + name})


FILE_CASES = {
    "first path": (config_at("one"), None, "one"),
    "second path alone": (None, config_at("two"), "two"),
    "first path wins": (config_at("one"), config_at("two"), "one"),
    "first path wins without the key": (policy_text({"INSTALLDIR": "/x"}), config_at("two"), None),
    "first of a key written twice": (config_at("one") + "ConfigStorageFolder={site}/two\n", None, "one"),
    "comments and blanks around =": (
        "; comment\n[launcher policies]\n;ConfigStorageFolder={site}/two\nConfigStorageFolder = {site}/one\n",
        None, "one"),
    "key in other case": (policy_text({"configstoragefolder": "{site}/one"}), None, None),
    "section in other case": (policy_text({"ConfigStorageFolder": "{site}/one"}, "Launcher Policies"), None, None),
    "key in another section": (
        policy_text({"ConfigStorageFolder": "{site}/one"}, "other") + "[launcher policies]\n", None, None),
    "key before any section": ("ConfigStorageFolder={site}/one\n[launcher policies]\n", None, None),
}


@pytest.mark.parametrize("first, second, chosen", FILE_CASES.values(), ids=FILE_CASES.keys())
def test_which_policy_counts(launcher, policies, tmp_path, site, first, second, chosen):
    for where, text in (("first", first), ("second", second)):
        if text is not None:
            policies.write_text(text.replace("{site}", str(site)), where)
    for name in ("one", "two"):
        (site / name).mkdir()
    launcher.run("alpha", wrapper=policies.wrapper)
    config = {path for path in folders(tmp_path) if path.endswith(".zemc-webcache")}
    expected = {f"site/{chosen}/.zemc-webcache"} if chosen else set()
    assert config == {"home/.zemc-webcache"} | expected
