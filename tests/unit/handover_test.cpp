/*
 * Checks the hand-over helpers: the argument list given to the launcher that takes over, the
 * reading of a waited child's status, and the search for a version marker in a program file's
 * bytes. Forked children supply real wait statuses, and a temporary folder holds the marker files.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/run/handover.h"
#include "core/launchparams.h"
#include "core/run/selfupdate.h"
#include "tempfolder.h"

TEST(HandOver, CommandLineArgumentsPassOneByOne)
{
    LaunchParams params;
    // The embedded quotes and the empty last word must come back unchanged, each as its own item;
    // the program name is dropped and "--" leads the list.
    std::string words[] = {"zemlauncher", "-action", "launch", "-profileid", "a \"quoted\" name", ""};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    const std::vector<std::string> expected{"--", "-action", "launch", "-profileid", "a \"quoted\" name", ""};
    EXPECT_EQ(handOverArguments(params, static_cast<int>(argv.size()), argv.data()), expected);
}

TEST(HandOver, LaunchUrlIsOneArgumentBehindTheMarker)
{
    LaunchParams params;
    params.flags.launchRequested = 1;
    params.site.serverUrl = "zem12://host/launch?param1=a b";
    std::string program = "zemlauncher";
    char* argv[] = {program.data()};
    // With a launch requested, the server URL is escaped so its blank becomes %20, and it is
    // joined to "--" as a single argument.
    EXPECT_EQ(handOverArguments(params, 1, argv), std::vector<std::string>{"--zem12://host/launch?param1=a%20b"});
}

TEST(HandOver, ChildStatusIsItsExitCodeOrItsSignal)
{
    const pid_t exited = fork();
    if (exited == 0)
        _exit(42);
    int status = 0;
    waitpid(exited, &status, 0);
    EXPECT_EQ(childStatus(status), 42);
    const pid_t killed = fork();
    if (killed == 0) {
        // The child blocks until a signal arrives, so SIGTERM ends it and childStatus gives the
        // signal number instead of an exit code.
        pause();
        _exit(0);
    }
    kill(killed, SIGTERM);
    waitpid(killed, &status, 0);
    EXPECT_EQ(childStatus(status), SIGTERM);
}

TEST(SelfUpdateMarker, VersionIsCutAtADashOrElseABlank)
{
    EXPECT_EQ(versionOfMarkerValue("12.5.4.9877"), "12.5.4.9877");
    // The value is cut at the first dash, or else at the first blank; with neither, the whole
    // value is the version.
    EXPECT_EQ(versionOfMarkerValue("12.6-beta 2"), "12.6");
    EXPECT_EQ(versionOfMarkerValue("12.6 beta"), "12.6");
}

TEST(SelfUpdateMarker, ReadFromTheProgramFile)
{
    TempFolder temp;
    // The explicit length keeps the embedded NUL bytes, so the marker has to be found among binary
    // bytes and ends at the NUL after it.
    writeTextFile(temp / "program", std::string("\x7f" "ELF junk\0ZEM_VERSION_IDENT=13.0.1.2\0more", 42));
    EXPECT_EQ(readVersionMarker(temp / "program"), "13.0.1.2");
    writeTextFile(temp / "unmarked", "no marker here");
    EXPECT_EQ(readVersionMarker(temp / "unmarked"), "");
    // A file without the marker, a missing file and an empty file all give an empty version.
    EXPECT_EQ(readVersionMarker(temp / "missing"), "");
    writeTextFile(temp / "empty", "");
    EXPECT_EQ(readVersionMarker(temp / "empty"), "");
}
