/*
 * Tests the environment helpers: percent-reference expansion, setEnv and getEnv working under a
 * name's upper- and lower-case forms, home-folder lookup with a password-database fallback, and
 * moving proxy and key-log variables aside and back. The fixture gives short helpers to set, clear
 * and read variables and to lower-case names in ASCII. Every test clears the names it relies on
 * first, so values left by the shell or by earlier tests cannot change its results.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/process.h"
#include "tempfolder.h"

namespace {

// Short names for setting and clearing variables; the test runner puts the environment back.
class EnvironmentTest : public testing::Test {
protected:
    // The last argument 1 makes setenv overwrite a value already present.
    static void set(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }
    static void unset(const std::string& name) { unsetenv(name.c_str()); }

    // Each char is cast to unsigned char before tolower, since passing a negative char value is
    // undefined behaviour.
    static std::string toLowerAscii(std::string name)
    {
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    }

    // Returns nullopt for an unset variable, so checks can tell unset apart from set but empty.
    static std::optional<std::string> current(const char* name)
    {
        const char* value = getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    }
};

}  // namespace

TEST_F(EnvironmentTest, ExpandsPercentReferences)
{
    set("ZEMTEST_HOME", "/home/u");
    set("ZEMTEST_A", "alpha");
    set("ZEMTEST_B", "beta");
    set("ZEMTEST_REF", "%ZEMTEST_A%");
    // Both are cleared so the missing-name and case-sensitivity cases find nothing under these
    // names.
    unset("ZEMTEST_NOSUCH");
    unset("zemtest_a");

    struct Case {
        const char* text;
        const char* expected;
    };
    // A missing name is replaced by its bare name without the percent signs. "%%" yields one "%",
    // and a lone trailing "%" stays as it is. Traced: "a%ZEMTEST_A%b%ZEMTEST_B%c%" gives a, alpha,
    // b, beta, c, then the final "%".
    const Case cases[] = {
        {"%ZEMTEST_HOME%/x", "/home/u/x"},
        {"50%%", "50%"},
        {"100%", "100%"},
        {"%ZEMTEST_NOSUCH%/x", "ZEMTEST_NOSUCH/x"},
        {"%ZEMTEST_A%%ZEMTEST_B%", "alphabeta"},
        {"a%ZEMTEST_A%b%ZEMTEST_B%c%", "aalphabbetac%"},
        {"%ZEMTEST_REF%", "%ZEMTEST_A%"},  // a value is not expanded again
        {"%zemtest_a%", "zemtest_a"},      // names are case-sensitive
        {"%%%%", "%%"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expandEnvironmentVariables(c.text), c.expected) << c.text;
    }
    // A null text gives an empty string instead of failing.
    EXPECT_EQ(expandEnvironmentVariables(nullptr), "");
}

TEST_F(EnvironmentTest, ExpansionUsesValuesUpTo8192Bytes)
{
    // A value of 8192 bytes is substituted. One byte more is treated as unset, so only the name is
    // left.
    const std::string longest(8192, 'v');
    set("ZEMTEST_LONGEST", longest);
    set("ZEMTEST_TOO_LONG", longest + "v");
    EXPECT_EQ(expandEnvironmentVariables("%ZEMTEST_LONGEST%/x"), longest + "/x");
    EXPECT_EQ(expandEnvironmentVariables("%ZEMTEST_TOO_LONG%/x"), "ZEMTEST_TOO_LONG/x");
}

TEST_F(EnvironmentTest, SetEnvWritesAndRemovesBothCases)
{
    unset("ZEMTEST_PROXY");
    unset("zemtest_proxy");

    // setEnv writes the value under the name as given and under its lower-case form. An empty
    // value then removes both.
    setEnv("ZEMTEST_PROXY", "http://p:3128");
    EXPECT_EQ(current("ZEMTEST_PROXY"), "http://p:3128");
    EXPECT_EQ(current("zemtest_proxy"), "http://p:3128");

    setEnv("ZEMTEST_PROXY", "");
    EXPECT_EQ(current("ZEMTEST_PROXY"), std::nullopt);
    EXPECT_EQ(current("zemtest_proxy"), std::nullopt);
}

// GTK's start-up puts the C library under the user's locale; in a Turkish one tolower('I')
// leaves the letter alone, and a name holding an I must still reach its lower-case form.
TEST_F(EnvironmentTest, NamesChangeCaseInAsciiUnderAnyLocale)
{
    // The Turkish locale is compiled into a temporary folder, and LOCPATH points the C library at
    // it.
    TempFolder locales;
    // localedef comes with the locales package that scripts/install-deps installs.
    ASSERT_EQ(runProgram({"localedef", "-i", "tr_TR", "-f", "UTF-8", locales / "tr_TR.UTF-8"}, nullptr), 0);
    set("LOCPATH", locales.path);
    const bool turkish = setlocale(LC_CTYPE, "tr_TR.UTF-8") != nullptr && std::tolower('I') != 'i';
    if (!turkish)
        setlocale(LC_CTYPE, "C");
    ASSERT_TRUE(turkish) << "tr_TR.UTF-8 must map I apart from ASCII";
    unset("ZEMTEST_DIR");
    unset("zemtest_dir");

    // There are three probes: setEnv fills the lower-case name, getEnv finds the value under the
    // lower-case name once the upper one is gone, and setEnv with a lower-case name removes the
    // upper one. Each result is stored before the locale is reset.
    setEnv("ZEMTEST_DIR", "v");
    const std::optional<std::string> lower = current("zemtest_dir");
    unset("ZEMTEST_DIR");
    const std::string foundUnderLowerName = getEnv("ZEMTEST_DIR");
    set("ZEMTEST_DIR", "v");
    setEnv("zemtest_dir", "");
    const std::optional<std::string> removed = current("ZEMTEST_DIR");
    setlocale(LC_CTYPE, "C");

    EXPECT_EQ(lower, "v");
    EXPECT_EQ(foundUnderLowerName, "v");
    EXPECT_EQ(removed, std::nullopt);
}

TEST_F(EnvironmentTest, GetEnvTriesUpperThenLowerCase)
{
    struct Case {
        std::optional<std::string> upper;
        std::optional<std::string> lower;
        const char* expected;
    };
    // The upper-case name wins even when its value is empty. The lower-case value is used only
    // when the upper one is unset, and neither gives an empty string.
    const Case cases[] = {
        {"U", "l", "U"},
        {std::nullopt, "l", "l"},
        {"", "l", ""},  // set but empty still counts as set
        {std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        c.upper ? set("ZEMTEST_VAR", *c.upper) : unset("ZEMTEST_VAR");
        c.lower ? set("zemtest_var", *c.lower) : unset("zemtest_var");
        EXPECT_EQ(getEnv("ZEMTEST_VAR"), c.expected);
        // A mixed-case name is looked up by its upper- and lower-case forms, with the same
        // results.
        EXPECT_EQ(getEnv("ZemTest_Var"), c.expected);
    }

    unset("ZEMTEST_MIXED");
    unset("zemtest_mixed");
    set("ZemTest_Mixed", "only the name as written");
    // A variable set only under the mixed-case spelling is not found.
    EXPECT_EQ(getEnv("ZemTest_Mixed"), "");
}

TEST_F(EnvironmentTest, HomeDirEndsWithOneSlash)
{
    struct Case {
        std::optional<std::string> upper;
        std::optional<std::string> lower;
        const char* expected;
    };
    // homeDir adds a slash only when one is missing, so "/" stays as it is. HOME is preferred over
    // home.
    const Case cases[] = {
        {"/home/u", std::nullopt, "/home/u/"},
        {"/home/u/", std::nullopt, "/home/u/"},
        {std::nullopt, "/home/l", "/home/l/"},
        {"/", "/home/l", "/"},
    };
    for (const Case& c : cases) {
        c.upper ? set("HOME", *c.upper) : unset("HOME");
        c.lower ? set("home", *c.lower) : unset("home");
        EXPECT_EQ(homeDir(), c.expected);
    }
}

// One rule serves homeDir and the log path, which differ only in where HOME is read.
TEST(HomeFolder, GivenValueElseThePasswordEntryWithOneSlash)
{
    EXPECT_EQ(homeFolderFrom("/home/u"), "/home/u/");
    EXPECT_EQ(homeFolderFrom("/home/u/"), "/home/u/");
    EXPECT_EQ(homeFolderFrom("/"), "/");
    const std::string entry = passwordEntryHome();
    // An empty value falls back to the password entry, with one slash added unless the entry is
    // empty or already ends in one.
    EXPECT_EQ(homeFolderFrom(""), entry.empty() || entry.back() == '/' ? entry : entry + "/");
}

TEST_F(EnvironmentTest, HomeDirFallsBackToThePasswordEntry)
{
    unset("HOME");
    unset("home");
    const std::string entry = passwordEntryHome();
    // Without a password entry the fallback has nothing to return, so the test is skipped.
    if (entry.empty())
        GTEST_SKIP() << "this user has no home folder in the password database";
    const std::string home = homeDir();
    // rfind with position 0 returns 0 only when the home value starts with the entry.
    EXPECT_EQ(home.rfind(entry, 0), 0U);
    EXPECT_EQ(home.back(), '/');
}

TEST_F(EnvironmentTest, ProxyVariablesAreMovedAsideAndPutBackOnlyForTheDesktopsProxySettings)
{
    const char* const names[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "SSLKEYLOGFILE"};
    for (const char* name : names) {
        unset(name);
        unset(toLowerAscii(name));
        unset(std::string(name) + "_ZEMSAVED");
        unset(toLowerAscii(name) + "_zemsaved");
    }
    set("http_proxy", "http://p:3128");  // set under its lower-case name only
    set("HTTPS_PROXY", "http://s:3129");
    set("ALL_PROXY", "socks5://a:1080");
    set("SSLKEYLOGFILE", "/tmp/keys");

    // Each variable is removed under both cases and saved under _ZEMSAVED and _zemsaved names.
    // http_proxy, set only in lower case, is saved under both.
    moveTransferVariablesAside();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "SSLKEYLOGFILE"})
        EXPECT_EQ(current(name), std::nullopt) << name;
    EXPECT_EQ(current("HTTP_PROXY_ZEMSAVED"), "http://p:3128");
    EXPECT_EQ(current("http_proxy_zemsaved"), "http://p:3128");
    EXPECT_EQ(current("ALL_PROXY_ZEMSAVED"), "socks5://a:1080");

    // A variable set again since start-up is the caller's and stays as it is.
    set("NO_PROXY_ZEMSAVED", "old.example");
    set("NO_PROXY", "new.example");
    std::vector<std::optional<std::string>> seen;
    // Inside the callback the HTTP and HTTPS proxies come back in both cases. NO_PROXY keeps its
    // newer value, while ALL_PROXY and SSLKEYLOGFILE stay unset.
    withProxyVariablesBack([&] {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY",
                                 "all_proxy", "SSLKEYLOGFILE"})
            seen.push_back(current(name));
    });
    const std::vector<std::optional<std::string>> expected = {
        "http://p:3128", "http://p:3128", "http://s:3129", "http://s:3129", "new.example",
        std::nullopt,    std::nullopt,    std::nullopt,
    };
    EXPECT_EQ(seen, expected);
    // After the callback the proxies are removed again, NO_PROXY is untouched, and the saved
    // copies remain for later calls.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "HTTPS_PROXY", "https_proxy"})
        EXPECT_EQ(current(name), std::nullopt) << name;
    EXPECT_EQ(current("NO_PROXY"), "new.example");
    EXPECT_EQ(current("HTTPS_PROXY_ZEMSAVED"), "http://s:3129");
}
