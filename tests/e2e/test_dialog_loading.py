"""GTK and the dialogs come into the process only when a display may be there or a dialog (or its
console form) is asked for: a run that shows nothing never loads them."""
import pytest

from gui import display  # noqa: F401
from harness import VERSION_LINE

GTK_LIBRARY = "libgtk-x11-2.0.so"
# Refused before any request, with the failure shown in the console form of the message box.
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


def test_a_message_without_display_loads_the_dialogs_for_its_console_form(launcher):
    run = launcher.run(REFUSED_URL, env={"LD_DEBUG": "libs"})
    assert run.status == 87
    assert "Failed to initialize launch parameters." in run.stderr
    assert loads_gtk(run)
