/*
 * Tests how LaunchParams turns its site, version, storage and selection fields into server URLs, a
 * version gate, a runtime folder and a session id. It also checks the defaults of the single
 * shared instance that getLaunchParams returns, and runs endRun in a forked child to see the
 * output, log footer and exit code a finished run leaves. Apart from that shared instance, each
 * table case fills a fresh LaunchParams.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "core/launchparams.h"
#include "core/log.h"
#include "core/run/outcomereport.h"
#include "tempfolder.h"

TEST(LaunchParams, ServerBaseUrl)
{
    struct Case {
        const char* siteUrl;
        const char* scheme;
        const char* port;
        Flag zemuiPath;
        Flag bare;
        const char* expected;
    };
    // Ports are read as a leading number, so an empty or non-numeric port gives 0 and "81abc"
    // gives 81; zemuiPath picks "/zemui" over "/zem", and bare leaves the path out. A site URL is
    // returned as given, trailing slash included, with scheme, port and both flags ignored.
    const Case cases[] = {
        {"", "http", "", 0, 0, "http://h:0/zem"},
        {"", "https", "443", 0, 0, "https://h:443/zem"},
        {"", "http", "8080", 1, 0, "http://h:8080/zemui"},
        {"", "http", "8080", 1, 1, "http://h:8080"},
        {"", "https", "8443", 0, 1, "https://h:8443"},
        {"", "http", "x", 0, 0, "http://h:0/zem"},
        {"", "http", "81abc", 0, 0, "http://h:81/zem"},
        {"https://site.example/base/", "http", "80", 0, 1, "https://site.example/base/"},
        {"https://site.example", "http", "80", 1, 0, "https://site.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        LaunchParams params;
        params.site.siteUrl = c.siteUrl;
        params.site.serverScheme = c.scheme;
        params.site.serverHost = "h";
        params.site.serverPort = c.port;
        params.site.zemuiPath = c.zemuiPath;
        EXPECT_EQ(getServerBaseUrl(params, c.bare), c.expected);
    }
}

// One builder makes every site address: the REST API's, the packages' and the origin's.
TEST(LaunchParams, ServerAddressAndApiUrl)
{
    struct Case {
        const char* siteUrl;
        const char* port;
        PortPart portPart;
        const char* address;
        const char* apiUrl;
    };
    // kAlways writes the port even when it is 0, while kWhenPositive leaves out an empty or zero
    // port. A site URL replaces the base of the API URL but not the address, which still comes
    // from scheme, host and port.
    const Case cases[] = {
        {"", "8443", PortPart::kAlways, "https://h:8443", "https://h:8443/zem/api/v2/x"},
        {"", "", PortPart::kAlways, "https://h:0", "https://h:0/zem/api/v2/x"},
        {"", "81abc", PortPart::kAlways, "https://h:81", "https://h:81/zem/api/v2/x"},
        {"", "8443", PortPart::kWhenPositive, "https://h:8443", "https://h:8443/zem/api/v2/x"},
        {"", "", PortPart::kWhenPositive, "https://h", "https://h/zem/api/v2/x"},
        {"", "0", PortPart::kWhenPositive, "https://h", "https://h/zem/api/v2/x"},
        {"https://portal.example/base", "8443", PortPart::kAlways, "https://h:8443",
         "https://portal.example/base/api/v2/x"},
        {"https://portal.example/base", "", PortPart::kWhenPositive, "https://h",
         "https://portal.example/base/api/v2/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apiUrl);
        LaunchParams params;
        params.site.siteUrl = c.siteUrl;
        params.site.serverScheme = "https";
        params.site.serverHost = "h";
        params.site.serverPort = c.port;
        params.site.zemuiPath = 1;  // the REST API is always below "/zem"
        EXPECT_EQ(getServerAddress(params, c.portPart), c.address);
        EXPECT_EQ(getServerApiUrl(params, "v2/x", c.portPart), c.apiUrl);
    }
}

TEST(LaunchParams, EncodingGate)
{
    struct Case {
        const char* required;
        bool met;
    } cases[] = {
        {"", true}, {"12.0.2", true}, {"12.0.3", true}, {"13", true}, {"12.0.1.9999", false}, {"11.9", false},
    };
    for (const Case& c : cases) {
        LaunchParams params;
        parseVersionNumber(params.versions.requiredVersion, c.required);
        EXPECT_EQ(meetsEncodingGate(params), c.met) << c.required;
    }
}

TEST(LaunchParams, RuntimeRootFollowsTheSecureScheme)
{
    struct Case {
        Flag secureScheme;
        int32_t secureMode;
        const char* expected;
    };
    // The secure folder is chosen when the scheme is secure or the mode is 2 or 3; modes 0, 1 and
    // 4 without a secure scheme keep the normal folder.
    const Case cases[] = {
        {0, 1, "/normal/"}, {1, 1, "/secure/"}, {0, 2, "/secure/"}, {0, 3, "/secure/"},
        {1, 3, "/secure/"}, {0, 0, "/normal/"}, {0, 4, "/normal/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scheme " << c.secureScheme << " mode " << c.secureMode);
        LaunchParams params;
        params.storage.binaryStorageFolder = "/normal/";
        params.storage.installDir = "/secure/";
        params.site.secureScheme = c.secureScheme;
        params.storage.secureMode = c.secureMode;
        EXPECT_EQ(getRuntimeRoot(params), c.expected);
    }
}

TEST(LaunchParams, ReuseSessionIdPrefersTheSharedSession)
{
    struct Case {
        const char* shared;
        const char* suspended;
        const char* sessionId;
        const char* expected;
    };
    // A shared session wins over a suspended one, which wins over the given id; with none set the
    // id is empty.
    const Case cases[] = {
        {"shared", "suspended", "given", "shared"},
        {"", "suspended", "given", "suspended"},
        {"", "", "given", "given"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        LaunchParams params;
        params.selections.chosenSharedSession.id = c.shared;
        params.selections.chosenSuspendedSession.id = c.suspended;
        params.selections.sessionId = c.sessionId;
        EXPECT_EQ(getReuseSessionId(params), c.expected);
    }
}

TEST(LaunchParams, CreatedWithTheGateVersionsAndPlatforms)
{
    const LaunchParams& params = getLaunchParams();
    // getLaunchParams returns the same object on every call.
    EXPECT_EQ(&params, &getLaunchParams());
    EXPECT_EQ(params.versions.encodingGateVersion.text, "12.0.2");
    EXPECT_EQ(params.versions.encodingGateVersion.pattern, "%u.%u.%u");
    EXPECT_EQ(params.versions.digestGateVersion.text, "12.0.3.6798");
    EXPECT_EQ(params.versions.requiredVersion.text, "");
    EXPECT_EQ(params.launch.platform, "linux-x64");
    EXPECT_EQ(params.launch.launcherPlatform, "linux-x64");
    EXPECT_EQ(params.flags.httpsDefault, 1);
}

// Ends a run in a child, as main does, whose standard output is a pipe: buffered output must survive.
TEST(LaunchParams, TheEndOfARunFlushesOutputWritesTheFooterAndEndsWithTheLowByte)
{
    // The exit code is the low byte of the status, so -1 exits with 255 and 256 + 5 with 5.
    for (const int status : {-1, 0, 3, 256 + 5}) {
        SCOPED_TRACE(status);
        TempFolder temp;
        ASSERT_FALSE(temp.path.empty());
        const std::string logPath = temp / "launcher.log";
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        // Flushing before fork stops text already buffered in the parent from also being written
        // by the child.
        fflush(stdout);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            dup2(pipeEnds[1], STDOUT_FILENO);
            launcherLog().path = logPath;
            // Without a line end this text stays in the stdio buffer of a pipe until flushed, so
            // the output shows whether it survived the end of the run.
            fputs("query output without a line end", stdout);
            exit(endRun(getLaunchParams(), endsWith(status)));
        }
        // The parent closes its write end, so the reads below see end of file once the child has
        // exited.
        close(pipeEnds[1]);
        std::string output;
        char buffer[256];
        for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<size_t>(n));
        close(pipeEnds[0]);
        int waitStatus = 0;
        ASSERT_EQ(waitpid(child, &waitStatus, 0), child);
        ASSERT_TRUE(WIFEXITED(waitStatus));
        EXPECT_EQ(WEXITSTATUS(waitStatus), status & 0xFF);
        EXPECT_EQ(output, "query output without a line end");
        // The log footer uses CR LF line ends.
        EXPECT_NE(readTextFile(logPath).find("Complete\r\n===============================\r\n"), std::string::npos);
    }
}
