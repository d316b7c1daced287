"""The node, node-group and session choosers on a real X server, and the node choosers of a launch
URL; what the user chose is read from the request the launcher repeats and from the events."""
import json
import time

import pytest

from gui import display  # noqa: F401  (a fixture)
from mocksite import mock_site, site, site_ca, wrapped  # noqa: F401
from test_launch_request import API, EVENTS, FAILED, LAUNCH_PATH, SESSIONS, UTIL

PRODUCT = "Vastrel Korvane Client Launcher - "
NODE_TITLE = PRODUCT + "Select a node for the session"
GROUP_TITLE = "Select a node group for the session"
REUSE_TITLE = PRODUCT + "Select a session to reuse"
RESUME_TITLE = PRODUCT + "Select a session to resume"
JOIN_TITLE = PRODUCT + "Select a session to join"
NEW_SESSION = "1e8dc82a-596f-623c-8bc5-a10000000002"
JSON = [("Content-Type", "application/json")]
# The last launch reply: an information box, answered by answer_until_end.
REUSED = (200, json.dumps({"launchType": 1, "Id": "done", "uriZemLauncher": "zem12://x/launch"}))
GROUP_REPLY = (200, json.dumps({"launchType": 4, "uriZemLauncher": "zem12://x/launch", "profileId": "p1",
                                "Id": "s1"}))
NODE_REPLY = (200, json.dumps({"launchType": 3, "uriZemLauncher": "zem12://x/launch", "profileId": "p1"}))
GROUPS = [{"id": "g-a", "name": "alpha", "membersCount": 10}, {"id": "g-b", "name": "beta", "membersCount": 9},
          {"id": "g-c", "name": "gamma", "membersCount": 100}]


def node(node_id, host, port=22):
    return {"id": node_id, "hostname": host, "port": port, "platform": "linux", "total": 1, "mem": 2, "cpu": 3}


NODES = [node("n-1", "one"), node("n-2", "two")]


def start_launch(display, launcher, site, *options):
    return display.start(launcher, "-action", "launch", "-url", f"http://127.0.0.1:{site.http_port}",
                         "-username", "u", "-password", "pw", "-profileid", "p1", *options, "-gui")


def launch_targets(site) -> list:
    """The launch, resume, join and session-list requests, in order."""
    return [r.target for r in site.requests(API[:-1])]


def lists(site, groups=GROUPS, nodes=NODES):
    site.route(UTIL + "choosergroup/", 200, JSON, json.dumps(groups), method="GET")
    site.route(UTIL + "chooser/", 200, JSON, json.dumps(nodes), method="GET")


# Where the frame puts the list in the window: the header row, then rows of 24 pixels.
HEADER_Y = 90
FIRST_ROW_Y = 116
ROW_HEIGHT = 24


def click(display, window, x, y, repeat=1):
    display.focus(window)
    display.xdotool("mousemove", "--window", window, x, y)
    time.sleep(0.2)
    display.xdotool("click", "--repeat", repeat, "--delay", 80, 1)
    time.sleep(0.3)


class TestNodeChoosers:
    def test_group_then_node_are_chosen_and_sent(self, display, launcher, site):
        site.sequence(LAUNCH_PATH, [GROUP_REPLY, NODE_REPLY, REUSED], method="POST")
        lists(site)
        process = start_launch(display, launcher, site)
        groups = display.wait_window(GROUP_TITLE, process=process)
        display.press(groups, "Down", "Return")  # the second row of the site's order
        nodes = display.wait_window(NODE_TITLE, process=process)
        display.press(nodes, "Down", "space")  # activates the row like a double click
        status, out, _ = display.answer_until_end(process)
        assert launch_targets(site) == [LAUNCH_PATH + "p1", LAUNCH_PATH + "p1?SelectedNodeGroupId=g-b",
                                        LAUNCH_PATH + "p1?SelectedNodeId=n-2&SelectedNodeGroupId=g-b"]
        assert "in on_rowactivated(), current_NodeIDSelected = n-2\n" in out
        assert status == FAILED  # the last reply reuses a session
        assert site.requests(EVENTS) == []

    @pytest.mark.parametrize("leave", ["Escape", "close"])
    def test_leaving_the_node_chooser_ends_the_launch(self, display, launcher, site, leave):
        site.sequence(LAUNCH_PATH, [NODE_REPLY, REUSED], method="POST")
        lists(site)
        process = start_launch(display, launcher, site)
        chooser = display.wait_window(NODE_TITLE, process=process)
        if leave == "close":
            display.close(chooser)
        else:
            display.press(chooser, leave)
        status, out, _ = display.finish(process)
        assert (status, out) == (FAILED, "Failed to launch. Did not select Node to launch.\n")
        assert len(launch_targets(site)) == 1

    @pytest.mark.parametrize("column_x, first", [
        (60, "g-c"),  # names: the greatest first
        (200, "g-b"),  # members as numbers: 9, 10, 100
    ])
    def test_sorting_by_a_column(self, display, launcher, site, column_x, first):
        site.sequence(LAUNCH_PATH, [GROUP_REPLY, REUSED], method="POST")
        lists(site)
        process = start_launch(display, launcher, site)
        chooser = display.wait_window(GROUP_TITLE, process=process)
        click(display, chooser, column_x, HEADER_Y)
        click(display, chooser, 60, FIRST_ROW_Y, repeat=2)  # a double click chooses
        display.answer_until_end(process)
        assert launch_targets(site)[1] == LAUNCH_PATH + "p1?SelectedNodeGroupId=" + first

    def test_double_click_chooses_the_row(self, display, launcher, site):
        site.sequence(LAUNCH_PATH, [GROUP_REPLY, REUSED], method="POST")
        lists(site)
        process = start_launch(display, launcher, site)
        chooser = display.wait_window(GROUP_TITLE, process=process)
        click(display, chooser, 60, FIRST_ROW_Y + 2 * ROW_HEIGHT, repeat=2)
        _, out, _ = display.answer_until_end(process)
        assert "in on_rowactivated(), current_NodeGroupIDSelected = g-c\n" in out
        assert launch_targets(site)[1] == LAUNCH_PATH + "p1?SelectedNodeGroupId=g-c"

    def test_empty_group_list_offers_nothing_to_choose(self, display, launcher, site):
        site.sequence(LAUNCH_PATH, [GROUP_REPLY, REUSED], method="POST")
        lists(site, groups=[])
        process = start_launch(display, launcher, site)
        chooser = display.wait_window(GROUP_TITLE, process=process)
        # OK is insensitive; Return activates the placeholder row, whose empty id matches nothing.
        display.press(chooser, "Return")
        status, out, _ = display.finish(process)
        assert status == FAILED
        assert out == ("in on_rowactivated(), current_NodeGroupIDSelected = \n"
                       "Failed to launch. Did not select NodeGroup to launch.\n")

    def test_failed_list_closes_the_chooser(self, display, launcher, site):
        site.sequence(LAUNCH_PATH, [GROUP_REPLY, REUSED], method="POST")
        site.route(UTIL, 500, JSON, '{"code":3,"message":"no groups"}', method="GET")
        process = start_launch(display, launcher, site)
        display.wait_window(GROUP_TITLE, process=process)
        status, out, _ = display.answer_until_end(process)  # the refusal's message box
        assert status == FAILED
        assert out == ("Failed to launch. No -selectednodegroupid argument provided and unable to generate "
                       "Available NodeGroup list.\n")
        assert len(launch_targets(site)) == 1

    def test_a_site_that_asks_again_is_not_followed(self, display, launcher, site):
        site.sequence(LAUNCH_PATH, [GROUP_REPLY], method="POST")
        lists(site)
        process = start_launch(display, launcher, site)
        display.press(display.wait_window(GROUP_TITLE, process=process), "Return")
        status, out, _ = display.finish(process)
        assert status == FAILED
        assert out == "Failed to launch. Server asked again for a NodeGroup selection after one was made.\n"
        assert len(launch_targets(site)) == 2


class TestSessionChoosers:
    SESSIONS = [{"id": "s-1", "status": 2, "node": "n1", "display": 4}, {"id": "s-2", "status": 3}]

    @pytest.mark.parametrize("keys, target", [
        (["Return"], LAUNCH_PATH + "p1?ReuseSessionId=" + NEW_SESSION),
        (["Down", "Return"], LAUNCH_PATH + "p1?ReuseSessionId=s-1"),
        (["Down", "Down", "Return"], API + "s-2?action=resume"),  # a suspended session is resumed
    ])
    def test_reuse_choice(self, display, launcher, site, keys, target):
        site.sequence(LAUNCH_PATH, [(200, json.dumps({"launchType": 2, "uriZemLauncher": "zem12://x/launch",
                                                      "sessions": self.SESSIONS})), REUSED], method="POST")
        site.route(API, 200, JSON, REUSED[1], method="POST")
        process = start_launch(display, launcher, site)
        display.press(display.wait_window(REUSE_TITLE, process=process), *keys)
        status, _, _ = display.answer_until_end(process)
        assert launch_targets(site)[1] == target
        assert status == FAILED

    @pytest.mark.parametrize("action, title, query, chosen", [
        ("resume", RESUME_TITLE, "Suspended", "d"),
        ("join", JOIN_TITLE, "Invited", "c"),
    ])
    def test_resume_and_join_choice(self, display, launcher, site, action, title, query, chosen):
        site.route(API[:-1], 200, JSON, json.dumps(SESSIONS), method="GET")
        site.route(API, 200, JSON, REUSED[1], method="POST")
        process = display.start(launcher, "-action", action, "-url", f"http://127.0.0.1:{site.http_port}",
                                "-username", "u", "-password", "pw", "-gui")
        display.press(display.wait_window(title, process=process), "Down", "space")
        status, out, _ = display.answer_until_end(process)
        assert launch_targets(site) == [f"{API[:-1]}?where_status={query}", f"{API}{chosen}?action={action}"]
        assert f"in on_rowactivated(), current_SessionIDSelected = {chosen}\n" in out
        assert status == FAILED

    def test_leaving_the_join_chooser(self, display, launcher, site):
        site.route(API[:-1], 200, JSON, json.dumps(SESSIONS), method="GET")
        process = display.start(launcher, "-action", "join", "-url", f"http://127.0.0.1:{site.http_port}",
                                "-username", "u", "-password", "pw", "-gui")
        display.press(display.wait_window(JOIN_TITLE, process=process), "Escape")
        status, out, _ = display.finish(process)
        assert (status, out) == (FAILED, "Failed to launch. User did not select a Shared Session to launch.\n")


def node_chooser_url(site, path="selectnode") -> str:
    return (f"zem12://127.0.0.1:{site.http_port}/{path}?profileid=P&sessionid=S"
            f"&protocol=D/{wrapped('u s')}/{wrapped('i/2')}")


def chooser_events(site) -> list:
    return [dict(r.form).get("type") for r in site.requests(EVENTS)]


class TestLaunchUrlChoosers:
    """A launch URL's chooser reports its begin and outcome to the site; the run ends with 0."""

    @pytest.mark.parametrize("path, kind, body", [
        ("selectnode", "SelectNode", json.dumps(NODES)),
        ("selectnodegroup", "SelectNodeGroup", json.dumps(GROUPS)),
    ])
    def test_without_a_display_the_list_is_printed(self, launcher, site, path, kind, body):
        site.route(UTIL, 200, JSON, body, method="GET")
        config = launcher.home / ".zemc-webcache"
        config.mkdir()
        (config / ".zemlauncher-verbose").touch()  # the trace must not show credential item 2 either
        run = launcher.run(node_chooser_url(site, path))
        assert run.status == 0
        assert run.stdout.endswith(body + "\n")
        chooser = "chooser" if kind == "SelectNode" else "choosergroup"
        assert [r.target for r in site.requests(UTIL)] == [f"{UTIL}{chooser}/dashboard/P/u%20s/i%2F2"]
        assert chooser_events(site) == [f"Launcher{kind}Begin", f"Launcher{kind}Complete"]
        log = run.log_text()
        assert f"Launcher's Server get {kind} chooser list succeeded." in run.log_lines()
        assert "i/2" not in log and "i%2F2" not in log and wrapped("i/2") not in log

    @pytest.mark.parametrize("keys, outcome", [(["Down", "Return"], "Complete"), (["Escape"], "Error")])
    def test_dialog_outcome_is_posted(self, display, launcher, site, keys, outcome):
        site.route(UTIL, 200, JSON, json.dumps(NODES), method="GET")
        process = display.start(launcher, node_chooser_url(site))
        display.press(display.wait_window(NODE_TITLE, process=process), *keys)
        status, _, _ = display.finish(process)
        assert status == 0
        assert chooser_events(site) == ["LauncherSelectNodeBegin", f"LauncherSelectNode{outcome}"]
        last = site.requests(EVENTS)[-1].body.decode()
        assert last.startswith("data=P,S,") and (("n-2" in last) == (outcome == "Complete"))
