// The one end of a run in this process.
#pragma once

#include "core/outcome.h"

struct LaunchParams;

// Reports the outcome of a run to the log, the site and the user, cleans the state record up,
// writes the log footer and returns the status that the process ends with.
int endRun(LaunchParams& params, const Outcome& outcome);
