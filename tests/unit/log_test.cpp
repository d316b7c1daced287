#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "capturedlog.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/masking.h"
#include "core/texthelpers.h"
#include "secretspastbounds.h"

namespace {

// The folder `name` in `temp` with exactly `mode`.
std::string folderAt(const TempFolder& temp, const std::string& name, mode_t mode)
{
    const std::string folder = temp / name;
    mkdir(folder.c_str(), mode);
    chmod(folder.c_str(), mode);
    return folder;
}

// What the log holds for `text` by the rules as they read, a whole copy per step: line ends
// normalised when `normalised`, then, with a prefix and a "\n" in the text, each line after the
// prefix and a blank.
std::string loggedByTheRules(std::string text, const std::string& prefix, bool normalised)
{
    if (normalised) {
        replaceAll(text, "\n", "\r\n");
        replaceAll(text, "\r\r", "\r");
    }
    if (prefix.empty() || text.find('\n') == std::string::npos)
        return text;
    std::vector<std::string> lines = split(text, "\n");
    if (text.back() == '\n')
        lines.pop_back();
    std::string logged;
    for (const std::string& line : lines)
        logged += prefix + " " + line + "\n";
    return logged;
}

TEST(Log, WriteSplitsTextIntoPrefixedLines)
{
    struct Case {
        const char* text;
        const char* expected;  // "P" stands for the prefix with its timestamp
    } cases[] = {
        {"a\nb\n", "P a\nP b\n"},
        {"a\nb", "P a\nP b\n"},
        {"\n", "P \n"},
        {"no line end", "no line end"},
        {"", ""},
    };
    const std::regex stampedPrefix(R"(\[00001234::\d{4}-\d\d-\d\d_\d\d:\d\d:\d\d[+-]\d{4}\])");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CapturedLog log;
        launcherLog().prefix = "[00001234::%timestamp%]";
        launcherLog().write(c.text);
        EXPECT_EQ(std::regex_replace(log.bytes(), stampedPrefix, "P"), c.expected);
    }
}

TEST(Log, WithoutPrefixTextIsWrittenAsItStands)
{
    CapturedLog log;
    EXPECT_EQ(launcherLog().write("a\nb"), 3);
    EXPECT_EQ(log.bytes(), "a\nb");
}

TEST(Log, FormattedLinesEndInCarriageReturnAndLineFeed)
{
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"x\n", "x\r\n"},
        {"x\r\n", "x\r\n"},
        {"a\nb", "a\r\nb"},
        // After a replacement the search goes on behind it, so a third "\r" stays.
        {"a\r\r\n", "a\r\r\n"},
        {"a\r\r\r", "a\r\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        CapturedLog log;
        logPrintf("%s", c.text);
        EXPECT_EQ(log.bytes(), c.expected);
    }
}

TEST(Log, LevelDecidesWhatIsWritten)
{
    struct Case {
        long level;
        const char* expected;
    } cases[] = {
        {0, ""},
        {5, "ordinary\r\nformatted\r\n"},
        {10, "ordinary\r\ndebug\r\nformatted\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        CapturedLog log;
        launcherLog().level = c.level;
        logPrintf("ordinary\n");
        logDebug("debug\n");
        launcherLog().writeFormatted("formatted\n");
        EXPECT_EQ(log.bytes(), c.expected);
    }
}

TEST(Log, ALongTextIsLoggedAsItsWholeCopyWouldBe)
{
    // Megabytes of "\r", "\n" and "a" in random order around one line of 3 MiB: every border
    // of the pieces the writer works in falls between characters that pair or end a line.
    std::mt19937 random(28);
    std::string text;
    for (size_t i = 0; i < (1u << 20); ++i)
        text += "\r\r\na"[random() % 4];
    text += std::string(3u << 20, 'a') + text;
    struct Case {
        const char* name;
        bool normalised;
        void (*log)(const std::string& text);
    } cases[] = {
        {"as given", false, [](const std::string& logged) { launcherLog().write(logged.c_str()); }},
        {"formatted", true, [](const std::string& logged) { logPrintf("%s", logged.c_str()); }},
    };
    for (const Case& c : cases) {
        for (const std::string prefix : {"", "[00001234]"}) {
            SCOPED_TRACE(std::string(c.name) + " with prefix " + prefix);
            CapturedLog log;
            launcherLog().prefix = prefix;
            c.log(text);
            EXPECT_TRUE(log.bytes() == loggedByTheRules(text, prefix, c.normalised));
        }
    }
}

// Within what the secret search may hold, a message is masked as one text: a secret that runs
// from one value into the next is hidden whole.
TEST(Log, WithinTheMaskingBoundsAMessageIsMaskedWhole)
{
    LaunchParams& params = getLaunchParams();
    const std::string savedPassword = params.credentials.password;
    params.credentials.password = "Qz7Wm2Kp9Lx";
    CapturedLog log;
    logMessage(formatMessage("Reply %s", "Qz7Wm") + quotedValue("2Kp9Lx") + formatMessage(" (%d)\n", 401));
    params.credentials.password = savedPassword;
    EXPECT_EQ(log.text(), "Reply ******** (401)\n");
}

// Past it any text may be a secret: each value is hidden alone, line by line, and the launcher's
// words and numbers stay, whether the line is formatted as it is logged or made before.
TEST(Log, PastTheMaskingBoundsEachValueIsHiddenAloneAndTheWordsAndNumbersStay)
{
    const SecretsPastBounds pastBounds;
    ASSERT_TRUE(secretsBeyondBounds(getLaunchParams()));
    CapturedLog log;
    logPrintf("Could not remove %s: %s\n", "/tmp/zem-x", "Permission denied");
    logPrintf("Curl attempt result -> connect=%d,http=%d\n", 0, 401);
    logDebug("Load xml %s.  Result %d\n", "/r/rt.xml", 3);
    logMessage(formatMessage("Launcher's server request failed.  Error code %d (%d)\nServer reply: %s\n", 3, 401,
                             "one\ntwo"));
    EXPECT_EQ(log.text(), "Could not remove ********: ********\n"
                          "Curl attempt result -> connect=0,http=401\n"
                          "Load xml ********.  Result 3\n"
                          "Launcher's server request failed.  Error code 3 (401)\nServer reply: ********\n********\n");
}

TEST(Log, FooterIsTwoLinesWithoutDoubledCarriageReturn)
{
    CapturedLog log;
    writeLogFooter();
    EXPECT_EQ(log.bytes(), "Complete\r\n===============================\r\n");
}

TEST(Log, MissingFolderLosesTheTextQuietly)
{
    CapturedLog log;
    launcherLog().path += ".d/zemlauncher.log";
    EXPECT_EQ(launcherLog().write("lost\n"), 0);
    logPrintf("lost too\n");
}

TEST(Log, APathThatIsNoPrivateFileOfOursIsNeverWrittenThrough)
{
    // What someone may put under the log's name in a folder that others can write.
    struct Case {
        const char* name;
        void (*plant)(const std::string& path, const std::string& target);
    } cases[] = {
        {"symbolic link",
         [](const std::string& path, const std::string& target) { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); }},
        {"hard link",
         [](const std::string& path, const std::string& target) { ASSERT_EQ(link(target.c_str(), path.c_str()), 0); }},
        {"fifo", [](const std::string& path, const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string target = folder / "target";
        writeTextFile(target, "keep\n");
        CapturedLog log;
        launcherLog().path = folder / "zemlauncher.log";
        c.plant(launcherLog().path, target);
        EXPECT_EQ(launcherLog().write("secret line\n"), 0);
        logPrintf("another line\n");
        EXPECT_EQ(readTextFile(target), "keep\n");
    }
}

// Whoever else could change the log's folder, or a link on its path, could have the run write, as
// root too, where they choose: the log is kept only in a folder that passes as a runtime root does.
TEST(Log, IsKeptOnlyInAFolderNoOtherUserCanChange)
{
    ASSERT_EQ(geteuid(), 0u) << "making another user's folders needs root";
    constexpr uid_t kOtherUser = 65534;
    struct Case {
        const char* name;
        // Makes the folder `log` names in `temp` and returns the log's path.
        std::string (*place)(const TempFolder& temp);
        bool kept;
    } cases[] = {
        {"own folder", [](const TempFolder& temp) { return folderAt(temp, "logs", 0755) + "/log"; }, true},
        {"own folder through own link",
         [](const TempFolder& temp) {
             folderAt(temp, "logs", 0755);
             symlink((temp / "logs").c_str(), (temp / "link").c_str());
             return temp / "link/log";
         },
         true},
        {"sticky folder others may write", [](const TempFolder& temp) { return folderAt(temp, "logs", 01777) + "/log"; },
         true},
        {"folder others may change", [](const TempFolder& temp) { return folderAt(temp, "logs", 0777) + "/log"; },
         false},
        {"another user's folder",
         [](const TempFolder& temp) {
             const std::string folder = folderAt(temp, "logs", 0755);
             chown(folder.c_str(), kOtherUser, kOtherUser);
             return folder + "/log";
         },
         false},
        {"another user's link to an own folder",
         [](const TempFolder& temp) {
             folderAt(temp, "logs", 0755);
             symlink((temp / "logs").c_str(), (temp / "link").c_str());
             lchown((temp / "link").c_str(), kOtherUser, kOtherUser);
             return temp / "link/log";
         },
         false},
        // Taken in whatever folder the run is in at the moment, it would name another file later.
        {"relative path",
         [](const TempFolder& temp) {
             folderAt(temp, "logs", 0755);
             chdir(temp.path.c_str());
             return std::string("logs/log");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        CapturedLog captured;
        launcherLog().path = c.place(temp);
        EXPECT_EQ(launcherLog().write("line\n") > 0, c.kept);
        EXPECT_EQ(readTextFile(temp / "logs/log"), c.kept ? "line\n" : "");
    }
}

TEST(Log, AFolderMadeAgainAtTheLogsPathTakesTheLinesThatFollow)
{
    TempFolder temp;
    CapturedLog captured;
    launcherLog().path = folderAt(temp, "logs", 0755) + "/log";
    ASSERT_GT(launcherLog().write("first\n"), 0);
    std::filesystem::remove_all(temp / "logs");
    folderAt(temp, "logs", 0755);
    EXPECT_GT(launcherLog().write("second\n"), 0);
    EXPECT_EQ(readTextFile(temp / "logs/log"), "second\n");
}

TEST(Log, AnExistingLogOpenToOthersBecomesPrivate)
{
    CapturedLog log;
    writeTextFile(launcherLog().path, "old\n");
    ASSERT_EQ(chmod(launcherLog().path.c_str(), 0644), 0);
    EXPECT_EQ(launcherLog().write("new\n"), 4);
    struct stat status {};
    ASSERT_EQ(stat(launcherLog().path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(log.bytes(), "old\nnew\n");
}

}  // namespace
