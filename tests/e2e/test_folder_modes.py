"""What a run makes carries no write bit for the group or others, whatever the umask, so a user
whose primary group has other members runs only what was checked; a group write bit is trusted
only for a group that is the user's alone."""
import grp
import os
import pwd
import stat
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from fixtures import DEFLATE, EXECUTABLE, FOLDER, STORED, ZipEntry, build_runtime, wait_for_json
from harness import Launcher
from launchers import build_launcher, cache_folder_name
from mocksite import mock_site, site, site_ca  # noqa: F401
from policies import bind_wrapper
from test_launch import url_for
from test_launcher_packages import NEWER, url_requiring
from test_lock_holders import PRIVATE_GROUP_USER, base, home_of  # noqa: F401
from test_shared_root import client_program

CACHE = ".zemc-webcache"
# nobody, whose primary group (nogroup) is not named like the user: a group others may share.
USER_ID = 65534
SHARED_GROUP = 65534
# Another account in the user's primary group.
MEMBER_ID = 65533
# A setgid shared root's group, which the user is not in.
MEMBER_GROUP = 65533
USER_NAME = "nobody"

# Tries to change what a run left, as a member of the user's group: prints what got through.
MEMBER_ATTEMPTS = r"""
import os, sys
for path in sys.argv[1:]:
    attempts = [lambda: open(path, "r+b").close()] if os.path.isfile(path) else [
        lambda: open(os.path.join(path, "planted"), "x").close(),
        lambda: os.rename(path, path + ".moved")]
    for attempt in attempts:
        try:
            attempt()
            print("changed", path)
        except PermissionError:
            pass
"""


def as_user(uid: int, umask: str = "022", group: int = SHARED_GROUP) -> list:
    return ["setpriv", f"--reuid={uid}", f"--regid={group}", "--clear-groups", "--",
            "sh", "-c", 'umask "$0" && exec "$@"', umask]


@pytest.fixture
def user_home():
    """A home of the user's own that the group's other member can reach, as a home is."""
    with tempfile.TemporaryDirectory(prefix="zem-group-") as folder:
        Path(folder).chmod(0o755)
        home = Path(folder) / "home"
        home.mkdir(mode=0o755)
        os.chown(home, USER_ID, SHARED_GROUP)
        yield home


def runtime_in_bin():
    """A client in "bin/" whose ZIP names no folder of its own and asks for group and other write bits."""
    files = [ZipEntry("bin/zemc", client_program("group"), DEFLATE, EXECUTABLE),
             ZipEntry("bin/lib/libzem.so", os.urandom(512), STORED, 0o100666),
             ZipEntry("share/", mode=FOLDER | 0o777, method=STORED),
             ZipEntry("share/fonts.txt", b"fonts\n", STORED, 0o100664)]
    return build_runtime("zemc-group-1", files=files, launch_name="bin/zemc")


def written_by_others(folder: Path) -> list:
    """Every folder and file in `folder` (itself included) that carries a group or other write bit."""
    found = []
    for path in [folder, *folder.rglob("*")]:
        if not path.is_symlink() and path.stat().st_mode & 0o022:
            found.append(f"{path} {stat.filemode(path.stat().st_mode)}")
    return found


def member_changes(paths: list, member=None) -> str:
    member = member or as_user(MEMBER_ID)
    return subprocess.run(member + [sys.executable, "-c", MEMBER_ATTEMPTS, *map(str, paths)],
                          capture_output=True, text=True, timeout=30).stdout


@pytest.mark.parametrize("umask", ["022", "002"])
def test_a_runtime_and_its_root_carry_no_write_bit_for_the_group(site, user_home, umask):
    runtime = runtime_in_bin()
    runtime.serve(site)
    record = user_home / "record.json"
    run = Launcher(user_home).run(url_for(site, runtime), wrapper=as_user(USER_ID, umask),
                                  env={"ZEMC_RECORD": str(record)})
    assert run.status == 0, run.stderr
    assert wait_for_json(record)["mark"] == "group"
    cache = user_home / CACHE
    folder = cache / f"{runtime.zip_name}-cache"
    assert written_by_others(cache) == []
    assert stat.S_IMODE((folder / "bin" / "zemc").stat().st_mode) == 0o755
    assert stat.S_IMODE(folder.stat().st_mode) == stat.S_IMODE((folder / "bin").stat().st_mode) == 0o755
    assert member_changes([folder / "bin" / "zemc", folder / "bin", folder, cache]) == ""


def test_a_runtime_in_a_setgid_shared_root_carries_no_write_bit_for_the_roots_group(site, policies, user_home):
    """Folders made in a setgid folder take its group, whoever is in it."""
    runtime = runtime_in_bin()
    runtime.serve(site)
    root = user_home.parent / "shared"
    root.mkdir()
    os.chown(root, 0, MEMBER_GROUP)
    root.chmod(0o3777)
    policies.write(BinaryStorageFolder=str(root))
    record = user_home / "record.json"
    run = Launcher(user_home).run(url_for(site, runtime), wrapper=policies.wrapper + as_user(USER_ID, "002"),
                                  env={"ZEMC_RECORD": str(record)})
    assert run.status == 0, run.stderr
    assert wait_for_json(record)["mark"] == "group"
    folder = root / f"{runtime.zip_name}-cache"
    assert folder.stat().st_gid == MEMBER_GROUP
    assert written_by_others(folder) == []
    member = as_user(MEMBER_ID, group=MEMBER_GROUP)
    assert member_changes([folder / "bin" / "zemc", folder / "bin", folder], member) == ""


def test_a_cached_launcher_carries_no_write_bit_for_the_group(site, user_home):
    package = build_launcher(NEWER)
    package.serve(site)
    record = user_home / "launcher-record.json"
    run = Launcher(user_home).run(url_requiring(site, NEWER), wrapper=as_user(USER_ID, "002"),
                                  env={"LAUNCHER_RECORD": str(record)})
    folder = user_home / CACHE / cache_folder_name(NEWER)
    assert run.status == 0, run.stderr
    assert wait_for_json(record)["argv"][0] == str(folder / "zemlauncher")
    assert written_by_others(user_home / CACHE) == []
    assert stat.S_IMODE((folder / "zemlauncher").stat().st_mode) == 0o755
    assert member_changes([folder / "zemlauncher", folder]) == ""


def test_a_folder_of_ones_own_that_the_group_may_change_is_refused_with_its_mend_and_cleaned(site, user_home):
    """Left so by an earlier launcher under umask 002: its group has other members."""
    runtime = runtime_in_bin()
    runtime.serve(site)
    launcher = Launcher(user_home)
    cache = user_home / CACHE
    cache.mkdir(mode=0o755)
    runtime.write_to(cache)
    folder = runtime.extract_to(cache)
    for path in [cache, *cache.rglob("*")]:
        os.chown(path, USER_ID, SHARED_GROUP)
    folder.chmod(0o775)
    record = user_home / "record.json"
    run = launcher.run(url_for(site, runtime), wrapper=as_user(USER_ID), env={"ZEMC_RECORD": str(record)})
    assert run.status == 2
    assert (f"The folder {folder} can be changed by other users (owner user {USER_NAME} (uid {USER_ID})), so the "
            f"launcher does not use it. Make it writable by you alone (chmod g-w,o-w {folder}) or remove it.") \
        in run.stderr
    assert not record.exists()

    cleaning = launcher.run("-action", "cleanup", wrapper=as_user(USER_ID))
    assert cleaning.status == 0
    assert not folder.exists()
    assert launcher.run(url_for(site, runtime), wrapper=as_user(USER_ID), env={"ZEMC_RECORD": str(record)}).status == 0
    assert wait_for_json(record)["mark"] == "group"


def grant_write(folder: Path, uid: int) -> None:
    """An access ACL that lets `uid` write `folder`: its mask becomes the folder's group bits."""
    def entry(tag, perm, qualifier=0xFFFFFFFF):
        return struct.pack("<HHI", tag, perm, qualifier)
    user_obj, named_user, group_obj, mask, other = 0x01, 0x02, 0x04, 0x10, 0x20
    acl = struct.pack("<I", 2) + entry(user_obj, 7) + entry(named_user, 7, uid) + entry(group_obj, 5) + \
        entry(mask, 7) + entry(other, 5)
    os.setxattr(folder, "system.posix_acl_access", acl)


def test_a_group_write_bit_that_is_an_acls_mask_is_no_private_groups(site, base):
    """The user's group is the user's alone, but the folder that holds the root lets another user write."""
    runtime = runtime_in_bin()
    runtime.serve(site)
    home = home_of(base, PRIVATE_GROUP_USER)
    grant_write(home, MEMBER_ID)
    assert stat.S_IMODE(home.stat().st_mode) == 0o775
    record = home / "record.json"
    run = Launcher(home).run(url_for(site, runtime), wrapper=as_user(PRIVATE_GROUP_USER, group=PRIVATE_GROUP_USER),
                             env={"ZEMC_RECORD": str(record)})
    assert run.status == 2
    assert f"The folder {home / CACHE}/ lies in {home}, which can be changed by other users" in run.stderr
    assert not record.exists()


def test_a_second_group_entry_that_lists_another_user_makes_the_users_group_no_private_one(site, base, mount_namespace,
                                                                                         tmp_path):
    """The user's group id given to a second entry (groupadd -o) that lists another user: that user is in
    the group, and the user's root that the group may write is refused, while without that entry it serves."""
    runtime = runtime_in_bin()
    runtime.serve(site)
    home = home_of(base, PRIVATE_GROUP_USER)
    root = home / CACHE
    root.mkdir()
    root.chmod(0o2775)
    os.chown(root, PRIVATE_GROUP_USER, PRIVATE_GROUP_USER)
    group = grp.getgrgid(PRIVATE_GROUP_USER)
    assert group.gr_name == pwd.getpwuid(PRIVATE_GROUP_USER).pw_name and group.gr_mem == []
    group_file = tmp_path / "group"
    record = home / "record.json"
    second_entry = f"{group.gr_name}-too:x:{group.gr_gid}:{USER_NAME}\n"
    for extra, status in [("", 0), (second_entry, 2)]:
        group_file.write_text(Path("/etc/group").read_text() + extra)
        group_file.chmod(0o644)
        wrapper = bind_wrapper(mount_namespace, group_file, Path("/etc/group")) + \
            as_user(PRIVATE_GROUP_USER, group=PRIVATE_GROUP_USER)
        run = Launcher(home).run(url_for(site, runtime), wrapper=wrapper, env={"ZEMC_RECORD": str(record)})
        assert run.status == status, (extra, run.stderr)
    # The root is the config folder too, which the sticky bit would not mend.
    assert (f"The folder {root}/ can be changed by other users (owner user "
            f"{group.gr_name} (uid {PRIVATE_GROUP_USER})), so the launcher does not use it. Make it writable by you "
            f"alone (chmod g-w,o-w {root}) or remove it.") in run.stderr
