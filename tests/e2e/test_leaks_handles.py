"""Every libcurl handle a run makes is cleaned up: the launcher runs under valgrind's leak check,
once for a launch URL that starts the client and once for a command-line launch whose reply
goes on into a launch URL, and no definitely lost block was made by curl_easy_init."""
import json
import re

import pytest

from fixtures import build_runtime, wait_for_record
from mocksite import mock_site, site, site_ca, wrapped  # noqa: F401

LAUNCH_PATH = "/zem/api/v2/sessions/launch/"
# valgrind's own exit status when it found a definite leak; the launcher never ends with it.
LEAK_STATUS = 97
# One loss record of the summary: its heading and the stack lines under it, up to a blank line.
LOSS_RECORD = re.compile(r"^==\d+== (\S[^\n]* are definitely lost in loss record .*?)(?=^==\d+== $)",
                         re.MULTILINE | re.DOTALL)


@pytest.fixture(scope="module")
def runtime():
    return build_runtime("zem-leaks-1")


def run_checked(launcher, tmp_path, *args):
    """Runs the launcher under valgrind; (run, the definite-leak records that name curl_easy_init)."""
    report = tmp_path / "valgrind.txt"
    wrapper = ["valgrind", "--leak-check=full", "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
               f"--error-exitcode={LEAK_STATUS}", "--child-silent-after-fork=yes", "--num-callers=50",
               f"--log-file={report}"]
    run = launcher.run(*args, env={"ZEMC_RECORD": str(tmp_path / "client.json")}, wrapper=wrapper, timeout=150)
    text = report.read_text(errors="replace")
    assert "LEAK SUMMARY" in text or "All heap blocks were freed" in text, text
    return run, [record for record in LOSS_RECORD.findall(text) if "curl_easy_init" in record]


def test_launch_url_run_leaks_no_handle(launcher, site, runtime, tmp_path):
    runtime.serve(site)
    url = (f"zem12://127.0.0.1:{site.http_port}/launch?param1=-x&requires={runtime.name}"
           f"&protocol=H/{wrapped('alice')}/{wrapped('s3cret')}")
    run, leaks = run_checked(launcher, tmp_path, url)
    assert wait_for_record(tmp_path / "client.json", 30) is not None, run.log_text()
    assert leaks == []
    assert run.status != LEAK_STATUS


def test_command_line_launch_leaks_no_handle(launcher, site, runtime, tmp_path):
    # The launch URL the site hands out names the "/zemui" path for the runtime.
    runtime.serve(site, base="/zemui")
    native = (f"zem12://127.0.0.1:{site.http_port}/launch?param1=-x&requires={runtime.name}"
              f"&protocol=D/{wrapped('u')}/{wrapped('item-two')}")
    site.route(LAUNCH_PATH, 200, [("Content-Type", "application/json")],
               json.dumps({"uriZemLauncher": native, "launchCmdLine": "zemc -x"}), method="POST")
    run, leaks = run_checked(launcher, tmp_path, "-action", "launch", "-url", f"http://127.0.0.1:{site.http_port}",
                             "-username", "u", "-password", "pw", "-profileid", "p1", "-nogui")
    assert wait_for_record(tmp_path / "client.json", 30) is not None, run.log_text()
    assert leaks == []
    assert run.status != LEAK_STATUS
