#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/downloads.h"
#include "runtimetesting.h"

namespace fs = std::filesystem;

TEST(PackageUrls, FormedFromTheSiteWithTheSessionIdEncoded)
{
    const struct {
        const char* siteUrl;
        const char* scheme;
        const char* port;
        Flag zemui;
        const char* sessionId;
        Flag bare;
        const char* expected;
    } cases[] = {
        {"", "https", "443", 0, "", 0, "https://site:443/zem/packages/rt.xml"},
        {"", "https", "443", 0, "", 1, "https://site:443/packages/rt.xml"},
        {"", "http", "80", 1, "", 0, "http://site:80/zemui/packages/rt.xml"},
        {"", "http", "", 0, "", 0, "http://site:0/zem/packages/rt.xml"},
        {"https://other:8443/zem", "https", "443", 0, "", 1, "https://other:8443/zem/packages/rt.xml"},
        {"", "https", "443", 0, "a b&c=d/e", 0, "https://site:443/zem/packages/rt.xml?xsessionid=a%20b%26c%3Dd%2Fe"},
        {"", "https", "443", 0, "abc", 1, "https://site:443/packages/rt.xml?xsessionid=abc"},
    };
    for (const auto& c : cases) {
        LaunchParams params;
        params.site.siteUrl = c.siteUrl;
        params.site.serverScheme = c.scheme;
        params.site.serverHost = "site";
        params.site.serverPort = c.port;
        params.site.zemuiPath = c.zemui;
        params.credentials.credentialItem4 = c.sessionId;
        EXPECT_EQ(buildPackageUrl(params, c.bare, "rt.xml"), c.expected);
    }
}

TEST(PackageUrls, LauncherPackagesLieBelowTheirOwnFolder)
{
    LaunchParams params;
    params.site.serverScheme = "https";
    params.site.serverHost = "site";
    params.site.serverPort = "443";
    EXPECT_EQ(launcherPackageUrl(params, "zemlauncher-12.5-linux-x64.zip"),
              "https://site:443/zem/packages/launcher/zemlauncher-12.5-linux-x64.zip");
    params.credentials.credentialItem4 = "s1";
    EXPECT_EQ(launcherPackageUrl(params, "p.zip"), "https://site:443/zem/packages/launcher/p.zip?xsessionid=s1");
}

TEST(PackageUrls, SessionIdsAreHiddenForTheLog)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"https://site/zem/packages/rt.xml", "https://site/zem/packages/rt.xml"},
        {"https://site/p/rt.xml?xsessionid=a%20b", "https://site/p/rt.xml?xsessionid=********"},
        {"[u?xsessionid=abc, v?xsessionid=def] Error", "[u?xsessionid=********, v?xsessionid=********] Error"},
        {"GET /p?xsessionid=abc&x=1 HTTP/1.1\r\n", "GET /p?xsessionid=********&x=1 HTTP/1.1\r\n"},
        {"u?xsessionid=", "u?xsessionid=********"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskPackageUrl(c.text), c.expected) << c.text;
}

TEST(FailedDownloadStatus, TheFailingOperationsErrnoElseTwo)
{
    EXPECT_EQ(downloadFailureStatus(DownloadStatus{2, 0}), 2);
    EXPECT_EQ(downloadFailureStatus(DownloadStatus{2, 21}), 21);
}

using DownloadFiles = RuntimeTest;

TEST_F(DownloadFiles, WithoutAHandleNothingIsTouchedButTheErrorFile)
{
    const std::string target = temp / "rt.xml";
    writeTextFile(target, "kept");
    writeTextFile(target + ".downloaderror", "old body");
    DownloadStatus status{404, 0};
    EXPECT_EQ(downloadFile(params, "http://127.0.0.1:9/zem/packages/rt.xml", target, status), 0);
    EXPECT_EQ(readTextFile(target), "kept");
    EXPECT_FALSE(fs::exists(target + ".downloaderror"));
    EXPECT_EQ(status.code, 404);
}

TEST_F(DownloadFiles, CopyMovesTheFile)
{
    const std::string source = temp / "body.part";
    const std::string destination = temp / "rt.xml.downloaderror";
    const std::string body(10000, 'b');
    writeTextFile(source, body);
    copyFile(source, destination);
    EXPECT_EQ(readTextFile(destination), body);
    EXPECT_FALSE(fs::exists(source));
}

TEST_F(DownloadFiles, CopyToAnUnwritableDestinationDropsTheSource)
{
    const std::string source = temp / "body.part";
    const std::string destination = temp / "folder";
    fs::create_directory(destination);
    writeTextFile(source, "body");
    copyFile(source, destination);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_TRUE(fs::is_directory(destination));
}

TEST(StallWatchTest, ADripStallsOnceAWholeWindowBroughtTooLittle)
{
    // 2 bytes a second: still young at 59 s, stalled from the first full window on.
    StallWatch drip = makeStallWatch();
    bool stalled = false;
    for (int64_t second = 0; second < 60; ++second)
        stalled = stalled || isStalled(drip, second * 1000, static_cast<uint64_t>(second) * 2);
    EXPECT_FALSE(stalled);
    EXPECT_TRUE(isStalled(drip, 60 * 1000, 120));

    // Nothing for 70 s, then a burst: a window with enough bytes goes on, the next quiet one stalls.
    StallWatch burst = makeStallWatch();
    for (int64_t second = 0; second <= 70; ++second)
        isStalled(burst, second * 1000, 0);
    EXPECT_FALSE(isStalled(burst, 71 * 1000, 61440));
    EXPECT_TRUE(isStalled(burst, 131 * 1000, 61440));
}

TEST(StallWatchTest, ASlowButSteadyLineNeverStalls)
{
    // 35 MB at a little over 1 KiB/s, sampled several times a second.
    StallWatch watch = makeStallWatch();
    uint64_t received = 0;
    for (int64_t milliseconds = 0; received < 35'000'000; milliseconds += 250) {
        received += 260;
        ASSERT_FALSE(isStalled(watch, milliseconds, received)) << milliseconds;
    }
    EXPECT_LE(watch.samples.size(), 62u);
}
