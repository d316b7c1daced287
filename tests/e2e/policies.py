"""A private /etc/opt for runs that read the policies file, so no test writes the machine's /etc.

The launcher is started inside its own mount namespace with a temporary folder bound over
/etc/opt; the wrapper execs it, so the run keeps the process id that the test started.
`bind_wrapper` binds any other file or folder so, such as a copy of /etc/group."""
import functools
import shutil
import subprocess
import tempfile
from pathlib import Path

ETC_OPT = Path("/etc/opt")
POLICY_FILES = {
    "first": "plenwick/zem/zemlauncher/global.options",
    "second": "nimbrel/zemlauncher/global.options",
}
SECTION = "launcher policies"
BIND_SCRIPT = 'mount --bind "$1" "$2" && shift 2 && exec "$@"'
# Root can make the namespace directly; other users need a user namespace of their own.
NAMESPACE_COMMANDS = (
    ["unshare", "-m", "--propagation", "private"],
    ["unshare", "-r", "-m", "--propagation", "private"],
)


def bind_wrapper(namespace, source: Path, target: Path) -> list:
    """Runs the command that follows in `namespace`, where `source` is bound over `target` alone."""
    return list(namespace) + ["sh", "-c", BIND_SCRIPT, "sh", str(source), str(target)]


def wrapper_for(namespace, etc_opt: Path) -> list:
    return bind_wrapper(namespace, etc_opt, ETC_OPT)


@functools.lru_cache(maxsize=None)
def namespace_command():
    """The unshare command that works here, or a text saying why none does."""
    if shutil.which("unshare") is None:
        return "policies tests need unshare (util-linux), which is not installed"
    if not ETC_OPT.is_dir():
        return f"policies tests bind a folder over {ETC_OPT}, which does not exist here"
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for namespace in NAMESPACE_COMMANDS:
            probe = subprocess.run(wrapper_for(namespace, Path(scratch)) + ["true"],
                                   capture_output=True, text=True, timeout=30)
            if probe.returncode == 0:
                return tuple(namespace)
            failures.append(f"{' '.join(namespace)}: {probe.stderr.strip() or probe.returncode}")
    return "a private mount namespace over /etc/opt is not permitted here (" + "; ".join(failures) + ")"


def policy_text(values: dict, section: str = SECTION) -> str:
    return f"[{section}]\n" + "".join(f"{key}={value}\n" for key, value in values.items())


class Policies:
    """The policies files of one test, under a folder that stands in for /etc/opt."""

    def __init__(self, root: Path, namespace: tuple):
        self.root = root
        self.wrapper = wrapper_for(namespace, root)

    def write_text(self, text: str, where: str = "first") -> Path:
        """Writes INI text verbatim to the "first" or "second" policies path."""
        path = self.root / POLICY_FILES[where]
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        return path

    def write(self, where: str = "first", **values) -> Path:
        """Writes the given keys into the section the launcher reads."""
        return self.write_text(policy_text(values), where)
