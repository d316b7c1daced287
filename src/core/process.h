// Starting programs: always with an argument vector, never through a shell.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Cuts a command line at white space outside double quotes; entry 0 is the program path.
std::vector<std::string> splitArgv(const std::string& programPath, const std::string& commandLine);

// A null-terminated argv view of `arguments` for exec; valid while `arguments` lives.
std::vector<char*> argvPointers(std::vector<std::string>& arguments);

// Runs a program with its error output joined to its output, collects that output and
// returns the exit status: 127 when the program cannot be run, 128 + signal for a killed
// program, -1 when no child process can be made.
int runProgram(const std::vector<std::string>& arguments, std::string* output);

std::string portSuffix(int port);

// How startProgram sets the child up before its exec.
struct ProgramStart {
    // The program outlives the launcher: a grandchild that init adopts, so no zombie stays.
    bool detached = false;
    // Late writes to a closed pipe fail instead of killing the program.
    bool ignoreBrokenPipe = false;
    // Descriptors that become standard input, output and error; -1 keeps the launcher's.
    int input = -1;
    int output = -1;
    int errorOutput = -1;
    // One descriptor of the launcher's that the program keeps (an flock it holds on the launcher's
    // behalf until it and every process it starts have ended); -1 for none.
    int inheritedDescriptor = -1;
    // A program name without "/" is looked up in PATH.
    bool searchPath = false;
    // The child's exit status when the exec fails.
    int execFailureStatus = 127;
    // A detached start's go-between stays up to this long to watch the program's first moments,
    // and the read end of the program's error pipe that it watches (see tryProgram). A watched
    // error output is handed over: startProgram closes the launcher's copy of `errorOutput`.
    int watchMilliseconds = 0;
    int watchedErrors = -1;
};

// Starts `arguments` (entry 0 names the program) in a child process in a session of its own
// that keeps none of the launcher's descriptors but the standard streams and the inherited one.
// Returns the child's id, 0 for a detached program (nothing to wait for), -1 when no child could
// be made; then `execError` is the errno of a failed exec, else 0.
pid_t startProgram(const std::vector<std::string>& arguments, const ProgramStart& how, int& execError);

// What a detached program did in its first moments (tryProgram).
struct ProgramTrial {
    // The errno of a failed exec, else 0.
    int execError = 0;
    // Its exit status when it ended within the wait (128 + signal for a killed one), else 0.
    int exitStatus = 0;
    // What it wrote to its error output within the wait (at most the first 4096 bytes).
    std::string errorOutput;
};

// Starts `arguments` detached, with standard input and output on /dev/null and its error output
// into a private pipe, looking the program up in PATH, and watches it for up to
// `waitMilliseconds`: the watch ends early when it fails, writes to its error output, or ends well
// and no process it left holds its error output. What it writes there later is read and dropped
// by a detached reader. False when no child could be made.
bool tryProgram(const std::vector<std::string>& arguments, int waitMilliseconds, ProgramTrial& trial);

// For a child about to exec: every descriptor above standard error closes at exec.
void closeOnExecAboveStandardStreams();

// In a child whose exec failed: hands errno to the parent through the status pipe (a
// close-on-exec pipe, so a successful exec closes it without a word) and ends the child.
[[noreturn]] void reportExecFailure(int statusPipe, int exitStatus);

// In the parent: the errno of a failed exec, 0 when the pipe closed because the exec succeeded,
// -1 when the pipe could not be read. Closes the pipe.
int waitForExec(int statusPipe);
