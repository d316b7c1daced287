// Starting programs: always with an argument vector, never through a shell.
#pragma once

#include <string>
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

// For a child about to exec: every descriptor above standard error closes at exec.
void closeOnExecAboveStandardStreams();

// In a child whose exec failed: hands errno to the parent through the status pipe (a
// close-on-exec pipe, so a successful exec closes it without a word) and ends the child.
[[noreturn]] void reportExecFailure(int statusPipe, int exitStatus);

// In the parent: the errno of a failed exec, 0 when the pipe closed because the exec succeeded,
// -1 when the pipe could not be read. Closes the pipe.
int waitForExec(int statusPipe);
