/*
 * Tests how server events become POST bodies, log names, user path parts and URLs. eventOf fills
 * every event field, so each row shows which fields a given type puts into the body. paramsWith
 * sets the required version and the two credentials that decide the user part. The "abc" passed to
 * buildEventBody is hashed with SHA-1; its digest kDigestOfAbc is the same standard vector checked
 * in the authentication test.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/launchparams.h"
#include "server/events.h"

namespace {

const char kDigestOfAbc[] = "a9993e364706816aba3e25717850c26c9cd0d89d";

ServerEvent eventOf(int32_t type)
{
    ServerEvent event;
    event.eventType = type;
    event.errorCode = 13;
    // The space and & make percent-encoding visible in the body (%20, %26).
    event.errorText = "disk full & more";
    event.chosenNodeId = "node 1";
    event.chosenNodeGroupId = "group/2";
    event.selectProfileId = "p1";
    event.selectSessionId = "s,1";
    return event;
}

LaunchParams paramsWith(const char* version, const char* user, const char* item2)
{
    LaunchParams params;
    parseVersionNumber(params.versions.requiredVersion, version);
    params.credentials.userName = user;
    params.credentials.credentialItem2 = item2;
    return params;
}

}  // namespace

TEST(ServerEvents, BodyOfEveryType)
{
    // Launch events (1 to 3) carry the digest of the second argument as errormsg. Error events
    // then add errorcode and the encoded text as a second errormsg.
    const std::string digest = std::string("&errormsg=") + kDigestOfAbc;
    const std::string error = "&errorcode=13&errormsg=disk%20full%20%26%20more";
    // Selection events (7 to 12) start with the profile and session ids, the comma encoded as %2C,
    // instead of the plain data value.
    const std::string selection = "data=p1,s%2C1,12.5.4.9877";
    const struct {
        int32_t type;
        std::string body;
    } cases[] = {
        {0, "data=12.5.4.9877"},
        {-4, "data=12.5.4.9877"},
        {13, "data=12.5.4.9877"},
        {1, "data=12.5.4.9877&type=LauncherStartLaunch" + digest},
        {2, "data=12.5.4.9877&type=LauncherEndLaunchSuccess" + digest},
        {3, "data=12.5.4.9877&type=LauncherEndLaunchError" + digest + error},
        {4, "data=12.5.4.9877&type=LauncherStartClearCache"},
        {5, "data=12.5.4.9877&type=LauncherEndClearCacheSuccess"},
        {6, "data=12.5.4.9877&type=LauncherEndClearCacheError" + error},
        {7, selection + "&type=LauncherSelectNodeBegin"},
        {8, selection + "&type=LauncherSelectNodeComplete&errormsg=node%201"},
        {9, selection + "&type=LauncherSelectNodeError" + error},
        {10, selection + "&type=LauncherSelectNodeGroupBegin"},
        {11, selection + "&type=LauncherSelectNodeGroupComplete&errormsg=group%2F2"},
        {12, selection + "&type=LauncherSelectNodeGroupError"},
    };
    // Type 0, negative types and 13 (past the last type in the table) give only the data part.
    // Complete events put the chosen id in errormsg. Type 12 carries no error part, though type 9
    // does.
    for (const auto& c : cases)
        EXPECT_EQ(buildEventBody(eventOf(c.type), "abc"), c.body) << c.type;
}

TEST(ServerEvents, ErrorEventWithAnEmptyTextEndsWithAnEmptyValue)
{
    ServerEvent event;
    event.eventType = kEventEndLaunchError;
    event.errorCode = 13;
    // An empty error text still appends "errormsg=", so the key appears twice with the second one
    // empty.
    EXPECT_EQ(buildEventBody(event, "abc"),
              std::string("data=12.5.4.9877&type=LauncherEndLaunchError&errormsg=") + kDigestOfAbc +
                  "&errorcode=13&errormsg=");
}

TEST(ServerEvents, NamesForTheLog)
{
    EXPECT_STREQ(serverEventName(0), "Verify");
    EXPECT_STREQ(serverEventName(1), "LauncherStartLaunch");
    EXPECT_STREQ(serverEventName(12), "LauncherSelectNodeGroupError");
    // An unknown type such as 13 falls back to the same name as type 0.
    EXPECT_STREQ(serverEventName(13), "Verify");
}

TEST(ServerEvents, UserPartPlainOrEncoded)
{
    const char* encodedAlice = "enc%7BYWxpY2U%3D%7D/enc%7BPz4%2Ffn5%2B%7D";
    const struct {
        const char* version;
        const char* user;
        const char* item2;
        std::string part;
    } cases[] = {
        {"", "a b", "x/y", "a%20b/x%2Fy"},
        {"", "alice", "", ""},
        {"", "", "x", ""},
        {"12.0.3.6798", "alice", "?>?~~~", "alice/%3F%3E%3F~~~"},
        {"11.9.0.0", "alice", "?>?~~~", "alice/%3F%3E%3F~~~"},
        {"12.0.3.100", "alice", "?>?~~~", "alice/%3F%3E%3F~~~"},
        {"12.0.2.7000", "alice", "?>?~~~", encodedAlice},
        {"12.0.3.6799", "alice", "?>?~~~", encodedAlice},
        {"13.0.0.0", "alice", "?>?~~~", encodedAlice},
        {"12.1", "", "", "enc%7B%7D/enc%7B%7D"},
    };
    for (const auto& c : cases) {
        const LaunchParams params = paramsWith(c.version, c.user, c.item2);
        EXPECT_EQ(buildEventUserPart(params), c.part) << c.version << " " << c.user << " " << c.item2;
    }
}

TEST(ServerEvents, UrlFromTheSiteUrlOrTheServerAddress)
{
    LaunchParams params = paramsWith("", "u", "i");
    params.site.serverScheme = "https";
    params.site.serverHost = "site.example";
    params.site.serverPort = "";
    // An empty port shows as ":0". With item 2 cleared, the user part disappears and the URL ends
    // in "/". siteUrl replaces the address together with "/zem".
    EXPECT_EQ(buildEventUrl(params), "https://site.example:0/zem/api/v1/events/u/i");
    params.site.serverPort = "8443";
    params.credentials.credentialItem2.clear();
    EXPECT_EQ(buildEventUrl(params), "https://site.example:8443/zem/api/v1/events/");
    params.site.siteUrl = "https://portal.example/base";
    EXPECT_EQ(buildEventUrl(params), "https://portal.example/base/api/v1/events/");
}
