// The command line: "-action" with its options.
#pragma once

struct LaunchParams;

// Records the early flags and the action word before the self-update decision.
void prescanCommandLine(LaunchParams& params, int argc, char** argv);
