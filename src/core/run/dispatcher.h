// The dispatcher: routes one run to its action and returns the exit status.
#pragma once

struct LaunchParams;

int runLauncher(int argc, char** argv, LaunchParams& params);
