/*
 * Tests for reading launch URLs. They cover the string-cutting helpers, splitting a URL into
 * LaunchUrlParams fields, unwrapping encoded values, and applying a whole URL to LaunchParams
 * through readLaunchUrl and then announceLaunchUrl. applyUrl is the shared path for the apply
 * tests. It reads the URL with stdout captured and checks that reading printed nothing, left the
 * process environment unchanged and started no transfer. It then captures the announcement as the
 * summary. Most cases start from fresh LaunchParams; a few reuse one object on purpose to show
 * what a second URL keeps or replaces.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "capturedlog.h"
#include "environmentsnapshot.h"
#include "core/launchparams.h"
#include "core/launchurl.h"
#include "core/launchurlparse.h"
#include "core/log.h"

namespace {

// Each call gives default-constructed LaunchParams, so no field set by an earlier case leaks into
// the next; tests reassign the pointer to reset between steps.
std::unique_ptr<LaunchParams> freshParams()
{
    return std::make_unique<LaunchParams>();
}

// Applies a URL with the summary captured; the log stays quiet.
struct Applied {
    // The reading's accepted value: the tables expect 1 when the URL is taken and 0 when it is
    // refused.
    int answer;
    // Everything announceLaunchUrl printed; the tables expect it empty when the URL was refused or
    // its action is 0.
    std::string summary;
};

// Reads a URL, which must print nothing and leave the environment alone, then announces it
// with the summary captured; the log stays quiet.
Applied applyUrl(LaunchParams& params, const std::string& url, LaunchUrlReading* seen = nullptr)
{
    const LogLevelScope quiet(0);
    // The snapshot is taken before reading, so any variable readLaunchUrl sets or clears shows up
    // as a mismatch.
    const std::vector<std::string> environmentBefore = environmentSnapshot();
    testing::internal::CaptureStdout();
    const LaunchUrlReading reading = readLaunchUrl(params, url);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << url;
    EXPECT_EQ(environmentSnapshot(), environmentBefore) << url;
    // Reading alone must never start a transfer; this holds for refused URLs too.
    EXPECT_EQ(params.transfer, nullptr) << url;
    // Optional copy-out for tests that inspect reachesSite and namesAction rather than only the
    // answer.
    if (seen != nullptr)
        *seen = reading;
    // A second capture separates the announcement from the reading, so the summary holds only
    // announceLaunchUrl's output.
    testing::internal::CaptureStdout();
    announceLaunchUrl(params, reading);
    return {reading.accepted, testing::internal::GetCapturedStdout()};
}

// takeToken returns the text before the first separator and leaves the text after it; afterFirst
// returns the text after it and leaves the text before it. Only the first occurrence counts:
// "host:1:2" cut at ":" gives "host" and "1:2". With no separator, both return empty and leave the
// text whole.
TEST(LaunchUrlCutting, TakeTokenAndAfterFirst)
{
    struct Case {
        std::string text, separator, token, tokenRest, after, afterRest;
    } cases[] = {
        {"a://b", "://", "a", "b", "b", "a"},
        {"host:1:2", ":", "host", "1:2", "1:2", "host"},
        {"no-separator", "?", "", "no-separator", "", "no-separator"},
        {"?x", "?", "", "x", "x", ""},
        {"x?", "?", "x", "", "", "x"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(takeToken(text, c.separator), c.token) << c.text;
        EXPECT_EQ(text, c.tokenRest) << c.text;
        // Reset, because takeToken has already cut text in place.
        text = c.text;
        EXPECT_EQ(afterFirst(text, c.separator), c.after) << c.text;
        EXPECT_EQ(text, c.afterRest) << c.text;
    }
}

// One URL carries every known key. Each value lands in its own field, protocol and param2 are also
// split on '/' into pieces, and the bare key "free" goes to extraParams.
TEST(LaunchUrlSplit, EveryKeyLandsInItsField)
{
    // The space in "-x y" is kept as written, since no percent-decoding is needed for it to
    // survive the split.
    std::string url =
        "zem12://site.example:8443/launch?param1=-x y&param2=md5&version=12.5&requires=rt1&protocol=S/u/i2/i3/i4"
        "&profileid=P&sessionid=S1&zem_proxy=cp&zem_suri=su&zemlauncher_proxy=lp&dashlang=en&subaction=sa&free";
    const LaunchUrlParams p = parseLaunchUrlParams(url);
    EXPECT_EQ(p.scheme, "zem12");
    EXPECT_EQ(p.host, "site.example");
    EXPECT_EQ(p.port, "8443");
    EXPECT_EQ(p.actionPath, "launch");
    EXPECT_EQ(p.param1, "-x y");
    EXPECT_EQ(p.param2, "md5");
    EXPECT_EQ(p.version, "12.5");
    EXPECT_EQ(p.requiresParam, "rt1");
    EXPECT_EQ(p.protocol, "S/u/i2/i3/i4");
    EXPECT_EQ(p.protocolPieces, (std::vector<std::string>{"S", "u", "i2", "i3", "i4"}));
    EXPECT_EQ(p.param2Pieces, (std::vector<std::string>{"md5"}));
    EXPECT_EQ(p.profileIdParam, "P");
    EXPECT_EQ(p.sessionIdParam, "S1");
    EXPECT_EQ(p.proxyParam, "cp");
    EXPECT_EQ(p.serverUriParam, "su");
    EXPECT_EQ(p.launcherProxyParam, "lp");
    EXPECT_EQ(p.subaction, "sa");
    EXPECT_EQ(p.extraParams, "free");  // dashlang is taken, not passed on
}

// Port falls back to "0" when it is absent or unreadable: "h:x" gives "0", while "h: 42" gives
// "42". Leading and trailing '&' are dropped, but an empty pair in the middle stays in extra
// ("a&&b").
TEST(LaunchUrlSplit, ShapesOfTheUrl)
{
    // More shapes: a doubled slash after the host leaves one slash in actionPath. Without '?',
    // "launch" becomes extra and actionPath is empty. Without "://" the scheme is empty. Without a
    // '/' after the host, "h" becomes actionPath and host is empty.
    struct Case {
        std::string url, scheme, host, port, actionPath, extra;
    } cases[] = {
        {"zem12://h/launch?a&&b", "zem12", "h", "0", "launch", "a&&b"},
        {"zem12://h/launch?&a", "zem12", "h", "0", "launch", "a"},
        {"zem12://h/launch?a&", "zem12", "h", "0", "launch", "a"},
        {"zem12://h:x/launch?", "zem12", "h", "0", "launch", ""},
        {"zem12://h: 42/launch?", "zem12", "h", "42", "launch", ""},
        {"zem12://h//launch?a", "zem12", "h", "0", "/launch", "a"},
        {"zem12://h/launch", "zem12", "h", "0", "", "launch"},
        {"h/launch?a", "", "h", "0", "launch", "a"},
        {"zem12://h?a", "zem12", "", "0", "h", "a"},
    };
    for (const Case& c : cases) {
        std::string url = c.url;
        const LaunchUrlParams p = parseLaunchUrlParams(url);
        EXPECT_EQ(p.scheme, c.scheme) << c.url;
        EXPECT_EQ(p.host, c.host) << c.url;
        EXPECT_EQ(p.port, c.port) << c.url;
        EXPECT_EQ(p.actionPath, c.actionPath) << c.url;
        EXPECT_EQ(p.extraParams, c.extra) << c.url;
    }
}

// A repeated key keeps its last value, and pieces are replaced rather than appended: protocol
// "S/a/b" then "D/c" leaves {"D","c"}.
TEST(LaunchUrlSplit, RepeatedKeyKeepsItsLastValueAndListsAreReplaced)
{
    std::string url = "zem12://h/launch?protocol=S/a/b&param1=x&protocol=D/c&param1=y";
    const LaunchUrlParams p = parseLaunchUrlParams(url);
    EXPECT_EQ(p.param1, "y");
    EXPECT_EQ(p.protocolPieces, (std::vector<std::string>{"D", "c"}));
}

// Plain text passes through. An enc{...} value, with braces written literally or as uppercase
// %7B/%7D, decodes its inside to the expected column. A bare {...} gives its inside undecoded, and
// text around the braces is dropped ("x%7Babc%7Dy" gives "abc"). A missing brace, lowercase
// escapes, a rejected inner character or a bare "enc" all give "".
TEST(LaunchUrlValues, Unwrapping)
{
    struct Case {
        std::string value, expected;
    } cases[] = {
        {"plain", "plain"},       {"enc{YWJj}", "abc"},   {"enc%7BYWJj%7D", "abc"}, {"{abc}", "abc"},
        {"x%7Babc%7Dy", "abc"},   {"enc", ""},            {"enc{", ""},             {"enc{YWJj", ""},
        {"enc{YWJj!}", ""},       {"{abc", ""},           {"enc%7bYWJj%7d", ""},    {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unwrapUrlValue(c.value), c.expected) << c.value;
}

// With the required version empty or at least 12.0.2, all four credential items are unwrapped.
// Below it (12.0.1, 11), the user name and item2 come back raw, and items 3 and 4 are empty.
TEST(LaunchUrlValues, CredentialItemsFollowTheVersionGate)
{
    struct Case {
        std::string version, user, item2, item3, item4;
    } cases[] = {
        {"", "abc", "abc", "abc", "abc"},
        {"12.0.2", "abc", "abc", "abc", "abc"},
        {"12.5.4.9877", "abc", "abc", "abc", "abc"},
        {"12.0.1", "enc{YWJj}", "enc%7BYWJj%7D", "", ""},
        {"11", "enc{YWJj}", "enc%7BYWJj%7D", "", ""},
    };
    for (const Case& c : cases) {
        auto params = freshParams();
        std::string url = "zem12://h/launch?protocol=S/enc{YWJj}/enc%7BYWJj%7D/{abc}/enc{YWJj}";
        const LaunchUrlParams parsed = parseLaunchUrlParams(url);
        // The version is parsed into a fresh object each time, so the gate sees only this case's
        // version.
        parseVersionNumber(params->versions.requiredVersion, c.version.c_str());
        EXPECT_EQ(getUrlCredentialParam(*params, parsed), c.user) << c.version;
        EXPECT_EQ(getUrlCredentialParam2(*params, parsed), c.item2) << c.version;
        EXPECT_EQ(getUrlCredentialParam3(*params, parsed), c.item3) << c.version;
        EXPECT_EQ(getUrlCredentialParam4(*params, parsed), c.item4) << c.version;
    }
    // A protocol holding only its letter has no user piece, so the user name is empty.
    auto params = freshParams();
    std::string shortUrl = "zem12://h/launch?protocol=S";
    EXPECT_EQ(getUrlCredentialParam(*params, parseLaunchUrlParams(shortUrl)), "");
}

TEST(LaunchUrlValues, ProxiesMapNoneAndNothing)
{
    struct Case {
        std::string value, expected;
    } cases[] = {
        {"", ""},
        {"NONE", "direct://"},
        {"enc{bm9uZQ==}", "direct://"},
        {"enc{}", "system://"},
        {"{}", "system://"},
        {"enc", "system://"},
        {"enc{!!}", "system://"},
        {"http://p:3128", "http://p:3128"},
        {"enc{c29ja3M1aDovL3U6cHdAcDoxMDgw}", "socks5h://u:pw@p:1080"},
    };
    for (const Case& c : cases) {
        LaunchUrlParams url;
        url.launcherProxyParam = c.value;
        url.proxyParam = c.value;
        EXPECT_EQ(decodeLauncherProxyParam(url), c.expected) << c.value;
        EXPECT_EQ(decodeProxyParam(url), c.expected) << c.value;
    }
    LaunchUrlParams site;
    site.serverUriParam = "enc{}";
    EXPECT_EQ(decodeServerUriParam(site), "");
}

// %26 is decoded before the query is split, so param1 ends at "-a" and "-b" becomes an extra
// argument. serverUrl keeps the URL exactly as given.
TEST(LaunchUrlApply, EncodedAmpersandSplitsTheQuery)
{
    auto params = freshParams();
    const Applied applied = applyUrl(*params, "zem12://h/launch?param1=-a%26-b&protocol=S");
    EXPECT_EQ(applied.answer, 1);
    EXPECT_EQ(params->launch.clientArguments, "-a");
    EXPECT_EQ(params->launch.joinedArguments, "-b");
    EXPECT_EQ(params->site.serverUrl, "zem12://h/launch?param1=-a%26-b&protocol=S");
}

// The protocol letter picks the address in either case: S/s gives https on 443; D/d gives http on
// 80 with zemuiPath 1. Any other letter, such as X, gives http on 80 without zemuiPath. A port of
// 0 or below is replaced by the default, a positive one is kept, and the result is also written
// back to urlParams.port.
TEST(LaunchUrlApply, ServerAddressFromTheProtocolLetter)
{
    struct Case {
        std::string url, scheme, port, tlsMarker;
        Flag zemuiPath;
    } cases[] = {
        {"zem12://h/launch?param1=x&protocol=S", "https", "443", "S", 0},
        {"zem12://h/launch?param1=x&protocol=s", "https", "443", "s", 0},
        {"zem12://h/launch?param1=x&protocol=D", "http", "80", "D", 1},
        {"zem12://h/launch?param1=x&protocol=d", "http", "80", "d", 1},
        {"zem12://h/launch?param1=x&protocol=X", "http", "80", "X", 0},
        {"zem12://h:0/launch?param1=x&protocol=S", "https", "443", "S", 0},
        {"zem12://h:-5/launch?param1=x&protocol=S", "https", "443", "S", 0},
        {"zem12://h:8443/launch?param1=x&protocol=S", "https", "8443", "S", 0},
        {"zem12://h:8443/launch?param1=x&protocol=D", "http", "8443", "D", 1},
    };
    for (const Case& c : cases) {
        auto params = freshParams();
        const Applied applied = applyUrl(*params, c.url);
        EXPECT_EQ(applied.answer, 1) << c.url;
        EXPECT_EQ(params->site.serverHost, "h") << c.url;
        EXPECT_EQ(params->site.serverScheme, c.scheme) << c.url;
        EXPECT_EQ(params->site.serverPort, c.port) << c.url;
        EXPECT_EQ(params->urlParams.port, c.port) << c.url;
        EXPECT_EQ(params->site.tlsMarker, c.tlsMarker) << c.url;
        EXPECT_EQ(params->site.zemuiPath, c.zemuiPath) << c.url;
    }
}

// A zem_suri site URL supplies the server address instead of the host. Its scheme keeps its case,
// tlsMarker is "s" for https and "h" for http, and the port defaults by scheme. A trailing doubled
// slash collapses to one. zemuiPath stays 0 even though protocol D would set it.
TEST(LaunchUrlApply, SiteUrlGivesTheServerAddress)
{
    struct Case {
        std::string suri, siteUrl, scheme, host, port, tlsMarker;
    } cases[] = {
        {"HTTPS://site.example", "HTTPS://site.example", "HTTPS", "site.example", "443", "s"},
        {"http://site.example:8080/zem//", "http://site.example:8080/zem/", "http", "site.example", "8080", "h"},
        {"enc{aHR0cDovL3NpdGUuZXhhbXBsZS8=}", "http://site.example", "http", "site.example", "80", "h"},
    };
    for (const Case& c : cases) {
        auto params = freshParams();
        const Applied applied = applyUrl(*params, "zem12://h/launch?param1=x&protocol=D&zem_suri=" + c.suri);
        EXPECT_EQ(applied.answer, 1) << c.suri;
        EXPECT_EQ(params->site.siteUrl, c.siteUrl) << c.suri;
        EXPECT_EQ(params->site.serverScheme, c.scheme) << c.suri;
        EXPECT_EQ(params->site.serverHost, c.host) << c.suri;
        EXPECT_EQ(params->site.serverPort, c.port) << c.suri;
        EXPECT_EQ(params->site.tlsMarker, c.tlsMarker) << c.suri;
        EXPECT_EQ(params->site.zemuiPath, 0) << c.suri;
    }
}

// Site URLs with a scheme other than http or https, or with no scheme at all, make the reading
// answer 0, whether written plainly, wrapped or braced.
TEST(LaunchUrlApply, SiteUrlOfAnotherProtocolIsRefused)
{
    for (const char* suri : {"gopher://127.0.0.1:6379/_SET", "enc{ZGljdDovLzEyNy4wLjAuMToxMS9h}", "{file:///etc/passwd}",
                             "ftp://site/zem", "site.example/zem"}) {
        auto params = freshParams();
        EXPECT_EQ(applyUrl(*params, std::string("zem12://h/launch?param1=x&protocol=D&zem_suri=") + suri).answer, 0)
            << suri;
    }
}

TEST(LaunchUrlApply, TheFirstSiteNamedKeepsTheCredentials)
{
    auto params = freshParams();
    ASSERT_EQ(applyUrl(*params, "zem12://h/launch?param1=x&protocol=D&zem_suri=https://Site.Example/zem").answer, 1);
    EXPECT_EQ(params->site.credentialOrigin, "https://site.example:443");
    // A launch URL that a site reply hands on does not move them.
    ASSERT_EQ(applyUrl(*params, "zem12://h/launch?param1=x&protocol=D&zem_suri=http://other:8080/zem").answer, 1);
    EXPECT_EQ(params->site.credentialOrigin, "https://site.example:443");
    // The user's "-url" does.
    setServerUrl(*params, "http://given:81/zem", "", "", "");
    EXPECT_EQ(params->site.credentialOrigin, "http://given:81");
}

// Action codes: launch 1, verify 2, cleanup 3, selectnode 11, shortcut 18 (also verify with
// subaction shortcut), selectnodegroup 19. The preset 77 shows which cases leave the action
// untouched.
TEST(LaunchUrlApply, PathsActionsAndRefusals)
{
    struct Case {
        std::string url;
        Flag forwarded;
        int answer;
        int32_t action;
    } cases[] = {
        {"zem12://h/launch?param1=x&protocol=S", 1, 1, 1},
        {"zem12://h//launch?param1=x&protocol=S", 1, 1, 1},
        {"zem12://h/launch?protocol=S", 1, 0, 1},
        {"zem12://h/launch?param1=x", 1, 0, 1},
        {"zem12://h/verify?protocol=S", 1, 1, 2},
        {"zem12://h/verify?param1=x", 1, 0, 2},
        {"zem12://h/verify?subaction=shortcut&profileid=P", 1, 1, 18},
        {"zem12://h/verify?subaction=other&protocol=S", 1, 0, 77},
        {"zem12://h/cleanup?protocol=S", 1, 1, 3},
        {"zem12://h/cleanup?param1=x", 1, 0, 3},
        {"zem12://h/selectnode?profileid=P&sessionid=S", 1, 1, 11},
        {"zem12://h/selectnode?protocol=S", 1, 0, 11},
        {"zem12://h//selectnodegroup?profileid=P", 1, 1, 19},
        {"zem12://h/shortcut?profileid=P", 1, 1, 18},
        {"zem12://h/LAUNCH?param1=x&protocol=S", 1, 0, 0},
        {"zem12://h/launch", 1, 0, 0},
        {"zem12://h/launch", 0, 1, 77},
        {"-action%20launch", 0, 0, 77},
    };
    // A missing required parameter refuses the URL but still sets the action. An unknown or
    // uppercase path sets action 0 when forwarded. Unforwarded, a bare URL is accepted without
    // changing the action, while "-action%20launch" is refused.
    for (const Case& c : cases) {
        auto params = freshParams();
        params->flags.forwarded = c.forwarded;
        params->launch.action = 77;
        const Applied applied = applyUrl(*params, c.url);
        EXPECT_EQ(applied.answer, c.answer) << c.url;
        EXPECT_EQ(params->launch.action, c.action) << c.url;
        // The summary is printed exactly when the URL was accepted and the action is not 0.
        EXPECT_EQ(applied.summary.empty(), c.answer == 0 || c.action == 0) << c.url;
    }
}

// A refused launch still writes what it read before refusing: the MD5 from param2 cut at the
// decoded '&', the runtime name, and the rest joined with '&' into joinedArguments ("more&extra").
TEST(LaunchUrlApply, LaunchWithoutProtocolKeepsWhatItWrote)
{
    auto params = freshParams();
    const Applied applied = applyUrl(*params, "zem12://h/launch?param1=x&param2=abc%26more&requires=rt&extra");
    EXPECT_EQ(applied.answer, 0);
    EXPECT_EQ(params->launch.expectedManifestMd5, "abc");
    EXPECT_EQ(params->launch.runtimeName, "rt");
    EXPECT_EQ(params->launch.joinedArguments, "more&extra");
}

// The same params object is used twice: selectnodegroup fills the URL selection ids, and shortcut
// fills profileId.
TEST(LaunchUrlApply, ChooserAndShortcutIds)
{
    auto params = freshParams();
    applyUrl(*params, "zem12://h/selectnodegroup?profileid=P&sessionid=S");
    EXPECT_EQ(params->selections.urlSelectProfileId, "P");
    EXPECT_EQ(params->selections.urlSelectSessionId, "S");
    applyUrl(*params, "zem12://h/shortcut?profileid=Q");
    EXPECT_EQ(params->selections.profileId, "Q");
}

// The secure scheme is matched in any letter case; the plain scheme leaves secureScheme at 0.
TEST(LaunchUrlApply, SecureSchemeInAnyCase)
{
    struct Case {
        std::string url;
        Flag secure;
    } cases[] = {
        {"zemsr12://h/launch?param1=x&protocol=S", 1},
        {"ZemSR12://h/launch?param1=x&protocol=S", 1},
        {"zem12://h/launch?param1=x&protocol=S", 0},
    };
    for (const Case& c : cases) {
        auto params = freshParams();
        applyUrl(*params, c.url);
        EXPECT_EQ(params->site.secureScheme, c.secure) << c.url;
    }
}

TEST(LaunchUrlApply, CredentialsAndProxies)
{
    auto params = freshParams();
    applyUrl(*params, "zem12://h/launch?param1=x&version=12.0.3&protocol=S/enc{YWJj}/i2/i3/i4"
                   "&zem_proxy=none&zemlauncher_proxy=enc%7B%7D");
    EXPECT_EQ(params->credentials.userName, "abc");
    EXPECT_EQ(params->credentials.credentialItem2, "i2");
    EXPECT_EQ(params->credentials.credentialItem3, "i3");
    EXPECT_EQ(params->credentials.credentialItem4, "i4");
    EXPECT_EQ(params->versions.requiredVersion.text, "12.0.3");
    EXPECT_EQ(params->launch.clientProxy, "direct://");
    EXPECT_EQ(params->proxy.urlLauncherProxy, "system://");

    // A user name that is already known stays; the items are replaced by every URL.
    applyUrl(*params, "zem12://h/launch?param1=x&protocol=S/other/j2");
    EXPECT_EQ(params->credentials.userName, "abc");
    EXPECT_EQ(params->credentials.credentialItem2, "j2");
    EXPECT_EQ(params->credentials.credentialItem3, "");
    EXPECT_EQ(params->launch.clientProxy, "");
}

// A version is kept only when every part is decimal and fits an unsigned 32-bit value: 4294967295
// is accepted and 4294967309 refused. Five parts, empty parts, a leading or trailing dot, a
// letter, or a percent-encoded dot all leave the text empty.
TEST(LaunchUrlApply, RequiredVersionFollowsTheGrammarOfTheSitesAnswer)
{
    const struct {
        const char* version;
        const char* required;
    } cases[] = {
        {"12.0.3", "12.0.3"}, {"13", "13"},       {"4294967295.1", "4294967295.1"},
        {"13.0.0.0.5", ""},   {"13..1", ""},      {"13.0-x", ""},
        {"", ""},             {".1", ""},         {"1.", ""},
        {"4294967309", ""},   {"13%2E1", ""},     {"v13", ""},
    };
    for (const auto& c : cases) {
        auto params = freshParams();
        applyUrl(*params, std::string("zem12://h/launch?param1=x&version=") + c.version);
        EXPECT_EQ(params->versions.requiredVersion.text, c.required) << c.version;
    }
}

// Without a site URL, the summary lists Protocol, Host and the port chosen from the letter (443
// for S). param1 is shown still percent-encoded.
TEST(LaunchUrlApply, SummaryText)
{
    auto params = freshParams();
    EXPECT_EQ(applyUrl(*params, "zem12://h/launch?param1=a%20b&param2=m&version=12.5&protocol=S&more").summary,
              "\nProtocol: zem12\nHost: h\nWebPort: 443\nAction: launch\nLauncherVersion: 12.5\n"
              "Param1: a%20b\nParam2: m\nParamUnknown: more\n\n");
    // With zem_suri, a SITE URL line showing the raw wrapped value replaces the Protocol, Host and
    // WebPort lines.
    params = freshParams();
    EXPECT_EQ(applyUrl(*params, "zem12://h/cleanup?protocol=S&zem_suri=enc{aHR0cDovL3M=}").summary,
              "\nSITE URL: enc{aHR0cDovL3M=}\nAction: cleanup\nLauncherVersion: \nParam1: \nParam2: \n"
              "ParamUnknown: \n\n");
}

// The HTTPS settings are logged for the paths that talk to the site, also when the site URL
// is then refused; the summary only for an accepted URL with a known action.
TEST(LaunchUrlReadingTest, WhatTheCallerIsAskedToDo)
{
    struct Case {
        const char* url;
        int accepted;
        bool reachesSite, namesAction;
    } cases[] = {
        {"zem12://h/launch?param1=x&protocol=S", 1, true, true},
        {"zem12://h/launch?protocol=S", 0, false, false},
        {"zem12://h/launch?param1=x&protocol=S&zem_suri=file:///etc", 0, true, false},
        {"zem12://h/verify?protocol=S", 1, true, true},
        {"zem12://h/verify?subaction=shortcut&profileid=P", 1, true, true},
        {"zem12://h/verify?subaction=other&protocol=S", 0, false, false},
        {"zem12://h/selectnode?profileid=P", 1, true, true},
        {"zem12://h/selectnodegroup?sessionid=S", 0, false, false},
        {"zem12://h/cleanup?protocol=S", 1, false, true},
        {"zem12://h/shortcut?profileid=P", 1, false, true},
        {"zem12://h/other", 1, false, false},
        {"-action", 0, false, false},
    };
    // cleanup and shortcut are accepted without reaching the site. A refused site URL still
    // reaches it but names no action. An unknown path is accepted with neither.
    for (const Case& c : cases) {
        auto params = freshParams();
        LaunchUrlReading reading;
        applyUrl(*params, c.url, &reading);
        EXPECT_EQ(reading.accepted, c.accepted) << c.url;
        EXPECT_EQ(reading.reachesSite, c.reachesSite) << c.url;
        EXPECT_EQ(reading.namesAction, c.namesAction) << c.url;
    }
}

TEST(LaunchUrlInit, ResetsThePlatformAndLeavesTheTransferAlone)
{
    auto params = freshParams();
    params->launch.platform = "other";
    const LogLevelScope quiet(0);
    testing::internal::CaptureStdout();
    // Besides reading the URL, initFromLaunchUrl resets the platform to "linux-x64" and still
    // starts no transfer.
    EXPECT_EQ(initFromLaunchUrl(*params, "zem12://h/launch?param1=x&protocol=S"), 1);
    // The output is discarded; capturing only keeps it off the test's stdout.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(params->transfer, nullptr);
    EXPECT_EQ(params->launch.platform, "linux-x64");
}

TEST(ServerUrl, SetServerUrl)
{
    auto params = freshParams();
    params->site.zemuiPath = 1;
    // A full URL sets every part, maps https to marker "s", and clears zemuiPath.
    setServerUrl(*params, "HTTPS://s.example:9/x", "", "", "");
    EXPECT_EQ(params->site.serverUrl, "HTTPS://s.example:9/x");
    EXPECT_EQ(params->site.serverScheme, "HTTPS");
    EXPECT_EQ(params->site.serverHost, "s.example");
    EXPECT_EQ(params->site.serverPort, "9");
    EXPECT_EQ(params->site.tlsMarker, "s");
    EXPECT_EQ(params->site.zemuiPath, 0);

    // When a scheme and host are passed, they are used as given instead of values read from the
    // URL, and the port stays empty when none is passed.
    setServerUrl(*params, "ignored", "http", "given", "");
    EXPECT_EQ(params->site.serverScheme, "http");
    EXPECT_EQ(params->site.serverHost, "given");
    EXPECT_EQ(params->site.serverPort, "");  // no default here
    EXPECT_EQ(params->site.tlsMarker, "h");
}

}  // namespace
