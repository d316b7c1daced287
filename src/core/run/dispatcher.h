// The dispatcher: routes one run to its action and returns the exit status.
#pragma once

#include <string>

#include "core/launchurl.h"

struct LaunchParams;

// The run's one launch URL: its arguments as start-up joined them, and what reading them found.
struct RunLaunchUrl {
    std::string text;
    LaunchUrlReading reading;
};

int runLauncher(const RunLaunchUrl& launchUrl, int argc, char** argv, LaunchParams& params);
