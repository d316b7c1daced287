/*
 * Checks how an Outcome is reported and how session start produces one. reportOutcome is driven
 * through RecordingSinks, whose event and box callbacks note each call and whether the CapturedLog
 * already held text at that moment, so the expected call lists fix the order of logging, posting
 * and showing. One test shows that past the masking bounds the quoted values turn into stars while
 * the rest of the text stays. The last test runs startSession on the RuntimeTest fixture with one
 * fault prepared per case and checks the outcome it returns, without reporting it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capturedlog.h"
#include "core/launchparams.h"
#include "core/masking.h"
#include "core/outcome.h"
#include "runtime/sessionstart.h"
#include "runtimetesting.h"
#include "secretspastbounds.h"
#include "server/events.h"

namespace fs = std::filesystem;

namespace {

// Sinks that write down each call and whether the log already held the outcome's text then.
struct RecordingSinks {
    // Only a reference to the log is kept, so the CapturedLog must outlive this object.
    explicit RecordingSinks(const CapturedLog& capturedLog) : log(capturedLog) {}

    // The callbacks capture this, so the RecordingSinks must outlive every use of the returned
    // sinks.
    OutcomeSinks sinks()
    {
        return OutcomeSinks{
            [this](LaunchParams&, int32_t type, int32_t code) {
                // Type and code are written as numbers, so kEventEndLaunchError appears as 3 in
                // the expected strings.
                calls.push_back("event " + std::to_string(type) + "/" + std::to_string(code) + logged());
            },
            [this](LaunchParams*, int warning, int yesNo, int toStderr, const Message& text) {
                // The three flags are written as one digit each, so "box 101" reads warning 1,
                // yesNo 0, toStderr 1; every box call answers 1.
                calls.push_back("box " + std::to_string(warning) + std::to_string(yesNo) + std::to_string(toStderr) +
                                " " + messageText(text) + logged());
                return 1;
            },
        };
    }
    // Read at the time of each call: an empty log then means the outcome's text was written after
    // this sink ran.
    std::string logged() const { return log.text().empty() ? "" : " (logged)"; }

    const CapturedLog& log;
    std::vector<std::string> calls;
};

// Its log text differs from its box text and is written only after the box, so its expected call
// carries no "(logged)" and the log holds "\nrefused\n".
Outcome refusedSignedManifest()
{
    Outcome outcome = endsWithMessage(5, "refused", Severity::kWarning, BoxRule::kAlways);
    outcome.logText = "\nrefused\n";
    outcome.logAfterBox = true;
    return outcome;
}

}  // namespace

TEST(OutcomeReport, LogsPostsAndShowsInTheOrderTheOutcomeGives)
{
    struct Case {
        const char* name;
        Outcome outcome;
        bool consoleMode;
        std::vector<std::string> calls;
        std::string log;
    };
    // In every case here the box goes to stderr (last digit 1) and its first digit follows the
    // severity; an outcome with no message posts only its event, and one with just a status
    // reports nothing.
    const Case cases[] = {
        {"launch failure",
         withEvent(endsWithMessage(13, "bad\n", Severity::kError, BoxRule::kAlways), kEventEndLaunchError, 13),
         false,
         {"event 3/13 (logged)", "box 001 bad\n (logged)"},
         "bad\n"},
        {"signed manifest refused", refusedSignedManifest(), false, {"box 101 refused"}, "\nrefused\n"},
        {"warning shown in console mode", endsWithMessage(2, "w\n", Severity::kWarning, BoxRule::kAlways), true,
         {"box 101 w\n (logged)"}, "w\n"},
        {"error shown in console mode", endsWithMessage(2, "c\n", Severity::kError, BoxRule::kAlways), true,
         {"box 001 c\n (logged)"}, "c\n"},
        {"event without a box", withEvent(endsWith(255), kEventEndLaunchError, 13), false, {"event 3/13"}, ""},
        {"status only", endsWith(3), false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog capturedLog;
        RecordingSinks recording(capturedLog);
        // Fresh params per case, so consoleMode from one case does not carry into the next.
        LaunchParams params;
        params.flags.consoleMode = c.consoleMode;
        reportOutcome(params, c.outcome, recording.sinks());
        EXPECT_EQ(recording.calls, c.calls);
        EXPECT_EQ(capturedLog.text(), c.log);
    }
}

TEST(OutcomeReport, AnOutcomeThatGoesOnReportsNothing)
{
    CapturedLog capturedLog;
    RecordingSinks recording(capturedLog);
    LaunchParams params;
    const Outcome outcome = goesOn();
    EXPECT_FALSE(outcome.ends);
    EXPECT_EQ(outcome.status, 0);
    // goesOn has ends false and status 0, so reportOutcome must touch neither sink nor log.
    reportOutcome(params, outcome, recording.sinks());
    EXPECT_TRUE(recording.calls.empty());
    EXPECT_EQ(capturedLog.text(), "");
}

// Past what the secret search may hold, an outcome still says what happened: only the values it
// quotes are hidden.
TEST(OutcomeReport, PastTheMaskingBoundsOnlyTheQuotedValuesAreHidden)
{
    // 2000 characters puts the params past what the secret search holds, which the assert confirms
    // before anything else is checked.
    const std::string cookie = std::string(2000, 'q');
    const SecretsPastBounds pastBounds(cookie);
    LaunchParams& params = getLaunchParams();
    ASSERT_TRUE(secretsBeyondBounds(params));
    Outcome named = endsWith(5);
    // One outcome has only logText, the other only a message with BoxRule::kNone; both still reach
    // the log, and 87 stays visible because formatMessage folds %d numbers into the words rather
    // than into values.
    named.logText = formatMessage("Manifest from site %s refused\n", cookie.c_str());
    const Outcome shown = endsWithMessage(2, formatMessage("The runtime \"%s!\" is refused (%d)\n", cookie.c_str(), 87),
                                          Severity::kError, BoxRule::kNone);
    CapturedLog capturedLog;
    RecordingSinks recording(capturedLog);
    reportOutcome(params, named, recording.sinks());
    reportOutcome(params, shown, recording.sinks());
    EXPECT_EQ(capturedLog.text(), "Manifest from site ******** refused\nThe runtime \"********!\" is refused (87)\n");
}

namespace {

// A manifest in the signed form whose signature does not hold.
void writeBadlySignedManifest(const std::string& path)
{
    writeTextFile(path, "<zemmanifest version=\"2\"><platformpackagemap><plat platstring='linux-x64' package='p'/>"
                        "</platformpackagemap><packagelist><package name='p' zippackage='p.zip' filehash='00' "
                        "rsafilehash='c2ln'/></packagelist>\n<signature>c2lnbmF0dXJl</signature>\n</zemmanifest>\n");
}

}  // namespace

using SessionStartFailures = RuntimeTest;

// Each failure comes back as the outcome of the run; the process goes on to report it.
TEST_F(SessionStartFailures, ReturnTheirOutcome)
{
    struct Case {
        const char* name;
        void (*prepare)(LaunchParams& params, const std::string& root);
        int status;
        bool postsEvent;
        int32_t eventCode;
        Severity severity;
        std::string text;
    };
    // Each case makes one step of startSession fail: an unsafe runtime name (status 87, event code
    // 87), a folder that cannot be made (status 2), no manifest to download, a signed manifest
    // that does not verify (status 5, no event), or secure mode 3 with no runtime XML.
    const Case cases[] = {
        {"unsafe runtime name", [](LaunchParams& p, const std::string&) { p.launch.runtimeName = "../rt"; }, 87, true,
         87, Severity::kError, "The launch URL names the runtime \"../rt\", which is not accepted"},
        {"unsafe runtime name that repeats a credential item",
         [](LaunchParams& p, const std::string&) {
             p.credentials.credentialItem2 = "It3m-two.secret";
             // The runtime name contains credentialItem2, so the expected message shows stars for
             // that part and keeps the trailing "!".
             p.launch.runtimeName = "It3m-two.secret!";
         },
         87, true, 87, Severity::kError, "The launch URL names the runtime \"********!\", which is not accepted"},
        {"config folder not made",
         [](LaunchParams& p, const std::string& root) { p.storage.configFolder = root + "/missing/config/"; }, 2, false,
         0, Severity::kError, "Unable to create Config/Log directory"},
        {"runtime root not made",
         [](LaunchParams& p, const std::string& root) { p.storage.binaryStorageFolder = root + "/missing/runtimes/"; },
         2, false, 0, Severity::kWarning, "Unable to access Binary Storage directory"},
        {"manifest not downloaded", [](LaunchParams&, const std::string&) {}, 2, true, 0, Severity::kError,
         "Fail to download XML file!"},
        {"signed manifest that fails its check",
         [](LaunchParams& p, const std::string&) {
             writeBadlySignedManifest(p.storage.binaryStorageFolder + "rt.xml");
         },
         5, false, 0, Severity::kWarning, "failed the Kestrow signature check"},
        {"secure launch without its manifest",
         [](LaunchParams& p, const std::string& root) {
             p.storage.secureMode = 3;
             p.storage.installDir = root + "/install/";
         },
         2, true, 2, Severity::kWarning, "Secure Launch failure.  Missing runtime XML"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works on a copy, so the fixture's params stay untouched; runtimeName is set
        // before prepare so a case can override it, which makes the manifest path rt.xml.
        LaunchParams caseParams = params;
        caseParams.launch.runtimeName = "rt";
        c.prepare(caseParams, temp.path);
        const Outcome outcome = startSession(caseParams);
        EXPECT_TRUE(outcome.ends);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.postsEvent, c.postsEvent);
        if (c.postsEvent) {
            EXPECT_EQ(outcome.eventType, kEventEndLaunchError);
            EXPECT_EQ(outcome.eventCode, c.eventCode);
        }
        EXPECT_EQ(outcome.severity, c.severity);
        // Matched as a substring; on a miss the whole message is printed.
        EXPECT_NE(messageText(outcome.message).find(c.text), std::string::npos) << messageText(outcome.message);
        EXPECT_EQ(outcome.box, BoxRule::kAlways);
        // Only one case writes rt.xml, but removing it after every case keeps a later case, such
        // as the secure launch, from finding a manifest.
        fs::remove(params.storage.binaryStorageFolder + "rt.xml");
    }
}
