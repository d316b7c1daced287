// Starts the native client from the extracted runtime and ends the launcher.
#pragma once

#include <string>

struct LaunchParams;

// Starts the client in its working folder, in a session of its own, with the launch URL's
// argument text and its proxy environment, and ends the run: status 0 once the client runs,
// 255 when it cannot be executed, 2 when no process can be made. Does nothing without params.
void launchClient(LaunchParams* params);

// The launch URL's client argument text, percent-decoded; empty when it cannot be decoded.
std::string decodeClientArguments(const LaunchParams& params);
