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

// Records its name and arguments, then runs until the test ends ("done" appears or the folder goes).
const char kFakeBrowser[] = R"(#!/bin/sh
PATH=/usr/bin:/bin
printf '%s\n' "${0##*/}" "$@" > "$BROWSER_RECORD/$$.part"
mv "$BROWSER_RECORD/$$.part" "$BROWSER_RECORD/$$.start"
n=0
while [ -d "$BROWSER_RECORD" ] && [ ! -e "$BROWSER_RECORD/done" ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done
touch "$BROWSER_RECORD/$$.end"
)";

// Only fake browsers can be found on PATH (for the rest of the test) and the log goes to its folder.
class FakeBrowsers {
public:
    FakeBrowsers()
    {
        std::filesystem::create_directory(folder_ / "bin");
        std::filesystem::create_directory(record_);
        setenv("PATH", (folder_ / "bin").c_str(), 1);
        setenv("BROWSER_RECORD", record_.c_str(), 1);
    }

    ~FakeBrowsers() { writeTextFile(record_ + "/done", ""); }

    FakeBrowsers(const FakeBrowsers&) = delete;
    FakeBrowsers& operator=(const FakeBrowsers&) = delete;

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
        std::sort(files.begin(), files.end(),
                  [](const auto& a, const auto& b) { return a.last_write_time() < b.last_write_time(); });
        std::vector<Start> result;
        for (const auto& file : files) {
            Start start;
            std::string text = readTextFile(file.path());
            for (size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1))
                start.push_back(text.substr(0, end));
            result.push_back(start);
        }
        return result;
    }

    std::vector<Start> waitForStart() const
    {
        for (auto waited = 0ms; waited < 10s && starts().empty(); waited += 20ms)
            std::this_thread::sleep_for(20ms);
        return starts();
    }

    bool anyBrowserEnded() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(record_)) {
            if (entry.path().extension() == ".end")
                return true;
        }
        return false;
    }

    std::string log() const { return log_.bytes(); }

private:
    TempFolder folder_;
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

TEST(Browser, StartBrowserPassesArgumentsLiterally)
{
    const FakeBrowsers browsers;
    browsers.install("fake-browser");
    const Start command = {"fake-browser", "a b", ";", "$(touch hacked)", "", "*"};
    EXPECT_EQ(startBrowser(command), 1);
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
    FILE* open = fopen(secret.c_str(), "r");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(startBrowser({"fd-browser"}), 1);
    const std::vector<Start> starts = browsers.waitForStart();
    fclose(open);
    ASSERT_EQ(starts.size(), 1u);
    for (const std::string& target : starts[0])
        EXPECT_NE(target, secret);
    EXPECT_NE(std::find(starts[0].begin(), starts[0].end(), "/dev/null"), starts[0].end());
}

TEST(Browser, StartBrowserReportsProgramsThatCannotRun)
{
    const FakeBrowsers browsers;
    browsers.install("not-executable", kFakeBrowser, 0644);
    browsers.install("no-interpreter", "#!/nonexistent/shell\n");
    for (const char* program : {"missing-browser", "not-executable", "no-interpreter"})
        EXPECT_EQ(startBrowser({program, "http://site/"}), 0) << program;
    EXPECT_EQ(startBrowser({}), 0);
}

TEST(Browser, HelpPageOpensInTheFirstBrowserThatStartsAndDoesNotWaitForIt)
{
    struct Case {
        std::vector<std::string> installed;
        Start expected;
    };
    const std::string page = "http://site/help?t";
    const Case cases[] = {
        {{"xdg-open", "firefox", "kfmclient"}, {"xdg-open", page}},
        {{"netscape", "kfmclient"}, {"netscape", page}},
        {{"kfmclient"}, {"kfmclient", "exec", page}},
    };
    for (const Case& c : cases) {
        const FakeBrowsers browsers;
        for (const std::string& name : c.installed)
            browsers.install(name);
        openUrlInBrowser(page.c_str());
        EXPECT_EQ(browsers.waitForStart(), std::vector<Start>{c.expected});
        EXPECT_FALSE(browsers.anyBrowserEnded());  // the opener returned while the browser runs on
    }
}

TEST(Browser, HelpPageOpensNothingWithoutAnHttpAddress)
{
    const FakeBrowsers browsers;
    browsers.install("xdg-open");
    openUrlInBrowser("javascript:alert(1)//http://site/");
    openUrlInBrowser(nullptr);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(browsers.starts().empty());
}

TEST(Browser, WebClientEndsTheRunWithTheOutcome)
{
    struct Case {
        std::vector<std::string> installed;
        std::string url;
        int status;
        std::vector<Start> expected;
    };
    const std::string url = "https://site/web?a=1&b=2";
    const Case cases[] = {
        {{"xdg-open", "chrome", "firefox"}, url, 0, {{"xdg-open", url}}},
        {{"chromium", "firefox"}, url, 0, {{"chromium", url}}},
        {{}, url, 2, {}},
        {{"xdg-open"}, "file:///etc/passwd", 2, {}},
    };
    for (const Case& c : cases) {
        const FakeBrowsers browsers;
        for (const std::string& name : c.installed)
            browsers.install(name);
        LaunchParams params;
        EXPECT_EQ(endRun(params, endsWith(openWebClientInBrowser(c.url))), c.status) << c.url;
        const std::string log = browsers.log();
        EXPECT_NE(log.find("Complete"), std::string::npos) << c.url;
        if (c.status == 0) {
            EXPECT_EQ(browsers.waitForStart(), c.expected);
            continue;
        }
        EXPECT_TRUE(browsers.starts().empty());
        EXPECT_NE(log.find("Unable to determine browser to open " + c.url + "."), std::string::npos) << log;
    }
}
