// The last leg of a launch: the runtime the launch names, checked and extracted in the cache,
// and the native client started from it.
#pragma once

#include "core/outcome.h"

struct LaunchParams;

// The end of the run: with the client started, or with a message, an event and a status for
// what went wrong. The run goes on only with "-web", whose launch is the web client's business.
Outcome startSession(LaunchParams& params);
