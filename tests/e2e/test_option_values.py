"""Values that look like options stay values: on the command line an option that takes a value
takes the next argument whatever it is, and a shortcut hands every value back to the launcher
as that same one argument."""
import base64
import os
import subprocess
import time
from urllib.parse import quote

import pytest

from gui import display  # noqa: F401  (a fixture)
from mocksite import mock_site, site, site_ca  # noqa: F401
from shortcuts import Recorder
from test_launch_request import LAUNCH_PATH

# Each names an option of its own: the verbose switches, the web client, Kerberos, API keys, the
# hand-over marker.
OPTION_LIKE = ["-dv", "-v", "-web", "-k", "-keyauth", "--", "-nogui", "-url"]
BASIC = "Basic " + base64.b64encode(b"u:pw").decode()


def launch_requests(site, timeout=0.0) -> list:
    """The launch requests so far, waiting up to `timeout` seconds for the first one."""
    deadline = time.monotonic() + timeout
    while not site.requests(LAUNCH_PATH) and time.monotonic() < deadline:
        time.sleep(0.05)
    return site.requests(LAUNCH_PATH)


def assert_no_option_took_effect(run, request, authorization=BASIC):
    log = run.log_text()
    assert "DEBUG:" not in log and "== Info:" not in log, "verbose logging was switched on"
    assert "clientPreference" not in request.target, "the web client was asked for"
    assert request.header("Authorization") == authorization


@pytest.mark.parametrize("value", OPTION_LIKE)
def test_a_profile_id_that_looks_like_an_option_names_the_profile(launcher, site, value):
    run = launcher.run("-action", "launch", "-url", f"http://127.0.0.1:{site.http_port}", "-profileid", value,
                       "-username", "u", "-password", "pw", "-nogui")
    [request] = launch_requests(site)
    assert request.target == LAUNCH_PATH + quote(value, safe="")
    assert_no_option_took_effect(run, request)


@pytest.mark.parametrize("option, value", [("-username", "-k"), ("-password", "-dv"), ("-commandmacro", "-web")])
def test_other_values_that_look_like_options_are_taken_as_values(launcher, site, option, value):
    values = {"-username": "u", "-password": "pw", "-commandmacro": "m", option: value}
    arguments = [word for pair in values.items() for word in pair]
    run = launcher.run("-action", "launch", "-url", f"http://127.0.0.1:{site.http_port}", "-profileid", "p1",
                       *arguments, "-nogui")
    [request] = launch_requests(site)
    assert request.target == LAUNCH_PATH + "p1?CommandMacro=" + quote(values["-commandmacro"], safe="")
    credentials = f"{values['-username']}:{values['-password']}".encode()
    assert_no_option_took_effect(run, request, "Basic " + base64.b64encode(credentials).decode())


# Values a shortcut must carry whole: option names, blanks and quotes, shell expansions, desktop
# field codes, and names of letters, digits and "$" alone, which a shell would still expand.
SHORTCUT_VALUES = OPTION_LIKE + ["a$HOME", "x$1", "$(touch pwned)", "%u %%", "q\"u'o\\te", "\"open", " lead"]


@pytest.mark.parametrize("script", [False, True], ids=["desktop-file", "script"])
@pytest.mark.parametrize("value", SHORTCUT_VALUES)
def test_a_shortcut_hands_each_value_back_unchanged(launcher, tmp_path, script, value):
    recorder = Recorder(tmp_path / "installed" / "bin")
    url = "https://site.example/zem"
    run = launcher.run("-action", "createshortcut", "-url", url, "-profileid", value, "-keyauth", value,
                       "-commandmacro", value, "-selectednodegroupid", value, "-reuseid", value,
                       "-destination", "~/s", *(["-script"] if script else []), env=recorder.env())
    assert run.status == 0, run.stderr
    assert "DEBUG:" not in run.log_text()
    path = launcher.home / ("s.sh" if script else "s.desktop")
    arguments = recorder.run_script(path) if script else recorder.run_desktop_file(path)
    assert arguments == ["-action", "launch", "-url", url, "-profileid", value, "-keyauth", value,
                         "-commandmacro", value, "-selectednodegroupid", value, "-reuseid", value, "-gui"]
    assert not (launcher.home / "pwned").exists()


@pytest.mark.parametrize("script", [False, True], ids=["desktop-file", "script"])
def test_the_launcher_started_by_a_shortcut_reads_the_values_back(launcher, site, script):
    url = f"http://127.0.0.1:{site.http_port}"
    env = {"ZEMLAUNCHER_BASE": os.fspath(launcher.command([])[0])}
    run = launcher.run("-action", "createshortcut", "-url", url, "-profileid", "-dv", "-keyauth", "-k",
                       "-commandmacro", "a$HOME x$1", "-destination", "~/s", *(["-script"] if script else []),
                       env=env)
    assert run.status == 0, run.stderr
    path = launcher.home / ("s.sh" if script else "s.desktop")
    started = ["bash", str(path)] if script else ["gio", "launch", str(path)]
    log_size = run.log_path.stat().st_size
    # The launch itself fails (the site has no launch route): only what was asked for counts.
    subprocess.run(started, env=launcher.env(), timeout=30, capture_output=True)
    [request] = launch_requests(site, timeout=20)
    assert request.target == LAUNCH_PATH + "-dv?CommandMacro=" + quote("a$HOME x$1", safe="")
    assert request.header("Authorization") == "ZEM -k"
    deadline = time.monotonic() + 20
    while "Complete" not in run.log_path.read_bytes()[log_size:].decode(errors="replace") and \
            time.monotonic() < deadline:
        time.sleep(0.05)
    shortcut_log = run.log_path.read_bytes()[log_size:].decode(errors="replace")
    assert "Complete" in shortcut_log
    assert "DEBUG:" not in shortcut_log and "== Info:" not in shortcut_log


def test_a_value_is_no_option_of_the_toolkit_either(launcher, site, display, tmp_path):
    """A value spelled like a toolkit option would have the toolkit load a module of its choosing."""
    module = f"--gtk-module={tmp_path / 'libnotamodule.so'}"
    process = display.start(launcher, "-action", "launch", "-url", f"http://127.0.0.1:{site.http_port}",
                            "-profileid", module, "-username", "u", "-password", "pw")
    status, _, errors = display.answer_until_end(process)  # the site's refusal is shown in a box
    [request] = launch_requests(site)
    assert request.target == LAUNCH_PATH + quote(module, safe="")
    assert "libnotamodule" not in errors
