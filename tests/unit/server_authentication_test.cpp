#include <gtest/gtest.h>

#include <curl/curl.h>
#include <string>
#include <vector>

#include "buildinputs.h"
#include "core/launchparams.h"
#include "core/urlparts.h"
#include "server/authentication.h"
#include "server/digest.h"
#include "server/transfer.h"
#include "capturedlog.h"

namespace {

struct AuthenticationRun {
    LaunchParams params;
    Transfer transfer;

    AuthenticationRun()
    {
        // Each run points params at its own Transfer, so no two table rows share one.
        params.transfer = &transfer;
        params.credentials.userName = "alice";
        params.credentials.credentialItem2 = "s3cret";
        // The default URL in headerLines has no port, yet it matches this origin because urlOrigin
        // fills in 443 for https.
        params.site.credentialOrigin = "https://site:443";
    }

    std::vector<std::string> headerLines(const std::string& url = "https://site/zem/api/v1/launch")
    {
        // The list starts empty and applyAuthentication appends to it. Each line is copied out
        // before the list is freed, so the strings outlive it.
        curl_slist* headers = nullptr;
        applyAuthentication(&params, headers, url);
        std::vector<std::string> lines;
        for (const curl_slist* item = headers; item != nullptr; item = item->next)
            lines.emplace_back(item->data);
        curl_slist_free_all(headers);
        return lines;
    }
};

}  // namespace

// The lengths 55, 56, 63 and 64 straddle SHA-1 padding: 55 bytes plus the 0x80 byte and the 8-byte
// length fill one 64-byte block exactly, while 56 bytes push the length into a second block.
TEST(Digest, Sha1OfStandardVectorsAndBlockBoundaries)
{
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sha1Hex(c.text), c.digest) << c.text.size();
}

TEST(Digest, AuthorizationHeaderForKnownInputs)
{
    // The digests in the table hold only for the default build key, so another key skips the test
    // instead of failing it.
    if (std::string(kDigestKey) != "zemdigestkey")
        GTEST_SKIP() << "the digests below belong to the default build key";
    const struct {
        const char* user;
        const char* item2;
        const char* line;
    } cases[] = {
        {"alice", "s3cret", "Authorization: ZEM dcfebeb6a70f5543d458ee130341750db696d810"},
        {"", "", "Authorization: ZEM 422417b9846a45b70b0fa7c28800356cc22fa077"},
        {"a b", "x/y", "Authorization: ZEM 43f61da518c6d2dfce2f34350f11069d4b9202dd"},
    };
    for (const auto& c : cases) {
        LaunchParams params;
        params.credentials.userName = c.user;
        params.credentials.credentialItem2 = c.item2;
        EXPECT_EQ(buildZemAuthorizationHeader(&params), c.line);
    }
}

// Going by the rows, each ';'-separated pair becomes one cookie-file line: host, FALSE, /, FALSE,
// 0, name, value. Spaces around a pair are trimmed, and the value is split at the first '=' only,
// so b=x=y keeps x=y. A bare name gets an empty value. A tab in the text, an empty cookie string
// or an empty host gives no lines at all.
TEST(SiteCookie, OneLineForEachCookieBoundToTheHost)
{
    const struct {
        const char* host;
        const char* cookies;
        std::vector<std::string> lines;
    } cases[] = {
        {"site", "sid=abc", {"site\tFALSE\t/\tFALSE\t0\tsid\tabc"}},
        {"127.0.0.1", " a=1 ; b=x=y;", {"127.0.0.1\tFALSE\t/\tFALSE\t0\ta\t1", "127.0.0.1\tFALSE\t/\tFALSE\t0\tb\tx=y"}},
        {"site", "bare", {"site\tFALSE\t/\tFALSE\t0\tbare\t"}},
        {"site", "a=1\tevil.example\tTRUE", {}},
        {"site", "", {}},
        {"", "a=1", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(siteCookieLines(c.host, c.cookies), c.lines) << c.cookies;
}

TEST(Authentication, ModeAndVersionGateDecideTheHeaderLines)
{
    // The digest line is computed from kDigestKey itself, so this test holds for any build key.
    const std::string digestLine = "Authorization: ZEM " + sha1Hex(std::string(kDigestKey) + "alice/s3cret");
    const std::vector<std::string> headerAuthLines{"X-A: 1", "X-B: 2"};
    const struct {
        const char* version;
        Flag headerAuth;
        std::vector<std::string> lines;
        Flag basicAuth;
        Flag kerberosAuth;
        const char* apiKey;
        std::vector<std::string> expected;
    } cases[] = {
        {"", 0, {}, 0, 0, "", {digestLine}},
        {"12.0.2", 0, {}, 0, 0, "", {digestLine}},
        {"12.1", 0, {}, 0, 0, "", {digestLine}},
        {"12.0.1", 0, {}, 0, 0, "", {}},
        {"12.0.1", 1, headerAuthLines, 0, 0, "", {}},
        {"", 1, headerAuthLines, 1, 0, "", headerAuthLines},
        {"", 1, {}, 1, 0, "", {}},
        {"", 0, {}, 1, 0, "key", {}},
        {"", 0, {}, 0, 1, "key", {}},
        {"", 0, {}, 0, 0, "key",
         {"Content-Type: application/x-www-form-urlencoded", "Authorization: ZEM key"}},
    };
    // Going by the rows: with no other mode, the digest line is sent for an empty required version
    // and for 12.0.2 or 12.1, but not for 12.0.1. Header lines are sent with basicAuth and a
    // version-free run. An API key alone adds a Content-Type line and then the key line. Basic or
    // Kerberos mode with an API key sends nothing.
    for (const auto& c : cases) {
        AuthenticationRun run;
        parseVersionNumber(run.params.versions.requiredVersion, c.version);
        run.params.credentials.headerAuth = c.headerAuth;
        run.params.credentials.headerAuthLines = c.lines;
        run.params.credentials.basicAuth = c.basicAuth;
        run.params.credentials.kerberosAuth = c.kerberosAuth;
        run.params.credentials.apiKey = c.apiKey;
        EXPECT_EQ(run.headerLines(), c.expected) << c.version << " " << c.headerAuth << c.basicAuth << c.kerberosAuth;
    }
}

TEST(Authentication, ApiKeysAreUsedInTurnAndNeverLogged)
{
    CapturedLog log;
    AuthenticationRun run;
    // Debug output is on, yet the expected log shows each key only as twenty stars, whatever its
    // length.
    run.params.flags.debugVerbose = 1;
    run.params.credentials.apiKey = "first,second,third";
    run.params.credentials.apiKeys = {"third", "second", "first"};
    std::vector<std::string> used;
    // The key line is the last one added, after Content-Type, so back() picks it out.
    for (int i = 0; i < 4; ++i)
        used.push_back(run.headerLines().back());
    // The first three requests use each key once, in the order written in apiKey. The fourth
    // request stays on the last key.
    EXPECT_EQ(used, (std::vector<std::string>{"Authorization: ZEM first", "Authorization: ZEM second",
                                              "Authorization: ZEM third", "Authorization: ZEM third"}));
    const std::string stars(20, '*');
    EXPECT_EQ(log.text(), "Switching to next Token - " + stars + ".\nSwitching to next Token - " + stars +
                              ".\nReached last Token provided - " + stars + ".\nReached last Token provided - " +
                              stars + ".\n");
}

TEST(Authentication, TheUsersCredentialsStayWithTheSiteTheyWereGivenFor)
{
    const struct {
        const char* url;
        bool sent;
    } cases[] = {
        {"https://SITE:443/zem/packages/rt.xml", true},
        {"https://site/zem/api", true},
        {"http://site/zem/packages/rt.zip", false},
        {"https://site:8443/zem/api", false},
        {"https://other/zem/api", false},
        {"https://site@other/zem/api", false},
        {"", false},
    };
    // A URL gets the credentials only if its scheme, host (compared without case) and port
    // (explicit, or the scheme's default) match the origin. Plain http, another port, another
    // host, a user-info prefix that hides another host, and an empty URL all get nothing. Header
    // mode adds one line; API-key mode adds two.
    for (const auto& c : cases) {
        AuthenticationRun run;
        run.params.credentials.headerAuth = 1;
        run.params.credentials.headerAuthLines = {"X-Token: t0ken"};
        EXPECT_EQ(run.headerLines(c.url).size(), c.sent ? 1u : 0u) << c.url;
        run.params.credentials.headerAuth = 0;
        run.params.credentials.apiKey = "key";
        EXPECT_EQ(run.headerLines(c.url).size(), c.sent ? 2u : 0u) << c.url;
    }
    // Without a site named by the user, nothing of the user's is sent anywhere.
    AuthenticationRun unnamed;
    unnamed.params.site.credentialOrigin.clear();
    unnamed.params.credentials.apiKey = "key";
    EXPECT_TRUE(unnamed.headerLines().empty());
}

TEST(Authentication, OriginsFillInTheSchemesPort)
{
    // urlOrigin lowercases the scheme and host, drops user info, path and query, and writes the
    // scheme's default port when none is given or the port is 0. Text with no scheme gives an
    // empty origin.
    EXPECT_EQ(urlOrigin("HTTPS://Site.Example/zem"), "https://site.example:443");
    EXPECT_EQ(urlOrigin("http://user:pw@127.0.0.1:8080/x?y"), "http://127.0.0.1:8080");
    EXPECT_EQ(urlOrigin("http://site:0/"), "http://site:80");
    EXPECT_EQ(urlOrigin("site/zem"), "");
}
