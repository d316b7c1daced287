"""A private X display for GUI tests: Xvfb on a free display number with its own cookie, and the
few things a test does to a window: find it by name, focus it, type into it, close it the way a
window manager would, and photograph the screen when a test fails."""
import contextlib
import os
import re
import secrets
import select
import shutil
import struct
import subprocess
import time
import zlib
from pathlib import Path

import pytest

WAIT_SECONDS = 20
PRODUCT_TITLE = "Vastrel Korvane Client Launcher"
GUI_TOOLS = ("Xvfb", "xauth", "xdotool")

class Display:
    def __init__(self, name: str, xauthority: Path):
        self.name = name
        self.xauthority = xauthority
        self.processes = []

    def env(self) -> dict:
        """What a launcher run needs to reach this display (and nothing of the test's own session)."""
        return {"DISPLAY": self.name, "XAUTHORITY": str(self.xauthority), "NO_AT_BRIDGE": "1"}

    def start(self, launcher, *args, env=None, stdin=subprocess.DEVNULL, cwd=None) -> subprocess.Popen:
        """Starts the launcher on this display; it is ended with the display when still running."""
        process = subprocess.Popen(launcher.command(args), env=launcher.env({**self.env(), **(env or {})}),
                                   stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   cwd=cwd or launcher.home)
        self.processes.append(process)
        return process

    @staticmethod
    def finish(process: subprocess.Popen, timeout=WAIT_SECONDS):
        """Waits for a started launcher: (status, standard output, standard error)."""
        out, err = process.communicate(timeout=timeout)
        return process.returncode, out, err

    def xdotool(self, *args, timeout=WAIT_SECONDS, check=True) -> str:
        completed = subprocess.run(["xdotool", *[str(a) for a in args]], env={**os.environ, **self.env()},
                                   capture_output=True, text=True, timeout=timeout)
        if check and completed.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(map(str, args))} failed: {completed.stderr.strip()}")
        return completed.stdout

    def windows(self, name=None, pid=None) -> list:
        """Visible windows whose whole title is `name` (or of process `pid`), oldest first."""
        args = ["search", "--onlyvisible"]
        if pid is not None:
            args += ["--pid", pid]
        if name is not None:
            args += ["--name", f"^{re.escape(name)}$"]
        elif pid is None:
            args += ["--name", "."]
        return [int(w) for w in self.xdotool(*args, check=False).split()]

    def wait_window(self, name=None, pid=None, process=None, count=1, timeout=WAIT_SECONDS) -> int:
        """The newest of at least `count` matching windows; fails early when `process` ends first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.windows(name=name, pid=pid)
            if len(found) >= count:
                return found[-1]
            if process is not None and process.poll() is not None:
                out, err = process.communicate()
                raise AssertionError(f"process ended ({process.returncode}) before its window: {out}{err}")
            time.sleep(0.1)
        raise AssertionError(f"no window {name or ''} {pid or ''} after {timeout} s")

    def dialog_of(self, process, name=PRODUCT_TITLE) -> int:
        """The window a run opens; fails when the run ends first."""
        return self.wait_window(name, process=process)

    def answer_until_end(self, process, key="Return", timeout=WAIT_SECONDS):
        """Presses `key` on every window the run still shows (message boxes after a dialog) until
        it ends: (status, standard output, standard error)."""
        deadline = time.monotonic() + timeout
        while process.poll() is None and time.monotonic() < deadline:
            shown = self.windows(pid=process.pid)
            if shown:
                try:
                    self.press(shown[-1], key)
                except AssertionError:
                    pass  # the window went away meanwhile
            time.sleep(0.2)
        return self.finish(process)

    def shown(self, window: int) -> bool:
        """Whether the window is still mapped (also for windows without a title)."""
        from Xlib import X, error
        with self.connection() as connection:
            try:
                state = connection.create_resource_object("window", window).get_attributes().map_state
            except error.BadWindow:
                return False
        return state == X.IsViewable

    def wait_gone(self, window: int, timeout=WAIT_SECONDS):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.shown(window):
                return
            time.sleep(0.1)
        raise AssertionError(f"window {window} still shown after {timeout} s")

    def focus(self, window: int):
        """Gives the window the keyboard: there is no window manager to do it."""
        self.xdotool("windowfocus", "--sync", window)
        # GTK takes a moment to move its own focus after the X focus changed.
        time.sleep(0.3)

    def type_text(self, window: int, text: str):
        self.focus(window)
        self.xdotool("type", "--delay", "30", text)

    def press(self, window: int, *keys):
        self.focus(window)
        for key in keys:
            self.xdotool("key", key)
            time.sleep(0.1)

    @contextlib.contextmanager
    def connection(self):
        """An Xlib connection to this display (Xlib reads the cookie file from the environment)."""
        from Xlib import display
        saved = os.environ.get("XAUTHORITY")
        os.environ["XAUTHORITY"] = str(self.xauthority)
        try:
            connection = display.Display(self.name)
        finally:
            if saved is None:
                del os.environ["XAUTHORITY"]
            else:
                os.environ["XAUTHORITY"] = saved
        try:
            yield connection
        finally:
            connection.close()

    def close(self, window: int, timeout=WAIT_SECONDS):
        """Asks the window to close as a window manager does (WM_DELETE_WINDOW), again while it
        stays: without a window manager GTK now and then drops such a request."""
        from Xlib import X, protocol
        deadline = time.monotonic() + timeout
        while self.shown(window) and time.monotonic() < deadline:
            with self.connection() as connection:
                target = connection.create_resource_object("window", window)
                protocols = connection.intern_atom("WM_PROTOCOLS")
                delete = connection.intern_atom("WM_DELETE_WINDOW")
                event = protocol.event.ClientMessage(window=target, client_type=protocols,
                                                     data=(32, [delete, X.CurrentTime, 0, 0, 0]))
                target.send_event(event, event_mask=X.NoEventMask)
                connection.flush()
            gone_by = time.monotonic() + 1
            while self.shown(window) and time.monotonic() < gone_by:
                time.sleep(0.05)

    def screenshot(self, path: Path) -> Path:
        """The whole screen as PNG (the raw XWD dump when it is in a form this reader does not know)."""
        dump = path.with_suffix(".xwd")
        subprocess.run(["xwd", "-root", "-silent", "-out", str(dump)], env={**os.environ, **self.env()},
                       timeout=WAIT_SECONDS, check=True)
        png = xwd_to_png(dump.read_bytes())
        if png is None:
            return dump
        path.write_bytes(png)
        dump.unlink()
        return path


def xwd_to_png(data: bytes):
    fields = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    colours = fields[19]
    if depth != 24 or bits_per_pixel != 32:
        return None
    pixels = data[header_size + 12 * colours:]
    order = "<" if byte_order == 0 else ">"
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * 4]
        values = struct.unpack(f"{order}{width}I", line)
        rows.append(b"\0" + b"".join(struct.pack("BBB", v >> 16 & 255, v >> 8 & 255, v & 255) for v in values))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))


def start_xvfb(folder: Path):
    """Xvfb picks a free display itself (-displayfd); its cookie is this test's alone."""
    cookie = secrets.token_hex(16)
    server_auth = folder / "server.xauth"
    client_auth = folder / "client.xauth"
    for auth in (server_auth, client_auth):
        auth.touch(mode=0o600)
    subprocess.run(["xauth", "-q", "-f", str(server_auth), "add", ":0", ".", cookie], check=True)
    read_end, write_end = os.pipe()
    with open(folder / "xvfb.log", "w") as log:
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-auth", str(server_auth), "-nolisten", "tcp", "-noreset",
             "-screen", "0", "1280x1024x24"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=log)
    os.close(write_end)
    try:
        with os.fdopen(read_end) as announced:
            # An Xvfb that hangs before announcing its display must not hang the test run.
            number = announced.readline().strip() if select.select([announced], [], [], WAIT_SECONDS)[0] else ""
        if not number:
            raise AssertionError(f"Xvfb did not start: {(folder / 'xvfb.log').read_text()}")
        subprocess.run(["xauth", "-q", "-f", str(client_auth), "add", f":{number}", ".", cookie], check=True)
    except BaseException:
        server.kill()
        server.wait()
        raise
    return server, Display(f":{number}", client_auth)


@pytest.fixture
def display(tmp_path, request):
    missing = [tool for tool in GUI_TOOLS if shutil.which(tool) is None]
    if missing:
        pytest.fail(f"GUI test tools missing (scripts/install-deps installs them): {missing}")
    folder = tmp_path / "display"
    folder.mkdir()
    server, shown = start_xvfb(folder)
    failed_before = request.session.testsfailed
    try:
        yield shown
    finally:
        if request.session.testsfailed > failed_before:
            target = Path(os.environ.get("ZEM_GUI_SCREENSHOTS", folder))
            target.mkdir(parents=True, exist_ok=True)
            try:
                picture = shown.screenshot(target / f"{request.node.name}.png")
            except (OSError, subprocess.SubprocessError) as failure:
                picture = f"none ({failure})"
            with request.config.pluginmanager.getplugin("capturemanager").global_and_fixture_disabled():
                print(f"\nscreen at the failure: {picture}")
        for process in shown.processes:
            if process.poll() is None:
                process.kill()
            process.communicate()
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


@pytest.fixture
def site(tmp_path):
    """A stand-in site on 127.0.0.1 that refuses the launch of profile "p" and keeps a journal."""
    from mocksite import CertificateAuthority, MockSite
    stand_in = MockSite(CertificateAuthority(tmp_path / "ca"))
    stand_in.route("/zem/api/v2/sessions/launch/p", status=403, body='{"code": 1, "message": "refused"}',
                   method="POST")
    yield stand_in
    stand_in.stop()
