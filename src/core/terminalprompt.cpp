/*
 * Reads answers from the console, with echo optionally off for secrets. Turning echo off saves the
 * terminal state in `params.terminal` and installs SIGINT and SIGTERM handlers that put it back.
 * Restoring undoes both and clears `terminalSaved`. `readTerminalLine` switches the state as
 * asked, reads one line of any length and restores the terminal whenever it was saved. The prompt
 * and credential helpers build on it, and `consoleCanAnswer` tells whether stdin can give an
 * answer at all.
 */
#include "core/terminalprompt.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

#include "core/launchparams.h"
#include "core/terminaltext.h"
#include "core/texthelpers.h"

namespace {

// The line buffer grows by this much: a 5000-character line grows from 4096 to 8192 bytes and is
// then trimmed to 5001.
constexpr size_t kLineChunk = 4096;
constexpr int kGuardedSignals[] = {SIGINT, SIGTERM};
constexpr size_t kGuardedCount = sizeof kGuardedSignals / sizeof kGuardedSignals[0];

// What the signal handler reads: plain globals, written before the handler is installed.
struct termios gTerminalToRestore;
struct sigaction gPreviousActions[kGuardedCount];
// Marks which signals the guard replaced, so removal restores only those and leaves ignored
// signals alone.
bool gHandlerInstalled[kGuardedCount] = {};

// A prompt interrupted with echo off would leave the user's shell blind.
void restoreTerminalOnSignal(int signalNumber)
{
    // The handler restores the saved terminal, puts back this signal's earlier action and raises
    // the signal again.
    tcsetattr(STDIN_FILENO, TCSANOW, &gTerminalToRestore);
    for (size_t i = 0; i < kGuardedCount; ++i) {
        if (kGuardedSignals[i] == signalNumber)
            sigaction(signalNumber, &gPreviousActions[i], nullptr);
    }
    raise(signalNumber);  // delivered with the earlier disposition once the handler returns
}

void installTerminalGuard(const struct termios& saved)
{
    gTerminalToRestore = saved;
    struct sigaction guard {};
    guard.sa_handler = restoreTerminalOnSignal;
    sigemptyset(&guard.sa_mask);
    for (size_t i = 0; i < kGuardedCount; ++i) {
        // Reads the current disposition without changing it.
        sigaction(kGuardedSignals[i], nullptr, &gPreviousActions[i]);
        // A signal the process was told to ignore stays ignored.
        gHandlerInstalled[i] = gPreviousActions[i].sa_handler != SIG_IGN;
        if (gHandlerInstalled[i])
            sigaction(kGuardedSignals[i], &guard, nullptr);
    }
}

void removeTerminalGuard()
{
    for (size_t i = 0; i < kGuardedCount; ++i) {
        if (gHandlerInstalled[i])
            sigaction(kGuardedSignals[i], &gPreviousActions[i], nullptr);
        gHandlerInstalled[i] = false;
    }
}

void switchEchoOff(LaunchParams& params)
{
    // When stdin is not a terminal or its state cannot be read, nothing changes and
    // `terminalSaved` stays 0.
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &params.terminal.savedTerminal) != 0)
        return;
    params.terminal.terminalSaved = 1;
    // The guard is set before echo goes off, so a signal that comes right after the switch finds
    // the saved state ready.
    installTerminalGuard(params.terminal.savedTerminal);
    struct termios quiet = params.terminal.savedTerminal;
    // With canonical mode off, VMIN 1 and VTIME 0, each read returns once one byte is there, with
    // no timeout.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    // TCSANOW: what was typed ahead is the answer, not something to throw away.
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
}

void restoreTerminal(LaunchParams& params)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &params.terminal.savedTerminal);
    params.terminal.terminalSaved = 0;
    removeTerminalGuard();
}

char* readLine()
{
    size_t capacity = kLineChunk;
    size_t length = 0;
    char* line = static_cast<char*>(malloc(capacity));
    if (line == nullptr)
        return nullptr;
    // The newline is not stored, and EOF at once yields an empty string rather than null.
    for (int c = getc(stdin); c != EOF && c != '\n'; c = getc(stdin)) {
        // Keeps one byte free for the closing NUL.
        if (length + 1 >= capacity) {
            char* grown = static_cast<char*>(realloc(line, capacity + kLineChunk));
            if (grown == nullptr) {
                free(line);
                return nullptr;
            }
            line = grown;
            capacity += kLineChunk;
        }
        line[length++] = static_cast<char>(c);
    }
    line[length] = '\0';
    // If shrinking fails, the larger buffer is returned; the caller frees either with `free`.
    char* fitted = static_cast<char*>(realloc(line, length + 1));
    return fitted != nullptr ? fitted : line;
}

}  // namespace

char* readTerminalLine(LaunchParams& params, int echoOff)
{
    // When echo is wanted but is still off from an earlier prompt, the terminal is restored first.
    if (echoOff && !params.terminal.terminalSaved)
        switchEchoOff(params);
    else if (!echoOff && params.terminal.terminalSaved)
        restoreTerminal(params);
    char* line = readLine();
    if (params.terminal.terminalSaved)
        restoreTerminal(params);
    return line;
}

std::string promptTerminalLine(LaunchParams& params, const char* prompt, int echoOff)
{
    // Echo goes off before the prompt shows, so nothing typed as soon as it shows is echoed.
    if (echoOff && !params.terminal.terminalSaved)
        switchEchoOff(params);
    printTerminalSafe(stdout, prompt);
    char* line = readTerminalLine(params, echoOff);
    std::string text = makeString(line);
    free(line);
    return text;
}

bool consoleCanAnswer()
{
    if (isatty(STDIN_FILENO))
        return true;
    // Stdin is not a terminal here: one byte is peeked, and EOF means no answer can come.
    const int next = getc(stdin);
    if (next == EOF)
        return false;
    // The byte is pushed back so the next read still gets it.
    ungetc(next, stdin);
    return true;
}

void promptConsoleCredentials(LaunchParams& params, std::string& userName, std::string& password)
{
    // Only missing fields are asked for, and the given values are kept.
    if (userName.empty()) {
        userName = promptTerminalLine(params, "Please enter Username: ", 0);
    }
    if (password.empty()) {
        password = promptTerminalLine(params, "Please enter Password: ", 1);
        // The user's Enter was not echoed, so the cursor moves to a new line here.
        printMessage(stdout, "\n");
    }
    params.credentials.userName = userName;
    params.credentials.password = password;
}
