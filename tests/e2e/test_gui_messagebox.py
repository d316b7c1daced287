"""The message box: a real GTK box when the run has a display, the console text without one.

Start-up reports a config folder that cannot be made (HOME below a missing folder) through it; a
launch whose old-format manifest does not match its digest asks whether to trust the site."""
import pytest

from fixtures import build_runtime
from gui import PRODUCT_TITLE, display  # noqa: F401  (display is a fixture)
from harness import Launcher
from mocksite import mock_site, site, site_ca, wrapped  # noqa: F401  (fixtures)

# Every window is placed as if it were 600 x 420 on the 1280 x 1024 test screen.
CENTRED_POSITION = ((1280 - 600) // 2, (1024 - 420) // 2)


@pytest.fixture
def homeless(tmp_path) -> Launcher:
    return Launcher(tmp_path / "missing" / "home")


def config_error(launcher: Launcher) -> str:
    return f"Unable to create Config/Log directory {launcher.home}/.zemc-webcache/: No such file or directory\n"


def window_position(display, window) -> tuple:
    out = display.xdotool("getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"])


@pytest.mark.parametrize("answer", ["Return", "Escape", "window manager"])
def test_config_folder_error_is_a_box_that_waits_for_its_answer(display, homeless, tmp_path, answer):
    process = display.start(homeless, "-action", "cleanup", cwd=tmp_path)
    box = display.wait_window(PRODUCT_TITLE, process=process)
    assert window_position(display, box) == CENTRED_POSITION
    assert process.poll() is None, "the run went on without an answer"

    if answer == "window manager":
        display.close(box)
    else:
        display.press(box, answer)
    status, out, err = display.finish(process)

    assert status == 2
    assert "Unable to create" not in out + err  # shown in the box, not printed
    assert not display.windows(pid=process.pid)


@pytest.mark.parametrize("case", ["-nogui", "-NoGui", "no display"])
def test_without_a_box_the_text_goes_to_standard_error(display, homeless, tmp_path, case):
    if case == "no display":
        run = homeless.run("-action", "cleanup", cwd=tmp_path)
    else:
        run = homeless.run("-action", "cleanup", case, env=display.env(), cwd=tmp_path)
    assert run.status == 2
    assert run.stderr == "\n" + config_error(homeless) + "\n"
    assert run.stdout == ""
    assert not display.windows()


def test_refused_launch_url_is_reported_in_a_box(display, launcher):
    process = display.start(launcher, "zem12://127.0.0.1/nosuchpath?x=1")
    box = display.dialog_of(process)
    assert window_position(display, box) == CENTRED_POSITION
    display.press(box, "Return")
    status, out, err = display.finish(process)
    assert status == 87
    assert "Failed to initialize launch parameters." not in out + err


@pytest.mark.parametrize("answer", ["alt+n", "Escape", "window manager"])
def test_a_question_answered_otherwise_than_yes_is_no(display, launcher, site, answer):
    runtime = build_runtime("zem-question-1", signed=False)
    runtime.serve(site)
    # No manifest has the digest "param2" vouches for here, so the run asks before it goes on.
    url = (f"zem12://127.0.0.1:{site.http_port}/launch?param1=-x&protocol=H/{wrapped('alice')}/{wrapped('pw')}"
           f"&requires={runtime.name}&param2={'0' * 32}")
    process = display.start(launcher, url)
    question = display.wait_window(PRODUCT_TITLE, process=process)
    assert window_position(display, question) == CENTRED_POSITION
    assert process.poll() is None, "the run went on without an answer"

    if answer == "window manager":
        display.close(question)
    else:
        display.press(question, answer)
    status, out, err = display.finish(process)

    assert status == 5, out + err
    assert "If you trust the site" not in out + err  # asked in the box, not printed
    log = (launcher.home / ".zemc-webcache" / "zemlauncher.log").read_text()
    assert f"User decided to exit launch by not trusting site http://127.0.0.1:{site.http_port}" in log
