/*
 * Checks command-line handling: the value readers, the pre-scan and the full parse. Every full
 * parse goes through `parse`, which also checks that parsing printed nothing, left the environment
 * as it was and made no transfer handle. The fixture clears proxy variables and captures the
 * launcher log at level 5. That lets tests check masked or missing log lines and the requests the
 * parse leaves for the run.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "capturedlog.h"
#include "environmentsnapshot.h"
#include "core/arguments.h"
#include "core/commandline.h"
#include "core/run/executor.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/process.h"

namespace {

std::unique_ptr<LaunchParams> freshParams()
{
    // A default-constructed LaunchParams for each case, so no field leaks between cases.
    return std::make_unique<LaunchParams>();
}

std::vector<std::string> withProgram(std::vector<std::string> arguments)
{
    // argv[0] is the program name, which the readers skip.
    arguments.insert(arguments.begin(), "zemlauncher");
    return arguments;
}

// Every parse runs in the test's process: it must neither print (a terminal prompt prints
// first), nor change the environment, nor make a transfer handle.
int parse(LaunchParams& params, const std::vector<std::string>& arguments, CommandLineRequests& requests)
{
    // argc counts the inserted program name.
    std::vector<std::string> all = withProgram(arguments);
    std::vector<char*> argv = argvPointers(all);
    const std::vector<std::string> environmentBefore = environmentSnapshot();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Output is captured around the call so any printing fails the test.
    const int result = parseCommandLine(params, static_cast<int>(all.size()), argv.data(), requests);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(environmentSnapshot(), environmentBefore);
    EXPECT_EQ(params.transfer, nullptr);
    return result;
}

// For callers that need no CommandLineRequests.
int parse(LaunchParams& params, const std::vector<std::string>& arguments)
{
    CommandLineRequests requests;
    return parse(params, arguments, requests);
}

void prescan(LaunchParams& params, const std::vector<std::string>& arguments)
{
    std::vector<std::string> all = withProgram(arguments);
    std::vector<char*> argv = argvPointers(all);
    // The pre-scan has no result; tests read what it set in params.
    prescanCommandLine(params, static_cast<int>(all.size()), argv.data());
}

// Verbose, debug verbose, web client, script, Kerberos, no first authentication, auto-register,
// console mode.
using PrescanFlags = std::array<Flag, 8>;

// Field order matches the PrescanFlags comment, so an expected array reads left to right in that
// order.
PrescanFlags prescanFlags(const LaunchParams& params)
{
    return {params.flags.verbose,          params.flags.debugVerbose,     params.flags.preferWebClient,
            params.storage.shortcutScript, params.credentials.kerberosAuth, params.credentials.noAuthFirst,
            params.credentials.autoRegister, params.flags.consoleMode};
}

// The launcher log redirected to a private file, and no proxy variables, for one test.
class CommandLineTest : public testing::Test {
protected:
    // Removes upper- and lower-case proxy variables so the environment cannot feed values into the
    // parse.
    void SetUp() override
    {
        for (const char* name : {"ZEM_PROXY", "ZEM_PROXY_HEADERAUTH", "ZEMLAUNCHER_PROXY", "ZEMLAUNCHER_PROXY_CRED"}) {
            unsetenv(name);
            unsetenv(toLowerName(name).c_str());
        }
    }
    void TearDown() override
    {
        for (const char* name : {"ZEM_PROXY", "ZEM_PROXY_HEADERAUTH"}) {
            unsetenv(name);
            unsetenv(toLowerName(name).c_str());
        }
    }
    // Raw bytes, "\r" kept, which is why log expectations contain "\r\n".
    std::string logText() const { return log_.bytes(); }

    static std::string toLowerName(std::string name)
    {
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    }

    // Level 5, so the verbose lines checked below are written.
    CapturedLog log_{5};
};

TEST(CommandLineReaders, ArgumentsAndValues)
{
    std::vector<std::string> all{"zemlauncher", "-a", "1", "-b", "-a", "2", "-last"};
    std::vector<char*> argv = argvPointers(all);
    // argvToVector drops argv[0]; with argc 1 nothing is left.
    const std::vector<std::string> arguments = argvToVector(static_cast<int>(all.size()), argv.data());
    EXPECT_EQ(arguments, (std::vector<std::string>{"-a", "1", "-b", "-a", "2", "-last"}));
    EXPECT_TRUE(argvToVector(1, argv.data()).empty());
    EXPECT_EQ(getArgumentValue(arguments, "-a"), "1");
    // The word after an option is its value even when it looks like an option ("-b" gives "-a"). A
    // trailing option gives "", and the match is case-sensitive: "-A" finds nothing.
    EXPECT_EQ(getArgumentValue(arguments, "-b"), "-a");
    EXPECT_EQ(getArgumentValue(arguments, "-last"), "");
    EXPECT_EQ(getArgumentValue(arguments, "-A"), "");
}

TEST(CommandLineReaders, AValueIsNeverTakenForAnOption)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* option;
        const char* value;  // null: the option is not there
    };
    // The search skips words consumed as values of value-taking options. In the first case, the
    // first "-url" is the profile id, so "-url" resolves to "u". "--" here is just a value, not an
    // end of options.
    const Case cases[] = {
        {{"-profileid", "-url", "-url", "u"}, "-url", "u"},
        {{"-profileid", "-url"}, "-url", nullptr},
        {{"-username", "-password", "-password", "pw"}, "-password", "pw"},
        {{"-keyauth", "-k"}, "-k", nullptr},
        {{"-x", "-k"}, "-k", ""},  // an unknown word takes no value
        {{"-profileid", "--", "-action", "launch"}, "-action", "launch"},
        {{"-commandmacro", "-action", "-action"}, "-action", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(getArgumentValue(c.arguments, c.option), c.value == nullptr ? "" : c.value);
    }
}

TEST(CommandLineReaders, TheFirstVerboseSwitchWhereAnOptionMayStand)
{
    struct Case {
        std::vector<std::string> arguments;
        int index;  // the switch found; the count when there is none
        Flag debugVerbose;
    };
    // Returns the argv index of the first verbose switch in option position, or argc when there is
    // none. "-dv" after "-profileid" is a value, so the first case finds "-V" at 5 with no debug
    // mode. "-DV" counts in any case, but "-v" after "-password" does not. A URL word takes no
    // value, so "-dv" at 2 counts.
    const Case cases[] = {
        {{"zemlauncher", "-action", "launch", "-profileid", "-dv", "-V"}, 5, 0},
        {{"zemlauncher", "-profileid", "-dv"}, 3, 0},
        {{"zemlauncher", "-password", "-v", "-DV"}, 3, 1},
        {{"zemlauncher", "zem12://h/launch", "-dv"}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        std::vector<std::string> all = c.arguments;
        std::vector<char*> argv = argvPointers(all);
        LaunchParams params;
        const int argc = static_cast<int>(all.size());
        EXPECT_EQ(applyFirstVerboseSwitch(params, argc, argv.data()), c.index);
        // verbose is set exactly when a switch was found.
        EXPECT_EQ(params.flags.verbose, c.index < argc ? 1 : 0);
        EXPECT_EQ(params.flags.debugVerbose, c.debugVerbose);
    }
}

TEST(CommandLineReaders, BracketLists)
{
    struct Case {
        std::string text;
        std::vector<std::string> items;
    } cases[] = {
        {"[X-A: 1][X-B: 2]", {"X-A: 1", "X-B: 2"}},
        {"junk [X-A: 1] between [X-B: 2] end", {"X-A: 1", "X-B: 2"}},
        {"[][a]", {"a"}},
        {"[a[b]c]", {"b"}},
        {"[[a]]", {"a"}},
        {"]a[b", {}},
        {"[a", {}},
        {"no brackets", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitBracketList(c.text), c.items) << c.text;

    // A header value of a megabyte is taken whole, without exhausting the stack.
    const std::string longValue(1 << 20, 'v');
    EXPECT_EQ(splitBracketList("[X-Long: " + longValue + "][X-B: 2]"),
              (std::vector<std::string>{"X-Long: " + longValue, "X-B: 2"}));
}

TEST(CommandLineReaders, ApiKeys)
{
    struct Case {
        std::string keys;
        std::vector<std::string> list;
    } cases[] = {
        {"k1,k2,k3", {"k3", "k2", "k1"}},
        {"k1", {}},
        {",k1,,k2,", {"k2", "k1"}},
    };
    for (const Case& c : cases) {
        auto params = freshParams();
        params->credentials.apiKeys = {"stale"};
        setApiKeys(*params, c.keys);
        EXPECT_EQ(params->credentials.apiKey, c.keys);
        EXPECT_EQ(params->credentials.apiKeys, c.list) << c.keys;
    }
}

TEST(CommandLineReaders, ErrorNames)
{
    struct Case {
        int result;
        const char* name;
    } cases[] = {
        {1, "ERROR_URL"},
        {2, "ERROR_ACTION"},
        {3, "ERROR_PROFILEID"},
        {12, "ERROR_PROXYHOST_INVALID"},
        {13, "ERROR_LAUNCHERPROXYHOST_INVALID"},
        {14, "ERROR_AUTOREGISTER_FULLNAME_EMPTY"},
        {15, "ERROR_AUTOREGISTER_EMAIL_EMPTY"},
        {16, "ERROR_VERSION_EMPTY"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(commandLineErrorName(c.result), c.name);
    // These results have no name.
    for (int quiet : {0, 7, 4, 99})
        EXPECT_EQ(commandLineErrorName(quiet), nullptr) << quiet;
}

// One table serves the prescan and the full parse.
TEST(CommandLineReaders, ActionWords)
{
    // Words match case-sensitively. Some depend on the other arguments: with "-url",
    // "launcherversion" and "cachedversion" become the server version, while
    // "locallauncherversion" stays cached. "-get" turns the download-URL word into a download.
    struct Case {
        std::vector<std::string> arguments;
        const char* word;
        int32_t code;
    } cases[] = {
        {{}, "launch", kActionLaunch},
        {{}, "seclaunch", kActionPrescanSecureLaunch},
        {{}, "resume", kActionResume},
        {{}, "join", kActionJoin},
        {{}, "cleanup", kActionCleanup},
        {{}, "verify", kActionVerify},
        {{"-url", "u"}, "locallauncherversion", kActionCachedVersion},
        {{}, "launcherversion", kActionCachedVersion},
        {{"-url", "u"}, "launcherversion", kActionServerLauncherVersion},
        {{}, "cachedversion", kActionCachedVersion},
        {{"-url", "u"}, "cachedversion", kActionServerLauncherVersion},
        {{}, "serverlauncherversion", kActionServerLauncherVersion},
        {{}, "getlauncherpath", kActionLauncherPath},
        {{}, "serverlauncherdownloadurl", kActionLauncherDownloadUrl},
        {{"-get"}, "serverlauncherdownloadurl", kActionLauncherDownload},
        {{}, "createshortcut", kActionCreateShortcut},
        {{}, "secureextract", kActionSecureExtract},
        {{}, "selectnode", kActionSelectNode},
        {{}, "selectnodegroup", kActionSelectNodeGroup},
        {{}, "Launch", kActionUnknown},
        {{}, "", kActionUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(actionCodeForWord(c.arguments, c.word), c.code) << c.word;
}

TEST_F(CommandLineTest, PrescanJoinsTheArgumentsForTheHandOver)
{
    auto params = freshParams();
    prescan(*params, {"a", "b c", "d"});
    // Arguments containing a space are quoted when joined: "a", "b c", "d" give "a \"b c\" d".
    EXPECT_EQ(params->launch.joinedArguments, "a \"b c\" d");
    EXPECT_EQ(params->launch.action, 0);
    EXPECT_EQ(params->flags.consoleMode, 0);  // flags only with "-action"
}

TEST_F(CommandLineTest, PrescanActionCodesAndSecureRuns)
{
    // The pre-scan maps each word to its code, and "seclaunch" gets a code of its own. secureMode
    // is 3 for "seclaunch" and "secureextract" and 1 for everything else, even an unknown or
    // missing word.
    struct Case {
        std::vector<std::string> arguments;
        int32_t action;
        int32_t secureMode;
    } cases[] = {
        {{"-action", "launch"}, 4, 1},
        {{"-action", "seclaunch"}, 22, 3},
        {{"-action", "secureextract"}, 21, 3},
        {{"-action", "resume"}, 10, 1},
        {{"-action", "join"}, 13, 1},
        {{"-action", "cleanup"}, 3, 1},
        {{"-action", "verify"}, 2, 1},
        {{"-action", "locallauncherversion"}, 5, 1},
        {{"-action", "launcherversion"}, 5, 1},
        {{"-action", "cachedversion", "-url", "u"}, 6, 1},
        {{"-action", "serverlauncherversion"}, 6, 1},
        {{"-action", "getlauncherpath"}, 7, 1},
        {{"-action", "serverlauncherdownloadurl"}, 8, 1},
        {{"-action", "serverlauncherdownloadurl", "-get"}, 9, 1},
        {{"-action", "createshortcut"}, 18, 1},
        {{"-action", "selectnode"}, 11, 1},
        {{"-action", "selectnodegroup"}, 19, 1},
        {{"-action", "Launch"}, 0, 1},
        {{"-action"}, 0, 1},
    };
    for (const Case& c : cases) {
        auto params = freshParams();
        prescan(*params, c.arguments);
        // The message shows the action word, or the lone "-action" when no word follows.
        EXPECT_EQ(params->launch.action, c.action) << c.arguments[c.arguments.size() > 1 ? 1 : 0];
        EXPECT_EQ(params->storage.secureMode, c.secureMode) << c.arguments[c.arguments.size() > 1 ? 1 : 0];
    }
}

TEST_F(CommandLineTest, PrescanFlags)
{
    auto params = freshParams();
    // Without "-gui", consoleMode is on; "-dv" sets both verbose and debugVerbose.
    prescan(*params, {"-action", "launch", "-dv", "-web", "-script", "-k", "-na", "-autoregister"});
    EXPECT_EQ(prescanFlags(*params), (PrescanFlags{1, 1, 1, 1, 1, 1, 1, 1}));

    params = freshParams();
    // Flags match case-sensitively, so "-WEB" leaves preferWebClient off; "-gui" keeps consoleMode
    // off.
    prescan(*params, {"-action", "launch", "-gui", "-v", "-WEB"});
    EXPECT_EQ(params->flags.verbose, 1);
    EXPECT_EQ(params->flags.debugVerbose, 0);
    EXPECT_EQ(params->flags.preferWebClient, 0);
    EXPECT_EQ(params->flags.consoleMode, 0);
}

TEST_F(CommandLineTest, ProfileIdsThatLookLikeOptionsSwitchNothingOn)
{
    // Each option-like word is consumed as the profile id, so none of them switches a flag. The
    // real "-action launch" before it still sets the action.
    for (const char* profile : {"-dv", "-v", "-web", "-k", "-keyauth", "-headerauth", "--", "-gui", "-script", "-na",
                                "-autoregister", "-action"}) {
        SCOPED_TRACE(profile);
        const std::vector<std::string> arguments{"-action", "launch", "-url", "https://h", "-profileid", profile,
                                                 "-username", "u", "-password", "pw"};
        auto params = freshParams();
        prescan(*params, arguments);
        EXPECT_EQ(prescanFlags(*params), (PrescanFlags{0, 0, 0, 0, 0, 0, 0, 1}));
        EXPECT_EQ(params->launch.action, kActionLaunch);
        EXPECT_EQ(parse(*params, arguments), kCommandLineParsed);
        EXPECT_EQ(params->selections.profileId, profile);
        // "-username" with "-password" selects Basic authentication.
        EXPECT_EQ(params->credentials.basicAuth, 1);
        EXPECT_EQ(params->credentials.headerAuth, 0);
        EXPECT_EQ(params->credentials.apiKey, "");
    }
    auto params = freshParams();
    // Here "-action" is only the profile id's value, so no action is given.
    EXPECT_EQ(parse(*params, {"-profileid", "-action", "launch"}), kErrorAction);
}

TEST_F(CommandLineTest, ResultCodesAndActions)
{
    const std::vector<std::string> basic{"-username", "u", "-password", "pw"};
    const auto with = [&basic](std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), basic.begin(), basic.end());
        return arguments;
    };
    struct Case {
        std::vector<std::string> arguments;
        int result;
        int32_t action;
    } cases[] = {
        {{}, kErrorAction, 0},
        {{"-gui", "-url", "http://h"}, kErrorAction, 0},
        {{"-action"}, kErrorUrl, 0},
        {{"-action", "bogus", "-url", "http://h"}, kErrorAction, 0},
        {{"-action", "selectnode", "-url", "http://h"}, kErrorAction, 0},
        {{"-action", "launch", "-url", "http://h", "-gui"}, kErrorProfileId, 4},
        {{"-action", "launch", "-url", "http://h", "-profileid", "", "-gui"}, kErrorProfileId, 4},
        {{"-action", "launch", "-url", "http://h", "-profileid", "p", "-gui"}, kCredentialsMissing, 4},
        {{"-action", "launch", "-url", "http://h", "-profileid", "p", "-gui", "-username", "u"}, kCredentialsMissing, 4},
        {with({"-action", "launch", "-url", "http://h", "-profileid", "p"}), kCommandLineParsed, 4},
        {with({"-action", "seclaunch", "-url", "http://h", "-profileid", "p"}), kCommandLineParsed, 4},
        {with({"-action", "launch", "-profileid", "p"}), kErrorUrl, 4},
        {with({"-action", "launch", "-profileid", "p", "-url", ""}), kErrorUrl, 4},
        {{"-action", "launch", "-profileid", "p", "-gui", "-url"}, kErrorUrl, 4},
        {with({"-action", "resume", "-url", "http://h"}), kCommandLineParsed, 10},
        {with({"-action", "join", "-url", "http://h"}), kCommandLineParsed, 13},
        {with({"-action", "verify", "-url", "http://h"}), kCommandLineParsed, 2},
        {{"-action", "verify", "-url", "http://h", "-proxyurl", "HTTP://"}, kErrorProxyHostInvalid, 2},
        {{"-action", "verify", "-url", "http://h", "-proxyurl", "https://"}, kErrorProxyHostInvalid, 2},
        {{"-action", "verify", "-url", "http://h", "-launcherproxyurl", "socks5h://:1080"},
         kErrorLauncherProxyHostInvalid, 2},
        {{"-action", "verify", "-url", "http://h", "-autoregister", "-email", "e", "-keyauth", "k"},
         kErrorAutoregisterFullnameEmpty, 2},
        {{"-action", "verify", "-url", "http://h", "-autoregister", "-fullname", "F", "-keyauth", "k"},
         kErrorAutoregisterEmailEmpty, 2},
        {{"-action", "verify", "-url", "http://h", "-email", "e", "-keyauth", "k"}, kCommandLineParsed, 2},
        {{"-action", "secureextract"}, kErrorVersionEmpty, 21},
        {{"-action", "secureextract", "-runtime", ""}, kErrorVersionEmpty, 21},
        {{"-action", "secureextract", "-runtime", "rt"}, kCommandLineParsed, 21},
        {{"-action", "cleanup"}, kCommandLineParsed, 3},
        {{"-action", "locallauncherversion"}, kCommandLineParsed, 5},
        {{"-action", "getlauncherpath"}, kCommandLineParsed, 7},
        {{"-action", "launcherversion"}, kCommandLineParsed, 5},
        {{"-action", "cachedversion", "-url", "http://h"}, kCommandLineParsed, 6},
        {{"-action", "cachedversion", "-url", ""}, kErrorUrl, 6},
        {{"-action", "serverlauncherversion", "-url", "http://h"}, kCommandLineParsed, 6},
        {{"-action", "serverlauncherversion"}, kErrorUrl, 6},
        {{"-action", "serverlauncherdownloadurl", "-url", "http://h", "-get"}, kCommandLineParsed, 9},
        {{"-action", "serverlauncherdownloadurl", "-url", "http://h"}, kCommandLineParsed, 8},
        {{"-action", "createshortcut"}, kCommandLineParsed, 18},
        {{"-action", "createshortcut", "-url", ""}, kErrorUrl, 18},
    };
    for (const Case& c : cases) {
        auto params = freshParams();
        std::string shown;
        // Brackets around each argument make empty ones visible in failure messages.
        for (const std::string& argument : c.arguments)
            shown += " [" + argument + "]";
        EXPECT_EQ(parse(*params, c.arguments), c.result) << shown;
        EXPECT_EQ(params->launch.action, c.action) << shown;
    }
}

TEST_F(CommandLineTest, LaunchFields)
{
    auto params = freshParams();
    // "seclaunch" parses to the launch action with secureMode 3; "-reuseid" fills sessionId.
    ASSERT_EQ(parse(*params, {"-action", "seclaunch", "-url", "http://h", "-profileid", "P", "-commandmacro", "m=1",
                              "-selectednodeid", "N", "-selectednodegroupid", "G", "-reuseid", "R", "-username",
                              "u", "-password", "pw", "-gui"}),
              kCommandLineParsed);
    EXPECT_EQ(params->selections.profileId, "P");
    EXPECT_EQ(params->selections.commandMacro, "m=1");
    EXPECT_EQ(params->selections.selectedNodeId, "N");
    EXPECT_EQ(params->selections.selectedNodeGroupId, "G");
    EXPECT_EQ(params->selections.sessionId, "R");
    EXPECT_EQ(params->flags.launchRequested, 1);
    EXPECT_EQ(params->storage.secureMode, 3);
    EXPECT_EQ(params->flags.consoleMode, 0);
    EXPECT_EQ(params->credentials.basicAuth, 1);
    EXPECT_EQ(params->credentials.userName, "u");
    EXPECT_EQ(params->credentials.password, "pw");

    params = freshParams();
    parse(*params, {"-action", "resume", "-url", "http://h", "-sessionid", "S", "-keyauth", "k"});
    EXPECT_EQ(params->selections.sessionId, "S");
    EXPECT_EQ(params->flags.launchRequested, 1);

    params = freshParams();
    // A non-launch action resets launchRequested even when it was set before.
    params->flags.launchRequested = 1;
    parse(*params, {"-action", "cleanup"});
    EXPECT_EQ(params->flags.launchRequested, 0);
}

TEST_F(CommandLineTest, ServerUrl)
{
    struct Case {
        std::string url, scheme, host, port, tlsMarker;
    } cases[] = {
        {"https://h", "https", "h", "443", "s"},
        {"HTTPS://h/zem", "HTTPS", "h", "443", "s"},
        {"http://h", "http", "h", "80", "h"},
        {"http://h:0", "http", "h", "80", "h"},
        {"https://u:pw@h:8443", "https", "h", "8443", "s"},
    };
    for (const Case& c : cases) {
        auto params = freshParams();
        // Set beforehand to show that the parse resets it.
        params->site.zemuiPath = 1;
        EXPECT_EQ(parse(*params, {"-action", "verify", "-url", c.url, "-keyauth", "k"}), kCommandLineParsed);
        EXPECT_EQ(params->site.serverUrl, c.url);
        EXPECT_EQ(params->site.serverScheme, c.scheme) << c.url;
        EXPECT_EQ(params->site.serverHost, c.host) << c.url;
        EXPECT_EQ(params->site.serverPort, c.port) << c.url;
        EXPECT_EQ(params->site.tlsMarker, c.tlsMarker) << c.url;
        EXPECT_EQ(params->site.zemuiPath, 0) << c.url;
    }
}

TEST_F(CommandLineTest, LauncherProxyUrl)
{
    struct Case {
        std::string proxy, host, port, user, password;
        int64_t type;
    } cases[] = {
        {"socks5h://u:pw@p:1080", "p", "1080", "u", "pw", 7},
        {"socks4://p:1080", "p", "1080", "", "", 4},
        {"HTTPS://p:8443", "p", "8443", "", "", 2},
        {"direct://p:1", "", "", "", "", 0},
    };
    for (const Case& c : cases) {
        auto params = freshParams();
        params->proxy.proxyUser = "earlier";
        CommandLineRequests requests;
        EXPECT_EQ(parse(*params, {"-action", "verify", "-url", "http://h", "-launcherproxyurl", c.proxy, "-keyauth", "k"},
                        requests),
                  kCommandLineParsed);
        EXPECT_EQ(requests.launcherProxy, LauncherProxyStep::kGiven) << c.proxy;
        EXPECT_EQ(params->proxy.launcherProxyFixed, 1) << c.proxy;
        EXPECT_EQ(params->proxy.proxyHost, c.host) << c.proxy;
        EXPECT_EQ(params->proxy.proxyPort, c.port) << c.proxy;
        EXPECT_EQ(params->proxy.proxyUser, c.user) << c.proxy;
        EXPECT_EQ(params->proxy.proxyPassword, c.password) << c.proxy;
        EXPECT_EQ(params->proxy.proxyType, c.type) << c.proxy;
    }
}

// The parse never asks the desktop or the environment: it says what the run does once it is done.
TEST_F(CommandLineTest, RequestsLeftToTheRun)
{
    struct Case {
        std::vector<std::string> arguments;
        bool logHttpsSettings;
        LauncherProxyStep launcherProxy;
    } cases[] = {
        {{"-action", "verify", "-url", "http://h:81", "-launcherproxyurl", "System://", "-keyauth", "k"}, true,
         LauncherProxyStep::kSystem},
        {{"-action", "verify", "-url", "http://h", "-keyauth", "k"}, true, LauncherProxyStep::kFromSettings},
        {{"-action", "verify", "-url", "http://h", "-launcherproxyurl", "http://:1"}, true, LauncherProxyStep::kNone},
        {{"-action", "launch", "-url", "http://h", "-gui"}, true, LauncherProxyStep::kNone},
        {{"-action", "resume", "-url", "http://h", "-k"}, true, LauncherProxyStep::kFromSettings},
        {{"-action", "cachedversion", "-url", "http://h"}, true, LauncherProxyStep::kFromSettings},
        {{"-action", "serverlauncherdownloadurl", "-url", "http://h"}, true, LauncherProxyStep::kFromSettings},
        {{"-action", "createshortcut", "-url", "http://h"}, false, LauncherProxyStep::kFromSettings},
        {{"-action", "cachedversion"}, false, LauncherProxyStep::kNone},
        {{"-action", "secureextract", "-runtime", "R"}, false, LauncherProxyStep::kNone},
        {{"-action", "selectnode", "-url", "http://h"}, false, LauncherProxyStep::kNone},
    };
    for (const Case& c : cases) {
        auto params = freshParams();
        // Verbose on, so any URL check or https coercion logged during the parse would show.
        params->flags.verbose = 1;
        CommandLineRequests requests;
        parse(*params, c.arguments, requests);
        EXPECT_EQ(requests.logHttpsSettings, c.logHttpsSettings) << c.arguments[1];
        EXPECT_EQ(requests.launcherProxy, c.launcherProxy) << c.arguments[1];
    }
    EXPECT_EQ(logText().find("Check URL"), std::string::npos) << logText();
    EXPECT_EQ(logText().find("https coercion"), std::string::npos) << logText();
}

TEST_F(CommandLineTest, MissingCredentialsAreLeftToTheRun)
{
    for (const char* mode : {"-gui", "-nogui"}) {
        auto params = freshParams();
        // With or without a GUI, missing credentials are reported rather than prompted for; the
        // given user name is kept.
        EXPECT_EQ(parse(*params, {"-action", "launch", "-url", "http://h", "-profileid", "p", "-username", "u", mode}),
                  kCredentialsMissing)
            << mode;
        EXPECT_EQ(params->credentials.userName, "u");
        EXPECT_EQ(params->credentials.password, "");
    }
}

TEST_F(CommandLineTest, ClientProxyIsKeptForTheClientStart)
{
    struct Case {
        std::string proxy, exported;
    } cases[] = {
        {"NONE", "direct://"},
        {"http://p:3128", "http://p:3128"},
    };
    for (const Case& c : cases) {
        auto params = freshParams();
        EXPECT_EQ(parse(*params, {"-action", "verify", "-url", "http://h", "-proxyurl", c.proxy, "-keyauth", "k"}),
                  kCommandLineParsed);
        EXPECT_EQ(params->launch.clientProxyOverride, c.exported) << c.proxy;
    }
}

TEST_F(CommandLineTest, HeaderListsAreTakenAndMaskedInTheLog)
{
    // Parsed once without and once with debug verbose; the masking checks cover the log from both
    // runs.
    for (Flag debugVerbose : {0, 1}) {
        auto params = freshParams();
        params->flags.debugVerbose = debugVerbose;
        params->flags.verbose = debugVerbose;
        ASSERT_EQ(parse(*params, {"-action", "verify", "-url", "http://h", "-proxyheaderauth",
                                  "[Proxy-Authorization: Basic cHg6c2VjcmV0]", "-headerauth",
                                  "[X-A: topsecret] and [X-B: 2]"}),
                  kCommandLineParsed);
        // The raw text is kept alongside the bracket items split from it, and "-headerauth"
        // switches Basic authentication off.
        EXPECT_EQ(params->proxy.proxyHeaderAuth, "[Proxy-Authorization: Basic cHg6c2VjcmV0]");
        EXPECT_EQ(params->proxy.proxyHeaderLines,
                  (std::vector<std::string>{"Proxy-Authorization: Basic cHg6c2VjcmV0"}));
        EXPECT_EQ(params->credentials.headerAuth, 1);
        EXPECT_EQ(params->credentials.basicAuth, 0);
        EXPECT_EQ(params->credentials.headerAuthText, "[X-A: topsecret] and [X-B: 2]");
        EXPECT_EQ(params->credentials.headerAuthLines, (std::vector<std::string>{"X-A: topsecret", "X-B: 2"}));
    }
    const std::string log = logText();
    // Header names stay in the log, each value replaced by "********".
    EXPECT_NE(log.find("Proxy Header Auth List:\r\nProxy-Authorization: ********\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Header Auth List:\r\nX-A: ********\r\nX-B: ********\r\n"), std::string::npos) << log;
    // Neither header value appears anywhere in the log.
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("cHg6c2VjcmV0"), std::string::npos) << log;
}

TEST_F(CommandLineTest, AuthenticationModes)
{
    auto params = freshParams();
    params->credentials.basicAuth = 1;
    params->credentials.headerAuth = 1;
    // "-keyauth" clears both authentication modes set before and ignores the "-headerauth" given
    // with it.
    EXPECT_EQ(parse(*params, {"-action", "verify", "-url", "http://h", "-keyauth", "k1,k2", "-headerauth", "[X: 1]"}),
              kCommandLineParsed);
    EXPECT_EQ(params->credentials.basicAuth, 0);
    EXPECT_EQ(params->credentials.headerAuth, 0);
    EXPECT_EQ(params->credentials.apiKey, "k1,k2");
    EXPECT_EQ(params->credentials.apiKeys, (std::vector<std::string>{"k2", "k1"}));
    EXPECT_TRUE(params->credentials.headerAuthLines.empty());

    // Kerberos comes from the pre-scan; the full parse keeps it and needs no credentials.
    params = freshParams();
    prescan(*params, {"-action", "launch", "-k", "-gui"});
    EXPECT_EQ(parse(*params, {"-action", "launch", "-url", "http://h", "-profileid", "p", "-k", "-gui"}),
              kCommandLineParsed);
    EXPECT_EQ(params->credentials.kerberosAuth, 1);
    EXPECT_EQ(params->credentials.basicAuth, 0);

    // A shortcut without a user name is made without Basic credentials.
    params = freshParams();
    // A password alone does not select Basic authentication; a user name does.
    EXPECT_EQ(parse(*params, {"-action", "createshortcut", "-password", "pw"}), kCommandLineParsed);
    EXPECT_EQ(params->credentials.basicAuth, 0);
    params = freshParams();
    EXPECT_EQ(parse(*params, {"-action", "createshortcut", "-username", "u"}), kCommandLineParsed);
    EXPECT_EQ(params->credentials.basicAuth, 1);
}

TEST_F(CommandLineTest, AutoRegisterFields)
{
    auto params = freshParams();
    EXPECT_EQ(parse(*params, {"-action", "verify", "-url", "http://h", "-autoregister", "-fullname", "Full Name",
                              "-email", "e@x", "-keyauth", "k"}),
              kCommandLineParsed);
    EXPECT_EQ(params->credentials.autoRegister, 1);
    EXPECT_EQ(params->credentials.fullName, "Full Name");
    EXPECT_EQ(params->credentials.email, "e@x");
}

TEST_F(CommandLineTest, ShortcutArguments)
{
    auto params = freshParams();
    // Extras are appended in a fixed order, -commandmacro, -selectednodegroupid, -reuseid, each
    // after a space. The macro "a=b c" is single-quoted for its space. Profile id and node id are
    // not part of them.
    EXPECT_EQ(parse(*params, {"-action", "createshortcut", "-profileid", "P", "-destination", "/d/f.desktop",
                              "-reuseid", "R", "-selectednodegroupid", "G", "-commandmacro", "a=b c",
                              "-selectednodeid", "N"}),
              kCommandLineParsed);
    EXPECT_EQ(params->selections.profileId, "P");
    EXPECT_EQ(params->storage.shortcutDestination, "/d/f.desktop");
    EXPECT_EQ(params->storage.shortcutExtraArguments, " -commandmacro 'a=b c' -selectednodegroupid G -reuseid R");
}

TEST_F(CommandLineTest, SecureExtraction)
{
    // The install folder is trimmed and gets a trailing '/': " /opt/x " becomes "/opt/x/". A blank
    // one keeps the folder set before. An empty "-plat" gives "linux-x64", and "-INSTALLDIR" in
    // capitals is accepted.
    struct Case {
        std::string installDir, expectedDir, plat, expectedPlatform;
    } cases[] = {
        {" /opt/x ", "/opt/x/", "", "linux-x64"},
        {"/opt/y/", "/opt/y/", "linux-arm", "linux-arm"},
        {"  ", "/kept/", "", "linux-x64"},
    };
    for (const Case& c : cases) {
        auto params = freshParams();
        params->storage.installDir = "/kept/";
        params->launch.platform = "stale";
        EXPECT_EQ(parse(*params, {"-action", "secureextract", "-runtime", "R", "-INSTALLDIR", c.installDir, "-plat",
                                  c.plat}),
                  kCommandLineParsed);
        EXPECT_EQ(params->launch.action, 21);
        EXPECT_EQ(params->storage.secureMode, 3);
        EXPECT_EQ(params->launch.runtimeName, "R");
        EXPECT_EQ(params->storage.installDir, c.expectedDir) << c.installDir;
        EXPECT_EQ(params->launch.platform, c.expectedPlatform) << c.plat;
    }
    const std::string log = logText();
    // The log shows the trimmed value, so the blank case logs nothing after "INSTALLDIR ".
    EXPECT_NE(log.find("INSTALLDIR /opt/x/\r\nDefaultPlatformStr linux-x64\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("INSTALLDIR \r\n"), std::string::npos) << log;
}

}  // namespace
