#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/process.h"

TEST(Process, SplitArgvCutsAtWhiteSpaceOutsideQuotes)
{
    using Entries = std::vector<std::string>;
    struct Case {
        const char* line;
        Entries expected;
    };
    const Case cases[] = {
        {"a b c", {"/p", "a", "b", "c"}},
        {"a  b", {"/p", "a", " b"}},
        {"a \"b c\"", {"/p", "a", "\"b c\""}},
        {"", {"/p", ""}},
        {"a b ", {"/p", "a", "b"}},
        {"a  ", {"/p", "a", " "}},
        {" a", {"/p", " a"}},
        {"a\tb\nc", {"/p", "a", "b", "c"}},
        {"\"x  y\" z", {"/p", "\"x  y\"", "z"}},
        {"-k \"unterminated x", {"/p", "-k", "\"unterminated x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
        EXPECT_EQ(splitArgv("/p", c.line), c.expected);
    }
}

TEST(Process, RunProgramPassesArgumentsLiterally)
{
    for (const char* argument : {"a;b", "a; echo injected", "$HOME", "`id`", "x|y", "*", "a\"b'c", ""}) {
        SCOPED_TRACE(argument);
        std::string output;
        EXPECT_EQ(runProgram({"printf", "%s|", argument}, &output), 0);
        EXPECT_EQ(output, std::string(argument) + "|");
    }
}

TEST(Process, RunProgramReturnsTheStatusAndTheJoinedOutput)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* output;
    };
    const Case cases[] = {
        {{"true"}, 0, ""},
        {{"sh", "-c", "exit 7"}, 7, ""},
        {{"sh", "-c", "echo out; echo err >&2; exit 3"}, 3, "out\nerr\n"},
        {{"sh", "-c", "kill -TERM $$"}, 128 + 15, ""},
        {{"/nonexistent/zem-no-such-program"}, 127, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        std::string output;
        EXPECT_EQ(runProgram(c.arguments, &output), c.status);
        EXPECT_EQ(output, c.output);
    }
    EXPECT_EQ(runProgram({}, nullptr), -1);
}

TEST(Process, RunProgramDrainsOutputLargerThanAPipe)
{
    std::string output;
    EXPECT_EQ(runProgram({"head", "-c", "1000000", "/dev/zero"}, &output), 0);
    EXPECT_EQ(output.size(), 1000000U);
    EXPECT_EQ(runProgram({"head", "-c", "1000000", "/dev/zero"}, nullptr), 0);
}

TEST(Process, PortSuffix)
{
    struct Case {
        int port;
        const char* expected;
    };
    const Case cases[] = {{443, ":443"}, {1, ":1"}, {65535, ":65535"}, {0, ""}, {-1, ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(portSuffix(c.port), c.expected) << c.port;
    }
}

namespace {

int waitStatus(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

}  // namespace

// The one fork-and-exec of the client, the hand-over and the browser.
TEST(Process, StartProgramRunsInASessionOfItsOwnWithoutTheLaunchersDescriptors)
{
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    const int inherited = open("/dev/null", O_RDONLY);  // no close-on-exec flag of its own
    ASSERT_GT(inherited, 2);
    ProgramStart how;
    how.output = pipeEnds[1];
    int execError = -1;
    const std::string probe = "test \"$(ps -o sid= -p $$)\" -eq $$ && echo session; test -e /proc/self/fd/" +
                              std::to_string(inherited) + " || echo closed";
    const pid_t child = startProgram({"/bin/sh", "-c", probe}, how, execError);
    close(pipeEnds[1]);
    close(inherited);
    ASSERT_GT(child, 0);
    EXPECT_EQ(execError, 0);
    EXPECT_EQ(readAll(pipeEnds[0]), "session\nclosed\n");
    close(pipeEnds[0]);
    EXPECT_EQ(waitStatus(child), 0);
}

TEST(Process, TheInheritedDescriptorAloneStaysOpenInTheProgram)
{
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    const int kept = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GT(kept, 2);
    ProgramStart how;
    how.output = pipeEnds[1];
    how.inheritedDescriptor = kept;
    int execError = -1;
    const std::string probe = "test -e /proc/self/fd/" + std::to_string(kept) + " && echo kept; test -e /proc/self/fd/" +
                              std::to_string(other) + " || echo closed";
    const pid_t child = startProgram({"/bin/sh", "-c", probe}, how, execError);
    close(pipeEnds[1]);
    ASSERT_GT(child, 0);
    EXPECT_EQ(readAll(pipeEnds[0]), "kept\nclosed\n");
    close(pipeEnds[0]);
    EXPECT_EQ(waitStatus(child), 0);
    // The launcher's own copy keeps its flag.
    EXPECT_EQ(fcntl(kept, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    close(kept);
    close(other);
}

TEST(Process, StartProgramReportsAFailedExecWithItsErrno)
{
    for (bool searchPath : {false, true}) {
        ProgramStart how;
        how.searchPath = searchPath;
        how.execFailureStatus = 42;
        int execError = 0;
        const pid_t child = startProgram({"/nonexistent/zem-program"}, how, execError);
        ASSERT_GT(child, 0);
        EXPECT_EQ(execError, ENOENT);
        EXPECT_EQ(waitStatus(child), 42);
    }
    int execError = 0;
    EXPECT_EQ(startProgram({}, ProgramStart(), execError), -1);
}

TEST(Process, DetachedProgramLeavesNothingToWaitFor)
{
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    ProgramStart how;
    how.detached = true;
    how.searchPath = true;
    how.output = pipeEnds[1];
    int execError = -1;
    EXPECT_EQ(startProgram({"echo", "started"}, how, execError), 0);
    close(pipeEnds[1]);
    EXPECT_EQ(execError, 0);
    EXPECT_EQ(readAll(pipeEnds[0]), "started\n");
    close(pipeEnds[0]);

    how.output = -1;
    EXPECT_EQ(startProgram({"no-such-program-zem"}, how, execError), 0);
    EXPECT_EQ(execError, ENOENT);
}

TEST(Process, TryProgramReportsTheFirstMomentsOfADetachedProgram)
{
    struct Case {
        std::vector<std::string> arguments;
        int waitMilliseconds;
        int execError;
        int exitStatus;
        const char* errorOutput;
    };
    const Case cases[] = {
        {{"sh", "-c", "exit 0"}, 60000, 0, 0, ""},
        {{"sh", "-c", "exit 3"}, 60000, 0, 3, ""},
        // Its first complaint ends the watch, whether or not it goes on running.
        {{"sh", "-c", "echo 'no handler' >&2; sleep 5"}, 60000, 0, 0, "no handler\n"},
        {{"sh", "-c", "kill -KILL $$"}, 60000, 0, 128 + 9, ""},
        // Ended well, but a process it left complains within the watch.
        {{"sh", "-c", "(sleep 0.2; echo 'no handler' >&2) & exit 0"}, 60000, 0, 0, "no handler\n"},
        // Still running when the watch ends: no status yet, and it is left to run on.
        {{"sh", "-c", "sleep 5"}, 100, 0, 0, ""},
        {{"no-such-program-zem"}, 60000, ENOENT, 127, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        ProgramTrial trial;
        ASSERT_TRUE(tryProgram(c.arguments, c.waitMilliseconds, trial));
        EXPECT_EQ(trial.execError, c.execError);
        EXPECT_EQ(trial.exitStatus, c.exitStatus);
        EXPECT_EQ(trial.errorOutput, c.errorOutput);
    }
}
