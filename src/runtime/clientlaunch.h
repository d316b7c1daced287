// Starts the native client from the extracted runtime: the end of a launching run.
#pragma once

#include <string>

#include "core/outcome.h"

struct LaunchParams;
struct RuntimeManifest;

// Starts the client of `manifest` in its working folder (the open, checked `workingFolder`), in a
// session of its own, with the launch URL's argument text and its proxy environment; the run ends
// with status 0 once the client runs, 255 when it cannot be executed, 2 when no process can be
// made. Goes on without params. `folderInUse` (or -1), the shared lock on the runtime folder, is
// handed to the client.
Outcome launchClient(LaunchParams* params, const RuntimeManifest& manifest, int workingFolder, int folderInUse = -1);

// What the user reads when a program of the runtime root (`what`: "client", "launcher") cannot be
// executed: its path and the system's reason, and on a file system mounted noexec the way out.
Message execFailureMessage(const char* what, const std::string& path, int error);

// The launch URL's client argument text, percent-decoded; empty when it cannot be decoded.
std::string decodeClientArguments(const LaunchParams& params);
