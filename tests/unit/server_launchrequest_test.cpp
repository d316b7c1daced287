/*
 * Tests the session launch and action URLs, the reading of the server's launch reply, and the
 * decisions made from a reply: which path to take, which choice the server asks for, and what the
 * command line means. paramsFor builds a LaunchParams with a server address and profile "p". Each
 * URL row changes fields through its setUp lambda before the URL is built. replyOf passes the text
 * with its explicit length, so an empty reply reaches readLaunchReply as zero bytes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/launchparams.h"
#include "server/launchreply.h"
#include "server/launchrequest.h"
#include "capturedlog.h"

namespace {

std::unique_ptr<LaunchParams> paramsFor(const char* scheme, const char* host, const char* port)
{
    auto params = std::make_unique<LaunchParams>();
    params->site.serverScheme = scheme;
    params->site.serverHost = host;
    params->site.serverPort = port;
    params->selections.profileId = "p";
    return params;
}

LaunchReply replyOf(const std::string& text)
{
    return readLaunchReply(text.data(), text.size());
}

}  // namespace

// The query keys always come in one order: CommandMacro, SelectedNodeId, SelectedNodeGroupId,
// ReuseSessionId, then clientPreference=2 when the web client is preferred. An empty port or port
// "0" is left out here, unlike the chooser and event URLs, which show ":0". A given id wins over a
// chosen record's id, and only one key is written for each. Outside values are percent-encoded,
// including % as %25 and # as %23.
TEST(LaunchRequestUrl, BaseAndQuery)
{
    struct Case {
        const char* name;
        std::function<void(LaunchParams&)> setUp;
        std::string url;
    } cases[] = {
        {"macro and web client", [](LaunchParams& p) { p.selections.commandMacro = "m"; p.flags.preferWebClient = 1; },
         "http://h:8080/zem/api/v2/sessions/launch/p?CommandMacro=m&clientPreference=2"},
        {"empty port", [](LaunchParams& p) { p.site.serverPort.clear(); }, "http://h/zem/api/v2/sessions/launch/p"},
        {"port 0", [](LaunchParams& p) { p.site.serverPort = "0"; }, "http://h/zem/api/v2/sessions/launch/p"},
        {"site URL", [](LaunchParams& p) { p.site.siteUrl = "https://site.example/tenant"; },
         "https://site.example/tenant/api/v2/sessions/launch/p"},
        {"web client alone", [](LaunchParams& p) { p.flags.preferWebClient = 1; },
         "http://h:8080/zem/api/v2/sessions/launch/p?clientPreference=2"},
        {"every key in order",
         [](LaunchParams& p) {
             p.flags.preferWebClient = 1;
             p.selections.sessionId = "s";
             p.selections.selectedNodeGroupId = "g";
             p.selections.selectedNodeId = "n";
             p.selections.commandMacro = "m";
         },
         "http://h:8080/zem/api/v2/sessions/launch/p?CommandMacro=m&SelectedNodeId=n&SelectedNodeGroupId=g"
         "&ReuseSessionId=s&clientPreference=2"},
        {"chosen records",
         [](LaunchParams& p) {
             p.selections.chosenNode.id = "cn";
             p.selections.chosenNodeGroup.id = "cg";
             p.selections.chosenSharedSession.id = "cs";
         },
         "http://h:8080/zem/api/v2/sessions/launch/p?SelectedNodeId=cn&SelectedNodeGroupId=cg&ReuseSessionId=cs"},
        {"given and chosen: one key each, the given value",
         [](LaunchParams& p) {
             p.selections.selectedNodeId = "n";
             p.selections.chosenNode.id = "cn";
             p.selections.selectedNodeGroupId = "g";
             p.selections.chosenNodeGroup.id = "cg";
             p.selections.sessionId = "s";
             p.selections.chosenSharedSession.id = "cs";
         },
         "http://h:8080/zem/api/v2/sessions/launch/p?SelectedNodeId=n&SelectedNodeGroupId=g&ReuseSessionId=s"},
        {"outside values encoded",
         [](LaunchParams& p) {
             p.selections.profileId = "../a b";
             p.selections.commandMacro = "x&y=%s#";
             p.selections.selectedNodeId = "n?1";
         },
         "http://h:8080/zem/api/v2/sessions/launch/..%2Fa%20b?CommandMacro=x%26y%3D%25s%23&SelectedNodeId=n%3F1"},
    };
    for (const Case& c : cases) {
        auto params = paramsFor("http", "h", "8080");
        c.setUp(*params);
        EXPECT_EQ(buildSessionLaunchUrl(*params, "v2"), c.url) << c.name;
    }
}

TEST(LaunchRequestUrl, ResumeAndJoin)
{
    auto params = paramsFor("https", "h", "443");
    // The session id is encoded into the path, and siteUrl replaces the address together with
    // "/zem".
    EXPECT_EQ(buildSessionActionUrl(*params, "v2", "s1", "resume"),
              "https://h:443/zem/api/v2/sessions/s1?action=resume");
    EXPECT_EQ(buildSessionActionUrl(*params, "v2", "a/b?c", "join"),
              "https://h:443/zem/api/v2/sessions/a%2Fb%3Fc?action=join");
    params->site.siteUrl = "https://site.example";
    EXPECT_EQ(buildSessionActionUrl(*params, "v2", "s1", "join"),
              "https://site.example/api/v2/sessions/s1?action=join");
}

TEST(LaunchRequestUrl, WithoutLaunchParamsThereIsNoRequest)
{
    // With no parameters the run ends at once with status 87, and no request is built.
    const Outcome outcome = requestLaunchParameters(nullptr);
    EXPECT_TRUE(outcome.ends);
    EXPECT_EQ(outcome.status, 87);
}

TEST(LaunchReplyReading, Values)
{
    const LaunchReply full = replyOf(
        R"({"state":3,"profileId":"p","ip":"10.0.0.1","created":"t","Id":"s1","uriZemLauncher":"zem12://h/launch",)"
        R"("uriZemWebClient":"https://h/web","launchCmdLine":"-join","sharingState":1,"launchType":2})");
    // Every member of a complete reply is read under its usual key. The rows below probe key case,
    // value types, duplicates and error replies.
    EXPECT_TRUE(full.isJson);
    EXPECT_EQ(full.state, 3);
    EXPECT_EQ(full.profileId, "p");
    EXPECT_EQ(full.ip, "10.0.0.1");
    EXPECT_EQ(full.created, "t");
    EXPECT_EQ(full.id, "s1");
    EXPECT_EQ(full.nativeUri, "zem12://h/launch");
    EXPECT_EQ(full.webClientUrl, "https://h/web");
    EXPECT_EQ(full.launchCmdLine, "-join");
    EXPECT_EQ(full.sharingState, 1);
    EXPECT_EQ(full.launchType, 2);
    EXPECT_EQ(full.errorCode, 0);

    struct Case {
        const char* text;
        std::function<void(const LaunchReply&)> check;
    } cases[] = {
        {"not json", [](const LaunchReply& r) { EXPECT_FALSE(r.isJson); }},
        {"", [](const LaunchReply& r) { EXPECT_FALSE(r.isJson); }},
        {"{}",
         [](const LaunchReply& r) {
             EXPECT_TRUE(r.isJson);
             // Absent string members test false in a boolean context.
             EXPECT_FALSE(r.nativeUri || r.webClientUrl || r.id || r.launchCmdLine);
             EXPECT_EQ(r.launchType, 0);
         }},
        {R"({"URIZEMLAUNCHER":"u","launchtype":3})",
         [](const LaunchReply& r) {
             EXPECT_EQ(r.nativeUri, "u");
             EXPECT_EQ(r.launchType, 3);
         }},
        {R"({"launchType":"3","uriZemLauncher":7,"Id":null})",
         [](const LaunchReply& r) {
             EXPECT_EQ(r.launchType, 0);
             EXPECT_FALSE(r.nativeUri);
             EXPECT_FALSE(r.id);
         }},
        {R"({"Id":"a","id":"b","state":1,"STATE":2})",
         [](const LaunchReply& r) {
             EXPECT_EQ(r.id, "b");
             EXPECT_EQ(r.state, 2);
         }},
        {R"({"Id":"a","id":5})", [](const LaunchReply& r) { EXPECT_EQ(r.id, "a"); }},
        {R"({"uriZemWebClient":""})", [](const LaunchReply& r) { EXPECT_EQ(r.webClientUrl, ""); }},
        {R"(["uriZemLauncher","u"])",
         [](const LaunchReply& r) {
             EXPECT_TRUE(r.isJson);
             EXPECT_FALSE(r.nativeUri);
         }},
        {R"({"code":1,"message":"ProfileAccessDenied"})",
         [](const LaunchReply& r) {
             EXPECT_EQ(r.errorCode, 1);
             EXPECT_EQ(r.errorMessage, "ProfileAccessDenied");
         }},
        {R"({"message":"first","code":5})",
         [](const LaunchReply& r) {
             EXPECT_EQ(r.errorCode, 5);
             EXPECT_EQ(r.errorMessage, "");
         }},
    };
    // Going by the rows: keys match without case, and values of the wrong type (a string
    // launchType, a number URI, a null Id) leave members unset. A later duplicate key wins only if
    // its type is right. An empty web client string counts as present. A top-level array parses
    // but yields nothing. The message is kept only when it comes after code.
    for (const Case& c : cases) {
        // SCOPED_TRACE attaches the reply text to any failure raised inside the check lambda.
        SCOPED_TRACE(c.text);
        c.check(replyOf(c.text));
    }
}

TEST(LaunchReplyReading, SessionsForReuse)
{
    CapturedLog log;
    const LaunchReply reply = replyOf(
        R"({"sessions":[{"id":"s1","node":{"hostname":"n1"},"display":4,"status":3,"profileName":"P"},)"
        R"({"status":2},{"id":"s2","userName":"u"},"text"]})");
    // The status-only item has no id, so it is logged and skipped. The bare "text" entry also adds
    // no session.
    ASSERT_EQ(reply.sessions.size(), 2u);
    EXPECT_EQ(reply.sessions[0].id, "s1");
    EXPECT_EQ(reply.sessions[0].nodeText, "n1  (:4)");
    EXPECT_EQ(reply.sessions[0].statusText, "Suspended");
    EXPECT_EQ(reply.sessions[0].profileName, "P");
    EXPECT_EQ(reply.sessions[1].id, "s2");
    EXPECT_EQ(reply.sessions[1].userName, "u");
    // A missing node and display show as "-" and 0. A missing status reads as "Launching", while
    // status 3 reads as "Suspended".
    EXPECT_EQ(reply.sessions[1].nodeText, "-  (:0)");
    EXPECT_EQ(reply.sessions[1].statusText, "Launching");
    // find is used rather than equality, so other log lines do not break the test.
    EXPECT_NE(log.text().find("Invalid id value in SelectNode json. Skipping Shared Session Item\n"),
              std::string::npos);
}

TEST(LaunchReplyPaths, ByUrisAndPreference)
{
    struct Case {
        const char* text;
        bool preferWebClient;
        ReplyPath path;
    } cases[] = {
        {R"({"launchType":1,"uriZemLauncher":"u","uriZemWebClient":"w"})", false, ReplyPath::kReused},
        {R"({})", false, ReplyPath::kNoUri},
        {R"({"uriZemWebClient":"w"})", false, ReplyPath::kWebClient},
        {R"({"uriZemLauncher":"u"})", false, ReplyPath::kNativeClient},
        {R"({"uriZemLauncher":"u"})", true, ReplyPath::kNeedsNativeClient},
        {R"({"uriZemLauncher":"u","launchType":3})", true, ReplyPath::kNativeClient},
        {R"({"uriZemLauncher":"u","uriZemWebClient":"w"})", false, ReplyPath::kNativeClient},
        {R"({"uriZemLauncher":"u","uriZemWebClient":"w"})", true, ReplyPath::kWebClient},
    };
    // launchType 1 means reused whatever the URIs are. With no URI the result is kNoUri. A
    // web-only reply goes to the web client. A native-only reply needs the native client when the
    // web client is preferred, unless launchType is 3. With both URIs, the preference decides.
    for (const Case& c : cases)
        EXPECT_EQ(chooseReplyPath(replyOf(c.text), c.preferWebClient), c.path) << c.text << c.preferWebClient;
}

TEST(LaunchReplyPaths, ChoicesAskedFor)
{
    struct Case {
        const char* text;
        ReplyChoice choice;
    } cases[] = {
        {R"({"uriZemLauncher":"zem12://h/launch?param1=x"})", ReplyChoice::kNone},
        {R"({"uriZemLauncher":"zem12://h/selectnodegroup"})", ReplyChoice::kNodeGroup},
        {R"({"uriZemLauncher":"zem12://h/selectnode"})", ReplyChoice::kNode},
        {R"({"uriZemLauncher":"zem12://h/selectsession"})", ReplyChoice::kSession},
        {R"({"uriZemLauncher":"zem12://h/launch","launchType":4})", ReplyChoice::kNodeGroup},
        {R"({"uriZemLauncher":"zem12://h/launch","launchType":3})", ReplyChoice::kNode},
        {R"({"uriZemLauncher":"zem12://h/launch","launchType":2})", ReplyChoice::kSession},
        {R"({"uriZemLauncher":"zem12://h/selectnodegroup","launchType":3})", ReplyChoice::kNodeGroup},
    };
    // The URI path (selectnodegroup, selectnode, selectsession) decides first. Otherwise
    // launchType 4, 3 or 2 asks for a group, node or session. The last row shows the path winning
    // over launchType.
    for (const Case& c : cases)
        EXPECT_EQ(choiceAskedFor(replyOf(c.text)), c.choice) << c.text;
}

TEST(LaunchReplyPaths, CommandLineVerdict)
{
    struct Case {
        const char* text;
        bool resumes;
        CommandLineVerdict verdict;
    } cases[] = {
        {R"({"launchCmdLine":"-join","state":3,"sharingState":0})", false, CommandLineVerdict::kNoLongerJoinable},
        {R"({"launchCmdLine":"-resume -join","state":3})", true, CommandLineVerdict::kNoLongerJoinable},
        {R"({"launchCmdLine":"-join","state":3,"sharingState":1})", false, CommandLineVerdict::kGoesOn},
        {R"({"launchCmdLine":"-join","state":2})", false, CommandLineVerdict::kGoesOn},
        {R"({"launchCmdLine":"-resume","ip":"i","created":"c","profileId":"p"})", true, CommandLineVerdict::kGoesOn},
        {R"({"ip":"i","created":"c","profileId":"p"})", false, CommandLineVerdict::kStartedInExistingSession},
        {R"({"launchCmdLine":"-x","ip":"i","created":"c","profileId":"p"})", false,
         CommandLineVerdict::kStartedInExistingSession},
        {R"({"ip":"i","profileId":"p"})", false, CommandLineVerdict::kGoesOn},
    };
    // Going by the rows, -resume in launchCmdLine makes commandLineResumes true. A join at state 3
    // that is not shared is no longer joinable; sharing or state 2 lets it go on. A reply with no
    // join or resume but with ip, created and profileId counts as started in an existing session;
    // without created it goes on.
    for (const Case& c : cases) {
        const LaunchReply reply = replyOf(c.text);
        EXPECT_EQ(commandLineResumes(reply), c.resumes) << c.text;
        EXPECT_EQ(judgeCommandLine(reply), c.verdict) << c.text;
    }
}
