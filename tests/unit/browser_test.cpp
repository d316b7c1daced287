/*
 * Unit tests for opening pages in a browser. They cover which addresses the help page accepts, how
 * tryBrowser starts a program and judges it by its first moments, which commands the help page and
 * the web client try in turn, and the run outcome the web client ends with. FakeBrowsers builds a
 * PATH that holds only shell scripts, each recording its start as a file, so the tests read back
 * which programs ran, with which arguments and in what order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "capturedlog.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/run/outcomereport.h"
#include "desktop/browser.h"
#include "tempfolder.h"

namespace {

using namespace std::chrono_literals;
using Start = std::vector<std::string>;  // the program's name, then its arguments

// Records its name and arguments in a file named by the time of its start, then hands the page
// over and ends, as xdg-open does.
const char kFakeBrowser[] = R"(#!/bin/sh
PATH=/usr/bin:/bin
printf '%s\n' "${0##*/}" "$@" > "$BROWSER_RECORD/$$.part"
mv "$BROWSER_RECORD/$$.part" "$BROWSER_RECORD/$(date +%s%N).start"
)";
// Waits until the test ends ("done" appears or the folder goes), then notes its end.
const char kStayRunning[] = R"(n=0
while [ -d "$BROWSER_RECORD" ] && [ ! -e "$BROWSER_RECORD/done" ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done
[ -d "$BROWSER_RECORD" ] && touch "$BROWSER_RECORD/$$.end"
)";
// A fake that records its start, then stays running until the test ends, for at most about 30
// seconds (300 sleeps of 0.1 s).
const std::string kStayingBrowser = std::string(kFakeBrowser) + kStayRunning;
// A command without a handler for the page: it says so and fails.
const std::string kFailingBrowser = std::string(kFakeBrowser) + "echo \"${0##*/}: no method available\" >&2\nexit 3\n";

// Only fake browsers can be found on PATH (for the rest of the test) and the log goes to its folder.
class FakeBrowsers {
public:
    // PATH and BROWSER_RECORD are overwritten for the whole process and not restored. Each fixture
    // points them at its own folder.
    FakeBrowsers()
    {
        std::filesystem::create_directory(folder_ / "bin");
        std::filesystem::create_directory(record_);
        setenv("PATH", (folder_ / "bin").c_str(), 1);
        setenv("BROWSER_RECORD", record_.c_str(), 1);
    }

    // Writing "done" lets any fake that is still staying stop waiting and write its .end note,
    // after the test's checks have run.
    ~FakeBrowsers() { writeTextFile(record_ + "/done", ""); }

    FakeBrowsers(const FakeBrowsers&) = delete;
    FakeBrowsers& operator=(const FakeBrowsers&) = delete;

    // Mode 0644 installs a script that cannot be executed, for the tests of programs that cannot
    // run.
    void install(const std::string& name, const std::string& body = kFakeBrowser, unsigned mode = 0755) const
    {
        const std::string path = folder_ / ("bin/" + name);
        writeTextFile(path, body);
        chmod(path.c_str(), mode);
    }

    std::vector<Start> starts() const
    {
        std::vector<std::filesystem::directory_entry> files;
        for (const auto& entry : std::filesystem::directory_iterator(record_)) {
            if (entry.path().extension() == ".start")
                files.push_back(entry);
        }
        // File times are too coarse for starts in quick succession; the names order them.
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
        std::vector<Start> result;
        for (const auto& file : files) {
            Start start;
            std::string text = readTextFile(file.path());
            // Each line of the record is one element: the program's base name first, then each
            // argument. Because printf writes a newline after every element, an empty argument
            // still gives an empty line.
            for (size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1))
                start.push_back(text.substr(0, end));
            result.push_back(start);
        }
        return result;
    }

    std::vector<Start> waitForStart() const
    {
        // Polls every 20 ms for up to 10 seconds, because the fake writes its record while the
        // test runs on. An empty result after that means no start was recorded.
        for (auto waited = 0ms; waited < 10s && starts().empty(); waited += 20ms)
            std::this_thread::sleep_for(20ms);
        return starts();
    }

    // An .end file appears only once a staying fake stops waiting while its folder still exists.
    // Before "done" is written, that takes the fake's 30-second limit.
    bool anyBrowserEnded() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(record_)) {
            if (entry.path().extension() == ".end")
                return true;
        }
        return false;
    }

    std::string log() const { return log_.bytes(); }
    const std::string& record() const { return record_; }

private:
    TempFolder folder_;
    // Declared after folder_, so the folder is already made when record_ is initialised; members
    // initialise in declaration order.
    std::string record_ = folder_ / "record";
    CapturedLog log_{launcherLog().level};
};

}  // namespace

TEST(BrowserAddress, HelpPagesOpenOnlyHttpAddresses)
{
    struct Case {
        const char* url;
        int opened;
        const char* address;
    };
    const Case cases[] = {
        {"https://site/help?x", 1, "https://site/help?x"},
        {"HTTP://site/help", 1, "HTTP://site/help"},
        {"site:8080/zem/help", 1, "http://site:8080/zem/help"},
        {"file:///etc/passwd", 1, "http://file:///etc/passwd"},
        // Named only after other text: what comes first would decide what the browser does.
        {"javascript:alert(1)//http://site/", 0, ""},
        {"file:///tmp/x?https://site/", 0, ""},
    };
    for (const Case& c : cases) {
        std::string address;
        EXPECT_EQ(helpBrowserAddress(c.url, address), c.opened) << c.url;
        if (c.opened) {
            EXPECT_EQ(address, c.address) << c.url;
        }
    }
}

TEST(Browser, TryBrowserPassesArgumentsLiterally)
{
    const FakeBrowsers browsers;
    browsers.install("fake-browser");
    // Each argument holds something a shell would split, expand or glob. The record must show each
    // one unchanged, the empty one included, which holds only if no shell reads them.
    const Start command = {"fake-browser", "a b", ";", "$(touch hacked)", "", "*"};
    EXPECT_EQ(tryBrowser(command, kBrowserWaitMilliseconds), 1);
    EXPECT_EQ(browsers.waitForStart(), std::vector<Start>{command});
}

TEST(Browser, StartedBrowserGetsNoneOfTheLaunchersDescriptors)
{
    const FakeBrowsers browsers;
    // Records where each of its descriptors leads instead of its arguments.
    browsers.install("fd-browser", "#!/bin/sh\nPATH=/usr/bin:/bin\nfor fd in /proc/$$/fd/*; do readlink \"$fd\"; done "
                                   "> \"$BROWSER_RECORD/$$.part\"\n"
                                   "mv \"$BROWSER_RECORD/$$.part\" \"$BROWSER_RECORD/$$.start\"\n");
    TempFolder folder;
    const std::string secret = folder / "launcher-only";
    writeTextFile(secret, "");
    // The launcher holds this file open while the browser starts. The fake lists where each of its
    // descriptors leads: none may name this file, and one must lead to /dev/null.
    FILE* open = fopen(secret.c_str(), "r");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(tryBrowser({"fd-browser"}, kBrowserWaitMilliseconds), 1);
    const std::vector<Start> starts = browsers.waitForStart();
    // Closed only after the start was recorded, so the file stayed open through the whole launch.
    fclose(open);
    ASSERT_EQ(starts.size(), 1u);
    for (const std::string& target : starts[0])
        EXPECT_NE(target, secret);
    EXPECT_NE(std::find(starts[0].begin(), starts[0].end(), "/dev/null"), starts[0].end());
}

TEST(Browser, TryBrowserReportsProgramsThatCannotRun)
{
    const FakeBrowsers browsers;
    browsers.install("not-executable", kFakeBrowser, 0644);
    browsers.install("no-interpreter", "#!/nonexistent/shell\n");
    // Three ways to fail: no such program on PATH, no execute permission, and an interpreter line
    // naming a missing shell. An empty command fails as well.
    for (const char* program : {"missing-browser", "not-executable", "no-interpreter"})
        EXPECT_EQ(tryBrowser({program, "http://site/"}, kBrowserWaitMilliseconds), 0) << program;
    EXPECT_EQ(tryBrowser({}, kBrowserWaitMilliseconds), 0);
}

TEST(Browser, TryBrowserJudgesTheCommandByItsFirstMoments)
{
    struct Case {
        const char* what;
        std::string body;
        int waitMilliseconds;
        int started;
    };
    // The long waits end early: a command that ended or complained is judged at once.
    constexpr int kLong = 60000;
    // `started` is what tryBrowser should return: 1 for a command that ends well without writing
    // to standard error, or stays quiet through the wait; 0 for one that fails, is killed or
    // writes to standard error, even after ending with status 0.
    const Case cases[] = {
        {"hands over and ends", kFakeBrowser, kLong, 1},
        {"fails with a message", kFailingBrowser, kLong, 0},
        {"fails silently", std::string(kFakeBrowser) + "exit 4\n", kLong, 0},
        {"ends well but complains", std::string(kFakeBrowser) + "echo 'cannot open display' >&2\n", kLong, 0},
        {"complains and stays", std::string(kFakeBrowser) + "echo 'no handler' >&2\n" + kStayRunning, kLong, 0},
        {"is killed", std::string(kFakeBrowser) + "kill -KILL $$\n", kLong, 0},
        {"stays running quietly", kStayingBrowser, 300, 1},
        // Ends well at once; what it left behind is judged in its place.
        {"hands over to a process that complains", std::string(kFakeBrowser) + "(sleep 0.2; echo 'no handler' >&2) &\n",
         kLong, 0},
        {"hands over to a process that stays quietly", std::string(kFakeBrowser) + "(\n" + kStayRunning + ") &\n", 300,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FakeBrowsers browsers;
        browsers.install("browser", c.body);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(tryBrowser({"browser", "http://site/"}, c.waitMilliseconds), c.started);
        // Every case, even one with a 60-second wait, must be judged well inside 30 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
        // Each case's fake runs exactly once: tryBrowser starts the command a single time.
        EXPECT_EQ(browsers.starts().size(), 1u);
        // A browser that counts as started runs on: the watch never waits for its end.
        EXPECT_FALSE(browsers.anyBrowserEnded());
    }
}

TEST(Browser, StartedBrowserCanStillWriteToItsErrorOutputAfterTheWait)
{
    const FakeBrowsers browsers;
    // Quiet through the wait, then a warning much larger than a pipe holds; notes whether it got out.
    browsers.install("browser", std::string(kFakeBrowser) +
                                    "sleep 0.5\n"
                                    "if head -c 200000 /dev/zero >&2; then r=wrote; else r=failed; fi\n"
                                    "touch \"$BROWSER_RECORD/$$.$r\"\n");
    // The 200 ms wait is over before the fake's 0.5 s sleep ends, so the 200,000 bytes go out
    // after the launcher stopped watching, and the write must still succeed.
    EXPECT_EQ(tryBrowser({"browser", "http://site/"}, 200), 1);
    std::string outcome;
    // Polls for up to 10 seconds for the outcome file. A .failed file means the write to standard
    // error failed.
    for (auto waited = 0ms; waited < 10s && outcome.empty(); waited += 20ms) {
        std::this_thread::sleep_for(20ms);
        for (const auto& entry : std::filesystem::directory_iterator(browsers.record()))
            if (entry.path().extension() == ".wrote" || entry.path().extension() == ".failed")
                outcome = entry.path().extension();
    }
    EXPECT_EQ(outcome, ".wrote");
}

TEST(Browser, HelpPageOpensInTheFirstBrowserThatStarts)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> installed;  // name, body
        std::vector<Start> expected;
    };
    const std::string page = "http://site/help?t";
    // The last case shows the order tried: xdg-open, firefox, mozilla, netscape7, netscape, then
    // kfmclient with "exec" before the page. The first program that starts ends the search, and a
    // program not installed is passed over without a record.
    const Case cases[] = {
        {{{"xdg-open", kFakeBrowser}, {"firefox", kFakeBrowser}}, {{"xdg-open", page}}},
        {{{"xdg-open", kFailingBrowser}, {"firefox", kFakeBrowser}}, {{"xdg-open", page}, {"firefox", page}}},
        {{{"netscape", kFakeBrowser}, {"kfmclient", kFakeBrowser}}, {{"netscape", page}}},
        {{{"kfmclient", kFakeBrowser}}, {{"kfmclient", "exec", page}}},
        {{{"xdg-open", kFailingBrowser}, {"firefox", kFailingBrowser}, {"mozilla", kFailingBrowser},
          {"netscape7", kFailingBrowser}, {"netscape", kFailingBrowser}, {"kfmclient", kFailingBrowser}},
         {{"xdg-open", page}, {"firefox", page}, {"mozilla", page}, {"netscape7", page}, {"netscape", page},
          {"kfmclient", "exec", page}}},
    };
    for (const Case& c : cases) {
        const FakeBrowsers browsers;
        for (const auto& [name, body] : c.installed)
            browsers.install(name, body);
        // Read at once, without waitForStart: every fake here has ended, with its record written,
        // by the time the search returns.
        openUrlInBrowser(page.c_str());
        EXPECT_EQ(browsers.starts(), c.expected) << c.installed.front().first;
    }
}

TEST(Browser, HelpPageOpensNothingWithoutAnHttpAddress)
{
    const FakeBrowsers browsers;
    browsers.install("xdg-open");
    openUrlInBrowser("javascript:alert(1)//http://site/");
    openUrlInBrowser(nullptr);
    // A pause long enough for any start to show, since a start that never happens cannot be waited
    // for.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(browsers.starts().empty());
}

TEST(Browser, WebClientEndsTheRunWithTheOutcome)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> installed;  // name, body
        std::string url;
        int status;
        std::vector<Start> expected;
    };
    const std::string url = "https://site/web?a=1&b=2";
    // `status` is the value endRun returns: 0 when a browser started, and 2 when none did, none
    // was installed, or the address is not http or https.
    const Case cases[] = {
        {{{"xdg-open", kFakeBrowser}, {"chrome", kFakeBrowser}}, url, 0, {{"xdg-open", url}}},
        {{{"xdg-open", kFailingBrowser}, {"chrome", kFakeBrowser}}, url, 0, {{"xdg-open", url}, {"chrome", url}}},
        {{{"chromium", kFakeBrowser}, {"firefox", kFakeBrowser}}, url, 0, {{"chromium", url}}},
        {{{"xdg-open", kFailingBrowser}, {"chrome", kFailingBrowser}, {"chromium", kFailingBrowser},
          {"firefox", kFailingBrowser}},
         url, 2, {{"xdg-open", url}, {"chrome", url}, {"chromium", url}, {"firefox", url}}},
        {{}, url, 2, {}},
        {{{"xdg-open", kFakeBrowser}}, "file:///etc/passwd", 2, {}},
    };
    for (const Case& c : cases) {
        const FakeBrowsers browsers;
        for (const auto& [name, body] : c.installed)
            browsers.install(name, body);
        LaunchParams params;
        // Each case gets fresh LaunchParams, and the log must contain "Complete" whatever the
        // outcome.
        EXPECT_EQ(endRun(params, endsWith(openWebClientInBrowser(c.url))), c.status) << c.url;
        const std::string log = browsers.log();
        EXPECT_NE(log.find("Complete"), std::string::npos) << c.url;
        EXPECT_EQ(browsers.starts(), c.expected) << c.url;
    }
}
