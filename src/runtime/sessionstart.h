// The last leg of a launch: the runtime the launch names, checked and extracted in the cache,
// and the native client started from it.
#pragma once

struct LaunchParams;

// Ends the run: with the client started, or with a message, an event and a status for what
// went wrong. Returns only with "-web", whose launch is the web client's business.
void startSession(LaunchParams& params);
