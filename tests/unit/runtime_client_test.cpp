/*
 * Tests how the runtime hands proxy settings, arguments, a working folder and a detached session
 * to the client it launches. ClientProxyTest clears every proxy variable before and after each
 * test, so what exportClientProxyEnvironment exports comes only from the case's params.
 * LaunchClientTest adds a parsed manifest, a shell-script client that writes a record of its
 * arguments, working folder, ZEM_PROXY, session and open descriptors, and a descriptor for the
 * config folder. launchInChild forks so that launchClient and endRun run as at the end of a real
 * run, and waitForRecord polls for the record that the detached client writes later.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/process.h"
#include "core/run/outcomereport.h"
#include "runtime/clientlaunch.h"
#include "runtime/clientproxy.h"
#include "runtime/folderowner.h"
#include "runtime/manifest.h"
#include "runtime/workingfolder.h"
#include "runtimetesting.h"
#include "server/events.h"

namespace fs = std::filesystem;

namespace {

// Both spellings of each variable are listed, so clearing removes a value left by an earlier case
// or by the host environment in either spelling.
const char* const kProxyVariables[] = {"ZEM_PROXY",      "zem_proxy",      "ZEM_PROXY_CRED",       "zem_proxy_cred",
                                       "LAUNCHER_PROXY", "launcher_proxy", "ZEM_PROXY_HEADERAUTH", "zem_proxy_headerauth"};

// Returns "<unset>" for an absent variable, so the tables below can tell a variable that was never
// exported from one exported empty.
std::string environmentValue(const char* name)
{
    const char* value = getenv(name);
    return value == nullptr ? std::string("<unset>") : std::string(value);
}

class ClientProxyTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        // Cleared after the base setup, so each test starts with no proxy variables, whatever the
        // process inherited.
        clearProxyVariables();
    }
    void TearDown() override
    {
        // setenv and unsetenv change the whole process, so clearing before the base teardown keeps
        // later tests from seeing values exported here.
        clearProxyVariables();
        RuntimeTest::TearDown();
    }
    static void clearProxyVariables()
    {
        for (const char* name : kProxyVariables)
            unsetenv(name);
    }
};

}  // namespace

// Traced from the table: type 0 gives http, 2 https, 4 socks4, 5 socks5, 6 socks4a, 7 socks5h, and
// 99 falls back to http. An empty port becomes 0, "user:" stays even with an empty password, an
// empty user leaves out the part before the host, and an empty host gives an empty URL whatever
// else is set.
TEST(ClientProxyNames, LauncherProxyUrlForTheClient)
{
    const struct {
        int64_t type;
        const char* host;
        const char* port;
        const char* user;
        const char* password;
        const char* url;
    } cases[] = {
        {5, "h", "", "", "", "socks5://h:0"},
        {0, "proxy", "3128", "u", "p", "http://u:p@proxy:3128"},
        {2, "proxy", "443", "u", "", "https://u:@proxy:443"},
        {4, "h", "1080", "", "", "socks4://h:1080"},
        {6, "h", "1080", "", "", "socks4a://h:1080"},
        {7, "h", "1080", "", "", "socks5h://h:1080"},
        {99, "h", "8", "", "", "http://h:8"},
        {0, "", "3128", "u", "p", ""},
    };
    for (const auto& c : cases) {
        LaunchParams params;
        params.proxy.proxyType = c.type;
        params.proxy.proxyHost = c.host;
        params.proxy.proxyPort = c.port;
        params.proxy.proxyUser = c.user;
        params.proxy.proxyPassword = c.password;
        EXPECT_EQ(launcherProxyUrl(params), c.url) << c.url;
    }
}

TEST_F(ClientProxyTest, ClientProxyEnvironment)
{
    const struct {
        const char* what;
        const char* existingProxy;  // nullptr: not set
        const char* existingCredentials;
        const char* clientProxy;
        int64_t proxyType;
        const char* proxyHost;
        Flag httpsDefault;
        const char* zemProxy;
        const char* zemProxyCred;
        const char* launcherProxy;
    } cases[] = {
        {"server's proxy gets the launcher's credentials", nullptr, nullptr, "http://p:8080", 0, "P", 1,
         "http://user:secretpw@p:8080", "user:secretpw", "http://user:secretpw@P:3128"},
        {"host and port only", nullptr, nullptr, "p:8080", 0, "p", 1, "user:secretpw@p:8080", "user:secretpw",
         "http://user:secretpw@p:3128"},
        {"an existing ZEM_PROXY wins and still gets credentials", "http://p:9", nullptr, "http://other:1", 0, "p", 1,
         "http://user:secretpw@p:9", "user:secretpw", "http://user:secretpw@p:3128"},
        {"none means direct", nullptr, nullptr, "none", 0, "p", 1, "direct://", "<unset>",
         "http://user:secretpw@p:3128"},
        {"another proxy type", nullptr, nullptr, "socks5://p:1080", 0, "p", 1, "socks5://p:1080", "<unset>",
         "http://user:secretpw@p:3128"},
        {"another host", nullptr, nullptr, "http://q:8080", 0, "p", 1, "http://q:8080", "<unset>",
         "http://user:secretpw@p:3128"},
        {"https is an HTTP proxy without the HTTPS default", nullptr, nullptr, "https://p:443", 0, "p", 0,
         "https://user:secretpw@p:443", "user:secretpw", "http://user:secretpw@p:3128"},
        {"https is an HTTPS proxy by default", nullptr, nullptr, "https://p:443", 0, "p", 1, "https://p:443",
         "<unset>", "http://user:secretpw@p:3128"},
        {"credentials already given", nullptr, "a:b", "http://p:8080", 0, "p", 1, "http://p:8080", "a:b",
         "http://user:secretpw@p:3128"},
        {"no proxies at all", nullptr, nullptr, "", 0, "", 1, "<unset>", "<unset>", "<unset>"},
        // Credentials taken from the environment while no launcher proxy was chosen match nothing.
        {"no launcher proxy, client proxy without a host", nullptr, nullptr, "http://:8080", 0, "", 1,
         "http://:8080", "<unset>", "<unset>"},
    };
    for (const auto& c : cases) {
        // Each case starts clean, since the previous export left its values in the process
        // environment.
        clearProxyVariables();
        if (c.existingProxy != nullptr)
            setenv("ZEM_PROXY", c.existingProxy, 1);
        if (c.existingCredentials != nullptr)
            setenv("ZEM_PROXY_CRED", c.existingCredentials, 1);
        // params belongs to the fixture and is reused across cases, so every field the export
        // reads is set again here.
        params.launch.clientProxy = c.clientProxy;
        params.proxy.proxyType = c.proxyType;
        params.proxy.proxyHost = c.proxyHost;
        params.proxy.proxyPort = "3128";
        params.proxy.proxyUser = "user";
        params.proxy.proxyPassword = "secretpw";
        params.flags.httpsDefault = c.httpsDefault;

        exportClientProxyEnvironment(params);

        EXPECT_EQ(environmentValue("ZEM_PROXY"), c.zemProxy) << c.what;
        EXPECT_EQ(environmentValue("ZEM_PROXY_CRED"), c.zemProxyCred) << c.what;
        EXPECT_EQ(environmentValue("LAUNCHER_PROXY"), c.launcherProxy) << c.what;
    }
    // Checked once after all cases: the password reached the environment but never the log, while
    // the log shows that credentials were matched at least once.
    EXPECT_EQ(logText().find("secretpw"), std::string::npos);
    EXPECT_NE(logText().find("Providing matching proxy authentication for client launch"), std::string::npos);
}

// The command line's proxy choices travel in the state record and reach the client here.
TEST_F(ClientProxyTest, CommandLineChoicesReachTheClient)
{
    // The override is expected to win over both clientProxy and the ZEM_PROXY already in the
    // environment, and to be exported in the lower-case spelling too; the header text passes
    // through unchanged.
    params.launch.clientProxy = "http://site:1";
    params.launch.clientProxyOverride = "direct://";
    params.proxy.proxyHeaderAuth = "[Proxy-Authorization: Basic eA==]";
    setenv("ZEM_PROXY", "http://environment:2", 1);
    exportClientProxyEnvironment(params);
    EXPECT_EQ(environmentValue("ZEM_PROXY"), "direct://");
    EXPECT_EQ(environmentValue("zem_proxy"), "direct://");
    EXPECT_EQ(environmentValue("ZEM_PROXY_HEADERAUTH"), "[Proxy-Authorization: Basic eA==]");

    // The first export left its values behind, so they are cleared before checking that
    // clientProxy is used and no header variable appears once the override and the header text are
    // empty.
    clearProxyVariables();
    params.launch.clientProxyOverride.clear();
    params.proxy.proxyHeaderAuth.clear();
    exportClientProxyEnvironment(params);
    EXPECT_EQ(environmentValue("ZEM_PROXY"), "http://site:1");
    EXPECT_EQ(environmentValue("ZEM_PROXY_HEADERAUTH"), "<unset>");
}

// Percent escapes are decoded (%20 to a blank, %22 to a double quote) while '+' is kept as it is.
// splitArgv then puts the program path first and cuts at blanks outside double quotes, keeping the
// quotes in the word, so "a b"+c stays one argument.
TEST(ClientArguments, DecodedThenCutAtBlanksOutsideQuotes)
{
    LaunchParams params;
    params.launch.clientArguments = "-x%20%22a%20b%22+c";
    EXPECT_EQ(decodeClientArguments(params), "-x \"a b\"+c");
    EXPECT_EQ(splitArgv("/c/zemc", decodeClientArguments(params)),
              (std::vector<std::string>{"/c/zemc", "-x", "\"a b\"+c"}));
}

namespace {

// A runtime whose client records how it was started.
class LaunchClientTest : public ClientProxyTest {
protected:
    void SetUp() override
    {
        ClientProxyTest::SetUp();
        // The manifest maps the linux-x64 platform to its single package p, which fixes the
        // package folder the client is written to and the config folder it runs in.
        ASSERT_EQ(manifest.parse(params, "/m.xml",
                                             "<zemmanifest><platformpackagemap><plat platstring='linux-x64' "
                                             "package='p'/></platformpackagemap><packagelist><package name='p' "
                                             "zippackage='p.zip'/></packagelist></zemmanifest>"),
                  0);
        clientPath = manifest.getPackageDir() + "zemc";
        recordPath = temp / "record";
        fs::create_directories(manifest.getPackageDir());
        fs::create_directories(manifest.getConfigDir());
        // The script writes its arguments, working folder, ZEM_PROXY, session id (field 6 of
        // /proc/$$/stat), pid and open descriptors to a .part file, then renames it into place, so
        // waitForRecord never reads half a record.
        writeTextFile(clientPath, "#!/bin/sh\n"
                                  "{ for a in \"$@\"; do echo \"arg=$a\"; done\n"
                                  "  echo \"cwd=$(pwd)\"; echo \"proxy=$ZEM_PROXY\"\n"
                                  "  echo \"session=$(cut -d' ' -f6 /proc/$$/stat) pid=$$\"\n"
                                  "  ls /proc/$$/fd | sed 's/^/fd=/'; } > '" +
                                      recordPath + ".part'\nmv '" + recordPath + ".part' '" + recordPath + "'\n");
        chmod(clientPath.c_str(), 0755);
        // This descriptor, not the folder's path, is what launchClient gets as the place to run
        // the client; O_CLOEXEC closes it when a program is executed.
        workingFolder = open(manifest.getConfigDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    void TearDown() override
    {
        close(workingFolder);
        ClientProxyTest::TearDown();
    }
    // Runs launchClient in a child process, as the launcher would at the end of a run.
    int launchInChild()
    {
        // Forked so that launchClient and endRun act on a copy of this process, as at the end of a
        // real run, while the test process goes on; _exit leaves without running this process's
        // exit handlers.
        const pid_t child = fork();
        if (child == 0) {
            _exit(endRun(params, launchClient(&params, manifest, workingFolder)));
        }
        int status = 0;
        waitpid(child, &status, 0);
        // -1 when the child did not exit normally, for example when a signal ended it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string waitForRecord() const
    {
        // Polls for at most 500 × 10 ms, about five seconds, because the detached client can still
        // be running after launchInChild has returned; with no record, readTextFile gets a missing
        // file.
        for (int i = 0; i < 500 && !fs::exists(recordPath); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return readTextFile(recordPath);
    }

    RuntimeManifest manifest;
    std::string clientPath;
    std::string recordPath;
    int workingFolder = -1;
};

}  // namespace

TEST_F(LaunchClientTest, StartsTheClientDetachedWithItsArgumentsFolderAndProxy)
{
    // Decodes to four arguments: -x, "a b" with its quotes, --display and :1.
    params.launch.clientArguments = "-x%20%22a%20b%22%20--display%20:1";
    params.launch.clientProxy = "none";
    // Descriptor 57 is opened without close-on-exec, so the forked child inherits it; the record
    // must not list it, so launchClient must keep such descriptors from the client.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_EQ(dup2(leaked, 57), 57);

    EXPECT_EQ(launchInChild(), 0);
    const std::string record = waitForRecord();
    close(57);
    close(leaked);

    EXPECT_NE(record.find("arg=-x\narg=\"a b\"\narg=--display\narg=:1\n"), std::string::npos) << record;
    EXPECT_NE(record.find("cwd=" + fs::canonical(manifest.getConfigDir()).string() + "\n"),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("proxy=direct://\n"), std::string::npos) << record;
    const size_t session = record.find("session=");
    ASSERT_NE(session, std::string::npos);
    const std::string sessionLine = record.substr(session, record.find('\n', session) - session);
    // "session=" is 8 characters, so this compares the session id with the pid; they are equal
    // only when the client leads a session of its own.
    EXPECT_EQ(sessionLine.substr(8, sessionLine.find(' ') - 8), sessionLine.substr(sessionLine.find("pid=") + 4));
    EXPECT_EQ(record.find("fd=57\n"), std::string::npos) << record;
    EXPECT_NE(logText().find("Argv[1] = -x"), std::string::npos);
    // The child's run reached endRun's closing line even though launchInChild returned 0.
    EXPECT_NE(logText().find("Zemlauncher finished. exit status = -1"), std::string::npos);
}

// The failure comes back to the caller, which reports it once; this process goes on.
TEST_F(LaunchClientTest, AClientThatCannotBeExecutedIsReturnedAsTheOutcome)
{
    // Without execute permission, exec fails with EACCES.
    chmod(clientPath.c_str(), 0644);
    const Outcome outcome = launchClient(&params, manifest, workingFolder);
    EXPECT_TRUE(outcome.ends);
    EXPECT_EQ(outcome.status, 255);
    EXPECT_TRUE(outcome.postsEvent);
    EXPECT_EQ(outcome.eventType, kEventEndLaunchError);
    EXPECT_EQ(outcome.eventCode, EACCES);
    // Shown as the run's other failures are: in a box, or on standard error without a display.
    EXPECT_EQ(outcome.box, BoxRule::kAlways);
    const std::string message = "The client " + clientPath + " cannot be executed: " + strerror(EACCES) + ".\n";
    EXPECT_EQ(messageText(outcome.message), message);
    EXPECT_EQ(messageText(outcome.logText), "Error zemc did not start. status = -1\n" + message);
    // The failure line is carried in outcome.logText but not yet logged, so the caller that
    // reports the outcome logs it just once.
    EXPECT_EQ(logText().find("Error zemc did not start."), std::string::npos);
}

// Through endRun the same failure ends the child with 255 and is logged, without the finished
// line; no record appears because the script never ran.
TEST_F(LaunchClientTest, AClientThatCannotBeExecutedEndsTheRunWith255)
{
    chmod(clientPath.c_str(), 0644);
    EXPECT_EQ(launchInChild(), 255);
    EXPECT_NE(logText().find("Error zemc did not start. status = -1"), std::string::npos);
    EXPECT_EQ(logText().find("Zemlauncher finished."), std::string::npos);
    EXPECT_FALSE(fs::exists(recordPath));
}

// Whoever renames the checked folder and makes another at its path does not choose where the
// client runs.
TEST_F(LaunchClientTest, TheClientRunsInTheFolderThatWasCheckedNotWhatItsPathNamesNow)
{
    // The config folder's path ends in a separator, dropped so that rename gets the folder's own
    // name.
    std::string folder = manifest.getConfigDir();
    folder.pop_back();
    const std::string checked = folder + ".checked";
    // The descriptor opened in SetUp follows the folder to its new name, while a new empty folder
    // takes the old path.
    fs::rename(folder, checked);
    fs::create_directories(folder);

    EXPECT_EQ(launchInChild(), 0);
    const std::string record = waitForRecord();
    // The record's working folder is the renamed one: launchClient runs the client where the
    // descriptor points rather than resolving the path again.
    EXPECT_NE(record.find("cwd=" + fs::canonical(checked).string() + "\n"), std::string::npos) << record;
}

TEST_F(LaunchClientTest, AWorkingFolderOthersCanChangeIsRefusedNamingWhatLetsThemChangeIt)
{
    // The run's config folder, without its trailing separator, as the expected message names it.
    std::string config = params.storage.configFolder;
    config.pop_back();
    const std::string canChange = "can be changed by other users";
    const struct {
        const char* what;
        std::string openedToAll;
        std::string reason;
    } cases[] = {
        {"the working folder itself", manifest.getConfigDir(),
         canChange + " (owner " + messageText(ownerText(geteuid())) + ")"},
        // Judged when the run started, and changed since.
        {"the config folder it lies in", config, "lies in " + config + ", which " + canChange},
    };
    for (const auto& c : cases) {
        // Opened to all users for this call only and restored right after, before any expectation,
        // so a failing case leaves nothing writable and the next case changes only its own folder.
        chmod(c.openedToAll.c_str(), 0777);
        int descriptor = -1;
        const Outcome outcome = createConfigWorkingDir(params, manifest, descriptor);
        chmod(c.openedToAll.c_str(), 0755);
        // A refused folder gives back no descriptor and ends the run with status 2; the message
        // names the folder and what lets others change it.
        EXPECT_EQ(descriptor, -1) << c.what;
        EXPECT_TRUE(outcome.ends) << c.what;
        EXPECT_EQ(outcome.status, 2) << c.what;
        const std::string message = messageText(outcome.message);
        EXPECT_NE(message.find("The folder " + manifest.getConfigDir() + " " + c.reason), std::string::npos)
            << c.what << ": " << message;
        // Closes a descriptor in case one came back, so a failing case does not leak it into the
        // next.
        if (descriptor >= 0)
            close(descriptor);
    }
}
