"""The create-shortcut dialog in a real X server: each authentication mode, the checks of Create
in their order, Browse, the script check box, and the ways to leave it."""
import pytest

from gui import display  # noqa: F401  (a fixture)
from shortcuts import Recorder, validate_desktop_file

TITLE = "Vastrel Korvane Client Launcher - Create Client Launcher shortcut"
URL = "https://site.example/zem"


@pytest.fixture
def recorder(tmp_path) -> Recorder:
    return Recorder(tmp_path / "installed" / "bin")


def open_dialog(display, launcher, recorder, *args):
    process = display.start(launcher, "-action", "createshortcut", *args, "-gui", env=recorder.env())
    return process, display.dialog_of(process, name=TITLE)


def act(display, dialog, steps):
    for step in steps:
        if step.startswith("type:"):
            display.type_text(dialog, step[len("type:"):])
        else:
            display.press(dialog, *step.split(" "))


def refusals(launcher) -> list:
    log = (launcher.home / ".zemc-webcache" / "zemlauncher.log").read_text()
    return [line.split("Create Shortcut Dialog: ", 1)[1] for line in log.splitlines() if "Create Shortcut Dialog: " in line]


MODES = [
    pytest.param([], ["alt+a", "alt+k", "type:key 1"], ["-keyauth", "key 1"], id="api-key"),
    pytest.param([], ["alt+b", "alt+u", "type:o'brien"], ["-username", "o'brien"], id="basic"),
    pytest.param(["-k"], [], ["-k"], id="kerberos"),
    pytest.param(["-keyauth", "old"], ["alt+p"], [], id="prompt"),
]


@pytest.mark.parametrize("given, steps, written", MODES)
def test_create_writes_the_chosen_authentication(display, launcher, recorder, given, steps, written):
    process, dialog = open_dialog(display, launcher, recorder, "-url", URL, "-profileid", "p 1",
                                  "-destination", "~/link", *given)
    act(display, dialog, [*steps, "alt+d", "type: -web", "Return"])
    status, out, err = display.finish(process)
    assert status == 0, out + err
    validate_desktop_file(launcher.home / "link.desktop")
    assert recorder.run_desktop_file(launcher.home / "link.desktop") == [
        "-action", "launch", "-url", URL, "-profileid", "p 1", *written, "-web", "-gui"]


def test_the_checks_of_create_come_in_order_and_keep_the_dialog(display, launcher, recorder):
    process, dialog = open_dialog(display, launcher, recorder)
    expected = []

    def refused(message, *fix):
        display.press(dialog, "Return")
        box = display.wait_window(pid=process.pid, count=2)
        display.press(box, "Return")
        display.wait_gone(box)
        expected.append(message)
        act(display, dialog, fix)

    refused("Please provide a path to created Shortcut.", "alt+l", "type:~/checked")
    refused("Please provide an profile ID to launch.", "alt+o", "type:p")
    refused("Please provide server URL.", "alt+v", "type:site.example")
    refused("Server URL is missing http:// or https:// protocol.", "alt+v ctrl+a", "type:https://")
    refused("Server URL is missing hostname.", "alt+v ctrl+a", "type:http://site.example:0/zem", "alt+a")
    refused("Please provide an API Key", "alt+b")
    refused("Please provide a username", "alt+u", "type:u")
    display.press(dialog, "Return")
    status, out, err = display.finish(process)
    assert status == 0, out + err
    assert refusals(launcher) == expected
    assert recorder.run_desktop_file(launcher.home / "checked.desktop") == [
        "-action", "launch", "-url", "http://site.example:0/zem", "-profileid", "p", "-username", "u", "-gui"]


@pytest.mark.parametrize("leave", ["Escape", "Cancel", "window manager"])
def test_leaving_the_dialog_writes_nothing(display, launcher, recorder, leave):
    process, dialog = open_dialog(display, launcher, recorder, "-url", URL, "-profileid", "p", "-destination", "~/x")
    if leave == "Escape":
        display.press(dialog, "Escape")
    elif leave == "Cancel":
        display.press(dialog, "Tab")  # from Create to Cancel
        display.press(dialog, "space")
    else:
        display.close(dialog)
    status, _, _ = display.finish(process)
    assert status == 2
    assert not (launcher.home / "x.desktop").exists()
    assert "User exit or cancel from Create Shortcut Dialog." in (
        launcher.home / ".zemc-webcache" / "zemlauncher.log").read_text()


def test_a_path_that_names_a_folder_is_refused_in_a_box_with_87(display, launcher, recorder):
    process, dialog = open_dialog(display, launcher, recorder, "-url", URL, "-profileid", "p", "-destination", "~")
    display.press(dialog, "Return")
    status, _, _ = display.answer_until_end(process)
    assert status == 87
    assert "Path provided is a folder not a file." in (launcher.home / ".zemc-webcache" / "zemlauncher.log").read_text()


def test_browse_chooses_the_file_and_the_check_box_makes_a_script(display, launcher, recorder, tmp_path):
    process, dialog = open_dialog(display, launcher, recorder, "-url", URL, "-profileid", "p")
    display.press(dialog, "alt+w")
    chooser = display.wait_window("Open File", process=process)
    display.type_text(chooser, str(tmp_path / "chosen"))
    display.press(chooser, "Return")
    display.wait_gone(chooser)
    act(display, dialog, ["alt+c", "Return"])
    status, out, err = display.finish(process)
    assert status == 0, out + err
    assert recorder.run_script(tmp_path / "chosen.sh") == ["-action", "launch", "-url", URL, "-profileid", "p", "-gui"]


@pytest.mark.parametrize("site", ["", "&zem_suri={https://site.example:9443/zem/}"], ids=["base-url", "site-url"])
def test_a_launch_url_fills_the_server_and_locks_the_profile(display, launcher, recorder, site):
    url = f"zem12://127.0.0.1:8443/shortcut?profileid=P7&protocol=S{site}"
    process = display.start(launcher, url, env=recorder.env())
    dialog = display.dialog_of(process, name=TITLE)
    # Locked entries take no focus: what is typed at them lands nowhere.
    act(display, dialog, ["alt+o", "type:ignored", *(["alt+v", "type:ignored"] if site else []),
                          "alt+l", "type:~/site", "Return"])
    status, out, err = display.finish(process)
    assert status == 0, out + err
    server = "https://site.example:9443/zem" if site else "https://127.0.0.1:8443/zem"
    assert recorder.run_desktop_file(launcher.home / "site.desktop") == [
        "-action", "launch", "-url", server, "-profileid", "P7", "-gui"]
