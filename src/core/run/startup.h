// Start-up: one process start becomes one run of the launcher.
#pragma once

#include "core/outcome.h"

struct LaunchParams;

int launcherMain(int argc, char** argv);
void showVersionAndUsage();

// The run changes folder later (into the client's working folder, and for a hand-over): every
// configured folder that is relative, and the log's path, are taken once in the folder the run
// started in (`storage.runFolder`). When that folder could not be learnt (`startFolderError`
// says why) a relative folder ends the run: taken from "/" it would name another place.
Outcome anchorRelativeFolders(LaunchParams& params, int startFolderError);
