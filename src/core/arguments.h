// Small operations on the process's argument vector that start-up and the dispatcher share.
#pragma once

struct LaunchParams;

// Takes one argument out of the vector; those behind it move forward and the count drops.
void removeArgument(int& argc, char** argv, int index);

// "-v" switches verbose logging on, "-dv" verbose and debug-verbose (any case). True when the
// argument was one of them.
bool applyVerboseSwitch(LaunchParams& params, const char* argument);
