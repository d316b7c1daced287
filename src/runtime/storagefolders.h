// The config folder and the runtime root, made on demand.
#pragma once

#include <string>

#include "core/outcome.h"

struct FolderCheck;
struct LaunchParams;

// The run ends with status 2 when the config folder, or (with checkRuntimeRoot) the runtime
// root, cannot be made; `message` becomes the second line of the failure message. A config
// folder that fails its judgement (see openConfigFolder) ends the run with its refusal.
Outcome ensureStorageFolders(LaunchParams& params, int checkRuntimeRoot, const Message& message);

// Opens the log's folder when it passes as a runtime root does: no folder on its path and no link
// to it another user's, nor one that others may change unless the sticky bit keeps each user's
// files their own (the temporary folder of a user without a home). Else -1: the run keeps no log.
int openLogFolder(const std::string& folder);

// Opens the config folder, judged as a root's path is and then as one user's own folder, and made
// with the cache mode when it is missing where its path passed. The open descriptor, else -1 with
// `check` saying why (`check.error` for one that cannot be made or opened).
int openConfigFolder(const LaunchParams& params, FolderCheck& check);
