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
