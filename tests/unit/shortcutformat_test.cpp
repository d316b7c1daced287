/*
 * Unit tests for building a desktop shortcut. They check the launcher arguments derived from the
 * launch settings, their quoting for a bash script and for a desktop file's Exec key, the two file
 * texts, the folder and extension helpers, and the server URL check. shortcutArguments fills a
 * list or refuses with a reason; shellQuote and desktopExecQuote turn each argument into text;
 * shortcutScriptText and shortcutDesktopText join them behind the binary's path, with -gui at the
 * end. One test parses a command line first and expects the same values back, so parsing and
 * shortcut building are checked as a pair.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/arguments.h"
#include "core/commandline.h"
#include "core/launchparams.h"
#include "desktop/shortcutformat.h"
#include "desktop/shortcutprompt.h"

namespace {

// The server URL and profile id set here are what every expected list carries right after "-action
// launch".
LaunchParams shortcutParams()
{
    LaunchParams params;
    params.site.serverUrl = "https://site.example/zem";
    params.selections.profileId = "p1";
    return params;
}

std::vector<std::string> argumentsOf(const LaunchParams& params)
{
    std::vector<std::string> arguments;
    const char* refusal = nullptr;
    // Fails the test and prints the refusal if the settings are refused; the list is returned
    // either way.
    EXPECT_TRUE(shortcutArguments(params, arguments, refusal)) << refusal;
    return arguments;
}

}  // namespace

TEST(ShortcutArguments, AuthenticationFirstMatchWins)
{
    const std::vector<std::string> base = {"-action", "launch", "-url", "https://site.example/zem", "-profileid", "p1"};
    struct Case {
        Flag kerberos, header, basic;
        std::string user, key;
        std::vector<std::string> expected;
    };
    // Kerberos wins over header authentication, which wins over basic; header lines are each put
    // in brackets and joined into one argument. Basic without a user name writes no credentials at
    // all rather than falling back to the key. The key is used only when no other kind is chosen.
    const Case cases[] = {
        {1, 0, 1, "u", "k", {"-k"}},
        {0, 1, 1, "u", "k", {"-headerauth", "[A: 1][B: 2]"}},
        {0, 0, 1, "u", "k", {"-username", "u"}},
        {0, 0, 1, "", "k", {}},  // basic without a name: nothing, not the key
        {0, 0, 0, "u", "k", {"-keyauth", "k"}},
        {0, 0, 0, "u", "", {}},
    };
    for (const Case& each : cases) {
        LaunchParams params = shortcutParams();
        params.credentials.kerberosAuth = each.kerberos;
        params.credentials.headerAuth = each.header;
        params.credentials.headerAuthLines = {"A: 1", "B: 2"};
        params.credentials.basicAuth = each.basic;
        params.credentials.userName = each.user;
        params.credentials.apiKey = each.key;
        std::vector<std::string> expected = base;
        expected.insert(expected.end(), each.expected.begin(), each.expected.end());
        EXPECT_EQ(argumentsOf(params), expected);
    }
}

TEST(ShortcutArguments, ExtraArgumentsAreSplitLikeAShellWithoutExpansion)
{
    LaunchParams params = shortcutParams();
    params.credentials.noAuthFirst = 1;
    // Double quotes keep "a b $(id)" as one argument with $(id) left literal, and the -na from
    // noAuthFirst comes before the extra arguments.
    params.storage.shortcutExtraArguments = " -commandmacro \"a b $(id)\" -reuseid 7 -web";
    const std::vector<std::string> arguments = argumentsOf(params);
    const std::vector<std::string> tail(arguments.end() - 6, arguments.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"-na", "-commandmacro", "a b $(id)", "-reuseid", "7", "-web"}));
}

TEST(ShortcutArguments, CommandLineValuesComeBackAsTheSameArguments)
{
    // Values that look like options, hold quotes, backslashes, $ or backquotes, or start with ~ or
    // # must each survive parsing and come back unchanged, while the action createshortcut becomes
    // launch.
    for (const char* value : {"-dv", "-web", "-k", "-keyauth", "--", "a b", "it's \"q\" \\", "$(id) `id`", "$HOME",
                              "a$HOME", "x$1", "%u %%", "~x", "#c"}) {
        SCOPED_TRACE(value);
        std::vector<std::string> line{"zemlauncher", "-action", "createshortcut", "-url", "https://h", "-profileid",
                                      value, "-keyauth", value, "-commandmacro", value, "-selectednodegroupid",
                                      value, "-reuseid", value};
        std::vector<char*> argv;
        for (std::string& argument : line)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        LaunchParams params;
        CommandLineRequests requests;
        ASSERT_EQ(parseCommandLine(params, static_cast<int>(line.size()), argv.data(), requests), kCommandLineParsed);
        EXPECT_EQ(argumentsOf(params),
                  (std::vector<std::string>{"-action", "launch", "-url", "https://h", "-profileid", value, "-keyauth",
                                            value, "-commandmacro", value, "-selectednodegroupid", value, "-reuseid",
                                            value}));
    }
}

TEST(ShortcutArguments, RefusedValues)
{
    // A line feed or tab in the profile id, a carriage return ending the URL, and an unclosed
    // quote or a control byte in the extra arguments are each refused with a reason.
    for (const auto& [field, value] : std::vector<std::pair<int, std::string>>{
             {0, "p\nq"}, {0, "p\tq"}, {1, "https://h/\r"}, {2, "-web \"open"}, {2, "-x \x01"}}) {
        // The conditional picks the field by reference: 0 is the profile id, 1 is the server URL,
        // anything else is the extra arguments.
        LaunchParams params = shortcutParams();
        (field == 0   ? params.selections.profileId
         : field == 1 ? params.site.serverUrl
                      : params.storage.shortcutExtraArguments) = value;
        std::vector<std::string> arguments;
        const char* refusal = nullptr;
        EXPECT_FALSE(shortcutArguments(params, arguments, refusal)) << value;
        EXPECT_NE(refusal, nullptr);
    }
}

TEST(ShortcutQuoting, PlainValuesStayAsTheyAre)
{
    for (const char* plain : {"-action", "https://h.example:443/zem", "p_1.2", "a=b,c@d+e"}) {
        // Values made only of characters that neither bash nor a desktop file treats specially are
        // left bare by both.
        EXPECT_EQ(shellQuote(plain), plain);
        EXPECT_EQ(desktopExecQuote(plain), plain);
    }
}

TEST(ShortcutQuoting, HostileValues)
{
    struct Case {
        const char* value;
        const char* bash;
        const char* exec;  // as it stands in the file, key-value escaping included
    };
    // Bash quoting wraps the value in single quotes and writes a quote inside as '\''. Exec
    // quoting wraps it in double quotes and puts a backslash before $, `, " and \; the desktop
    // file's own escaping then doubles every backslash, so $ is stored as \\$. % becomes %% even
    // unquoted, which bash leaves bare. An empty value becomes '' or "", and ~ is quoted in both.
    const Case cases[] = {
        {"a b", "'a b'", "\"a b\""},
        {"it's", "'it'\\''s'", "\"it's\""},
        {"$(id)`x`", "'$(id)`x`'", "\"\\\\$(id)\\\\`x\\\\`\""},
        {"q\"\\", "'q\"\\'", "\"q\\\\\"\\\\\\\\\""},
        {"", "''", "\"\""},
        {"50%u", "50%u", "50%%u"},
        {"~x", "'~x'", "\"~x\""},
        {"a$HOME", "'a$HOME'", "\"a\\\\$HOME\""},
        {"x$1", "'x$1'", "\"x\\\\$1\""},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(shellQuote(each.value), each.bash) << each.value;
        EXPECT_EQ(desktopExecQuote(each.value), each.exec) << each.value;
    }
}

TEST(ShortcutTexts, TheScriptAndTheDesktopFile)
{
    const std::vector<std::string> arguments = {"-action", "launch", "-profileid", "a b"};
    // The script is a bash shebang, a comment line and one command (the binary, the quoted
    // arguments and -gui), then a blank line.
    EXPECT_EQ(shortcutScriptText("/opt/z/bin/zemlauncher", arguments),
              "#!/usr/bin/env bash\n# Created by zemlauncher\n/opt/z/bin/zemlauncher -action launch -profileid 'a b' "
              "-gui\n\n");
    const std::string desktop = shortcutDesktopText("My\\Name", "/opt/z/bin/zemlauncher", arguments, "/opt/z");
    // The Name value has its backslash doubled, Exec uses double quotes, and the icon is
    // icons/zemlauncher.128.png under the folder given last.
    EXPECT_NE(desktop.find("\nName=My\\\\Name\n"), std::string::npos);
    EXPECT_NE(desktop.find("\nExec=/opt/z/bin/zemlauncher -action launch -profileid \"a b\" -gui\n"), std::string::npos);
    EXPECT_NE(desktop.find("\nIcon=/opt/z/icons/zemlauncher.128.png\n"), std::string::npos);
    EXPECT_EQ(desktop.find("MimeType"), std::string::npos);
    // The text must begin with the xdg-open shebang and then [Desktop Entry], and no MimeType key
    // is written.
    EXPECT_EQ(desktop.rfind("#!/usr/bin/env xdg-open\n[Desktop Entry]\n", 0), 0u);
}

TEST(ShortcutTexts, TargetFolderAndExtensions)
{
    // For /F/bin/zemlauncher and F/bin/zemlauncher, the result is the folder above bin;
    // bin/zemlauncher gives bin, and a path with no slash gives an empty string.
    EXPECT_EQ(shortcutTargetFolder("/F/bin/zemlauncher"), "/F");
    EXPECT_EQ(shortcutTargetFolder("F/bin/zemlauncher"), "F");
    EXPECT_EQ(shortcutTargetFolder("bin/zemlauncher"), "bin");
    EXPECT_EQ(shortcutTargetFolder("zemlauncher"), "");
    EXPECT_EQ(shortcutTargetFolder(""), "");
    // findLastSlash returns the index of the last '/', or -1 when there is none.
    EXPECT_EQ(findLastSlash("a/b/c"), 3);
    EXPECT_EQ(findLastSlash("abc"), -1);
    // The extension compare ignores case and needs at least one character before the extension.
    EXPECT_TRUE(hasExtension("x.DESKTOP", ".desktop"));
    EXPECT_TRUE(hasExtension("x.Sh", ".sh"));
    EXPECT_FALSE(hasExtension("sh", ".sh"));
}

TEST(ShortcutServerUrl, ChecksAndPorts)
{
    struct Case {
        const char* url;
        bool hostFirst;
        const char* refusal;  // null: accepted
        const char* port;
    };
    const Case cases[] = {
        {"  https://h.example/zem ", false, nullptr, "443"},
        {"http://h.example:0/", false, nullptr, "80"},
        {"http://h.example", false, nullptr, "80"},
        {"HTTPS://h.example:8443", false, nullptr, "8443"},
        {"h.example", false, "Server URL is missing http:// or https:// protocol.", nullptr},
        {"https://", false, "Server URL is missing hostname.", nullptr},
        {"ftp://h.example", false, "Server URL is missing http:// or https:// protocol.", nullptr},
        {"file:///etc/passwd", true, "Server URL is missing hostname.", nullptr},
    };
    for (const Case& each : cases) {
        std::string url = each.url;
        std::string scheme;
        std::string host;
        std::string port;
        const char* refusal = checkShortcutServerUrl(url, scheme, host, port, each.hostFirst);
        if (each.refusal == nullptr) {
            EXPECT_EQ(refusal, nullptr) << each.url << ": " << refusal;
            EXPECT_EQ(port, each.port) << each.url;
            EXPECT_EQ(host, "h.example");
            EXPECT_EQ(url.find(' '), std::string::npos);
        } else {
            EXPECT_STREQ(refusal, each.refusal) << each.url;
        }
    }
}
