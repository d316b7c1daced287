"""GTK and the dialogs come into the process only when a display may be there: a run that shows
nothing never loads them. Their printed and terminal forms are the launcher's own, so a run whose
dialog library cannot load says what a run without a display says."""
import json
import socket

import pytest

from fixtures import build_runtime
from gui import display  # noqa: F401
from harness import VERSION_LINE
from mocksite import mock_site, site, site_ca, wrapped  # noqa: F401
from test_launch_request import API, LAUNCH_PATH, NODES, SESSIONS, UTIL

GTK_LIBRARY = "libgtk-x11-2.0.so"
# Refused before any request, with the failure in the printed form of the message box.
REFUSED_URL = "zem12://127.0.0.1:1/launch?param1=-x&protocol=H&requires=rt&zem_suri=gopher://127.0.0.1:1/"


def loads_gtk(run) -> bool:
    """The dynamic loader names every library it starts (LD_DEBUG=libs, on standard error)."""
    return any("calling init:" in line and GTK_LIBRARY in line for line in run.stderr.splitlines())


@pytest.mark.parametrize("args, with_display, loaded", [
    (["-version"], False, False),
    (["-version"], True, True),
    (["-nogui", "-action", "cachedversion"], True, False),
    # A GTK option may name a display of its own.
    (["--display=:250", "-action", "cachedversion"], False, True),
])
def test_gtk_is_loaded_only_when_a_display_may_be_there(launcher, display, args, with_display, loaded):
    env = {**(display.env() if with_display else {}), "LD_DEBUG": "libs"}
    run = launcher.run(*args, env=env)
    assert VERSION_LINE in run.stdout or "No local cache version available." in run.stdout
    assert loads_gtk(run) == loaded


def test_a_message_without_display_is_printed_without_loading_the_dialogs(launcher):
    run = launcher.run(REFUSED_URL, env={"LD_DEBUG": "libs"})
    assert run.status == 87
    assert "Failed to initialize launch parameters." in run.stderr
    assert not loads_gtk(run)


@pytest.fixture
def broken_gtk(tmp_path) -> dict:
    """An empty file found first where GTK 2 is looked for: the dialog library cannot load."""
    folder = tmp_path / "broken-gtk"
    folder.mkdir()
    (folder / "libgtk-x11-2.0.so.0").write_bytes(b"")
    return {"LD_LIBRARY_PATH": str(folder)}


def closed_port() -> int:
    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))
        return closed.getsockname()[1]


CREDENTIALS = ["-username", "u", "-password", "pw"]


def command_line_launch(port, *credentials):
    return ["-action", "launch", "-url", f"http://127.0.0.1:{port}", *credentials, "-profileid", "p1"]


def launch_url(site, runtime, md5="") -> str:
    url = (f"zem12://127.0.0.1:{site.http_port}/launch?param1=-x&protocol=H/{wrapped('alice')}/{wrapped('pw')}"
           f"&requires={runtime}")
    return url + (f"&param2={md5}" if md5 else "")


def unsigned_runtime(site) -> None:
    build_runtime("zem-unsigned", signed=False).serve(site)


def answer_launch(site, reply: dict) -> None:
    site.route(LAUNCH_PATH, 200, [("Content-Type", "application/json")], json.dumps(reply), method="POST")


def node_list(site) -> None:
    answer_launch(site, {"launchType": 3, "uriZemLauncher": "zem12://x/launch", "profileId": "p1"})
    site.route(UTIL, 200, [("Content-Type", "application/json")], NODES, method="GET")


# Each run: the site's part, the arguments, and the first line of a failure the run says.
RUNS = {
    "500 refusal": (lambda site: site.route(LAUNCH_PATH, 500, [], "<html>down</html>", method="POST"),
                    lambda site, tmp: command_line_launch(site.http_port, *CREDENTIALS),
                    "Launcher's server request failed.  Error code 0 (500)"),
    "empty 401": (lambda site: site.route(LAUNCH_PATH, 401, [], "", method="POST"),
                  lambda site, tmp: command_line_launch(site.http_port, *CREDENTIALS),
                  "The site refused the credentials: "),
    "no credentials": (None, lambda site, tmp: command_line_launch(site.http_port),
                       "No user name or password was given, and there is neither a terminal nor a window"),
    "manifest missing": (None, lambda site, tmp: [launch_url(site, "zem-none")],
                         "Fail to download XML file! "),
    "transfer failure": (None, lambda site, tmp: command_line_launch(closed_port(), *CREDENTIALS),
                         "Unable to obtain launch parameters from server: "),
    "secureextract without files": (None, lambda site, tmp: ["-action", "secureextract", "-runtime", "zemc-rt-1",
                                                             "-INSTALLDIR", f"{tmp}/"],
                                    "Secure Launch failure.  Missing runtime XML "),
    "refused launch URL": (None, lambda site, tmp: [REFUSED_URL], "Failed to initialize launch parameters."),
    "trust question": (unsigned_runtime, lambda site, tmp: [launch_url(site, "zem-unsigned", "0" * 32)],
                       "There is neither a terminal nor a window to ask whether to trust the site "),
    # The choosers and the shortcut's terminal form answer as they do without a display.
    "node list": (node_list, lambda site, tmp: command_line_launch(site.http_port, *CREDENTIALS), None),
    "reuse sessions": (lambda site: answer_launch(site, {"launchType": 2, "uriZemLauncher": "zem12://x/launch",
                                                         "sessions": [{"id": "s1", "status": 2}]}),
                       lambda site, tmp: command_line_launch(site.http_port, *CREDENTIALS), None),
    "join list": (lambda site: site.route(API[:-1], 200, [("Content-Type", "application/json")],
                                          json.dumps(SESSIONS), method="GET"),
                  lambda site, tmp: ["-action", "join", "-url", f"http://127.0.0.1:{site.http_port}", *CREDENTIALS],
                  None),
    "console shortcut": (None, lambda site, tmp: ["-action", "createshortcut", "-url", "http://h", "-profileid", "p",
                                                  "-destination", f"{tmp}/shortcut"], None),
}


@pytest.mark.parametrize("case", RUNS.values(), ids=RUNS.keys())
@pytest.mark.parametrize("display_set", [True, False], ids=["display set", "no display"])
def test_without_the_dialog_library_a_run_goes_as_without_a_display(launcher, site, tmp_path, broken_gtk, case,
                                                                    display_set):
    serve, arguments, said = case
    if serve:
        serve(site)
    args = arguments(site, tmp_path)
    expected = launcher.run(*args, env={"DISPLAY": None})
    # The display is never reached: the library fails to load before it could open one.
    run = launcher.run(*args, env={**broken_gtk, "DISPLAY": ":250" if display_set else None})
    assert (run.status, run.stdout, run.stderr) == (expected.status, expected.stdout, expected.stderr)
    if said is not None:
        assert len([line for line in run.stderr.splitlines() if line.startswith(said)]) == 1, run.stderr
        assert len([line for line in run.log_lines() if line.startswith(said)]) == 1, run.log_text()
    if display_set:
        assert "Could not load the dialogs: " in run.log_text()
