/*
 * Tests the terminal prompts in a forked child whose standard input is a pseudo-terminal or a
 * pipe, while the parent plays the user on the far end and checks the terminal's modes. The child
 * runs the prompt code, writes what it read into a report pipe and ends with _exit. Its status
 * tells whether terminal attributes were still marked saved. The parent closes its copy of each
 * write end before draining, otherwise the read never sees the pipe's end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "core/launchparams.h"
#include "core/terminalprompt.h"

namespace {

using namespace std::chrono_literals;

// A pseudo-terminal whose far end plays the user at the keyboard.
struct PseudoTerminal {
    PseudoTerminal()
    {
        // O_NOCTTY keeps the new terminal from becoming the test process's controlling terminal;
        // after any failure usable() reports false.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~PseudoTerminal()
    {
        if (terminal >= 0)
            close(terminal);
        if (master >= 0)
            close(master);
    }
    bool usable() const { return master >= 0 && terminal >= 0; }

    // Reads the modes through the terminal end, so it reflects whatever the child last set.
    tcflag_t localModes() const
    {
        struct termios attributes {};
        tcgetattr(terminal, &attributes);
        return attributes.c_lflag;
    }

    bool waitForEchoOff() const
    {
        // Polls every 10 ms for up to 5 s, because the child switches echo off on its own
        // schedule, and the parent must not type or signal before that.
        for (auto waited = 0ms; waited < 5000ms; waited += 10ms) {
            if ((localModes() & ECHO) == 0)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Everything the terminal shows until `expected` appears or a time-out passes.
    std::string readUntil(const std::string& expected, std::chrono::milliseconds limit = 5000ms) const
    {
        std::string shown;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (shown.find(expected) == std::string::npos && std::chrono::steady_clock::now() < end) {
            // Waits at most 50 ms for output, so the deadline is checked often; a read of 0 or an
            // error ends the loop early.
            struct pollfd ready {master, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            shown.append(buffer, static_cast<size_t>(n));
        }
        return shown;
    }

    // Bytes written to the master reach the child as typed keys.
    void type(const std::string& keys) const { ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size())); }

    int master = -1;
    int terminal = -1;
};

// Runs `body` in a child whose standard input (and output) is `input`; the child reports
// through a pipe and ends with status 0.
template <typename Body>
pid_t runInChild(int input, int output, int report, Body body)
{
    // Flushes first, so output buffered before the fork is not written a second time by the child.
    fflush(stdout);
    const pid_t child = fork();
    if (child != 0)
        return child;
    // Default handling is restored, so SIGINT and SIGTERM end the child by the signal itself, as
    // the interrupt test checks.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    dup2(input, STDIN_FILENO);
    if (output >= 0)
        dup2(output, STDOUT_FILENO);
    // The params are never destroyed, since _exit skips destructors; only the prompt code can have
    // restored the terminal, and a terminalSaved still set gives status 4.
    auto* params = new LaunchParams();
    const std::string answer = body(*params);
    // Status 3 tells a failed report apart from a leftover saved state.
    if (write(report, answer.data(), answer.size()) < 0)
        _exit(3);
    _exit(params->terminal.terminalSaved ? 4 : 0);
}

std::string drain(int fd)
{
    std::string text;
    char buffer[4096];
    // Reads until the end of the pipe, which comes only once every write end is closed.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

int exitStatusOf(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST(TerminalPrompt, CredentialsAtATerminalHideThePassword)
{
    PseudoTerminal pty;
    ASSERT_TRUE(pty.usable());
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = runInChild(pty.terminal, pty.terminal, report[1], [](LaunchParams& params) {
        std::string user;
        std::string password;
        promptConsoleCredentials(params, user, password);
        return params.credentials.userName + "|" + params.credentials.password;
    });
    // Closes the parent's copy of the write end, so drain sees the end once the child exits.
    close(report[1]);

    EXPECT_NE(pty.readUntil("Please enter Username: ").find("Please enter Username: "), std::string::npos);
    pty.type("alice\n");
    const std::string afterName = pty.readUntil("Please enter Password: ");
    // The name is echoed as typed; the password prompt then turns echo and canonical mode off.
    EXPECT_NE(afterName.find("alice"), std::string::npos) << afterName;  // the name is echoed
    EXPECT_NE(afterName.find("Please enter Password: "), std::string::npos) << afterName;
    ASSERT_TRUE(pty.waitForEchoOff());
    EXPECT_EQ(pty.localModes() & ICANON, 0u);
    pty.type("s3cret\n");

    // Both lines came through the prompts into params.credentials.
    EXPECT_EQ(drain(report[0]), "alice|s3cret");
    close(report[0]);
    EXPECT_EQ(exitStatusOf(child), 0);
    // Whatever follows the password on the terminal must not contain it, and echo and canonical
    // mode must be back on once the child has exited.
    const std::string afterPassword = pty.readUntil("\n", 500ms);
    EXPECT_EQ(afterPassword.find("s3cret"), std::string::npos) << afterPassword;
    EXPECT_EQ(pty.localModes() & (ECHO | ICANON), tcflag_t(ECHO | ICANON));
}

TEST(TerminalPrompt, InterruptedPromptRestoresTheTerminal)
{
    for (int signalNumber : {SIGINT, SIGTERM}) {
        PseudoTerminal pty;
        ASSERT_TRUE(pty.usable());
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = runInChild(pty.terminal, -1, report[1], [](LaunchParams& params) {
            char* line = readTerminalLine(params, 1);
            free(line);
            return std::string("returned");
        });
        close(report[1]);
        ASSERT_TRUE(pty.waitForEchoOff()) << signalNumber;
        // The signal arrives while the child waits for a line with echo off.
        kill(child, signalNumber);
        const int status = exitStatusOf(child);
        // The child must die by that same signal rather than return, so nothing reaches the report
        // pipe, and the terminal must have echo and canonical mode back.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << signalNumber;
        EXPECT_EQ(drain(report[0]), "");
        close(report[0]);
        EXPECT_EQ(pty.localModes() & (ECHO | ICANON), tcflag_t(ECHO | ICANON)) << signalNumber;
    }
}

TEST(TerminalPrompt, PipedInputIsReadAsTyped)
{
    int input[2];
    int report[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(report), 0);
    const std::string longLine(10000, 'x');
    const std::string typed = longLine + "\nsecond\nlast-without-line-end";
    // All input is written and the write end closed before the fork, so the last line ends at end
    // of input instead of a line feed.
    ASSERT_EQ(write(input[1], typed.data(), typed.size()), ssize_t(typed.size()));
    close(input[1]);
    const pid_t child = runInChild(input[0], -1, report[1], [](LaunchParams& params) {
        std::string lines;
        // On a pipe, echo off or on makes no difference. The 10000-character line comes back whole
        // and the last line arrives without a line feed. The fourth read, at end of input, gives
        // an empty string rather than null.
        for (int echoOff : {1, 0, 1, 1}) {
            char* line = readTerminalLine(params, echoOff);
            lines += std::string(line) + "|";
            free(line);
        }
        return lines;
    });
    close(input[0]);
    close(report[1]);
    EXPECT_EQ(drain(report[0]), longLine + "|second|last-without-line-end||");
    close(report[0]);
    EXPECT_EQ(exitStatusOf(child), 0);  // no terminal attributes were saved
}

}  // namespace
